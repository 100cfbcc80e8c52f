#pragma once

#include "dsp/Convolution.h"
#include "dsp/FFT.h"

#include <cstdint>
#include <vector>

// Design settings of the lowpass of one rational resampling stage. The values here are the
// engine's defaults; every user sets the record explicitly before a design.
struct FilterParameters
{
    double transitionWidth = 2000.0;        // Hz
    double stopbandAttenuation = -125.0;    // dB, a negative number
    double cutoffOffset = 0.0;              // Hz, added to the cutoff
    bool minimumPhase = true;               // convert the design to minimum phase
    std::uint64_t minimumPhaseOversampling = 8; // FFT size of that step over the tap count
};

// Window functions, without state.
class DSPWindow
{
public:
    // Fills length values (symmetric) of the Kaiser window with shape beta: I0(beta sqrt(1 - x^2))
    // / I0(beta) for x running from -1 to 1. A window of one value is 1.0.
    static void KaiserWindow (double* window, std::uint64_t length, double beta);
};

// What Kaiser's formulas give for one stage that raises the rate by L and lowers it by M, before
// any tap is computed.
struct KaiserDesign
{
    double transitionWidthRadians = 0.0; // radians per sample at inputRate x L
    std::uint64_t length = 0;            // N, from the attenuation and the transition width
    double beta = 0.0;                   // window shape
    std::uint64_t numTaps = 0;           // T = L x nextpow2(N / L): whole phases of power-of-two length
    double cutoff = 0.0;                 // F, relative to the Nyquist frequency of inputRate x L
    std::uint64_t minimumPhaseSize = 0;  // FFT size of the minimum-phase step
};

KaiserDesign computeKaiserDesign (std::uint64_t inputRate, std::uint64_t upFactor, std::uint64_t downFactor,
                                  const FilterParameters& parameters);

// The lowpass of one rational resampling stage (up by upFactor, down by downFactor): a Kaiser-
// windowed sinc, optionally minimum phase, scaled for interpolation and split into polyphase
// components. The phases are ready for partitioned FFT convolution once InitKernels has run.
//
// Design (InitFilter) and partitioning (InitKernels) allocate; they belong to set-up, never to
// the audio thread.
class AntialiasingKernel
{
public:
    static constexpr std::int32_t interpolating = 0; // M = 1
    static constexpr std::int32_t decimating = 1;    // L = 1
    static constexpr std::int32_t rational = 2;

    // Sets every field and fills the taps of every phase: L phases, M when decimating. The
    // phases' partitions stay as the last InitKernels left them.
    void InitFilter (std::uint64_t inputRate, std::uint64_t upFactor, std::uint64_t downFactor,
                     const FilterParameters& parameters);

    // Partitions and transforms every phase: partitions of partitionSize taps (0: the whole
    // phase) on transform, or on each phase's own transform when transform is null.
    void InitKernels (std::uint64_t partitionSize, TRDFT* transform);

    std::uint64_t GetNumPhases() const { return mode == decimating ? downFactor : upFactor; }

    // The designed filter as one tap vector, put back together from the phases.
    std::vector<double> GetTaps() const;

    std::uint64_t inputRate = 0;
    std::uint64_t upFactor = 0;
    std::uint64_t downFactor = 0;
    std::uint64_t outputRate = 0;  // inputRate x L / M
    std::uint64_t delay = 0;       // index of the largest tap / M: the delay in output samples
    bool minimumPhase = true;
    std::int32_t mode = interpolating;
    std::vector<ConvolutionKernel> phases;
};
