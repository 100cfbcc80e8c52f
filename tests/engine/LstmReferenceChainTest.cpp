// The double-precision reference of the cell and the chain, checked against the float32 cell, so
// that tests of the processor can lean on it with a known tolerance.

#include "LstmModel.h"
#include "QrvWriter.h"
#include "ReferenceChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
/** A test signal that sweeps the cell through its range: a slow sine with noise, up to ~1.2. */
std::vector<float> testSignal(std::uint32_t seed, std::size_t count)
{
    // A fixed seed makes each seed's signal repeatable, so a failing seed can be rerun. sin(0.013
    // n) repeats about every 483 samples, and the noise of ±0.2 on a unit sine gives peaks near
    // 1.2.
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n)
        samples[n] = static_cast<float>(std::sin(0.013 * static_cast<double>(n))) + noise(engine);
    return samples;
}

// Builds a seeded random network of the given model type, with or without the skip connection and
// with a post-filter of postTaps taps.
qrv::Network network(std::uint32_t seed, std::int8_t modelType, bool skip, std::size_t postTaps)
{
    qrv::RandomNetworkOptions options;
    options.modelType = modelType;
    options.skipConnection = skip;
    options.postFilterTaps = postTaps;
    return qrv::makeRandomNetwork(seed, options);
}

reference::NetworkFileContents contentsOf(const qrv::Network& net)
{
    // Round-trips the network through its byte form, so the reference reads it the same way it
    // would read a file.
    return *reference::NetworkFileContents::fromBytes(net.toBytes());
}

// The sum of |tap| bounds how much an FIR can enlarge a bounded input, so it scales an error bound
// that comes before the filter.
double sumOfMagnitudes(const std::vector<float>& taps)
{
    double sum = 0.0;
    for (float t : taps)
        sum += std::abs(static_cast<double>(t));
    return sum;
}
} // namespace

TEST(LstmReferenceChainTest, ReferenceCellFollowsTheFloatCellWithinItsTolerance)
{
    // Eight seeds; the even ones turn the skip connection on, so both cell layouts are covered.
    for (std::uint32_t seed = 1; seed <= 8; ++seed)
    {
        // Model type 0 with one post-filter tap: only the LSTM block is used here.
        const auto block = network(seed, 0, seed % 2 == 0, 1).lstmBlock;
        LstmModel model;
        model.loadFromFileBlock(block.data());
        reference::ReferenceLstm cell(block);

        // worst holds the largest absolute gap between the two cells; energy sums the reference
        // output squared, for the RMS check below.
        double worst = 0.0;
        double energy = 0.0;
        const auto input = testSignal(seed, 4000);
        for (float x : input)
        {
            const double expected = cell.processSample(x);
            const double got = model.processSample(x);
            worst = std::max(worst, std::abs(got - expected));
            energy += expected * expected;
        }

        EXPECT_LE(worst, reference::kLstmTolerance) << "seed " << seed;
        // The comparison means something only if the cell really moves.
        EXPECT_GT(std::sqrt(energy / static_cast<double>(input.size())), 0.05) << "seed " << seed;
    }
}

TEST(LstmReferenceChainTest, ToleranceSeparatesAWrongCellFromARightOne)
{
    // Swapping the file's initial hidden and cell states (an easy unpacking slip) or one gate's
    // rows is far outside the tolerance; the real cell is inside it.
    const auto block = network(3, 0, false, 1).lstmBlock;
    // Swaps the 16 values at offsets 1152 and 1168, which the comment above names as the initial
    // hidden and cell states.
    auto swapped = block;
    for (int u = 0; u < 16; ++u)
        std::swap(swapped[static_cast<std::size_t>(1152 + u)], swapped[static_cast<std::size_t>(1168 + u)]);
    auto gatesSwapped = block;
    // Swaps the first 272 floats (16 × 17) with the next 272, which the comment above names as one
    // gate's rows and the next's.
    for (int i = 0; i < 16 * 17; ++i)
        std::swap(gatesSwapped[static_cast<std::size_t>(i)], gatesSwapped[static_cast<std::size_t>(16 * 17 + i)]);

    struct Case
    {
        const char* what;
        // A reference into block, swapped or gatesSwapped, which outlive the cases array because
        // they are declared before it.
        const std::vector<float>& modelBlock;
        bool withinTolerance;
    };
    const Case cases[] = { { "same block", block, true },
                           { "hidden and cell swapped", swapped, false },
                           { "input and forget gates swapped", gatesSwapped, false } };

    for (const auto& c : cases)
    {
        LstmModel model;
        model.loadFromFileBlock(c.modelBlock.data());
        // The reference cell always reads the unaltered block, so any gap comes only from the
        // float model's block.
        reference::ReferenceLstm cell(block);

        double worst = 0.0;
        for (float x : testSignal(7, 2000))
            worst = std::max(worst, std::abs(static_cast<double>(model.processSample(x)) - cell.processSample(x)));
        // Comparing the two booleans checks both directions: the real block must fall inside the
        // tolerance, and each corrupted one outside it.
        EXPECT_EQ(worst <= reference::kLstmTolerance, c.withinTolerance) << c.what << ": " << worst;
    }
}

