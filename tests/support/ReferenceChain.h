#pragma once

// A plain, independent statement of the network and the per-channel processing chain, for tests.
//
// Everything here is double precision and written the obvious way: the LSTM uses std::tanh and the
// logistic sigmoid 1 / (1 + exp(-z)) instead of the rational curves, the filters are direct-form
// FIRs in time order instead of partitioned FFT convolutions, and no value is rounded to float
// between stages. The file is read with offsets written out here, not with the code under test.
//
// What it can be expected to match, and why:
// - ReferenceLstm against LstmModel: the rational tanh7 differs from tanh by up to 2.9e-5 (near the
//   clamp), the sigmoid through it by up to 1.5e-5, and every float32 operation rounds by up to
//   6e-8 relative. In a stable cell these errors do not grow from step to step: on the writer's
//   random networks (outputs of order 1, inputs up to 5) the output differs by at most 5e-5.
//   kLstmTolerance, 5e-4 absolute, leaves a factor of ten for other stable networks; a fault in
//   the cell (a wrong weight, gate order or state) shows up as errors of order 0.01 to 1.
// - The whole chain adds the pre-shaper's tanh7 (2.9e-5 times the gain amount), the float
//   rounding between stages and the FFT convolvers' round-off (about 1e-12 relative); all of it is
//   scaled by the output gain and the post-filter's gain. Tests of the chain should scale the
//   tolerance by outputGain times the sum of the absolute post-filter taps.
// - The minimum-phase conversion for model types up to 9 is not re-derived here: the caller hands
//   the reference the converted taps through a callback (or uses model types 10 to 19).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace reference
{
constexpr double kLstmTolerance = 5.0e-4;

/** One LSTM layer (1 input, 16 hidden units) with a dense output, in double, from the 1204 floats of
    a network file's LSTM block in file order. */
class ReferenceLstm
{
public:
    static constexpr int units = 16;
    static constexpr int rows = 64;
    static constexpr int inputs = 17;
    static constexpr int blockSize = 1204;

    explicit ReferenceLstm(const std::vector<float>& block)
    {
        if (block.size() != blockSize)
            throw std::invalid_argument("an LSTM block has 1204 floats");

        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < inputs; ++k)
                weight[r][k] = block[static_cast<std::size_t>(r * inputs + k)];

        for (int r = 0; r < rows; ++r)
            bias[r] = block[static_cast<std::size_t>(1088 + r)];

        for (int u = 0; u < units; ++u)
        {
            initialHidden[u] = block[static_cast<std::size_t>(1152 + u)];
            initialCell[u] = block[static_cast<std::size_t>(1168 + u)];
            dense[u] = block[static_cast<std::size_t>(1184 + u)];
        }

        outputBias = block[1200];
        skip = block[1201] != 0.0f;
        drive = block[1202];
        resetState();
    }

    void resetState()
    {
        hidden = initialHidden;
        cell = initialCell;
    }

    double processSample(double x)
    {
        std::array<double, rows> gate {};
        for (int r = 0; r < rows; ++r)
        {
            double sum = bias[r] + weight[r][0] * x;
            for (int u = 0; u < units; ++u)
                sum += weight[r][1 + u] * hidden[u];
            gate[r] = sum;
        }

        for (int u = 0; u < units; ++u)
        {
            const double i = sigmoid(gate[u]);
            const double f = sigmoid(gate[units + u]);
            const double g = std::tanh(gate[2 * units + u]);
            const double o = sigmoid(gate[3 * units + u]);
            cell[u] = i * g + f * cell[u];
            hidden[u] = std::tanh(cell[u]) * o;
        }

        double y = outputBias;
        for (int u = 0; u < units; ++u)
            y += dense[u] * hidden[u];

        return skip ? y + x : y;
    }

    double preShaperDrive() const { return drive; }
    const std::array<double, units>& hiddenState() const { return hidden; }
    const std::array<double, units>& cellState() const { return cell; }

    static double sigmoid(double z) { return 1.0 / (1.0 + std::exp(-z)); }

private:
    std::array<std::array<double, inputs>, rows> weight {};
    std::array<double, rows> bias {};
    std::array<double, units> initialHidden {}, initialCell {}, hidden {}, cell {}, dense {};
    double outputBias = 0.0;
    double drive = 1.0;
    bool skip = false;
};

/** Direct-form FIR, taps in time order: y[n] = sum of taps[k] x[n - k], starting from silence. */
class ReferenceFir
{
public:
    explicit ReferenceFir(const std::vector<float>& timeOrderTaps)
        : taps(timeOrderTaps.begin(), timeOrderTaps.end()), history(timeOrderTaps.size(), 0.0)
    {
    }

    double processSample(double x)
    {
        if (taps.empty())
            return 0.0;

        newest = (newest + 1) % history.size();
        history[newest] = x;

        double y = 0.0;
        for (std::size_t k = 0; k < taps.size(); ++k)
            y += taps[k] * history[(newest + history.size() - k) % history.size()];
        return y;
    }

private:
    std::vector<double> taps;
    std::vector<double> history;
    std::size_t newest = 0;
};

/** The three cached gains of the processor, as linear factors. */
struct Gains
{
    double inputGain = 1.0;
    double gainAmount = 1.0;
    double outputGain = 1.0;
};

