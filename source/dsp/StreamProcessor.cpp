/*
 * Implements StreamProcessorClass's Init and its identity block, and instantiates the double
 * versions of both buffer templates once for the program.
 */
#include "dsp/StreamProcessor.h"

template class MultichannelBuffer<double>;
template class BlockCircularBuffer<double>;

void StreamProcessorClass::Init (std::uint64_t newNumChannels, std::uint64_t newBlockSize, std::uint64_t newOutBlockSize)
{
    numChannels = newNumChannels;
    blockSize = newBlockSize;
    outBlockSize = newOutBlockSize == 0 ? newBlockSize : newOutBlockSize;
    inputBuffer.Init (numChannels, blockSize);
    outputs.resize (static_cast<std::size_t> (numChannels), nullptr);
}

void StreamProcessorClass::_ProcessBlock (std::uint64_t channel, const double* input, std::uint64_t count)
{
    auto* destination = inputBuffer.channelPointers[static_cast<std::size_t> (channel)];
    const auto taken = std::min (count, blockSize);

    // The caller may have written the block straight into the staging channel.
    if (input != destination)
        std::copy (input, input + taken, destination);

    // With blockSize 4 and count 3, one zero follows the three samples; a count of 10 is cut to 4.
    std::fill (destination + taken, destination + blockSize, 0.0);
    outputs[static_cast<std::size_t> (channel)] = destination;
}
