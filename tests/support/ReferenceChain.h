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
// - The whole chain: ReferenceChain carries, next to every value, a bound on how far the float32
//   chain can lie from it (errorBound, derived below). It is a bound of the arithmetic, not a
//   margin: a tap or a gain that the chain gets wrong shows as an error far outside it.
// - The minimum-phase conversion for model types up to 9 is not re-derived here: the caller hands
//   the reference the converted taps through a callback (or uses model types 10 to 19).
//
// The error bound: every value v of the chain comes with a bound e, the chain's float32 value
// lying within v +- e. It starts at 0 (the input sample, the file's floats) and follows each
// operation of the chain in the chain's order (a running error analysis):
// - A float32 operation rounds by at most u = 2^-24 of its result; n roundings in a sum of n + 1
//   terms (products included, any order) by at most gamma(n) = n u / (1 - n u) of the sum of the
//   terms' magnitudes. Flushing a tiny result to zero costs at most FLT_MIN more. u here also
//   holds the reference's own rounding in double, 2^-52.
// - Inexact operands pass their bounds on: |a| eb + |b| ea + ea eb for a product, ea + eb for a
//   sum, and the roundings are taken at magnitudes widened by the bounds.
// - tanh7 (also inside the sigmoid) has a slope of at most 1, its slope at 0: an argument off by e
//   moves it by at most e. Its float evaluation, a ratio of two Horner sums of positive terms,
//   rounds by at most gamma(22) of its value (10 roundings above, 11 below, the division). Its
//   distance from tanh at the argument is computed here, from the continued fraction in double.
// - Gains: the plain value of a parameter lies within a few u of its range's length of the value
//   set (the host's 0..1 and the 0.01 grid, see plainValue); a level in decibels reaches the chain
//   as exp10f(v / 20), within 1 ulp, the taper as a float product and sum.
// - Filters pass the bounds of their input through the absolute taps (sum of |tap| x bound). The
//   convolvers run in double and lose at most about (15 log2 N x N + 2 taps) double ulps of
//   sum|taps| x max|input| (the transforms of an N-point window and of the kernel, the partition
//   sums, the inverse transform); for transforms up to 1024 points (blocks up to 512) and filters
//   up to 10^5 taps that is below kConvolverRoundOff. Their result is rounded to float once.
// The cell's bound is carried through the warm-up too. It stays small only while the cell shrinks
// an error in every component even in the worst case (forgets fast, feeds back little); for other
// cells it grows without limit and the comparison says nothing.

#include <algorithm>
#include <array>
#include <cfloat>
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

/** Round-off of the double-precision convolvers, relative to sum|taps| x max|input| (see above). */
constexpr double kConvolverRoundOff = 5.0e-11;

namespace roundoff
{
constexpr double unit = 0x1p-24 + 0x1p-52; // float32 to nearest, and the reference's own double

/** Bound on the relative error of a result reached through n float32 roundings. */
inline double gamma(int n) { return n * unit / (1.0 - n * unit); }

/** Bound on the error of n roundings in a sum whose terms have the given total magnitude. */
inline double of(int n, double magnitude) { return gamma(n) * magnitude + n * static_cast<double>(FLT_MIN); }

/** A value of the reference and the bound on how far the float32 chain's value lies from it. */
struct Bounded
{
    double value = 0.0;
    double bound = 0.0;

    double magnitude() const { return std::abs(value) + bound; }
};

/** a x b as one float32 multiplication of two inexact operands. */
inline Bounded product(Bounded a, Bounded b)
{
    const double value = a.value * b.value;
    const double passed = std::abs(a.value) * b.bound + std::abs(b.value) * a.bound + a.bound * b.bound;
    return { value, passed + of(1, a.magnitude() * b.magnitude()) };
}

/** a + b as one float32 addition of two inexact operands. */
inline Bounded sum(Bounded a, Bounded b)
{
    const double value = a.value + b.value;
    return { value, a.bound + b.bound + of(1, std::abs(value) + a.bound + b.bound) };
}

/** The chain's curve: the truncated continued fraction of tanh, clamped at the float nearest 5.7,
    in double. */
inline double rationalTanh(double t)
{
    const double limit = static_cast<double>(5.7f);
    const double s = std::clamp(t, -limit, limit);
    const double r = s * s;
    const double numerator = (((36.0 * r + 6930.0) * r + 270270.0) * r + 2027025.0) * s;
    const double denominator = (((r + 630.0) * r + 51975.0) * r + 945945.0) * r + 2027025.0;
    return numerator / denominator;
}

/** The curve of the chain in float32 at an argument that lies within `argumentBound` of t, against
    `reference`, the value of the reference at t (tanh(t), possibly of a clamped t). */
inline Bounded curve(double t, double argumentBound, double reference)
{
    const double atT = rationalTanh(t);
    const double rounding = of(22, std::abs(atT) + argumentBound);
    return { reference, argumentBound + std::abs(atT - reference) + rounding };
}
} // namespace roundoff