/** What a network file holds, in the order the file stores it. */
struct NetworkFileContents
{
    int modelType = 0;
    std::vector<float> lstmBlock;             // 1204 floats, file order
    std::vector<float> preFilterAsStored;     // 128 taps, last tap first as in the file
    std::vector<float> postFilterTaps;        // time order

    /** Reads the file's bytes; empty when they cannot hold the fixed part and one post-filter tap. */
    static std::optional<NetworkFileContents> fromBytes(const std::vector<std::uint8_t>& bytes)
    {
        if (bytes.size() < 5444)
            return std::nullopt;

        NetworkFileContents contents;
        contents.modelType = static_cast<std::int8_t>(bytes[15]);
        contents.lstmBlock = floatsAt(bytes, 112, 1204);
        contents.preFilterAsStored = floatsAt(bytes, 4928, 128);
        contents.postFilterTaps = floatsAt(bytes, 5440, bytes.size() / 4 - 1360);
        return contents;
    }

private:
    static std::vector<float> floatsAt(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t count)
    {
        std::vector<float> values(count);
        for (std::size_t i = 0; i < count; ++i)
        {
            std::uint32_t bits = 0;
            for (std::size_t b = 0; b < 4; ++b)
                bits |= static_cast<std::uint32_t>(bytes[offset + 4 * i + b]) << (8 * b);
            std::memcpy(&values[i], &bits, sizeof(float));
        }
        return values;
    }
};

/** The processing chain of one loaded network on up to two channels, in double:
    pre-gain (with the tanh pre-shaper or plain), pre-filter, cell times output gain, post-filter. */
class ReferenceChain
{
public:
    /** Turns a tap vector (time order) into its minimum-phase version of the same length. */
    using MinimumPhase = std::function<std::vector<float>(const std::vector<float>&)>;

    static constexpr int channels = 2;

    /** Steps of warm-up on silence: the sample rate truncated toward zero to a 32-bit integer;
        none for a rate of 0, a negative rate or one that does not convert. */
    static int warmUpSteps(double sampleRate)
    {
        if (!(sampleRate >= 1.0) || sampleRate >= 2147483648.0)
            return 0;
        return static_cast<int>(sampleRate);
    }

    /** The loader's rule: refused (empty) for model types of 20 or more; the cell is reset and run
        on silence for warmUpSteps(sampleRate) steps; the stored pre-filter is reversed into time
        order; both filters go through minimumPhase for model types up to 9 (which then must be
        given); type 10 drops the pre-shaper and the post-filter. Every channel starts from the
        warmed-up cell and from silent filters. */
    static std::optional<ReferenceChain> load(const NetworkFileContents& file, double sampleRate,
                                              const MinimumPhase& minimumPhase = {})
    {
        if (file.modelType >= 20)
            return std::nullopt;

        ReferenceLstm cell(file.lstmBlock);
        for (int n = warmUpSteps(sampleRate); n > 0; --n)
            cell.processSample(0.0);

        std::vector<float> preTaps(file.preFilterAsStored.rbegin(), file.preFilterAsStored.rend());
        std::vector<float> postTaps = file.postFilterTaps;

        if (file.modelType <= 9)
        {
            if (!minimumPhase)
                throw std::invalid_argument("model types up to 9 need the minimum-phase taps");
            preTaps = minimumPhase(preTaps);
            postTaps = minimumPhase(postTaps);
        }

        const bool reduced = file.modelType == 10;
        return ReferenceChain(cell, preTaps, postTaps, !reduced, !reduced);
    }

    double processSample(int channel, double x, const Gains& gains)
    {
        auto& state = states.at(static_cast<std::size_t>(channel));

        double v = 0.0;
        if (preShaperEnabled)
        {
            const double limit = 5.7;
            const double driven = std::clamp((gains.inputGain * state.cell.preShaperDrive()) * x, -limit, limit);
            v = std::tanh(driven) * gains.gainAmount;
        }
        else
        {
            v = (gains.inputGain * gains.gainAmount) * x;
        }

        v = state.preFilter.processSample(v);
        v = gains.outputGain * state.cell.processSample(v);

        if (postFilterEnabled)
            v = state.postFilter.processSample(v);
        return v;
    }

    /** In place, as the processor treats one channel of a block; the result is rounded to float. */
    void processBlock(int channel, float* samples, std::size_t count, const Gains& gains)
    {
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = static_cast<float>(processSample(channel, samples[i], gains));
    }

    bool hasPreShaper() const { return preShaperEnabled; }
    bool hasPostFilter() const { return postFilterEnabled; }
    const ReferenceLstm& cellOf(int channel) const { return states.at(static_cast<std::size_t>(channel)).cell; }

private:
    struct ChannelState
    {
        ReferenceFir preFilter;
        ReferenceFir postFilter;
        ReferenceLstm cell;
    };

    ReferenceChain(const ReferenceLstm& warmedCell, const std::vector<float>& preTaps,
                   const std::vector<float>& postTaps, bool preShaper, bool postFilter)
        : states { { { ReferenceFir(preTaps), ReferenceFir(postTaps), warmedCell },
                     { ReferenceFir(preTaps), ReferenceFir(postTaps), warmedCell } } },
          preShaperEnabled(preShaper),
          postFilterEnabled(postFilter)
    {
    }

    std::array<ChannelState, channels> states;
    bool preShaperEnabled = true;
    bool postFilterEnabled = true;
};
} // namespace reference
