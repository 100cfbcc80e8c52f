#pragma once

#include "LstmModelFileFormat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** Making ".qrv" network files: for the tests' fixtures and the qrv-writer tool. Not part of the
    plug-in, which only reads such files. */
namespace qrv
{
/** Deliberate faults for files that a loader has to cope with. */
struct WriteOptions
{
    /** A flagged text field gets no zero byte: its text is cut to, or padded with spaces to, the
        whole field. */
    std::array<bool, QrvFileFormat::textFieldCount> unterminatedTexts {};

    /** Bytes appended after the post-filter (1 to 3 of them make a partial float). */
    std::vector<std::uint8_t> trailingBytes;

    /** Cut the finished file to this many bytes (no effect when it is not shorter). */
    std::optional<std::size_t> truncateTo;
};

/** The contents of one network file, with every float in the order a reader wants it. */
struct Network
{
    std::int8_t modelType = 0;

    /** ISO 8859-1 bytes. Longer texts are cut to their field's capacity (10, 31, 15, 15, 15). */
    std::array<std::string, QrvFileFormat::textFieldCount> texts;

    /** The LSTM block in file order: the untransposed 64 x 17 matrix, gate biases, initial
        hidden state, initial cell state, dense weights, output bias, skip flag, drive, reserved. */
    std::vector<float> lstmBlock = std::vector<float>(LstmModel::fileBlockSize, 0.0f);

    /** 128 taps in time order; the file stores them last tap first. */
    std::vector<float> preFilterTaps = unitImpulse(QrvFileFormat::preFilterTaps);

    /** Any number of taps in time order (none makes a malformed file). */
    std::vector<float> postFilterTaps = unitImpulse(1);

    /** Header bytes 0-3 and 80-95, which no reader interprets. */
    std::array<std::uint8_t, QrvFileFormat::leadingBytesSize> leadingBytes {};
    std::array<std::uint8_t, QrvFileFormat::reservedBytesSize> reservedBytes {};

    /** The file block's weight from input element k (0 = sample, 1..16 = hidden unit k-1) to gate row j. */
    float& weight(int k, int j) { return lstmBlock.at(static_cast<std::size_t>(LstmModel::fileWeightIndex(k, j))); }
    float& blockValue(int index) { return lstmBlock.at(static_cast<std::size_t>(index)); }

    /** The whole file. Throws std::invalid_argument when lstmBlock does not hold 1204 floats or
        preFilterTaps not 128. */
    std::vector<std::uint8_t> toBytes(const WriteOptions& options = {}) const;

    /** Writes toBytes() to path; false when the file cannot be written. */
    bool writeFile(const std::string& path, const WriteOptions& options = {}) const;

    static std::vector<float> unitImpulse(std::size_t length);
};

/** Reads a file's bytes back into a Network: texts end at their zero byte or at the end of their
    field, the pre-filter comes back in time order. Empty when the fixed part does not fit. */
std::optional<Network> parse(const std::vector<std::uint8_t>& bytes);

/** The whole file, or nothing when it cannot be read. */
std::optional<std::vector<std::uint8_t>> readFileBytes(const std::string& path);

struct RandomNetworkOptions
{
    std::int8_t modelType = 0;
    std::size_t postFilterTaps = 2048;
    bool skipConnection = false;

    /** Choose the output bias so that the output for silence settles at zero (see
        settledOutputForSilence); otherwise the bias is 0 and the output for silence settles
        wherever the dense layer puts the cell's resting state. */
    bool settleToZero = false;
};

/** A network with random but well-behaved weights: moderate input weights, small recurrent ones
    and a forget-gate bias near 1 keep the cell stable; the output swings by roughly +-1 for a full
    scale input. Short decaying filters around a leading unit tap. The same seed gives the same
    network on every platform. */
Network makeRandomNetwork(std::uint32_t seed, const RandomNetworkOptions& options = {});

/** The most steps settledOutputForSilence takes: about 22 seconds at 48 kHz. */
constexpr long maxSettlingSteps = 1L << 20;

/** Runs the network of a file block on silence from its initial state until its state stops
    changing (the cell and hidden state of one step equal those of the step before), at most
    maxSettlingSteps steps, and returns the output of the last step. The output bias is part of
    that output, so with the bias at 0 this is the dense layer's sum at rest, and a bias of its
    negation makes the resting output exactly 0 (s + -s is exactly 0 in floating point).
    Rounding can instead leave the state alternating between neighbouring values for ever; then
    the output of the last step is returned, and the resting output keeps a residue of a few
    units in the last place of that sum. */
float settledOutputForSilence(const std::vector<float>& lstmBlock);
} // namespace qrv
