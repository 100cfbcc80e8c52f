/*
 * Tests the partitioned frequency-domain convolver, its kernel partitions, its delay line and the
 * spectrum-product kernels against plain references. The central check drives a convolver through
 * runStream with full, short and over-long blocks. It compares the collected output with
 * directConvolution, a long double time-domain sum, under a tolerance scaled by the kernel's
 * absolute sum. Other tests pin down the sizes Init derives, per-channel state, re-initialisation,
 * empty or zero-size input, and zero heap allocations while processing. The product kernels are
 * held to exact equality across their dispatched, split and SSE2 paths.
 */
#include "dsp/Convolution.h"
#include "dsp/BinProducts.h"

#include "AllocationCounter.h"
#include "RandomSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Thin wrapper over the shared test signal source; tests pass distinct seeds so kernels and blocks
// draw from different signals.
std::vector<double> randomValues (std::size_t count, unsigned seed) { return enginetest::randomSignal (count, seed); }

// y[n] = sum over t of h[t] x[n - t], samples before the stream being 0.
std::vector<double> directConvolution (const std::vector<double>& x, const std::vector<double>& h)
{
    // One output sample per input sample and no tail past the end of x, which is what the
    // convolver gives per call.
    std::vector<double> y (x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        // Summing in long double keeps the reference's own rounding well below the tolerance the
        // FFT path is held to.
        long double sum = 0;
        // Clipping the tap count at n + 1 stands in for zeros before the stream: for n = 2 and 7
        // taps only h[0..2] are used, giving h[0] x[2] + h[1] x[1] + h[2] x[0].
        const auto taps = std::min (h.size(), n + 1);
        for (std::size_t t = 0; t < taps; ++t)
            sum += static_cast<long double> (h[t]) * x[n - t];
        y[n] = static_cast<double> (sum);
    }
    return y;
}

// The absolute sum of the taps bounds how much an output sample can grow relative to the input, so
// the tolerance scales with it instead of being fixed.
double sumOfMagnitudes (const std::vector<double>& h)
{
    double sum = 0;
    for (auto v : h)
        sum += std::abs (v);
    return sum;
}

// Runs a stream of blocks through a freshly built mono convolver and returns the stream the
// convolver saw (short blocks are pieces of the stream, long ones are cut to a block) and its
// output.
struct StreamResult
{
    std::vector<double> input;
    std::vector<double> output;
};

// Samples go into the convolver's own staging channel before _ProcessBlock, and the returned input
// is what the convolver actually consumed, which is what directConvolution must be fed.
StreamResult runStream (const std::vector<double>& taps, std::uint64_t blockSize, std::size_t numBlocks, unsigned seed)
{
    SFDLConvolution convolver;
    convolver.kernels[0].kernel = taps;
    convolver.Init (1, blockSize, 0);

    std::mt19937 generator (seed);
    StreamResult result;

    for (std::size_t b = 0; b < numBlocks; ++b)
    {
        // Every fifth block is short (possibly empty), every seventh offers more samples than a block.
        auto count = blockSize;
        // The short rule is tested first, so b = 13, which matches both rules, stays short; with
        // blockSize 1 the range is [0, 0], so every short block is empty.
        if (b % 5 == 3)
            count = std::uniform_int_distribution<std::uint64_t> (0, blockSize - 1) (generator);
        else if (b % 7 == 6)
            count = blockSize + 5;

        // Mixing the run seed with the block index gives each block its own seed.
        auto block = randomValues (static_cast<std::size_t> (count), seed * 7919u + static_cast<unsigned> (b));
        auto* staging = convolver.inputBuffer.channelPointers[0];
        // Only min(count, blockSize) samples fit in the staging channel, so an over-long block is
        // copied in part; its full data are handed over from block in the call below.
        std::copy (block.begin(), block.begin() + static_cast<std::ptrdiff_t> (std::min (count, blockSize)), staging);

        // Long blocks come from a separate array, short ones straight from the staging channel.
        convolver._ProcessBlock (0, count > blockSize ? block.data() : staging, count);

        // At most one block is taken per call, so only this many samples of input and output enter
        // the record; for blockSize 64 a long block offers 69 and 64 are kept.
        const auto taken = std::min (count, blockSize);
        result.input.insert (result.input.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t> (taken));

        const auto* out = convolver.outputs[0];
        // EXPECT rather than ASSERT because gtest's fatal assertions need a function returning
        // void; the early return keeps a null output from being read.
        EXPECT_NE (out, nullptr);
        if (out == nullptr)
            return result;
        // Outputs of short blocks are appended straight after the previous ones, so the convolver
        // must treat them as pieces of one continuous stream; any restart or delay at a short
        // block shows as a mismatch.
        result.output.insert (result.output.end(), out, out + taken);
    }
    return result;
}