/** One LSTM layer (1 input, 16 hidden units) with a dense output, in double, from the 1204 floats of
    a network file's LSTM block in file order. Carries the bounds of the float32 cell along (see
    the top of this file). */
class ReferenceLstm
{
public:
    static constexpr std::size_t units = 16;
    static constexpr std::size_t rows = 64;
    static constexpr std::size_t inputs = 17;
    static constexpr std::size_t blockSize = 1204;

    explicit ReferenceLstm(const std::vector<float>& block)
    {
        if (block.size() != blockSize)
            throw std::invalid_argument("an LSTM block has 1204 floats");

        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t k = 0; k < inputs; ++k)
                weight[r][k] = block[r * inputs + k];

        for (std::size_t r = 0; r < rows; ++r)
            bias[r] = block[1088 + r];

        for (std::size_t u = 0; u < units; ++u)
        {
            initialHidden[u] = block[1152 + u];
            initialCell[u] = block[1168 + u];
            dense[u] = block[1184 + u];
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
        hiddenBound.fill(0.0);
        cellBound.fill(0.0);
        outputBound = 0.0;
    }

    double processSample(double x) { return processSample({ x, 0.0 }).value; }

    /** One step for an input that the float32 chain has within x.bound of x.value. */
    roundoff::Bounded processSample(roundoff::Bounded x)
    {
        using namespace roundoff;

        std::array<double, rows> gate {}, gateBound {};
        for (std::size_t r = 0; r < rows; ++r)
        {
            double sum = bias[r] + weight[r][0] * x.value;
            double passed = std::abs(weight[r][0]) * x.bound;
            double magnitude = std::abs(bias[r]) + std::abs(weight[r][0]) * x.magnitude();
            for (std::size_t u = 0; u < units; ++u)
            {
                sum += weight[r][1 + u] * hidden[u];
                passed += std::abs(weight[r][1 + u]) * hiddenBound[u];
                magnitude += std::abs(weight[r][1 + u]) * (std::abs(hidden[u]) + hiddenBound[u]);
            }
            gate[r] = sum;
            gateBound[r] = passed + of(static_cast<int>(inputs) + 1, magnitude);
        }

        for (std::size_t u = 0; u < units; ++u)
        {
            const auto i = sigmoidOf(gate[u], gateBound[u]);
            const auto f = sigmoidOf(gate[units + u], gateBound[units + u]);
            const auto g = curve(gate[2 * units + u], gateBound[2 * units + u], std::tanh(gate[2 * units + u]));
            const auto o = sigmoidOf(gate[3 * units + u], gateBound[3 * units + u]);

            const auto c = roundoff::sum(product(i, g), product(f, { cell[u], cellBound[u] }));
            const auto h = product(curve(c.value, c.bound, std::tanh(c.value)), o);
            cell[u] = c.value;
            cellBound[u] = c.bound;
            hidden[u] = h.value;
            hiddenBound[u] = h.bound;
        }

        double y = outputBias;
        double passed = 0.0;
        double magnitude = std::abs(outputBias);
        for (std::size_t u = 0; u < units; ++u)
        {
            y += dense[u] * hidden[u];
            passed += std::abs(dense[u]) * hiddenBound[u];
            magnitude += std::abs(dense[u]) * (std::abs(hidden[u]) + hiddenBound[u]);
        }

        if (skip)
        {
            y += x.value;
            passed += x.bound;
            magnitude += x.magnitude();
        }

        outputBound = passed + of(static_cast<int>(units) + 2, magnitude);
        return { y, outputBound };
    }

    double preShaperDrive() const { return drive; }
    const std::array<double, units>& hiddenState() const { return hidden; }
    const std::array<double, units>& cellState() const { return cell; }

    /** The bound on the float32 cell's last output (see the top of this file). */
    double lastOutputBound() const { return outputBound; }

    static double sigmoid(double z) { return 1.0 / (1.0 + std::exp(-z)); }

private:
    // The chain's sigmoid is (tanh7(z / 2) + 1) / 2; halving is exact, the addition rounds.
    static roundoff::Bounded sigmoidOf(double z, double zBound)
    {
        const double value = sigmoid(z);
        const auto curved = roundoff::curve(0.5 * z, 0.5 * zBound, 2.0 * value - 1.0);
        return { value, 0.5 * (curved.bound + roundoff::of(1, std::abs(curved.value) + curved.bound + 1.0)) };
    }

