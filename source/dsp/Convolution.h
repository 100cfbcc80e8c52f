#pragma once

#include "dsp/FFT.h"
#include "dsp/StreamProcessor.h"

#include <cstdint>
#include <vector>

// The smallest power of two at or above x; a power of two maps to itself (and 0 to 0).
std::uint64_t nextpow2 (std::uint64_t x);

// Filter taps cut into partitions of partitionSize taps, each transformed once (packed spectra,
// one row of fftSize values per partition). The owner writes kernel, sets partitionSize, fftSize
// and transform, then calls LoadKernel.
class ConvolutionKernel
{
public:
    // Partitions and transforms kernel. An empty kernel leaves partitions as they are. A
    // partitionSize of 0 makes the whole kernel one partition.
    void LoadKernel();

    std::uint64_t GetNumPartitions() const { return partitions.numChannels; }

    // Drops every partition (both layouts), keeping the row length.
    void ClearPartitions();

    MultichannelBuffer<double> partitions;
    std::uint64_t partitionSize = 0;
    std::uint64_t fftSize = 0;
    TDFT<double, double>* transform = nullptr; // not owned
    std::vector<double> kernel;

    // The same rows in the layout that the vector products read without reordering
    // (spectrumproducts::splitForProducts); written by LoadKernel together with partitions.
    MultichannelBuffer<double> splitPartitions;
};

// Frequency-domain delay line: the recent input of one stream and the ring of the spectra of
// its last numPartitions windows. ProcessOutput convolves them with a kernel by overlap-save.
// Neither ProcessInput nor ProcessOutput allocates.
class FDL
{
public:
    // Sets the delay line up for blocks of newBlockSize samples on transform (whose size becomes
    // fftSize) and a kernel of newNumPartitions partitions: all spectra zero, ringIndex 0. The
    // history ring keeps the samples that its storage keeps.
    void Init (std::uint64_t newBlockSize, TDFT<double, double>* newTransform, std::int32_t newNumPartitions);

    // Pushes one block (padded with 0.0 or cut to blockSize) and stores its window spectrum.
    void ProcessInput (const double* input, std::uint64_t count);

    // Returns the newest blockSize samples of the convolution of the stream with kernel; they lie
    // in the transform's data and stay valid until its next use. Returns nullptr when the
    // kernel's partition count differs from numPartitions. With no partitions the result is
    // silence.
    double* ProcessOutput (const ConvolutionKernel& kernel);

    // For a block that arrives in pieces. Before the block is pushed: accumulator := the part of
    // the next block's output spectrum that the earlier blocks give (every partition but the
    // first), which stays the same until the block is complete.
    void AccumulateEarlierBlocks (const ConvolutionKernel& kernel, double* accumulator) const;

    // After a (possibly incomplete) block was pushed: the newest blockSize output samples, from
    // the first partition times that block plus the accumulator. Same result pointer as above.
    double* ProcessOutputWith (const ConvolutionKernel& kernel, const double* accumulator);

    // Takes back the last ProcessInput, so that the incomplete block it pushed can be pushed again
    // once more of it has arrived. Valid once after each ProcessInput.
    void Rewind();

    MultichannelBuffer<double> spectra;
    std::uint64_t blockSize = 0;
    std::uint64_t fftSize = 0;
    TDFT<double, double>* transform = nullptr; // not owned
    BlockCircularBuffer<double> history;
    std::int32_t ringIndex = 0;
    std::int32_t numPartitions = 0;
    double* lastOutput = nullptr;
};

// Per-channel state of SFDLConvolution.
struct SFDLConvolutionChannel
{
    std::uint64_t blockSize = 0;
    std::uint64_t fftSize = 0;
    TRDFT* transform = nullptr; // the owner's sharedTransform
    FDL fdl;
    ConvolutionKernel* convolutionKernel = nullptr; // the owner's first kernel

    // A block that arrives in pieces: its samples so far (zeros behind them), how many there
    // are, the earlier blocks' share of its spectrum, and the output handed back per call.
    std::vector<double> partialBlock;
    std::uint64_t partialCount = 0;
    std::vector<double> earlierBlocks;
    std::vector<double> partialOutput;
};

// Uniformly partitioned FFT convolution with overlap-save and no added latency: output sample n
// is the sum over all taps t of h[t] x[n - t]. The taps go into kernels[0].kernel before Init.
//
// A call with fewer than blockSize samples is one piece of a block that the following calls
// complete: its outputs are exact for the samples given (the stream is never padded with
// zeros), at the cost of one transform pair per call. A call with no samples changes nothing.
//
// The channels point into this object, so it is built in place and never copied or moved. All
// channels share one transform: process them one after the other, never in parallel. A result
// stays valid until the next _ProcessBlock of any channel or the next Init.
//
// A kernel without taps filters to silence; a block size of 0 makes every block empty.
class SFDLConvolution : public StreamProcessorClass
{
public:
    SFDLConvolution();
    SFDLConvolution (const SFDLConvolution&) = delete;
    SFDLConvolution& operator= (const SFDLConvolution&) = delete;

    // Prepares every channel for blocks of blockSize samples and loads the kernel; the third
    // argument is ignored (outBlockSize becomes blockSize).
    void Init (std::uint64_t numChannels, std::uint64_t blockSize, std::uint64_t outBlockSize) override;

    // Convolves count samples (at most blockSize are taken) of one channel; outputs[channel]
    // then holds their results first.
    void _ProcessBlock (std::uint64_t channel, const double* input, std::uint64_t count) override;

    std::vector<SFDLConvolutionChannel> channels;
    TRDFT sharedTransform;
    std::vector<ConvolutionKernel> kernels;

private:
    void ProcessPieces (SFDLConvolutionChannel& state, const double* input, std::uint64_t count);
};