// One parameter set: the block size handed to Init and the number of random taps.
struct ConvolutionCase
{
    std::uint64_t blockSize;
    std::size_t kernelLength;
};

class ConvolutionAgainstDirect : public ::testing::TestWithParam<ConvolutionCase>
{
};

TEST_P (ConvolutionAgainstDirect, MatchesTimeDomainConvolution)
{
    const auto [blockSize, kernelLength] = GetParam();
    const auto taps = randomValues (kernelLength, static_cast<unsigned> (kernelLength * 31 + blockSize));

    // Enough blocks for the whole kernel to pass, and then some.
    const auto numBlocks = static_cast<std::size_t> ((kernelLength + 3 * blockSize) / blockSize + 8);
    // For blockSize 64 and 2048 taps the block count above is (2048 + 192) / 64 + 8 = 43; short
    // blocks make the consumed stream somewhat shorter than 43 full blocks.
    const auto result = runStream (taps, blockSize, numBlocks, static_cast<unsigned> (blockSize + kernelLength));
    // A mismatch means some call produced fewer outputs than it consumed, and the element-wise
    // loop below would read past the output.
    ASSERT_EQ (result.output.size(), result.input.size());

    // The reference is built from the recorded input, so the surplus samples of long blocks are
    // left out of it.
    const auto expected = directConvolution (result.input, taps);
    // For blockSize 64 the factor log2(256) = 8 gives 8e-14 times the taps' absolute sum; the
    // 1e-15 term keeps the bound above zero when that sum is tiny.
    const auto tolerance = 1e-14 * sumOfMagnitudes (taps) * std::log2 (4.0 * static_cast<double> (blockSize)) + 1e-15;

    // Only the worst error is asserted, with its index, so a failing case prints one message
    // rather than one per sample.
    double worst = 0;
    std::size_t worstIndex = 0;
    for (std::size_t n = 0; n < expected.size(); ++n)
    {
        const auto error = std::abs (result.output[n] - expected[n]);
        if (error > worst)
        {
            worst = error;
            worstIndex = n;
        }
    }
    EXPECT_LE (worst, tolerance) << "at sample " << worstIndex;
}

// The cases include block sizes 1, 3 and 100 that are not powers of two, kernels shorter and far
// longer than a block, and 10000 taps, which no block size here divides; the lambda names each
// case, e.g. block64_taps2048.
INSTANTIATE_TEST_SUITE_P (BlockSizesAndKernels, ConvolutionAgainstDirect,
                          ::testing::Values (ConvolutionCase { 1, 1 }, ConvolutionCase { 1, 7 }, ConvolutionCase { 1, 128 }, ConvolutionCase { 1, 2048 },
                                             ConvolutionCase { 3, 1 }, ConvolutionCase { 3, 7 }, ConvolutionCase { 3, 128 },
                                             ConvolutionCase { 3, 2048 }, ConvolutionCase { 64, 1 }, ConvolutionCase { 64, 7 },
                                             ConvolutionCase { 64, 128 }, ConvolutionCase { 64, 2048 }, ConvolutionCase { 64, 10000 },
                                             ConvolutionCase { 128, 7 }, ConvolutionCase { 128, 128 }, ConvolutionCase { 128, 2048 },
                                             ConvolutionCase { 128, 10000 }, ConvolutionCase { 512, 1 }, ConvolutionCase { 512, 128 },
                                             ConvolutionCase { 512, 2048 }, ConvolutionCase { 512, 10000 }, ConvolutionCase { 100, 333 }),
                          [] (const auto& info) { return "block" + std::to_string (info.param.blockSize) + "_taps" + std::to_string (info.param.kernelLength); });