    std::array<std::array<double, inputs>, rows> weight {};
    std::array<double, rows> bias {};
    std::array<double, units> initialHidden {}, initialCell {}, hidden {}, cell {}, dense {};
    std::array<double, units> hiddenBound {}, cellBound {};
    double outputBias = 0.0;
    double outputBound = 0.0;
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

/** The three cached gains of the processor, as linear factors, and how far the processor's float32
    values of them may lie off (absolute). */
struct Gains
{
    double inputGain = 1.0;
    double gainAmount = 1.0;
    double outputGain = 1.0;
    double inputGainBound = 0.0;
    double gainAmountBound = 0.0;
    double outputGainBound = 0.0;
};

/** A parameter set to v, a value on its 0.01 grid, reaches the processor as a float32 plain value:
    the host keeps it as 0..1 and JUCE maps it back onto the grid above the range's minimum. 0.01f
    lies 0.375 u off 0.01, the step product and the sum round once each: within gamma(3) of the
    range's length plus |v|. */
inline roundoff::Bounded plainValue(double value, double minimum, double maximum)
{
    return { value, roundoff::gamma(3) * ((maximum - minimum) + std::abs(value)) };
}

/** The gain of a level in decibels, 10^(v/20), and the bound of the chain's exp10f(v / 20). */
inline roundoff::Bounded gainOfDecibels(roundoff::Bounded decibels)
{
    using roundoff::gamma;
    const double gain = std::pow(10.0, decibels.value / 20.0);
    // The exponent is off by v's bound and by the division's rounding; exp10f adds 1 ulp (2u).
    const double exponentError = std::log(10.0) / 20.0 * (decibels.bound + gamma(1) * decibels.magnitude());
    return { gain, gain * (std::expm1(exponentError) + gamma(2) * (1.0 + std::expm1(exponentError))) };
}

/** The "Gain" taper: 22 segments, segment k (intercept, slope) from k/22 to (k+1)/22, the last one
    also at 1; the chain's float product of v with the slope plus the intercept. Not for a value
    on a segment boundary, where the float product 22 v may land on either side. */
inline roundoff::Bounded taperGain(roundoff::Bounded value)
{
    static constexpr float segments[22][2] {
        { 0.001f, 0.008f },          { -0.0017613636f, 0.04675f }, { -0.0062613636f, 0.09625f },
        { -0.006022727f, 0.0945f },  { 0.0014318182f, 0.0535f },   { 0.0034772728f, 0.0445f },
        { -6.818182e-05f, 0.0575f }, { 0.0045454544f, 0.043f },    { -0.038f, 0.16f },
        { -0.068272725f, 0.234f },   { -0.056f, 0.207f },          { -0.08875f, 0.2725f },
        { -0.17193182f, 0.425f },    { -0.37136364f, 0.7625f },    { -0.8470455f, 1.51f },
        { -1.4947727f, 2.46f },      { -1.8875f, 3.0f },           { -1.9261364f, 3.05f },
        { -2.2022727f, 3.3875f },    { -1.78125f, 2.9f },          { -1.3244318f, 2.3975f },
        { 0.33075f, 0.6635f },
    };
    const auto k = static_cast<std::size_t>(std::clamp(static_cast<int>(std::floor(22.0 * value.value)), 0, 21));
    const roundoff::Bounded intercept { segments[k][0], 0.0 }, slope { segments[k][1], 0.0 };
    return roundoff::sum(roundoff::product(value, slope), intercept);
}

/** The gains that the parameter values give by the parameters' formulas and ranges ("Input" -20 to
    20 dB, "Gain" 0 to 1, "Output" -12 to 12 dB). */
inline Gains gainsForParameters(double inputDecibels, double gain, double outputDecibels)
{
    const auto input = gainOfDecibels(plainValue(inputDecibels, -20.0, 20.0));
    const auto amount = taperGain(plainValue(gain, 0.0, 1.0));
    const auto output = gainOfDecibels(plainValue(outputDecibels, -12.0, 12.0));
    return { input.value, amount.value, output.value, input.bound, amount.bound, output.bound };
}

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
    pre-gain (with the tanh pre-shaper or plain), pre-filter, cell times output gain, post-filter.
    Next to each output sample it gives the bound on the float32 chain's error (errorBound). */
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
        using namespace roundoff;
        auto& state = states.at(static_cast<std::size_t>(channel));

