/*
 * Tests the buffer templates and the identity processor: reshaping and clearing, padding and
 * truncating, the ring's sizes, wrap-around, sliding window, repeated Init, empty rings, and
 * pushes and reads that do not allocate. readWindow fills its result with -1 first, so any entry
 * that ReadWindow leaves unwritten would show.
 */
#include "dsp/StreamProcessor.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace
{
std::vector<double> ramp (std::size_t count, double first)
{
    std::vector<double> values (count);
    std::iota (values.begin(), values.end(), first);
    return values;
}

std::vector<double> readWindow (const BlockCircularBuffer<double>& ring)
{
    std::vector<double> window (static_cast<std::size_t> (ring.windowLength), -1.0);
    ring.ReadWindow (window.data());
    return window;
}

TEST (MultichannelBuffer, InitClearsAndReshapes)
{
    MultichannelBuffer<double> buffer;
    EXPECT_EQ (buffer.numChannels, 0u);
    EXPECT_TRUE (buffer.channelPointers.empty());

    buffer.Init (3, 4);
    for (auto& channel : buffer.channelData)
        std::fill (channel.begin(), channel.end(), 7.0);

    // Shrinking from 3 x 4 to 2 x 5 must also clear the 7.0 values the first shape held.
    buffer.Init (2, 5);
    ASSERT_EQ (buffer.channelData.size(), 2u);
    ASSERT_EQ (buffer.channelPointers.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c)
    {
        EXPECT_EQ (buffer.channelData[c], std::vector<double> (5, 0.0));
        EXPECT_EQ (buffer.channelPointers[c], buffer.channelData[c].data());
    }

    // Also an unchanged shape is cleared.
    buffer.channelData[1][2] = 3.0;
    buffer.Init (2, 5);
    EXPECT_EQ (buffer.channelData[1][2], 0.0);

    buffer.Init (0, 0);
    EXPECT_TRUE (buffer.channelData.empty());
    EXPECT_TRUE (buffer.channelPointers.empty());
}

TEST (StreamProcessorClass, InitStoresCounts)
{
    StreamProcessorClass processor;
    processor.Init (2, 4, 0);
    EXPECT_EQ (processor.outBlockSize, 4u);
    EXPECT_EQ (processor.outputs.size(), 2u);
    EXPECT_EQ (processor.inputBuffer.numChannels, 2u);
    EXPECT_EQ (processor.inputBuffer.numSamples, 4u);

    processor.Init (2, 4, 6);
    EXPECT_EQ (processor.outBlockSize, 6u);
}

TEST (StreamProcessorClass, IdentityPadsAndCuts)
{
    StreamProcessorClass processor;
    processor.Init (2, 4, 0);
    const auto input = ramp (10, 1.0);

    processor._ProcessBlock (1, input.data(), 3);
    // A count of 3 leaves one padded zero.
    EXPECT_EQ (std::vector<double> (processor.outputs[1], processor.outputs[1] + 4), (std::vector<double> { 1, 2, 3, 0 }));

    processor._ProcessBlock (0, input.data(), 10);
    // A count of 10 is cut to the block size of 4.
    EXPECT_EQ (std::vector<double> (processor.outputs[0], processor.outputs[0] + 4), (std::vector<double> { 1, 2, 3, 4 }));

    // A block written straight into the staging channel.
    auto* staging = processor.inputBuffer.channelPointers[1];
    staging[0] = 9.0;
    staging[1] = 8.0;
    // Input equal to the staging channel skips the copy, and samples 2 and 3 are padded with
    // zeros.
    processor._ProcessBlock (1, staging, 2);
    EXPECT_EQ (std::vector<double> (processor.outputs[1], processor.outputs[1] + 4), (std::vector<double> { 9, 8, 0, 0 }));
}

TEST (BlockCircularBuffer, RingSizes)
{
    struct Case
    {
        std::uint64_t blockSize, windowLength;
        std::int32_t numBlocks;
    };
    // Block counts: 8/3 = 2 with a remainder, plus two, gives 4; 128/64 = 2; 8/8 = 1; 8/4 = 2;
    // 16/5 = 3 with a remainder, plus two, gives 5.
    for (const auto& c : { Case { 3, 8, 4 }, Case { 64, 128, 2 }, Case { 8, 8, 1 }, Case { 4, 8, 2 }, Case { 5, 16, 5 } })
    {
        BlockCircularBuffer<double> ring;
        ring.Init (c.blockSize, c.windowLength);
        EXPECT_EQ (ring.numBlocks, c.numBlocks) << c.blockSize << " " << c.windowLength;
        EXPECT_EQ (ring.ringLength, c.numBlocks * static_cast<std::int32_t> (c.blockSize));
        EXPECT_EQ (ring.blockIndex, c.numBlocks - 1);
        EXPECT_EQ (ring.writePosition, 0);
        EXPECT_GE (ring.ringLength, static_cast<std::int32_t> (c.windowLength));
        ASSERT_EQ (ring.blockPointers.size(), static_cast<std::size_t> (c.numBlocks));
        for (std::size_t i = 0; i < ring.blockPointers.size(); ++i)
            EXPECT_EQ (ring.blockPointers[i], ring.storage.data() + i * c.blockSize);
    }
}

TEST (BlockCircularBuffer, WindowWrapsAroundTheRing)
{
    BlockCircularBuffer<double> ring;
    ring.Init (3, 8);
    // Storage positions 0 to 11 hold 100 to 111, so the window shows where each sample comes from.
    std::iota (ring.storage.begin(), ring.storage.end(), 100.0); // marks the storage positions

    ring.PushBlock (ramp (3, 1.0).data(), 3);
    EXPECT_EQ (ring.writePosition, 3);
    // One push goes to block 0 (index 3 wraps to 0) and moves writePosition to 3. The window
    // starts at 3 - 8 + 12 = 7, reads 107 to 111, then wraps to the new block 1, 2, 3.
    EXPECT_EQ (readWindow (ring), (std::vector<double> { 107, 108, 109, 110, 111, 1, 2, 3 }));

    // Every position stays in step with the block index.
    for (int b = 0; b < 9; ++b)
    {
        ring.PushBlock (ramp (3, 10.0 * b).data(), 2);
        EXPECT_EQ (ring.writePosition, ((ring.blockIndex + 1) % ring.numBlocks) * 3);
        const auto window = readWindow (ring);
        // The newest block fills entries 5 to 7 of the 8-sample window.
        EXPECT_EQ (window[5], 10.0 * b);
        EXPECT_EQ (window[6], 10.0 * b + 1);
        EXPECT_EQ (window[7], 0.0); // the third sample was not offered
    }
}

TEST (BlockCircularBuffer, WindowOfTwoBlocksSlides)
{
    BlockCircularBuffer<double> ring;
    ring.Init (4, 8);
    const auto first = ramp (4, 1.0), second = ramp (4, 5.0), third = ramp (4, 9.0);

    ring.PushBlock (first.data(), 4);
    ring.PushBlock (second.data(), 4);
    EXPECT_EQ (readWindow (ring), ramp (8, 1.0));
    ring.PushBlock (third.data(), 10); // the surplus is ignored
    // The third block replaces the oldest, so the window moves on by one block.
    EXPECT_EQ (readWindow (ring), ramp (8, 5.0));
}

TEST (BlockCircularBuffer, OneBlockRing)
{
    BlockCircularBuffer<double> ring;
    ring.Init (8, 8);
    for (int b = 0; b < 3; ++b)
    {
        const auto block = ramp (8, 10.0 * b);
        ring.PushBlock (block.data(), 8);
        // With one block, blockIndex wraps to 0 on each push and the window is that block alone.
        EXPECT_EQ (ring.blockIndex, 0);
        EXPECT_EQ (readWindow (ring), block);
    }
}

TEST (BlockCircularBuffer, RepeatedInitKeepsTheSamples)
{
    BlockCircularBuffer<double> ring;
    ring.Init (4, 8);
    ring.PushBlock (ramp (4, 1.0).data(), 4);
    ring.PushBlock (ramp (4, 5.0).data(), 4);
    ring.PushBlock (ramp (4, 9.0).data(), 4); // storage now 9 10 11 12 5 6 7 8

    ring.Init (4, 8);
    EXPECT_EQ (ring.writePosition, 0);
    // Init sets blockIndex to numBlocks - 1 = 1 and writePosition to 0, so the window starts at
    // storage position 0 and reads the storage in order.
    EXPECT_EQ (ring.blockIndex, 1);
    EXPECT_EQ (readWindow (ring), (std::vector<double> { 9, 10, 11, 12, 5, 6, 7, 8 }));
}

TEST (BlockCircularBuffer, RingsThatHoldNoBlockReadSilence)
{
    // The case 0 and 8 has no block size, and the case 3 and 0 gives 0 / 3 = 0 blocks with no
    // remainder; both stay empty.
    for (const auto& [blockSize, windowLength] : { std::pair<std::uint64_t, std::uint64_t> { 0, 8 }, { 3, 0 }, { 0, 0 } })
    {
        BlockCircularBuffer<double> ring;
        ring.Init (blockSize, windowLength);
        EXPECT_EQ (ring.numBlocks, 0);
        const auto block = ramp (4, 1.0);
        ring.PushBlock (block.data(), 4);
        // A window length of 0 reads as an empty vector.
        EXPECT_EQ (readWindow (ring), std::vector<double> (static_cast<std::size_t> (windowLength), 0.0));
    }
}

TEST (BlockCircularBuffer, PushAndReadDoNotAllocate)
{
    BlockCircularBuffer<double> ring;
    ring.Init (64, 128);
    const auto block = ramp (64, 0.0);
    std::vector<double> window (128);

    // Init, the block and the window are allocated before counting starts, so only the pushes and
    // reads are measured.
    testsupport::ScopedAllocationCount count;
    for (int b = 0; b < 10; ++b)
    {
        ring.PushBlock (block.data(), 64);
        ring.ReadWindow (window.data());
    }
    EXPECT_EQ (count.allocations(), 0u);
}
} // namespace