// The kernel {1, 0} must return each block unchanged within the same call, so the convolver adds
// no latency at any of these sizes, including 1 and non-powers of two.
TEST (SFDLConvolution, IdentityKernelPassesBlocksThrough)
{
    for (std::uint64_t blockSize : { 1u, 3u, 64u, 100u })
    {
        SCOPED_TRACE (blockSize);
        SFDLConvolution convolver;
        convolver.kernels[0].kernel = { 1.0, 0.0 };
        convolver.Init (1, blockSize, 0);

        for (unsigned b = 0; b < 6; ++b)
        {
            const auto block = randomValues (static_cast<std::size_t> (blockSize), 100 + b);
            convolver._ProcessBlock (0, block.data(), blockSize);
            for (std::size_t i = 0; i < block.size(); ++i)
                EXPECT_NEAR (convolver.outputs[0][i], block[i], 1e-14);
        }
    }
}

// Seven taps over blocks of 3 span three partitions (3, 3, 1); with a unit impulse in the first
// sample, the 15 outputs must read the taps in order and then zeros, so each partition lands in
// the block of its delay.
TEST (SFDLConvolution, ImpulseGivesTheTapsBlockByBlock)
{
    const std::vector<double> taps { 0.5, -1.0, 2.0, 0.25, 3.0, -0.75, 1.5 };
    SFDLConvolution convolver;
    convolver.kernels[0].kernel = taps;
    convolver.Init (1, 3, 0);

    std::vector<double> output;
    for (int b = 0; b < 5; ++b)
    {
        std::vector<double> block (3, 0.0);
        if (b == 0)
            block[0] = 1.0;
        convolver._ProcessBlock (0, block.data(), 3);
        output.insert (output.end(), convolver.outputs[0], convolver.outputs[0] + 3);
    }

    for (std::size_t i = 0; i < output.size(); ++i)
        EXPECT_NEAR (output[i], i < taps.size() ? taps[i] : 0.0, 1e-14) << i;
}

// The expected values follow fftSize = nextpow2(2 * blockSize) and partitions = ceil(taps /
// blockSize): block 3 with 7 taps gives 8 and 3, block 5 with 128 taps gives 16 and 26.
TEST (SFDLConvolution, SizesFollowTheBlockSize)
{
    struct Expected
    {
        std::uint64_t blockSize;
        std::size_t taps;
        int fftSize;
        std::uint64_t partitions;
        std::int32_t historyBlocks;
    };

    for (const auto& e : { Expected { 1, 5, 2, 5, 2 }, Expected { 3, 7, 8, 3, 4 }, Expected { 64, 128, 128, 2, 2 },
                           Expected { 128, 128, 256, 1, 2 }, Expected { 5, 128, 16, 26, 5 } })
    {
        SCOPED_TRACE (e.blockSize);
        SFDLConvolution convolver;
        convolver.kernels[0].kernel.assign (e.taps, 0.5);
        // Both channels use the one kernel in kernels[0], so they must point at it and at the
        // single sharedTransform.
        convolver.Init (2, e.blockSize, 7);

        EXPECT_EQ (convolver.outBlockSize, e.blockSize);
        EXPECT_EQ (convolver.sharedTransform.n, e.fftSize);
        EXPECT_EQ (convolver.kernels[0].partitions.numChannels, e.partitions);
        ASSERT_EQ (convolver.channels.size(), 2u);
        for (const auto& channel : convolver.channels)
        {
            EXPECT_EQ (channel.fftSize, static_cast<std::uint64_t> (e.fftSize));
            EXPECT_EQ (channel.fdl.numPartitions, static_cast<std::int32_t> (e.partitions));
            EXPECT_EQ (channel.fdl.history.numBlocks, e.historyBlocks);
            // Channels refer to the convolver's kernel and transform by pointer, so the partitions
            // and transform tables exist once however many channels there are.
            EXPECT_EQ (channel.convolutionKernel, &convolver.kernels[0]);
            EXPECT_EQ (channel.transform, &convolver.sharedTransform);
        }
        EXPECT_EQ (convolver.inputBuffer.numSamples, e.blockSize);
    }
}