TEST(LstmReferenceChainTest, WarmUpStepsFollowTheSampleRate)
{
    struct Case
    {
        double rate;
        int steps;
    };
    // The table shows the rate truncated to whole samples (44100.9 gives 44100). Zero, negative,
    // sub-one, NaN and very large rates all give no warm-up.
    const Case cases[] = { { 44100.0, 44100 },  { 44100.9, 44100 }, { 48000.0, 48000 },
                           { 0.0, 0 },          { -44100.0, 0 },    { 0.5, 0 },
                           { std::numeric_limits<double>::quiet_NaN(), 0 },
                           { 1.0e12, 0 } };

    for (const auto& c : cases)
        EXPECT_EQ(reference::ReferenceChain::warmUpSteps(c.rate), c.steps) << c.rate;
}

TEST(LstmReferenceChainTest, LoadRuleRefusesTypesFromTwentyAndSelectsStages)
{
    // Fails the test if it is ever called, since types 10 to 19 must keep their stored filters.
    const auto minimumPhaseUnused = [](const std::vector<float>&) -> std::vector<float>
    {
        ADD_FAILURE() << "model types from 10 on keep their filters as stored";
        return {};
    };

    struct Case
    {
        std::int8_t modelType;
        bool accepted;
        bool preShaper;
        bool postFilter;
    };
    // Type 10 is accepted without a pre-shaper or a post-filter, 11 to 19 with both, and 20 and
    // above are refused.
    const Case cases[] = { { 10, true, false, false }, { 11, true, true, true }, { 19, true, true, true },
                           { 20, false, false, false }, { 127, false, false, false } };

    for (const auto& c : cases)
    {
        const auto chain = reference::ReferenceChain::load(contentsOf(network(4, c.modelType, false, 8)), 100.0,
                                                           minimumPhaseUnused);
        ASSERT_EQ(chain.has_value(), c.accepted) << int(c.modelType);
        if (chain)
        {
            EXPECT_EQ(chain->hasPreShaper(), c.preShaper) << int(c.modelType);
            EXPECT_EQ(chain->hasPostFilter(), c.postFilter) << int(c.modelType);
        }
    }

    // Up to type 9 both filters go through the minimum-phase conversion, the pre-filter in time order.
    std::vector<std::size_t> convertedLengths;
    // Type -1 lies below 10, so the loader must send both filters through the conversion callback.
    auto net = network(4, -1, false, 8);
    const auto chain = reference::ReferenceChain::load(contentsOf(net), 100.0,
                                                       [&](const std::vector<float>& taps)
                                                       {
                                                           // The callback records each call: the first must get
                                                           // the pre-filter taps and the second the post-filter
                                                           // taps. It returns them unchanged, so the chain is
                                                           // unaffected.
                                                           convertedLengths.push_back(taps.size());
                                                           EXPECT_EQ(taps, convertedLengths.size() == 1
                                                                               ? net.preFilterTaps
                                                                               : net.postFilterTaps);
                                                           return taps;
                                                       });
    ASSERT_TRUE(chain.has_value());
    // 128 pre-filter taps from the random network and the 8 post-filter taps asked for above.
    EXPECT_EQ(convertedLengths, (std::vector<std::size_t> { 128, 8 }));
}

TEST(LstmReferenceChainTest, ChainMatchesAFloatCompositionOfTheCellWithinTheScaledTolerance)
{
    // The stages put together by hand from the float cell, tanh7 and direct FIRs in double, with
    // the float rounding between stages that the processor has: the reference must agree within
    // its cell tolerance times the output gain and the post-filter's gain.
    const reference::Gains gains { 1.5, 0.8, 1.25 };
    const double sampleRate = 200.0;

    // Type 10 takes the reduced path (linear gain, no shaper, no post-filter); type 15 runs every
    // stage.
    for (std::int8_t modelType : { std::int8_t { 10 }, std::int8_t { 15 } })
    {
        const auto net = network(9, modelType, false, 64);
        auto chain = *reference::ReferenceChain::load(contentsOf(net), sampleRate);

        LstmModel model;
        model.loadFromFileBlock(net.lstmBlock.data());
        // 200 zero samples warm the float model. At 200 Hz, warmUpSteps gives 200, so both sides
        // start from the same state.
        for (int n = 0; n < 200; ++n)
            model.processSample(0.0f);
        reference::ReferenceFir preFilter(net.preFilterTaps), postFilter(net.postFilterTaps);
        // Matches the load rule checked above: type 10 has neither a pre-shaper nor a post-filter.
        const bool reduced = modelType == 10;

        const auto input = testSignal(modelType, 3000);
        double worst = 0.0;
        for (float x : input)
        {
            float v = reduced ? (static_cast<float>(gains.inputGain) * static_cast<float>(gains.gainAmount)) * x
                              : tanh7((static_cast<float>(gains.inputGain) * model.preShaperDrive) * x)
                                    * static_cast<float>(gains.gainAmount);
            // Rounding to float after each stage copies the processor's precision between stages.
            v = static_cast<float>(preFilter.processSample(v));
            v = static_cast<float>(gains.outputGain) * model.processSample(v);
            if (!reduced)
                v = static_cast<float>(postFilter.processSample(v));

            worst = std::max(worst, std::abs(static_cast<double>(v) - chain.processSample(0, x, gains)));
        }

        // The cell's error is scaled by the output gain, then by at most the post-filter's sum of
        // |tap|. For type 10 the scale is just 1.25.
        const double scale = gains.outputGain * (reduced ? 1.0 : sumOfMagnitudes(net.postFilterTaps));
        EXPECT_LE(worst, reference::kLstmTolerance * scale) << int(modelType);
    }
}
