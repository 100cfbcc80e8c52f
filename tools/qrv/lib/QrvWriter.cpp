/*
 * Builds, serializes and reads back ".qrv" network files, and generates seeded random networks for
 * them. Network::toBytes lays each field out at the offsets QrvFileFormat defines, with every
 * float stored as four little-endian bytes and the pre-filter stored last tap first; parse
 * reverses the same layout. makeRandomNetwork draws every value from one Uniform stream in a fixed
 * order, so a seed always yields the same bytes. settledOutputForSilence runs the LSTM block on
 * zeros until its state stops changing, which lets makeRandomNetwork cancel the resting output
 * with the output bias.
 */
#include "QrvWriter.h"

#include "LstmModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace qrv
{
namespace
{
namespace Format = QrvFileFormat;

void putFloat(std::vector<std::uint8_t>& bytes, std::size_t offset, float value)
{
    // Copies the float's bits and emits them least significant byte first, so the file is
    // little-endian whatever the host's byte order.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    for (std::size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

float getFloat(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    std::uint32_t bits = 0;
    // Inverse of putFloat: reassembles the little-endian bytes into the bit pattern, then
    // reinterprets it as a float.
    for (std::size_t i = 0; i < 4; ++i)
        bits |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void putText(std::vector<std::uint8_t>& bytes, Format::TextField field, const std::string& text, bool unterminated)
{
    // A terminated field keeps its last byte free; that byte stays zero only because toBytes
    // allocates a zero-filled buffer. For a 16-byte field and a 20-character text, 15 bytes are
    // copied and byte 15 remains 0.
    const std::size_t room = unterminated ? field.size : field.size - 1;
    const std::size_t length = std::min(text.size(), room);
    std::memcpy(bytes.data() + field.offset, text.data(), length);

    // Padding covers only the unused tail, so an unterminated field never contains a zero byte.
    if (unterminated)
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(field.offset + length),
                  bytes.begin() + static_cast<std::ptrdiff_t>(field.offset + field.size), std::uint8_t { ' ' });
}

std::string getText(const std::vector<std::uint8_t>& bytes, Format::TextField field)
{
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(field.offset);
    const auto end = begin + static_cast<std::ptrdiff_t>(field.size);
    // Stops at the first zero byte, or at the end of the field when there is none, so an
    // unterminated field yields its full width including any space padding.
    return std::string(begin, std::find(begin, end, std::uint8_t { 0 }));
}

/** Uniform in [low, high), made from the exactly specified mt19937 stream so that a seed means
    the same network with every standard library. */
class Uniform
{
public:
    explicit Uniform(std::uint32_t seed) : engine(seed) {}

    float operator()(float low, float high)
    {
        // The top 24 bits of each 32-bit draw, scaled by 2^-24, are exact in a float and fall in
        // [0, 1): the largest draw 0xFFFFFFFF gives 16777215 / 16777216, just under 1.
        const float unit = static_cast<float>(engine() >> 8) * (1.0f / 16777216.0f);
        return low + (high - low) * unit;
    }

private:
    std::mt19937 engine;
};

/** A leading unit tap followed by decaying noise, scaled to unit energy. */
std::vector<float> decayingFilter(Uniform& uniform, std::size_t length, float tailLevel, float decayTaps)
{
    // The envelope decays by repeated multiplication rather than through exp, whose last bits
    // differ between maths libraries.
    const float decayPerTap = 1.0f - 1.0f / decayTaps;
    // Each tap consumes one draw except tap 0, so the number of draws equals length - 1 and later
    // callers see a stream that depends on it.
    std::vector<float> taps(length, 0.0f);
    float envelope = tailLevel;
    double energy = 0.0;
    for (std::size_t n = 0; n < length; ++n)
    {
        taps[n] = n == 0 ? 1.0f : uniform(-envelope, envelope);
        envelope *= decayPerTap;
        energy += static_cast<double>(taps[n]) * taps[n];
    }

    // Tap 0 is 1, so energy is at least 1 whenever length is nonzero and the scale is finite. With
    // length 1 the result is {1}.
    const float scale = static_cast<float>(1.0 / std::sqrt(energy));
    for (auto& tap : taps)
        tap *= scale;
    return taps;
}
} // namespace

std::vector<float> Network::unitImpulse(std::size_t length)
{
    std::vector<float> taps(length, 0.0f);
    // A zero length yields an empty vector.
    if (length > 0)
        taps[0] = 1.0f;
    return taps;
}

std::vector<std::uint8_t> Network::toBytes(const WriteOptions& options) const
{
    // Both sizes are checked before anything is allocated or written, so a bad network throws
    // without producing partial output.
    if (lstmBlock.size() != Format::lstmBlockFloats)
        throw std::invalid_argument("the LSTM block must hold 1204 floats");
    if (preFilterTaps.size() != Format::preFilterTaps)
        throw std::invalid_argument("the pre-filter must have 128 taps");

    // The buffer holds exactly the fixed part plus four bytes per post-filter tap and starts at
    // zero, which supplies the terminating zero of every terminated text field.
    std::vector<std::uint8_t> bytes(Format::postFilterOffset + Format::floatSize * postFilterTaps.size(), 0);

    std::copy(leadingBytes.begin(), leadingBytes.end(), bytes.begin() + Format::leadingBytesOffset);
    std::copy(reservedBytes.begin(), reservedBytes.end(), bytes.begin() + Format::reservedBytesOffset);
    bytes[Format::modelTypeOffset] = static_cast<std::uint8_t>(modelType);

    for (std::size_t i = 0; i < Format::textFieldCount; ++i)
        putText(bytes, Format::textFields[i], texts[i], options.unterminatedTexts[i]);

    for (std::size_t i = 0; i < lstmBlock.size(); ++i)
        putFloat(bytes, Format::lstmBlockOffset + Format::floatSize * i, lstmBlock[i]);

    for (std::size_t i = 0; i < preFilterTaps.size(); ++i)
        putFloat(bytes, Format::preFilterOffset + Format::floatSize * i, preFilterTaps[preFilterTaps.size() - 1 - i]);

    for (std::size_t i = 0; i < postFilterTaps.size(); ++i)
        putFloat(bytes, Format::postFilterOffset + Format::floatSize * i, postFilterTaps[i]);

    // Trailing bytes are appended after the post-filter, so they never shift any field.
    bytes.insert(bytes.end(), options.trailingBytes.begin(), options.trailingBytes.end());

    // Truncation runs last, so it can cut into the trailing bytes, the post-filter or the fixed
    // part. A limit at or above the size leaves the file unchanged.
    if (options.truncateTo && *options.truncateTo < bytes.size())
        bytes.resize(*options.truncateTo);

    return bytes;
}

bool Network::writeFile(const std::string& path, const WriteOptions& options) const
{
    const auto bytes = toBytes(options);
    // trunc replaces any existing file rather than overwriting it in place.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the state check makes a failure during the final flush show up in the
    // returned value.
    file.close();
    return static_cast<bool>(file);
}

std::optional<Network> parse(const std::vector<std::uint8_t>& bytes)
{
    // Only the fixed part must be present; the post-filter length comes from whatever bytes
    // remain.
    if (bytes.size() < Format::postFilterOffset)
        return std::nullopt;

    Network network;
    network.modelType = static_cast<std::int8_t>(bytes[Format::modelTypeOffset]);

    for (std::size_t i = 0; i < Format::textFieldCount; ++i)
        network.texts[i] = getText(bytes, Format::textFields[i]);

    std::copy_n(bytes.begin() + Format::leadingBytesOffset, Format::leadingBytesSize, network.leadingBytes.begin());
    std::copy_n(bytes.begin() + Format::reservedBytesOffset, Format::reservedBytesSize, network.reservedBytes.begin());

    for (std::size_t i = 0; i < network.lstmBlock.size(); ++i)
        network.lstmBlock[i] = getFloat(bytes, Format::lstmBlockOffset + Format::floatSize * i);

    for (std::size_t i = 0; i < Format::preFilterTaps; ++i)
        network.preFilterTaps[Format::preFilterTaps - 1 - i] = getFloat(bytes, Format::preFilterOffset + Format::floatSize * i);

    network.postFilterTaps.resize(Format::postFilterTapCount(bytes.size()));
    for (std::size_t i = 0; i < network.postFilterTaps.size(); ++i)
        network.postFilterTaps[i] = getFloat(bytes, Format::postFilterOffset + Format::floatSize * i);

    return network;
}

std::optional<std::vector<std::uint8_t>> readFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;

    // The extra parentheses keep this from being parsed as a function declaration. The iterators
    // read until end of file.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Reaching end of file sets eof and fail but not bad, so only a real read error is rejected
    // here.
    if (file.bad())
        return std::nullopt;
    return bytes;
}

float settledOutputForSilence(const std::vector<float>& lstmBlock)
{
    if (lstmBlock.size() != Format::lstmBlockFloats)
        throw std::invalid_argument("the LSTM block must hold 1204 floats");

    LstmModel model;
    model.loadFromFileBlock(lstmBlock.data());

    constexpr std::size_t stateBytes = sizeof(float) * LstmModel::hiddenSize;
    std::array<float, LstmModel::hiddenSize> cell {}, hidden {};
    float output = 0.0f;
    for (long step = 0; step < maxSettlingSteps; ++step)
    {
        // The state is snapshotted before each step and compared bitwise after it. An unchanged
        // state means every later step on silence repeats this one, so this output is the resting
        // output.
        std::memcpy(cell.data(), model.cell, stateBytes);
        std::memcpy(hidden.data(), model.hidden, stateBytes);
        output = model.processSample(0.0f);
        if (std::memcmp(cell.data(), model.cell, stateBytes) == 0 && std::memcmp(hidden.data(), model.hidden, stateBytes) == 0)
            break;
    }
    return output;
}

Network makeRandomNetwork(std::uint32_t seed, const RandomNetworkOptions& options)
{
    // Every draw below comes from this one stream in a fixed order. Reordering or adding a draw
    // changes every value drawn after it for the same seed.
    Uniform uniform(seed);
    Network network;
    network.modelType = options.modelType;

    constexpr int units = LstmModel::hiddenSize;
    constexpr float forgetBias = 1.0f; // remembers, but the cell decays: stable

    for (int j = 0; j < LstmModel::gateRows; ++j)
    {
        // Input element 0 is the audio sample and gets the wider range; elements 1 and up are
        // recurrent weights and get the narrower one.
        network.weight(0, j) = uniform(-1.2f, 1.2f);
        for (int k = 1; k < LstmModel::inputSize; ++k)
            network.weight(k, j) = uniform(-0.25f, 0.25f);

        // Gate rows come in blocks of units rows, and the second block is treated as the forget
        // gate: with 16 units, rows 16 to 31 get forgetBias added.
        const bool forgetGateRow = j / units == 1;
        network.blockValue(LstmModel::fileBiasOffset + j) = (forgetGateRow ? forgetBias : 0.0f) + uniform(-0.2f, 0.2f);
    }

    for (int u = 0; u < units; ++u)
    {
        network.blockValue(LstmModel::fileInitialHiddenOffset + u) = uniform(-0.1f, 0.1f);
        network.blockValue(LstmModel::fileInitialCellOffset + u) = uniform(-0.1f, 0.1f);
        network.blockValue(LstmModel::fileDenseWeightsOffset + u) = uniform(-0.4f, 0.4f);
    }

    // The bias must be 0 here so that settledOutputForSilence, called at the end, measures the
    // dense layer's bare resting sum.
    network.blockValue(LstmModel::fileOutputBiasIndex) = 0.0f;
    network.blockValue(LstmModel::fileSkipFlagIndex) = options.skipConnection ? 1.0f : 0.0f;
    network.blockValue(LstmModel::fileDriveIndex) = uniform(1.0f, 2.0f);
    network.blockValue(LstmModel::fileReservedIndex) = 1.0f;

    network.preFilterTaps = decayingFilter(uniform, Format::preFilterTaps, 0.1f, 8.0f);
    // The decay length is a quarter of... rather one eighth of the tap count, with a floor of 1:
    // 2048 taps give 256. Four taps give 1, so decayPerTap is 0 and every tap after the first is
    // zero, although draws are still consumed.
    network.postFilterTaps = options.postFilterTaps == 0
                                 ? std::vector<float>()
                                 : decayingFilter(uniform, options.postFilterTaps, 0.3f,
                                                  std::max(1.0f, static_cast<float>(options.postFilterTaps) / 8.0f));

    // With silence in, the chain in front of the cell passes zeros, so the cell comes to rest and
    // the output settles at the dense layer's sum at rest, which the bias cancels. Set last,
    // from the finished block, so that the option changes no other value of the network.
    if (options.settleToZero)
        network.blockValue(LstmModel::fileOutputBiasIndex) = -settledOutputForSilence(network.lstmBlock);
    return network;
}
} // namespace qrv