// Blocks of 64 and 128 use FFTs of 128 and 256 and split the 128 taps into 2 and 1 partitions, so
// the runs round differently; 1e-12 allows for that while still requiring the same stream.
TEST (SFDLConvolution, BlockSize64AndBlockSize128GiveTheSameStream)
{
    const auto taps = randomValues (128, 5);
    const auto input = randomValues (128 * 12, 6);

    auto run = [&] (std::uint64_t blockSize)
    {
        SFDLConvolution convolver;
        convolver.kernels[0].kernel = taps;
        convolver.Init (1, blockSize, 0);
        std::vector<double> output;
        for (std::size_t start = 0; start < input.size(); start += blockSize)
        {
            convolver._ProcessBlock (0, input.data() + start, blockSize);
            output.insert (output.end(), convolver.outputs[0], convolver.outputs[0] + blockSize);
        }
        return output;
    };

    const auto a = run (64);
    const auto b = run (128);
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR (a[i], b[i], 1e-12) << i;
}

// Interleaving channels 0 and 1 of one convolver must give exactly what two mono convolvers give,
// so no per-channel state may be shared.
TEST (SFDLConvolution, ChannelsKeepSeparateHistories)
{
    const auto taps = randomValues (300, 8);
    SFDLConvolution stereo, left, right;
    for (auto* c : { &stereo, &left, &right })
        c->kernels[0].kernel = taps;
    stereo.Init (2, 32, 0);
    left.Init (1, 32, 0);
    right.Init (1, 32, 0);

    for (unsigned b = 0; b < 20; ++b)
    {
        const auto l = randomValues (32, 200 + b);
        const auto r = randomValues (32, 400 + b);
        left._ProcessBlock (0, l.data(), 32);
        right._ProcessBlock (0, r.data(), 32);

        stereo._ProcessBlock (0, l.data(), 32);
        // Copied before channel 1 runs, so the comparison does not depend on whether that call
        // touches the buffer outputs[0] points at.
        const std::vector<double> stereoLeft (stereo.outputs[0], stereo.outputs[0] + 32);
        stereo._ProcessBlock (1, r.data(), 32);

        for (std::size_t i = 0; i < 32; ++i)
        {
            // Exact equality holds only if each channel goes through the same arithmetic in the
            // same order as its mono twin.
            EXPECT_EQ (stereoLeft[i], left.outputs[0][i]);
            EXPECT_EQ (stereo.outputs[1][i], right.outputs[0][i]);
        }
    }
}

// Init turns the taps into partitions; new taps assigned afterwards leave the filter on the old
// ones until the next Init, here a gain of 1 and then of 2.
TEST (SFDLConvolution, TapsTakeEffectAtTheNextInit)
{
    SFDLConvolution convolver;
    convolver.kernels[0].kernel = { 1.0 };
    convolver.Init (1, 4, 0);

    const std::vector<double> block { 1, 2, 3, 4 };
    convolver.kernels[0].kernel = { 2.0 };
    convolver._ProcessBlock (0, block.data(), 4);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR (convolver.outputs[0][i], block[i], 1e-14);

    convolver.Init (1, 4, 0);
    convolver._ProcessBlock (0, block.data(), 4);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR (convolver.outputs[0][i], 2.0 * block[i], 1e-14);
}

