#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// A channels-by-samples block. After Init every channel holds numSamples samples and every entry
// of channelPointers points at its channel; the pointers stay valid until the next Init.
template <typename SampleType>
class MultichannelBuffer
{
public:
    MultichannelBuffer() { Init (0, 0); }

    // Reshapes the buffer and clears every sample, also when the shape does not change.
    void Init (std::uint64_t newNumChannels, std::uint64_t newNumSamples)
    {
        numChannels = newNumChannels;
        numSamples = newNumSamples;
        channelData.resize (static_cast<std::size_t> (numChannels));
        channelPointers.resize (static_cast<std::size_t> (numChannels));

        for (std::size_t i = 0; i < channelData.size(); ++i)
        {
            auto& channel = channelData[i];
            channel.resize (static_cast<std::size_t> (numSamples));
            std::fill (channel.begin(), channel.end(), SampleType (0));
            channelPointers[i] = channel.data();
        }
    }

    std::vector<std::vector<SampleType>> channelData;
    std::vector<SampleType*> channelPointers;
    std::uint64_t numChannels = 0;
    std::uint64_t numSamples = 0;
};

// A ring of fixed-size blocks that keeps the most recent input of a frequency-domain delay line.
// PushBlock appends one block, ReadWindow copies the windowLength newest samples, oldest first.
// A repeated Init resets the positions but keeps the samples that storage keeps. Neither
// PushBlock nor ReadWindow allocates.
template <typename SampleType>
class BlockCircularBuffer
{
public:
    // A ring that cannot hold a single block (blockSize 0, or windowLength 0) stays empty:
    // pushes are ignored and every window reads as silence.
    void Init (std::uint64_t newBlockSize, std::uint64_t newWindowLength)
    {
        blockSize = newBlockSize;
        windowLength = newWindowLength;

        blockCount = 0;
        if (blockSize > 0)
        {
            // Two extra blocks, not one, when the window does not end on a block boundary.
            blockCount = windowLength / blockSize;
            if (windowLength % blockSize != 0)
                blockCount += 2;
        }

        numBlocks = static_cast<std::int32_t> (blockCount);
        storage.resize (static_cast<std::size_t> (blockCount * blockSize), SampleType (0));
        blockIndex = numBlocks - 1;
        writePosition = 0;
        ringLength = static_cast<std::int32_t> (storage.size());

        blockPointers.resize (static_cast<std::size_t> (blockCount));
        for (std::size_t i = 0; i < blockPointers.size(); ++i)
            blockPointers[i] = storage.data() + i * blockSize;
    }

    // Appends one block: min(count, blockSize) samples of input, the rest of the block 0.
    void PushBlock (const SampleType* input, std::uint64_t count)
    {
        if (numBlocks <= 0)
            return;

        if (++blockIndex == numBlocks)
            blockIndex = 0;

        auto* block = blockPointers[static_cast<std::size_t> (blockIndex)];
        const auto taken = std::min (count, blockSize);
        std::copy (input, input + taken, block);
        std::fill (block + taken, block + blockSize, SampleType (0));

        writePosition += static_cast<std::int32_t> (blockSize);
        if (writePosition >= ringLength)
            writePosition -= ringLength;
    }

    // Copies the windowLength most recent samples, oldest first; the newest block ends the window.
    void ReadWindow (SampleType* destination) const
    {
        if (ringLength <= 0)
        {
            std::fill (destination, destination + windowLength, SampleType (0));
            return;
        }

        const auto length = static_cast<std::int32_t> (windowLength);
        auto start = writePosition - length;
        if (start < 0)
            start += ringLength;

        const auto firstRun = std::min (length, ringLength - start);
        const auto* source = storage.data();
        std::copy (source + start, source + start + firstRun, destination);
        std::copy (source, source + (length - firstRun), destination + firstRun);
    }

    std::int32_t blockIndex = 0;
    std::int32_t numBlocks = 0;
    std::int32_t writePosition = 0;
    std::int32_t ringLength = 0;
    std::vector<SampleType> storage;
    std::vector<SampleType*> blockPointers;
    std::uint64_t blockSize = 0;
    std::uint64_t blockCount = 0; // numBlocks as a size
    std::uint64_t windowLength = 0;
};

// The interface of every block processor of the engine, and its identity implementation: Init
// for a channel count and a block size, then one block of one channel per _ProcessBlock, whose
// result is left behind the channel's entry of outputs.
//
// Processors are owned by value and destroyed through their own type (there is no virtual
// destructor). Nothing here locks or allocates outside Init; one thread at a time.
class StreamProcessorClass
{
public:
    // Stores the counts (an outBlockSize of 0 means blockSize), clears inputBuffer to
    // numChannels x blockSize and sizes outputs to numChannels entries.
    virtual void Init (std::uint64_t numChannels, std::uint64_t blockSize, std::uint64_t outBlockSize);

    // Identity: copies min(count, blockSize) samples into the channel's staging block, pads it
    // with 0.0 and points the channel's output at it. The result always has blockSize samples.
    virtual void _ProcessBlock (std::uint64_t channel, const double* input, std::uint64_t count);

    MultichannelBuffer<double> inputBuffer;
    std::uint64_t numChannels = 0;
    std::uint64_t blockSize = 0;
    std::uint64_t outBlockSize = 0;
    std::vector<double*> outputs;
};
