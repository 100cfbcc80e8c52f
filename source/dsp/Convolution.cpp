#include "dsp/Convolution.h"

#include "dsp/BinProducts.h"

#include <algorithm>
#include <vector>

std::uint64_t nextpow2 (std::uint64_t x)
{
    x -= 1;
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;
    x |= x >> 32;
    return x + 1;
}

// ---------------------------------------------------------------------------------------------

void ConvolutionKernel::LoadKernel()
{
    if (kernel.empty())
        return;

    const auto numTaps = static_cast<std::uint64_t> (kernel.size());
    const auto tapsPerPartition = partitionSize == 0 ? numTaps : partitionSize;
    const auto numPartitions = (numTaps + tapsPerPartition - 1) / tapsPerPartition;
    partitions.Init (numPartitions, fftSize);
    splitPartitions.Init (numPartitions, fftSize);

    // A transform of another size would be read or written out of bounds: such a kernel stays
    // silent (all partitions zero) instead.
    if (transform == nullptr || fftSize < 2 || static_cast<std::uint64_t> (transform->n) != fftSize)
        return;

    auto& buffer = transform->data;
    for (std::uint64_t i = 0; i < numPartitions; ++i)
    {
        const auto first = i * tapsPerPartition;
        const auto count = std::min ({ tapsPerPartition, numTaps - first, fftSize });
        const auto* taps = kernel.data() + first;
        std::copy (taps, taps + count, buffer.begin());
        std::fill (buffer.begin() + static_cast<std::ptrdiff_t> (count), buffer.begin() + static_cast<std::ptrdiff_t> (fftSize), 0.0);
        transform->Process (1);
        std::copy (buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t> (fftSize), partitions.channelPointers[i]);
        spectrumproducts::splitForProducts (splitPartitions.channelPointers[i], partitions.channelPointers[i], static_cast<std::size_t> (fftSize));
    }
}

void ConvolutionKernel::ClearPartitions()
{
    partitions.Init (0, fftSize);
    splitPartitions.Init (0, fftSize);
}

// ---------------------------------------------------------------------------------------------

void FDL::Init (std::uint64_t newBlockSize, TDFT<double, double>* newTransform, std::int32_t newNumPartitions)
{
    blockSize = newBlockSize;
    transform = newTransform;
    fftSize = transform != nullptr && transform->n > 0 ? static_cast<std::uint64_t> (transform->n) : 0;
    history.Init (blockSize, fftSize);
    spectra.Init (static_cast<std::uint64_t> (std::max (newNumPartitions, 0)), fftSize);
    numPartitions = newNumPartitions;
    ringIndex = 0;
}

void FDL::ProcessInput (const double* input, std::uint64_t count)
{
    history.PushBlock (input, count);

    if (numPartitions <= 0 || fftSize < 2)
        return;

    history.ReadWindow (transform->data.data());
    transform->Process (1);

    // The ring runs backwards, so row ringIndex + i holds the window that ended i blocks ago.
    ringIndex = (ringIndex == 0 ? numPartitions : ringIndex) - 1;
    const auto* spectrum = transform->data.data();
    std::copy (spectrum, spectrum + fftSize, spectra.channelPointers[static_cast<std::size_t> (ringIndex)]);
}

double* FDL::ProcessOutput (const ConvolutionKernel& kernel)
{
    if (kernel.partitions.numChannels != static_cast<std::uint64_t> (std::max (numPartitions, 0)))
        return nullptr;

    // Rows of another length than this line's spectra cannot be multiplied with them.
    if (numPartitions > 0 && kernel.partitions.numSamples != fftSize)
        return nullptr;

    if (transform == nullptr || fftSize < blockSize)
        return nullptr;

    auto* result = transform->data.data();

    if (numPartitions <= 0 || fftSize < 2)
    {
        std::fill (result + (fftSize - blockSize), result + fftSize, 0.0);
        lastOutput = result + (fftSize - blockSize);
        return lastOutput;
    }

    const auto& kernelRows = kernel.partitions.channelPointers;
    const auto& spectrumRows = spectra.channelPointers;
    const auto size = static_cast<std::size_t> (fftSize);

    // The split rows are used only while they mirror the packed ones.
    const bool haveSplitRows = kernel.splitPartitions.numChannels == kernel.partitions.numChannels
                            && kernel.splitPartitions.numSamples == kernel.partitions.numSamples;
    const auto* kernelSplitRows = haveSplitRows ? kernel.splitPartitions.channelPointers.data() : nullptr;

    // Partition i with the spectrum of the window that ended i blocks ago: row ringIndex + i.
    spectrumproducts::multiplyAccumulateRing (result, kernelRows.data(), kernelSplitRows, spectrumRows.data(), numPartitions, ringIndex, size);

    transform->Process (-1);

    // The newest blockSize samples are free of circular wrap-around: the window holds fftSize >=
    // 2 x blockSize samples and no partition is longer than blockSize.
    lastOutput = result + (fftSize - blockSize);
    return lastOutput;
}