TEST (SFDLConvolution, RepeatedInitWithANewSizeSettlesOnTheNewStream)
{
    // The history ring keeps the samples of its storage across Init, so the first blocks after
    // it may still see earlier input; once the kernel's length has passed, the output is the
    // convolution of the new stream alone.
    SFDLConvolution convolver;
    convolver.kernels[0].kernel = randomValues (50, 9);
    convolver.Init (1, 16, 0);
    for (unsigned b = 0; b < 10; ++b)
    {
        const auto block = randomValues (16, 900 + b);
        convolver._ProcessBlock (0, block.data(), 16);
    }

    const auto taps = randomValues (40, 10);
    convolver.kernels[0].kernel = taps;
    convolver.Init (1, 8, 0);
    // 40 taps in blocks of 8 make 5 partitions, and the delay line's stored spectra must be all
    // zero right after Init.
    EXPECT_EQ (convolver.kernels[0].partitions.numChannels, 5u);
    for (const auto& row : convolver.channels[0].fdl.spectra.channelData)
        for (auto v : row)
            ASSERT_EQ (v, 0.0);

    const auto input = randomValues (8 * 20, 11);
    std::vector<double> output;
    for (std::size_t start = 0; start < input.size(); start += 8)
    {
        convolver._ProcessBlock (0, input.data() + start, 8);
        output.insert (output.end(), convolver.outputs[0], convolver.outputs[0] + 8);
    }

    const auto expected = directConvolution (input, taps);
    // Comparison starts at 5 * 8 = 40: from there y[n] draws on x[n-39..n], all from the new
    // stream, so samples left from before Init can no longer count.
    for (std::size_t n = 5 * 8; n < expected.size(); ++n)
        EXPECT_NEAR (output[n], expected[n], 1e-13) << n;
}

TEST (SFDLConvolution, EmptyKernelFiltersToSilence)
{
    SFDLConvolution convolver;
    convolver.Init (1, 8, 0); // never had taps
    // With no taps there are no partitions, yet the output must be a zero buffer rather than null.
    EXPECT_EQ (convolver.kernels[0].partitions.numChannels, 0u);

    const auto block = randomValues (8, 12);
    convolver._ProcessBlock (0, block.data(), 8);
    ASSERT_NE (convolver.outputs[0], nullptr);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ (convolver.outputs[0][i], 0.0);

    // A filter that had taps and then loses them does not go on with the old partitions.
    convolver.kernels[0].kernel = { 1.0, 0.5 };
    convolver.Init (1, 8, 0);
    convolver._ProcessBlock (0, block.data(), 8);
    // Index 1 shows both taps at work: 1 * x[1] + 0.5 * x[0]; index 0 would not see the second
    // tap.
    EXPECT_NEAR (convolver.outputs[0][1], block[1] + 0.5 * block[0], 1e-14);

    // LoadKernel keeps its old partitions when the taps are empty (see
    // PartitionsAreTheTransformedTaps), so the convolver must still give silence, across all 16
    // samples of the new block size although only 8 are offered.
    convolver.kernels[0].kernel.clear();
    convolver.Init (1, 16, 0);
    convolver._ProcessBlock (0, block.data(), 8);
    ASSERT_NE (convolver.outputs[0], nullptr);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ (convolver.outputs[0][i], 0.0);
}

// At block size 0 the calls offering 8 and 0 samples only have to return; nothing is checked about
// their output.
TEST (SFDLConvolution, BlockSizeZeroGivesEmptyBlocks)
{
    SFDLConvolution convolver;
    convolver.kernels[0].kernel = { 1.0, 0.5 };
    convolver.Init (1, 0, 0);
    EXPECT_EQ (convolver.blockSize, 0u);
    EXPECT_EQ (convolver.outBlockSize, 0u);

    const auto block = randomValues (8, 13);
    convolver._ProcessBlock (0, block.data(), 8);
    convolver._ProcessBlock (0, block.data(), 0);

    // And the object recovers with a usable size.
    convolver.Init (1, 4, 0);
    convolver._ProcessBlock (0, block.data(), 4);
    // Index 0 equal to block[0] alone shows the 8 samples offered at size 0 did not enter the
    // history, since a stored earlier sample would add 0.5 times its value.
    EXPECT_NEAR (convolver.outputs[0][0], block[0], 1e-14);
    EXPECT_NEAR (convolver.outputs[0][3], block[3] + 0.5 * block[2], 1e-14);
}

