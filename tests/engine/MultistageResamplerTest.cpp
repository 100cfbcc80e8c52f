#include "dsp/MultistageResampler.h"

#include "AllocationCounter.h"
#include "FrequencyResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
const std::uint64_t rates[] = { 44100, 48000, 88200, 96000, 176400, 192000 };

bool isPowerOfTwoRatio (std::uint64_t a, std::uint64_t b)
{
    const auto larger = std::max (a, b), smaller = std::min (a, b);
    if (larger % smaller != 0)
        return false;
    const auto ratio = larger / smaller;
    return (ratio & (ratio - 1)) == 0;
}

void prepare (MultistageResampler& resampler, std::uint64_t source, const ResamplingPlan& plan, const FilterParameters& parameters,
              std::uint64_t numChannels)
{
    resampler.inputRate = source;
    resampler.filterParameters = parameters;
    resampler.plan = plan;
    resampler.Init (numChannels, 0, 0);
}

// Least-squares fit of a cos + b sin at a known frequency; the residual is everything else.
struct SineFit
{
    double amplitude;
    double residualDecibels; // residual RMS against the sine's RMS
};

SineFit fitSine (const std::vector<double>& y, std::size_t first, std::size_t count, double frequency, double sampleRate)
{
    long double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
    const auto w = 2.0 * pi * frequency / sampleRate;
    for (std::size_t n = first; n < first + count; ++n)
    {
        const auto c = std::cos (w * static_cast<double> (n));
        const auto s = std::sin (w * static_cast<double> (n));
        cc += c * c;
        ss += s * s;
        cs += c * s;
        yc += y[n] * c;
        ys += y[n] * s;
    }
    const auto determinant = cc * ss - cs * cs;
    const auto a = (yc * ss - ys * cs) / determinant;
    const auto b = (ys * cc - yc * cs) / determinant;

    long double residual = 0;
    for (std::size_t n = first; n < first + count; ++n)
    {
        const auto e = y[n] - a * std::cos (w * static_cast<double> (n)) - b * std::sin (w * static_cast<double> (n));
        residual += e * e;
    }

    const auto amplitude = static_cast<double> (std::sqrt (a * a + b * b));
    const auto residualRms = static_cast<double> (std::sqrt (residual / static_cast<long double> (count)));
    return { amplitude, 20.0 * std::log10 (residualRms / (amplitude / std::sqrt (2.0))) };
}

// The time the chain needs to fill: the length of every stage's filter, in seconds.
double settlingTime (const MultistageResampler& resampler)
{
    double seconds = 0;
    for (const auto& stage : resampler.stages)
    {
        const auto& kernel = stage.antialiasingKernel;
        const auto numTaps = kernel.phases.size() * kernel.phases.front().kernel.size();
        seconds += static_cast<double> (numTaps) / static_cast<double> (kernel.inputRate * kernel.upFactor);
    }
    return seconds;
}

using testsupport::magnitudeAt;

// The gain that the chain's designed filters promise for a sine: the product of every stage's
// magnitude response, each taken at the stage's upsampled rate and without the interpolation
// gain L that its taps carry.
double designGain (const MultistageResampler& resampler, double frequency)
{
    double gain = 1.0;
    for (const auto& stage : resampler.stages)
    {
        const auto& kernel = stage.antialiasingKernel;
        const auto upsampledRate = static_cast<double> (kernel.inputRate * kernel.upFactor);
        gain *= magnitudeAt (kernel.GetTaps(), frequency / upsampledRate) / static_cast<double> (kernel.upFactor);
    }
    return gain;
}

struct Conversion
{
    SineFit fit;
    double designGain;
};

