#pragma once

#include "dsp/FFT.h"

// Turns the sequence in data (zero-padded to the size n set by Init) into the minimum-phase
// sequence with the same magnitude response, by the real-cepstrum method: log-magnitude, fold
// the cepstrum onto its causal half, complex exponential. Zero bins count as DBL_MIN.
class MPTransform : public TRDFT
{
public:
    using TRDFT::Process;
    void Process();
};

// Replaces out by the minimum-phase version of in, with as many taps as in. in and out may be
// the same container. The transform size is the smallest power of two of at least 8 x the tap
// count. An empty in gives an empty out. Allocates: for loading, not for the audio thread.
template <typename TapContainer>
void MakeMPT (const TapContainer& in, TapContainer& out);