// Channel 1 receives 0 to 49 samples per call while channel 0 gets full blocks, so empty and short
// blocks are also covered; none of it may allocate once Init is done.
TEST (SFDLConvolution, ProcessingDoesNotAllocate)
{
    SFDLConvolution convolver;
    convolver.kernels[0].kernel = randomValues (2048, 14);
    convolver.Init (2, 64, 0);
    const auto block = randomValues (64, 15);

    testsupport::ScopedAllocationCount count;
    for (int b = 0; b < 50; ++b)
    {
        convolver._ProcessBlock (0, block.data(), 64);
        convolver._ProcessBlock (1, block.data(), static_cast<std::uint64_t> (b % 64));
    }
    EXPECT_EQ (count.allocations(), 0u);
}

// 20 taps in partitions of 8 give 3 partitions while the delay line is set up with 2;
// ProcessOutput must return nullptr for that mismatch, and without allocating.
TEST (FDL, MismatchedKernelGivesNoResult)
{
    TRDFT transform;
    transform.Init (16);

    ConvolutionKernel kernel;
    kernel.kernel = randomValues (20, 16);
    kernel.partitionSize = 8;
    kernel.fftSize = 16;
    kernel.transform = &transform;
    kernel.LoadKernel();
    ASSERT_EQ (kernel.partitions.numChannels, 3u);

    FDL line;
    line.Init (8, &transform, 2);
    const auto block = randomValues (8, 17);

    testsupport::ScopedAllocationCount count;
    line.ProcessInput (block.data(), 8);
    EXPECT_EQ (line.ProcessOutput (kernel), nullptr);
    EXPECT_EQ (count.allocations(), 0u);
}

TEST (ConvolutionKernel, PartitionsAreTheTransformedTaps)
{
    TRDFT transform;
    transform.Init (8);

    ConvolutionKernel kernel;
    kernel.kernel = { 1, 2, 3, 4, 5, 6, 7 };
    kernel.partitionSize = 3;
    kernel.fftSize = 8;
    kernel.transform = &transform;
    kernel.LoadKernel();
    ASSERT_EQ (kernel.partitions.numChannels, 3u);

    const std::vector<std::vector<double>> pieces { { 1, 2, 3 }, { 4, 5, 6 }, { 7 } };
    for (std::size_t i = 0; i < pieces.size(); ++i)
    {
        TRDFT reference;
        reference.Init (8);
        // A fresh TRDFT's data are zero after Init(8), so copying a piece gives it zero-padded to
        // the 8-point size before the forward type 1 transform.
        std::copy (pieces[i].begin(), pieces[i].end(), reference.data.begin());
        reference.Process (1);
        for (std::size_t k = 0; k < 8; ++k)
            EXPECT_NEAR (kernel.partitions.channelData[i][k], reference.data[k], 1e-14);
    }

    // A partition size of 0 makes the whole kernel one partition; an empty kernel keeps them.
    kernel.partitionSize = 0;
    kernel.LoadKernel();
    // With partitionSize 0 all 7 taps form a single partition.
    EXPECT_EQ (kernel.partitions.numChannels, 1u);
    kernel.kernel.clear();
    kernel.LoadKernel();
    EXPECT_EQ (kernel.partitions.numChannels, 1u);
}

TEST (Nextpow2, SmallestPowerOfTwoAtOrAbove)
{
    // The last case checks 64-bit arguments above 2^32: 2^40 + 1 rounds up to 2^41.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = { { 1, 1 }, { 2, 2 }, { 3, 4 }, { 5, 8 }, { 64, 64 }, { 65, 128 }, { 1000, 1024 }, { (1ull << 40) + 1, 1ull << 41 } };
    for (const auto& [x, expected] : cases)
        EXPECT_EQ (nextpow2 (x), expected) << x;
}

