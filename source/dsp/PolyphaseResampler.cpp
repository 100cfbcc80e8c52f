#include "dsp/PolyphaseResampler.h"

#include <algorithm>
#include <numeric>

namespace
{
std::uint64_t outputLength (std::uint64_t blockSize, std::uint64_t upFactor, std::uint64_t downFactor)
{
    const auto upsampled = blockSize * upFactor;
    return upsampled / downFactor + (upsampled % downFactor != 0 ? 1 : 0);
}

void resizeTransform (TRDFT& transform, std::uint64_t fftSize)
{
    // Re-initialising would throw the tables away, so it happens only when the size changes.
    if (static_cast<std::uint64_t> (transform.n) != fftSize)
        transform.Init (static_cast<int> (fftSize));
}
} // namespace

void PolyphaseResampler::Init (std::uint64_t newNumChannels, std::uint64_t newBlockSize, std::uint64_t)
{
    StreamProcessorClass::Init (newNumChannels, newBlockSize, 0);
    channels.resize (static_cast<std::size_t> (numChannels));

    auto& kernel = antialiasingKernel;
    const auto outLength = outputLength (blockSize, kernel.upFactor, kernel.downFactor);
    const bool decimating = kernel.mode == AntialiasingKernel::decimating;

    // A decimator convolves the M deinterleaved streams in blocks of the output length; the
    // other modes convolve the input block itself.
    const auto convolutionBlock = decimating ? outLength : blockSize;
    const auto fftSize = 2 * nextpow2 (convolutionBlock);
    resizeTransform (sharedTransform, fftSize);

    // Every channel convolves with the same kernel, so it is partitioned once for all.
    kernel.InitKernels (convolutionBlock, &sharedTransform);
    const auto numPartitions = kernel.phases.empty() ? 0 : static_cast<std::int32_t> (kernel.phases.front().GetNumPartitions());
    const auto numDelayLines = decimating ? kernel.downFactor : 1;

    for (std::size_t c = 0; c < channels.size(); ++c)
    {
        auto& channel = channels[c];
        channel.blockSize = blockSize;
        channel.fftSize = fftSize;
        channel.transform = &sharedTransform;
        channel.antialiasingKernel = &kernel;
        channel.outputBuffer.Init (1, outLength);

        if (decimating)
        {
            channel.phaseInputs.Init (kernel.downFactor, outLength);
            channel.carry = 0.0;
        }
        else
        {
            channel.phaseInputs.Init (0, 0);
        }

        channel.delayLines.resize (static_cast<std::size_t> (numDelayLines));
        for (auto& delayLine : channel.delayLines)
            delayLine.Init (convolutionBlock, &sharedTransform, numPartitions);

        outputs[c] = channel.outputBuffer.channelPointers[0];
    }

    outBlockSize = outLength;
}

void PolyphaseResampler::_ProcessBlock (std::uint64_t channel, const double* input, std::uint64_t count)
{
    auto& state = channels[static_cast<std::size_t> (channel)];

    if (antialiasingKernel.mode == AntialiasingKernel::decimating)
        Decimate (state, input);
    else
        Interpolate (state, input, count);

    outputs[static_cast<std::size_t> (channel)] = state.outputBuffer.channelPointers[0];
}

// y[k] = sum over t of h[t] x[kM - t]. With t = pM + r this is phase 0 on stream 0 plus, for
// i = 1 .. M-1, phase M-i on stream i (x[jM + i]) one output sample later; the last of those
// samples belongs to the next block and waits in carry.
void PolyphaseResampler::Decimate (PolyphaseResamplerChannel& channel, const double* input)
{
    const auto& phases = antialiasingKernel.phases;
    const auto numPhases = static_cast<std::size_t> (antialiasingKernel.downFactor);
    const auto length = static_cast<std::size_t> (channel.outputBuffer.numSamples);
    auto* y = channel.outputBuffer.channelPointers[0];
    const auto& streams = channel.phaseInputs.channelPointers;

    for (std::size_t j = 0; j < length; ++j)
        for (std::size_t i = 0; i < numPhases; ++i)
            streams[i][j] = input[j * numPhases + i];

    channel.delayLines[0].ProcessInput (streams[0], length);
    const auto* z = channel.delayLines[0].ProcessOutput (phases[0]);
    std::copy (z, z + length, y);

    y[0] += channel.carry;
    channel.carry = 0.0;

    for (std::size_t i = 1; i < numPhases; ++i)
    {
        channel.delayLines[i].ProcessInput (streams[i], length);
        z = channel.delayLines[i].ProcessOutput (phases[numPhases - i]);

        for (std::size_t k = 0; k + 1 < length; ++k)
            y[k + 1] += z[k];

        channel.carry += z[length - 1];
    }
}

// Phase j's result at index a is the filtered, L-times upsampled stream at position aL + j;
// output k is position kM. When L and M share a divisor g, the positions of one phase that are
// multiples of M recur every M/g input samples, not every M, and phases j that g does not
// divide have none at all.
void PolyphaseResampler::Interpolate (PolyphaseResamplerChannel& channel, const double* input, std::uint64_t count)
{
    const auto upFactor = antialiasingKernel.upFactor;
    const auto downFactor = antialiasingKernel.downFactor;
    const auto step = downFactor / std::gcd (upFactor, downFactor);
    auto* y = channel.outputBuffer.channelPointers[0];
    auto& delayLine = channel.delayLines[0];

    delayLine.ProcessInput (input, count);

    for (std::uint64_t j = 0; j < upFactor; ++j)
    {
        // The first input index of this block whose upsampled position lies on the output grid.
        const auto searchEnd = std::min (step, blockSize);
        auto first = searchEnd;
        for (std::uint64_t a = 0; a < searchEnd; ++a)
        {
            if ((j + a * upFactor) % downFactor == 0)
            {
                first = a;
                break;
            }
        }

        if (first == searchEnd)
            continue; // nothing of this phase is kept in this block

        const auto* z = delayLine.ProcessOutput (antialiasingKernel.phases[static_cast<std::size_t> (j)]);
        for (auto a = first; a < blockSize; a += step)
            y[(j + a * upFactor) / downFactor] = z[a];
    }
}
