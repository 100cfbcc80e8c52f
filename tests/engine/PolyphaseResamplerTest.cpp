#include "dsp/PolyphaseResampler.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "RandomSignals.h"

namespace
{
std::vector<double> randomValues (std::size_t count, unsigned seed) { return enginetest::randomSignal (count, seed); }

// Direct (non-polyphase) resampling by L/M of a stream taken in blocks of blockSize samples:
// the stream is zero-stuffed to L times its rate and filtered with h, and each block yields the
// filtered stream at the positions blockStart + k M, k = 0 .. ceil(blockSize L / M) - 1, where
// blockStart is the block's first upsampled position. For blocks with blockSize L a multiple of M
// this is plain resampling of the whole stream.
std::vector<double> directResampling (const std::vector<double>& x, const std::vector<double>& h, std::size_t upFactor,
                                      std::size_t downFactor, std::size_t blockSize)
{
    const auto outLength = (blockSize * upFactor + downFactor - 1) / downFactor;
    const auto numBlocks = x.size() / blockSize;
    std::vector<double> y;

    for (std::size_t b = 0; b < numBlocks; ++b)
    {
        for (std::size_t k = 0; k < outLength; ++k)
        {
            const auto position = b * blockSize * upFactor + k * downFactor;
            long double sum = 0;
            for (std::size_t t = 0; t < h.size() && t <= position; ++t)
            {
                const auto p = position - t;
                if (p % upFactor == 0)
                    sum += static_cast<long double> (h[t]) * x[p / upFactor];
            }
            y.push_back (static_cast<double> (sum));
        }
    }
    return y;
}

double sumOfMagnitudes (const std::vector<double>& h)
{
    double total = 0;
    for (auto v : h)
        total += std::abs (v);
    return total;
}

void designAndInit (PolyphaseResampler& resampler, std::uint64_t inputRate, std::uint64_t up, std::uint64_t down,
                    bool minimumPhase, std::uint64_t numChannels, std::uint64_t blockSize)
{
    FilterParameters parameters;
    parameters.minimumPhase = minimumPhase;
    resampler.antialiasingKernel.InitFilter (inputRate, up, down, parameters);
    resampler.inputRate = inputRate;
    resampler.outputRate = resampler.antialiasingKernel.outputRate;
    resampler.Init (numChannels, blockSize, 0);
}

// Feeds one channel block after block, block b starting at input[b x stride], and collects the
// output blocks.
std::vector<double> runChannel (PolyphaseResampler& resampler, const std::vector<double>& input, std::size_t stride,
                                std::uint64_t count)
{
    std::vector<double> result;
    for (std::size_t start = 0; start + stride <= input.size(); start += stride)
    {
        resampler._ProcessBlock (0, input.data() + start, count);
        result.insert (result.end(), resampler.outputs[0], resampler.outputs[0] + resampler.outBlockSize);
    }
    return result;
}

// The resampler's output against the direct filter on its own taps, the stream taken in blocks
// of blockRead samples.
void expectDirectResampling (const std::vector<double>& result, const std::vector<double>& input,
                             const AntialiasingKernel& kernel, std::size_t blockRead)
{
    const auto h = kernel.GetTaps();
    const auto expected = directResampling (input, h, kernel.upFactor, kernel.downFactor, blockRead);
    ASSERT_EQ (result.size(), expected.size());

    const auto tolerance = 1e-12 * sumOfMagnitudes (h);
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR (result[i], expected[i], tolerance) << "sample " << i;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Every mode against the direct filter on the same taps, two channels with their own streams,
// over many blocks.

struct ModeCase
{
    std::uint64_t up, down, blockSize;
    bool minimumPhase;
    std::int32_t mode;
    std::uint64_t outLength;
};

void PrintTo (const ModeCase& c, std::ostream* os)
{
    *os << c.up << "/" << c.down << " block " << c.blockSize << (c.minimumPhase ? " minimum phase" : " linear phase");
}

class PolyphaseAgainstDirect : public ::testing::TestWithParam<ModeCase>
{
};

TEST_P (PolyphaseAgainstDirect, MatchesTheDirectFilter)
{
    const auto& c = GetParam();
    // A low rate keeps the filters short enough for the direct reference.
    const std::uint64_t inputRate = 12000;

    PolyphaseResampler resampler;
    designAndInit (resampler, inputRate, c.up, c.down, c.minimumPhase, 2, c.blockSize);

    ASSERT_EQ (resampler.antialiasingKernel.mode, c.mode);
    ASSERT_EQ (resampler.outBlockSize, c.outLength);
    ASSERT_EQ (resampler.outputs.size(), 2u);

    const auto phaseLength = resampler.antialiasingKernel.phases.front().kernel.size();

    // Long enough for the filter to be covered several times over.
    const auto numBlocks = std::max<std::size_t> (12, 3 * phaseLength * std::max (c.up, c.down) / c.blockSize / c.up + 4);
    const auto readPerBlock = c.mode == AntialiasingKernel::decimating ? c.down * c.outLength : c.blockSize;
    const std::vector<std::vector<double>> inputs { randomValues (numBlocks * readPerBlock, 1 + static_cast<unsigned> (c.up * 31 + c.down)),
                                                    randomValues (numBlocks * readPerBlock, 2 + static_cast<unsigned> (c.up * 31 + c.down)) };
    std::vector<std::vector<double>> results (2);

    for (std::size_t b = 0; b < numBlocks; ++b)
    {
        for (std::size_t channel = 0; channel < 2; ++channel)
        {
            resampler._ProcessBlock (channel, inputs[channel].data() + b * readPerBlock, c.blockSize);
            const auto* out = resampler.outputs[channel];
            ASSERT_EQ (out, resampler.channels[channel].outputBuffer.channelPointers[0]);
            results[channel].insert (results[channel].end(), out, out + c.outLength);
        }
    }

    for (std::size_t channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE ("channel " + std::to_string (channel));
        expectDirectResampling (results[channel], inputs[channel], resampler.antialiasingKernel, readPerBlock);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Modes, PolyphaseAgainstDirect,
    ::testing::Values (
        // Interpolating by 2 with blocks of 4: 8 outputs, y[2a] from phase 0, y[2a + 1] from phase 1.
        ModeCase { 2, 1, 4, false, 0, 8 },
        ModeCase { 4, 1, 37, true, 0, 148 },
        // Rational 3/2 with blocks of 4: 6 outputs.
        ModeCase { 3, 2, 4, true, 2, 6 },
        ModeCase { 7, 5, 20, false, 2, 28 },
        ModeCase { 10, 7, 21, true, 2, 30 },
        ModeCase { 7, 20, 40, false, 2, 14 },
        // Factors with a common divisor: all nine outputs of a block of six are written.
        ModeCase { 6, 4, 6, false, 2, 9 },
        ModeCase { 6, 4, 50, true, 2, 75 },
        ModeCase { 4, 6, 33, false, 2, 22 },
        // Decimating, with the carry into the next block; outLength 1 adds nothing within a block.
        ModeCase { 1, 2, 2, false, 1, 1 },
        ModeCase { 1, 2, 64, true, 1, 32 },
        ModeCase { 1, 4, 16, false, 1, 4 },
        ModeCase { 1, 4, 40, true, 1, 10 }));

// Blocks shorter than M: phases whose first grid position lies beyond the block write nothing,
// and each block of 2 samples at 7/20 yields the one sample at its own start.
TEST (PolyphaseResampler, BlocksShorterThanTheDownFactor)
{
    PolyphaseResampler resampler;
    designAndInit (resampler, 12000, 7, 20, false, 1, 2);
    ASSERT_EQ (resampler.outBlockSize, 1u);

    const auto input = randomValues (2 * 200, 5);
    expectDirectResampling (runChannel (resampler, input, 2, 2), input, resampler.antialiasingKernel, 2);
}

// Decimating by 4 with blocks of 10: three outputs, read from input indices 0 .. 11.
TEST (PolyphaseResampler, DecimatorReadsWholeOutputPeriods)
{
    PolyphaseResampler resampler;
    designAndInit (resampler, 12000, 1, 4, false, 1, 10);
    ASSERT_EQ (resampler.outBlockSize, 3u);
    ASSERT_EQ (resampler.channels[0].phaseInputs.numChannels, 4u);
    ASSERT_EQ (resampler.channels[0].phaseInputs.numSamples, 3u);

    const auto input = randomValues (12 * 60, 9);
    expectDirectResampling (runChannel (resampler, input, 12, 10), input, resampler.antialiasingKernel, 12);
}

// The first decimated sample after Init comes from phase 0 alone: an impulse at input 0 gives
// h[0], and the taps of the other phases follow in their order.
TEST (PolyphaseResampler, DecimatorImpulseResponseIsEveryMthTap)
{
    PolyphaseResampler resampler;
    designAndInit (resampler, 12000, 1, 2, false, 1, 8);

    const auto h = resampler.antialiasingKernel.GetTaps();
    std::vector<double> input (8, 0.0);
    input[1] = 1.0; // odd sample: reaches the output through the carry
    std::vector<double> result;
    for (int b = 0; b < 40; ++b)
    {
        resampler._ProcessBlock (0, input.data(), 8);
        result.insert (result.end(), resampler.outputs[0], resampler.outputs[0] + 4);
        input[1] = 0.0;
    }

    // y[k] = h[2k - 1]: nothing at k = 0, then the odd taps.
    EXPECT_EQ (result[0], 0.0);
    for (std::size_t k = 1; k < result.size() && 2 * k - 1 < h.size(); ++k)
        ASSERT_NEAR (result[k], h[2 * k - 1], 1e-13) << k;
}

// Modes 0 and 2 take min(count, blockSize) samples: what lies beyond a block is ignored, and a
// short block is padded with zeros.
TEST (PolyphaseResampler, CountsAboveAndBelowTheBlockSize)
{
    PolyphaseResampler resampler;
    designAndInit (resampler, 12000, 3, 2, false, 1, 4);

    const auto source = randomValues (4 * 50, 3);
    auto stream = source;
    std::vector<double> result;
    std::vector<double> block (9);

    for (std::size_t b = 0; b < 50; ++b)
    {
        std::copy (source.begin() + static_cast<std::ptrdiff_t> (4 * b), source.begin() + static_cast<std::ptrdiff_t> (4 * b + 4), block.begin());
        std::fill (block.begin() + 4, block.end(), 1e6);
        auto count = std::uint64_t { 9 };
        if (b % 3 == 1)
        {
            count = 2; // the stream continues as if samples 2 and 3 were zero
            stream[4 * b + 2] = stream[4 * b + 3] = 0.0;
        }

        resampler._ProcessBlock (0, block.data(), count);
        result.insert (result.end(), resampler.outputs[0], resampler.outputs[0] + 6);
    }

    expectDirectResampling (result, stream, resampler.antialiasingKernel, 4);
}

TEST (PolyphaseResampler, InitSizesChannelsAndDelayLines)
{
    PolyphaseResampler resampler;
    designAndInit (resampler, 44100, 1, 4, true, 3, 40); // 4 phases of 64 taps
    EXPECT_EQ (resampler.numChannels, 3u);
    EXPECT_EQ (resampler.blockSize, 40u);
    EXPECT_EQ (resampler.outBlockSize, 10u);
    EXPECT_EQ (resampler.sharedTransform.n, 32); // 2 x nextpow2(10)
    ASSERT_EQ (resampler.channels.size(), 3u);
    for (std::size_t c = 0; c < 3; ++c)
    {
        const auto& channel = resampler.channels[c];
        EXPECT_EQ (channel.blockSize, 40u);
        EXPECT_EQ (channel.fftSize, 32u);
        EXPECT_EQ (channel.transform, &resampler.sharedTransform);
        EXPECT_EQ (channel.antialiasingKernel, &resampler.antialiasingKernel);
        ASSERT_EQ (channel.delayLines.size(), 4u);
        for (const auto& line : channel.delayLines)
        {
            EXPECT_EQ (line.blockSize, 10u);
            EXPECT_EQ (line.numPartitions, 7); // ceil(64 / 10)
        }
        EXPECT_EQ (resampler.outputs[c], channel.outputBuffer.channelPointers[0]);
    }

    // The same resampler redesigned as an interpolator: one delay line per channel, no streams.
    FilterParameters parameters;
    resampler.antialiasingKernel.InitFilter (44100, 2, 1, parameters); // 2 phases of 256 taps
    resampler.Init (2, 64, 5);
    EXPECT_EQ (resampler.outBlockSize, 128u);
    EXPECT_EQ (resampler.sharedTransform.n, 128);
    ASSERT_EQ (resampler.channels.size(), 2u);
    for (const auto& channel : resampler.channels)
    {
        ASSERT_EQ (channel.delayLines.size(), 1u);
        EXPECT_EQ (channel.delayLines[0].numPartitions, 4);
        EXPECT_EQ (channel.phaseInputs.numChannels, 0u);
    }
}

TEST (PolyphaseResampler, RepeatedInitKeepsTheTransformTables)
{
    PolyphaseResampler resampler;
    designAndInit (resampler, 12000, 3, 2, true, 1, 16);
    const auto input = randomValues (16, 4);
    resampler._ProcessBlock (0, input.data(), 16);

    const auto tables = resampler.sharedTransform.w;
    const auto indices = resampler.sharedTransform.ip;
    ASSERT_NE (indices[0], 0); // built by the first transform

    resampler.Init (1, 16, 0);
    EXPECT_EQ (resampler.sharedTransform.ip, indices);
    EXPECT_EQ (resampler.sharedTransform.w, tables);
}

TEST (PolyphaseResampler, ProcessingDoesNotAllocate)
{
    struct Case { std::uint64_t up, down, blockSize; };
    for (const auto& c : { Case { 2, 1, 32 }, Case { 1, 4, 32 }, Case { 7, 5, 20 }, Case { 6, 4, 30 } })
    {
        PolyphaseResampler resampler;
        designAndInit (resampler, 48000, c.up, c.down, true, 2, c.blockSize);
        const auto input = randomValues (static_cast<std::size_t> (4 * c.blockSize), 6);

        testsupport::ScopedAllocationCount count;
        for (int b = 0; b < 8; ++b)
            for (std::uint64_t channel = 0; channel < 2; ++channel)
                resampler._ProcessBlock (channel, input.data(), c.blockSize);
        EXPECT_EQ (count.allocations(), 0u) << c.up << "/" << c.down;
    }
}