// For a ring starting at first, kernel row i pairs with spectrum row (first + i) % rows; with 3
// rows and first 2 that is kernel 0 × spectrum 2, kernel 1 × spectrum 0, kernel 2 × spectrum 1,
// summed in that order as the expected value.
TEST (BinProducts, RingSumMatchesRowByRowProductsBitForBit)
{
    for (const auto& [size, rows] : { std::pair<std::size_t, int> { 2, 3 }, { 8, 5 }, { 16, 1 }, { 64, 7 }, { 1024, 4 } })
    {
        std::vector<std::vector<double>> kernel, spectra;
        std::vector<const double*> kernelRows, spectrumRows;
        for (int r = 0; r < rows; ++r)
        {
            kernel.push_back (randomValues (size, 30u + static_cast<unsigned> (r)));
            spectra.push_back (randomValues (size, 60u + static_cast<unsigned> (r)));
        }
        std::vector<std::vector<double>> split (static_cast<std::size_t> (rows), std::vector<double> (size));
        std::vector<const double*> splitRows;
        for (int r = 0; r < rows; ++r)
        {
            const auto row = static_cast<std::size_t> (r);
            kernelRows.push_back (kernel[row].data());
            spectrumRows.push_back (spectra[row].data());
            // splitForProducts lays each kernel row out a second way; passing these rows or
            // nullptr to multiplyAccumulateRing must not change one bit of the result.
            spectrumproducts::splitForProducts (split[row].data(), kernel[row].data(), size);
            splitRows.push_back (split[row].data());
        }

        for (int first = 0; first < rows; ++first)
        {
            SCOPED_TRACE (testing::Message() << size << " " << rows << " " << first);
            std::vector<double> expected (size);
            spectrumproducts::multiplySse2 (expected.data(), kernelRows[0], spectrumRows[static_cast<std::size_t> (first)], size);
            for (int i = 1; i < rows; ++i)
                spectrumproducts::multiplyAddSse2 (expected.data(), kernelRows[static_cast<std::size_t> (i)],
                                                   spectrumRows[static_cast<std::size_t> ((first + i) % rows)], size);

            // Outputs start at -1, so a path that adds onto its destination instead of writing it
            // first would differ.
            std::vector<double> dispatched (size, -1.0), withoutSplit (size, -1.0), portable (size, -1.0);
            spectrumproducts::multiplyAccumulateRing (dispatched.data(), kernelRows.data(), splitRows.data(), spectrumRows.data(), rows, first, size);
            spectrumproducts::multiplyAccumulateRing (withoutSplit.data(), kernelRows.data(), nullptr, spectrumRows.data(), rows, first, size);
            spectrumproducts::multiplyAccumulateRingSse2 (portable.data(), kernelRows.data(), spectrumRows.data(), rows, first, size);
            // Exact equality requires every path to perform the same operations in the same order
            // as the row-by-row sum.
            EXPECT_EQ (dispatched, expected);
            EXPECT_EQ (withoutSplit, expected);
            EXPECT_EQ (portable, expected);
        }
    }
}

// Each dispatched function must equal its SSE2 build for the same input; y2 starts as a copy of y1
// so both accumulate onto identical values.
TEST (BinProducts, DispatchedBuildMatchesThePortableOneBitForBit)
{
    for (std::size_t size : { 2u, 4u, 8u, 64u, 1024u })
    {
        SCOPED_TRACE (size);
        const auto h = randomValues (size, 18);
        const auto x = randomValues (size, 19);
        auto y1 = randomValues (size, 20);
        auto y2 = y1;

        spectrumproducts::multiplyAdd (y1.data(), h.data(), x.data(), size);
        spectrumproducts::multiplyAddSse2 (y2.data(), h.data(), x.data(), size);
        EXPECT_EQ (y1, y2);

        spectrumproducts::multiply (y1.data(), h.data(), x.data(), size);
        spectrumproducts::multiplySse2 (y2.data(), h.data(), x.data(), size);
        EXPECT_EQ (y1, y2);

        // And both are the packed complex product.
        EXPECT_EQ (y1[0], h[0] * x[0]);
        // Like index 0, index 1 is a real bin multiplied on its own; from index 2 on, each pair is
        // (re, im) and gets the complex product.
        EXPECT_EQ (y1[1], h[1] * x[1]);
        for (std::size_t k = 2; k < size; k += 2)
        {
            EXPECT_EQ (y1[k], h[k] * x[k] - h[k + 1] * x[k + 1]);
            EXPECT_EQ (y1[k + 1], h[k] * x[k + 1] + h[k + 1] * x[k]);
        }
    }
}
} // namespace