void FDL::AccumulateEarlierBlocks (const ConvolutionKernel& kernel, double* accumulator) const
{
    const auto size = static_cast<std::size_t> (fftSize);
    std::fill (accumulator, accumulator + size, 0.0);

    // After the next push the ring index moves back by one; partition i then pairs with row
    // ringIndex - 1 + i, which for i >= 1 is a row that the push does not touch.
    for (std::int32_t i = 1; i < numPartitions; ++i)
    {
        auto row = ringIndex + i - 1;
        if (row >= numPartitions)
            row -= numPartitions;

        spectrumproducts::multiplyAdd (accumulator, kernel.partitions.channelPointers[static_cast<std::size_t> (i)],
                                       spectra.channelPointers[static_cast<std::size_t> (row)], size);
    }
}

double* FDL::ProcessOutputWith (const ConvolutionKernel& kernel, const double* accumulator)
{
    auto* result = transform->data.data();
    const auto size = static_cast<std::size_t> (fftSize);

    std::copy (accumulator, accumulator + size, result);
    spectrumproducts::multiplyAdd (result, kernel.partitions.channelPointers[0],
                                   spectra.channelPointers[static_cast<std::size_t> (ringIndex)], size);
    transform->Process (-1);

    lastOutput = result + (fftSize - blockSize);
    return lastOutput;
}

void FDL::Rewind()
{
    history.blockIndex = (history.blockIndex == 0 ? history.numBlocks : history.blockIndex) - 1;
    history.writePosition -= static_cast<std::int32_t> (history.blockSize);
    if (history.writePosition < 0)
        history.writePosition += history.ringLength;

    if (numPartitions > 0 && fftSize >= 2)
        ringIndex = ringIndex + 1 == numPartitions ? 0 : ringIndex + 1;
}

// ---------------------------------------------------------------------------------------------

SFDLConvolution::SFDLConvolution() : kernels (1) {}

void SFDLConvolution::Init (std::uint64_t newNumChannels, std::uint64_t newBlockSize, std::uint64_t)
{
    StreamProcessorClass::Init (newNumChannels, newBlockSize, newBlockSize);
    channels.resize (static_cast<std::size_t> (numChannels));

    const auto fftSize = 2 * nextpow2 (blockSize);
    if (blockSize > 0 && static_cast<std::uint64_t> (sharedTransform.n) != fftSize)
        sharedTransform.Init (static_cast<int> (fftSize));

    // The kernel is the same for every channel, so it is partitioned once. An empty kernel (or a
    // block size of 0) drops the partitions of any earlier filter: the result is silence.
    auto& kernel = kernels.front();
    kernel.partitionSize = blockSize;
    kernel.transform = &sharedTransform;
    kernel.fftSize = static_cast<std::uint64_t> (sharedTransform.n);

    if (blockSize == 0 || kernel.kernel.empty())
        kernel.ClearPartitions();
    else
        kernel.LoadKernel();

    const auto numPartitions = static_cast<std::int32_t> (kernel.partitions.numChannels);

    for (auto& channel : channels)
    {
        channel.blockSize = blockSize;
        channel.fftSize = fftSize;
        channel.transform = &sharedTransform;
        channel.convolutionKernel = &kernel;
        channel.fdl.Init (blockSize, &sharedTransform, numPartitions);
        channel.partialBlock.assign (static_cast<std::size_t> (blockSize), 0.0);
        channel.partialCount = 0;
        channel.earlierBlocks.assign (static_cast<std::size_t> (fftSize), 0.0);
        channel.partialOutput.assign (static_cast<std::size_t> (blockSize), 0.0);
    }
}

void SFDLConvolution::_ProcessBlock (std::uint64_t channel, const double* input, std::uint64_t count)
{
    auto& state = channels[static_cast<std::size_t> (channel)];
    const bool canConvolve = state.fdl.numPartitions > 0 && state.fdl.fftSize >= 2 && blockSize > 0
                          && state.convolutionKernel->partitions.numSamples == state.fdl.fftSize;

    if (count == 0 && canConvolve)
        return; // nothing arrived: the stream and the last result stay as they are

    if (! canConvolve || (state.partialCount == 0 && count >= blockSize))
    {
        state.fdl.ProcessInput (input, count);
        outputs[static_cast<std::size_t> (channel)] = state.fdl.ProcessOutput (*state.convolutionKernel);
        return;
    }

    ProcessPieces (state, input, std::min (count, blockSize));
    outputs[static_cast<std::size_t> (channel)] = state.partialOutput.data();
}

void SFDLConvolution::ProcessPieces (SFDLConvolutionChannel& state, const double* input, std::uint64_t count)
{
    const auto& kernel = *state.convolutionKernel;
    auto* output = state.partialOutput.data();

    while (count > 0)
    {
        const auto start = state.partialCount;
        const auto taken = std::min (count, blockSize - start);

        if (start == 0)
            state.fdl.AccumulateEarlierBlocks (kernel, state.earlierBlocks.data());

        std::copy (input, input + taken, state.partialBlock.data() + start);
        state.fdl.ProcessInput (state.partialBlock.data(), blockSize);
        const auto* block = state.fdl.ProcessOutputWith (kernel, state.earlierBlocks.data());
        std::copy (block + start, block + start + taken, output);

        state.partialCount += taken;
        input += taken;
        output += taken;
        count -= taken;

        if (state.partialCount == blockSize)
        {
            state.partialCount = 0; // the block is complete and stays pushed
            std::fill (state.partialBlock.begin(), state.partialBlock.end(), 0.0);
        }
        else
        {
            state.fdl.Rewind();
        }
    }
}
