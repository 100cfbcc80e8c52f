#pragma once

#include "dsp/FilterDesign.h"
#include "dsp/PolyphaseResampler.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// The (up, down) factor pairs of a chain of resampling stages, in order.
using ResamplingPlan = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Converts a stream from inputRate to another rate through one PolyphaseResampler per plan
// entry; every stage resamples the previous stage's output block.
//
// Use: set inputRate, filterParameters and plan (a ResamplingEngine's filterParameters and one
// of its stagePlans fit), then Init; blockSize is then the input block that every call takes
// (chosen by Init from the first stage's filter, a multiple of all down factors so that every
// stage sees whole blocks) and outBlockSize the output block. outputs[channel] stays at the same
// address from Init on.
//
// The stages point into themselves: neither the resampler nor its stages move between Init and
// the last _ProcessBlock. Calls on one resampler never overlap. _ProcessBlock allocates nothing.
class MultistageResampler : public ResamplingBaseClass
{
public:
    // Designs and prepares the chain for numChannels channels; the block sizes are computed,
    // the second and third arguments play no part. Requires a plan of at least one stage.
    void Init (std::uint64_t numChannels, std::uint64_t blockSize, std::uint64_t outBlockSize) override;

    // Resamples one block of blockSize input samples; outputs[channel] then holds outBlockSize
    // samples at outputRate.
    void _ProcessBlock (std::uint64_t channel, const double* input, std::uint64_t count) override;

    std::vector<PolyphaseResampler> stages;
    FilterParameters filterParameters;
    ResamplingPlan plan;
};

// The stage plans between the six rates 44100, 48000, 88200, 96000, 176400 and 192000 Hz, for
// every ordered pair of different rates, with the default design settings. Conversions by a
// power of two take one stage, all others three. resamplers is room for ready resamplers per
// rate pair; the engine itself leaves it empty.
class ResamplingEngine
{
public:
    ResamplingEngine();

    std::map<std::uint64_t, std::map<std::uint64_t, ResamplingPlan>> stagePlans; // [target][source]
    std::map<std::uint64_t, std::map<std::uint64_t, MultistageResampler>> resamplers;
    FilterParameters filterParameters;
};
