#pragma once

#include "dsp/Convolution.h"
#include "dsp/FFT.h"
#include "dsp/FilterDesign.h"
#include "dsp/StreamProcessor.h"

#include <cstdint>
#include <vector>

// A block processor that changes the sample rate: the base interface plus the two rates, which
// the owner of a resampler chain sets and reads.
class ResamplingBaseClass : public StreamProcessorClass
{
public:
    std::uint64_t inputRate = 0;  // Hz
    std::uint64_t outputRate = 0; // Hz
};

// Per-channel state of PolyphaseResampler: its delay lines, the deinterleaved input of a
// decimator, the resampled block and the decimator's share of the next block's first sample.
struct PolyphaseResamplerChannel
{
    std::uint64_t blockSize = 0;
    std::uint64_t fftSize = 0;
    TRDFT* transform = nullptr;                      // the owner's sharedTransform
    std::vector<FDL> delayLines;                     // M when decimating, one otherwise
    AntialiasingKernel* antialiasingKernel = nullptr; // the owner's kernel
    MultichannelBuffer<double> phaseInputs;          // M streams when decimating, empty otherwise
    MultichannelBuffer<double> outputBuffer;         // one channel of outLength samples
    double carry = 0.0;
};

// One rational resampling stage, L/M from its antialiasingKernel: each block of blockSize input
// samples gives ceil(blockSize x L / M) output samples. Every polyphase component of the lowpass
// runs as partitioned FFT convolution, and the component outputs are interleaved (M = 1),
// picked at every M-th position of the L-times upsampled stream (rational ratio) or summed
// across the deinterleaved input (L = 1). The filter's delay is not compensated.
//
// Use: design the kernel with antialiasingKernel.InitFilter, Init, then _ProcessBlock per
// channel and block. A block starts on the output grid: for a continuous stream, blockSize x L
// must be a multiple of M (the multistage resampler picks such sizes). Factors with a common
// divisor are handled: every output sample is written.
//
// After Init the channels point into this object: Init again after a copy or move. All channels
// share one transform, so calls on one resampler never overlap. _ProcessBlock allocates nothing.
class PolyphaseResampler : public ResamplingBaseClass
{
public:
    // Prepares every channel for blocks of blockSize samples; outBlockSize becomes the output
    // length whatever is passed. Requires the kernel to be designed.
    void Init (std::uint64_t numChannels, std::uint64_t blockSize, std::uint64_t outBlockSize) override;

    // Resamples one block; outputs[channel] then holds outBlockSize samples. A decimator reads
    // M x outBlockSize input samples whatever count says; the other modes take min(count,
    // blockSize) samples and pad the block with zeros.
    void _ProcessBlock (std::uint64_t channel, const double* input, std::uint64_t count) override;

    TRDFT sharedTransform;
    AntialiasingKernel antialiasingKernel;
    std::vector<PolyphaseResamplerChannel> channels;

private:
    void Decimate (PolyphaseResamplerChannel& channel, const double* input);
    void Interpolate (PolyphaseResamplerChannel& channel, const double* input, std::uint64_t count);
};