// Converts a sine through a freshly built chain and fits a sine at the same frequency to the
// settled part of the output.
Conversion convertSine (std::uint64_t source, std::uint64_t target, bool minimumPhase, double frequency, std::size_t fitLength)
{
    ResamplingEngine engine;
    auto parameters = engine.filterParameters;
    parameters.minimumPhase = minimumPhase;

    MultistageResampler resampler;
    prepare (resampler, source, engine.stagePlans.at (target).at (source), parameters, 1);

    const auto blockSize = resampler.blockSize;
    const auto outBlockSize = resampler.outBlockSize;
    EXPECT_EQ (outBlockSize * source, blockSize * target);

    const auto skip = static_cast<std::size_t> (std::ceil (settlingTime (resampler) * static_cast<double> (target))) + 8;
    const auto numBlocks = (skip + fitLength + outBlockSize - 1) / outBlockSize;

    std::vector<double> block (blockSize), output;
    const auto w = 2.0 * pi * frequency / static_cast<double> (source);
    for (std::size_t b = 0; b < numBlocks; ++b)
    {
        for (std::size_t i = 0; i < blockSize; ++i)
            block[i] = 0.5 * std::sin (w * static_cast<double> (b * blockSize + i));
        resampler._ProcessBlock (0, block.data(), blockSize);
        output.insert (output.end(), resampler.outputs[0], resampler.outputs[0] + outBlockSize);
    }

    return { fitSine (output, skip, fitLength, frequency, static_cast<double> (target)), designGain (resampler, frequency) };
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The stage plans

TEST (ResamplingEngine, HoldsAPlanForEveryPairOfDifferentRates)
{
    const ResamplingEngine engine;
    EXPECT_TRUE (engine.resamplers.empty());
    EXPECT_EQ (engine.filterParameters.transitionWidth, 2000.0);
    EXPECT_EQ (engine.filterParameters.stopbandAttenuation, -125.0);
    EXPECT_EQ (engine.filterParameters.cutoffOffset, 0.0);
    EXPECT_TRUE (engine.filterParameters.minimumPhase);
    EXPECT_EQ (engine.filterParameters.minimumPhaseOversampling, 8u);

    ASSERT_EQ (engine.stagePlans.size(), 6u);
    const std::set<std::uint64_t> intermediateRates { 50400, 67200, 100800, 134400, 201600, 268800 };

    for (const auto target : rates)
    {
        ASSERT_EQ (engine.stagePlans.count (target), 1u);
        const auto& row = engine.stagePlans.at (target);
        EXPECT_EQ (row.size(), 5u);
        EXPECT_EQ (row.count (target), 0u) << "no plan for equal rates";

        for (const auto source : rates)
        {
            if (source == target)
                continue;

            ASSERT_EQ (row.count (source), 1u) << source << " -> " << target;
            const auto& plan = row.at (source);
            EXPECT_EQ (plan.size(), isPowerOfTwoRatio (source, target) ? 1u : 3u) << source << " -> " << target;

            // Every stage gives a whole rate, the last one the target.
            auto rate = source;
            for (std::size_t k = 0; k < plan.size(); ++k)
            {
                ASSERT_EQ (rate * plan[k].first % plan[k].second, 0u) << source << " -> " << target << " stage " << k;
                rate = rate * plan[k].first / plan[k].second;
                if (k + 1 < plan.size())
                    EXPECT_EQ (intermediateRates.count (rate), 1u) << rate;
            }
            EXPECT_EQ (rate, target) << source << " -> " << target;
        }
    }
}

TEST (ResamplingEngine, PlansAreStoredAsListedNotReduced)
{
    const ResamplingEngine engine;
    using Plan = ResamplingPlan;
    EXPECT_EQ (engine.stagePlans.at (176400).at (48000), (Plan { { 7, 5 }, { 6, 4 }, { 7, 4 } }));
    EXPECT_EQ (engine.stagePlans.at (48000).at (44100), (Plan { { 8, 7 }, { 4, 3 }, { 5, 7 } }));
    EXPECT_EQ (engine.stagePlans.at (44100).at (192000), (Plan { { 7, 20 }, { 3, 4 }, { 7, 8 } }));
    EXPECT_EQ (engine.stagePlans.at (192000).at (44100), (Plan { { 8, 7 }, { 8, 3 }, { 10, 7 } }));
    EXPECT_EQ (engine.stagePlans.at (44100).at (88200), (Plan { { 1, 2 } }));
    EXPECT_EQ (engine.stagePlans.at (176400).at (44100), (Plan { { 4, 1 } }));
}

// ---------------------------------------------------------------------------------------------
// Block sizes along the chain

TEST (MultistageResampler, BlockSizesAlongTheChain)
{
    const ResamplingEngine engine;
    struct Case { std::uint64_t source, target; std::vector<std::uint64_t> lengths; };
    const Case cases[] = {
        { 44100, 48000, { 147, 168, 224, 160 } },
        { 192000, 44100, { 640, 224, 168, 147 } },
        { 88200, 44100, { 128, 64 } },
    };

    for (const auto& c : cases)
    {
        MultistageResampler resampler;
        prepare (resampler, c.source, engine.stagePlans.at (c.target).at (c.source), engine.filterParameters, 2);

        ASSERT_EQ (resampler.stages.size() + 1, c.lengths.size());
        EXPECT_EQ (resampler.blockSize, c.lengths.front());
        for (std::size_t k = 0; k < resampler.stages.size(); ++k)
        {
            EXPECT_EQ (resampler.stages[k].blockSize, c.lengths[k]);
            EXPECT_EQ (resampler.stages[k].outBlockSize, c.lengths[k + 1]);
        }
        EXPECT_EQ (resampler.outBlockSize, c.lengths.back());
        EXPECT_EQ (resampler.outputRate, c.target);
        EXPECT_EQ (resampler.inputBuffer.numChannels, 2u);
        EXPECT_EQ (resampler.inputBuffer.numSamples, c.lengths.front());
    }

    // 44100 -> 48000: the first stage's phases have 256 taps, the down factors multiply to 147.
    MultistageResampler resampler;
    prepare (resampler, 44100, engine.stagePlans.at (48000).at (44100), engine.filterParameters, 1);
    EXPECT_EQ (resampler.stages[0].antialiasingKernel.phases[0].kernel.size(), 256u);
}

TEST (MultistageResampler, BlockSizeArgumentsHaveNoEffect)
{
    const ResamplingEngine engine;
    MultistageResampler resampler;
    resampler.inputRate = 48000;
    resampler.filterParameters = engine.filterParameters;
    resampler.plan = engine.stagePlans.at (44100).at (48000);

    resampler.Init (1, 512, 0);
    const auto first = resampler.blockSize;
    resampler.Init (1, 64, 99);
    EXPECT_EQ (resampler.blockSize, first);
    EXPECT_EQ (resampler.outBlockSize, first * 44100 / 48000);
}

TEST (MultistageResampler, OneStagePlanRunsOnlyTheFirstStage)
{
    const ResamplingEngine engine;
    MultistageResampler resampler;
    prepare (resampler, 44100, engine.stagePlans.at (88200).at (44100), engine.filterParameters, 2);

    ASSERT_EQ (resampler.stages.size(), 1u);
    EXPECT_EQ (resampler.outBlockSize, 2 * resampler.blockSize);
    for (std::size_t c = 0; c < 2; ++c)
        EXPECT_EQ (resampler.outputs[c], resampler.stages[0].outputs[c]);

    std::vector<double> block (resampler.blockSize, 0.25);
    resampler._ProcessBlock (1, block.data(), block.size());
    EXPECT_EQ (resampler.outputs[1], resampler.stages[0].outputs[1]);
}

// Re-planning the same resampler: Init rebuilds the chain for the new plan and rate.
TEST (MultistageResampler, InitAgainWithAnotherPlan)
{
    const ResamplingEngine engine;
    MultistageResampler resampler;
    prepare (resampler, 44100, engine.stagePlans.at (48000).at (44100), engine.filterParameters, 1);
    ASSERT_EQ (resampler.stages.size(), 3u);

    prepare (resampler, 96000, engine.stagePlans.at (48000).at (96000), engine.filterParameters, 2);
    ASSERT_EQ (resampler.stages.size(), 1u);
    EXPECT_EQ (resampler.outputRate, 48000u);
    EXPECT_EQ (resampler.outBlockSize * 2, resampler.blockSize);
    EXPECT_EQ (resampler.outputs.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Conversions

// Every plan carries a sine to the target rate at its own frequency, with everything else
// (images, aliases, noise) at least 100 dB down: the stages' stopbands reach -125 dB. The sines
// sit low, high and at the very top of the passband, which ends half the transition width
// (1 kHz) below the cutoff at half the lower rate.
//
// The chain delivers what its designed filters promise: the fitted amplitude is 0.5 times the
// product of the stages' magnitude responses. What else reaches the fit is the images and
// aliases, each below -125 dB (5.6e-7) per stage, three stages at most, and each at least the
// transition width (2 kHz) away from the sine, since they mirror it about half a stage's rate.
// A least-squares fit over N samples at rate R takes in at most 1 / (pi N 2000 / R) of such a
// component: 0.03 for N = 1024 at 192 kHz, less at lower rates. So the fit stays within
// 3 x 5.6e-7 x 0.03 = 5e-8 of the promise (measured: 1.1e-8 at most).
//
// How far the promise is from flat: a linear-phase chain stays within the passband ripple of
// its stages, Kaiser's 5.6e-7 per stage (measured: 6.4e-7 at most, at the top of the band). A
// minimum-phase stage takes its taps from a cepstrum that the 8x transform aliases, and the
// passband droops towards its top. Over every plan's passband (500 Hz steps, 25 Hz over its top
// 3 kHz) the droop is largest for the single 96000 <-> 192000 stage (1024 taps, an 8192-point
// cepstrum): 7.47e-3 (0.065 dB) at 47 kHz; 88200 <-> 176400 gives 7.28e-3 at 43.1 kHz and no
// other plan more than 2.2e-3. The bound is that worst case. FilterDesignTest shows the droop shrink
// with a larger transform, which is where it comes from.
TEST (MultistageResampler, EveryPlanConvertsASine)
{
    const ResamplingEngine engine;
    constexpr double kaiserRipple = 5.6e-7; // 10^(-125/20)
    constexpr double fitLeakage = 3 * kaiserRipple * 0.03;
    constexpr double minimumPhaseDroop = 7.5e-3;

    for (const auto& [target, row] : engine.stagePlans)
    {
        for (const auto& [source, plan] : row)
        {
            const auto passbandTop = static_cast<double> (std::min (source, target)) / 2.0 - 1000.0;

            for (const bool minimumPhase : { false, true })
            {
                for (const double frequency : { 4987.25, 18999.5, passbandTop })
                {
                    const auto conversion = convertSine (source, target, minimumPhase, frequency, 1024);
                    const auto name = std::to_string (source) + " -> " + std::to_string (target) + " at " + std::to_string (frequency)
                                    + (minimumPhase ? " Hz, minimum phase" : " Hz, linear phase");

                    EXPECT_NEAR (conversion.fit.amplitude, 0.5 * conversion.designGain, 0.5 * fitLeakage) << name;
                    EXPECT_NEAR (conversion.designGain, 1.0, minimumPhase ? minimumPhaseDroop : 3 * kaiserRipple) << name;
                    EXPECT_LT (conversion.fit.residualDecibels, -100.0) << name;
                }
            }
        }
    }
}

// The stage that shares a divisor (6/4 in 48000 -> 176400): every output sample is written, so a
// sine near the top of the band survives too (skipping half the samples would leave a gap every
// other sample, which no fit can explain).
TEST (MultistageResampler, StageWithACommonDivisorWritesEverySample)
{
    for (const double frequency : { 997.0, 19000.0 })
    {
        const auto fit = convertSine (48000, 176400, false, frequency, 2048).fit;
        EXPECT_NEAR (fit.amplitude, 0.5, 0.5e-5) << frequency;
        EXPECT_LT (fit.residualDecibels, -100.0) << frequency;
    }
}

// Channels keep their own history: two channels interleaved give what two mono runs give.
TEST (MultistageResampler, ChannelsAreIndependent)
{
    const ResamplingEngine engine;
    const auto& plan = engine.stagePlans.at (48000).at (44100);

    MultistageResampler stereo, left, right;
    prepare (stereo, 44100, plan, engine.filterParameters, 2);
    prepare (left, 44100, plan, engine.filterParameters, 1);
    prepare (right, 44100, plan, engine.filterParameters, 1);

    std::mt19937 generator (17);
    std::uniform_real_distribution<double> distribution (-1.0, 1.0);
    std::vector<double> a (stereo.blockSize), b (stereo.blockSize);

    for (int block = 0; block < 12; ++block)
    {
        for (auto& v : a)
            v = distribution (generator);
        for (auto& v : b)
            v = distribution (generator);

        stereo._ProcessBlock (0, a.data(), a.size());
        stereo._ProcessBlock (1, b.data(), b.size());
        left._ProcessBlock (0, a.data(), a.size());
        right._ProcessBlock (0, b.data(), b.size());

        for (std::size_t i = 0; i < stereo.outBlockSize; ++i)
        {
            ASSERT_EQ (stereo.outputs[0][i], left.outputs[0][i]);
            ASSERT_EQ (stereo.outputs[1][i], right.outputs[0][i]);
        }
    }
}

TEST (MultistageResampler, ProcessingDoesNotAllocate)
{
    const ResamplingEngine engine;
    MultistageResampler resampler;
    prepare (resampler, 48000, engine.stagePlans.at (176400).at (48000), engine.filterParameters, 2);
    std::vector<double> block (resampler.blockSize, 0.1);

    testsupport::ScopedAllocationCount count;
    for (int b = 0; b < 6; ++b)
        for (std::uint64_t channel = 0; channel < 2; ++channel)
            resampler._ProcessBlock (channel, block.data(), block.size());
    EXPECT_EQ (count.allocations(), 0u);
}