        Bounded v;
        if (preShaperEnabled)
        {
            const Bounded input { gains.inputGain, gains.inputGainBound };
            const Bounded driven = product(product(input, { state.cell.preShaperDrive(), 0.0 }), { x, 0.0 });
            const double limit = 5.7;
            const double shaped = std::tanh(std::clamp(driven.value, -limit, limit));
            v = product(curve(driven.value, driven.bound, shaped), { gains.gainAmount, gains.gainAmountBound });
        }
        else
        {
            const auto gain = product({ gains.inputGain, gains.inputGainBound }, { gains.gainAmount, gains.gainAmountBound });
            v = product(gain, { x, 0.0 });
        }

        v = state.preFilter.processSample(v);
        v = product({ gains.outputGain, gains.outputGainBound }, state.cell.processSample(v));

        if (postFilterEnabled)
            v = state.postFilter.processSample(v);

        state.outputBound = v.bound;
        return v.value;
    }

    /** In place, as the processor treats one channel of a block; the result is rounded to float. */
    void processBlock(int channel, float* samples, std::size_t count, const Gains& gains)
    {
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = static_cast<float>(processSample(channel, samples[i], gains));
    }

    /** How far the float32 chain's output may lie from the last value processSample gave for the
        channel (see the top of this file). */
    double errorBound(int channel) const { return states.at(static_cast<std::size_t>(channel)).outputBound; }

    /** How a rendered buffer compares with this chain run on the buffer it was rendered from,
        channel by channel, sample by sample. It stops at the first sample that lies outside the
        bound, which it names. Buffer is anything with getNumChannels, getNumSamples and getSample. */
    struct Comparison
    {
        double worstError = 0.0, worstBound = 0.0, peak = 0.0;
        int channel = -1, sample = -1;
        double expected = 0.0, got = 0.0;

        bool withinBound() const { return sample < 0; }
    };

    template <typename Buffer>
    Comparison compare(const Buffer& input, const Buffer& output, const Gains& gains)
    {
        Comparison result;
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const double expected = processSample(ch, input.getSample(ch, i), gains);
                const double got = output.getSample(ch, i);
                const double error = std::abs(got - expected);
                result.worstError = std::max(result.worstError, error);
                result.worstBound = std::max(result.worstBound, errorBound(ch));
                result.peak = std::max(result.peak, std::abs(expected));
                if (error > errorBound(ch))
                {
                    result.channel = ch;
                    result.sample = i;
                    result.expected = expected;
                    result.got = got;
                    return result;
                }
            }
        return result;
    }

    bool hasPreShaper() const { return preShaperEnabled; }
    bool hasPostFilter() const { return postFilterEnabled; }
    const ReferenceLstm& cellOf(int channel) const { return states.at(static_cast<std::size_t>(channel)).cell; }

private:
    /** A filter as the chain runs it: the convolver in double on float input, its result rounded
        to float; the bounds of the input pass through the absolute taps. */
    class BoundedFilter
    {
    public:
        explicit BoundedFilter(const std::vector<float>& taps) : values(taps), bounds(absolute(taps))
        {
            for (auto t : taps)
                tapMagnitude += std::abs(static_cast<double>(t));
        }

        roundoff::Bounded processSample(roundoff::Bounded x)
        {
            largestInput = std::max(largestInput, std::abs(x.value) + x.bound);
            const double y = values.processSample(x.value);
            const double bound = bounds.processSample(x.bound) + kConvolverRoundOff * tapMagnitude * largestInput;
            return { y, bound + roundoff::of(1, std::abs(y) + bound) };
        }

    private:
        static std::vector<float> absolute(std::vector<float> taps)
        {
            for (auto& t : taps)
                t = std::abs(t);
            return taps;
        }

        ReferenceFir values, bounds;
        double tapMagnitude = 0.0;
        double largestInput = 0.0;
    };

    struct ChannelState
    {
        BoundedFilter preFilter;
        BoundedFilter postFilter;
        ReferenceLstm cell;
        double outputBound = 0.0;
    };

    ReferenceChain(const ReferenceLstm& warmedCell, const std::vector<float>& preTaps,
                   const std::vector<float>& postTaps, bool preShaper, bool postFilter)
        : states { { { BoundedFilter(preTaps), BoundedFilter(postTaps), warmedCell },
                     { BoundedFilter(preTaps), BoundedFilter(postTaps), warmedCell } } },
          preShaperEnabled(preShaper),
          postFilterEnabled(postFilter)
    {
    }

    std::array<ChannelState, channels> states;
    bool preShaperEnabled = true;
    bool postFilterEnabled = true;
};
} // namespace reference
