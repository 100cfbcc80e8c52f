/*
 * Chains one PolyphaseResampler per plan entry and supplies the engine's default filter settings
 * and stage plans. Init designs each stage from the previous stage's output rate, derives one
 * input block size that gives every stage whole blocks, and shares the last stage's output
 * pointers. _ProcessBlock then passes one channel's block down the chain in plan order.
 */
#include "dsp/MultistageResampler.h"

#include <cassert>

namespace
{
void designStage (PolyphaseResampler& stage, std::uint64_t inputRate, const std::pair<std::uint64_t, std::uint64_t>& factors,
                  const FilterParameters& parameters)
{
    auto& kernel = stage.antialiasingKernel;
    kernel.InitFilter (inputRate, factors.first, factors.second, parameters);
    // InitFilter sets the rates on the kernel, but the chain reads them from the stage.
    stage.inputRate = kernel.inputRate;
    stage.outputRate = kernel.outputRate;
}
} // namespace

void MultistageResampler::Init (std::uint64_t newNumChannels, std::uint64_t, std::uint64_t)
{
    // This is checked only in debug builds; front() of an empty plan is undefined.
    assert (! plan.empty());

    numChannels = newNumChannels;
    stages.resize (plan.size());

    auto& first = stages.front();
    designStage (first, inputRate, plan.front(), filterParameters);

    // Half a phase of the first filter, rounded up to a multiple of every down factor: each stage
    // then turns a whole block into a whole block, and the chain B x target / source samples.
    std::uint64_t downProduct = 1;
    for (const auto& factors : plan)
        downProduct *= factors.second;

    const auto halfPhase = static_cast<std::uint64_t> (first.antialiasingKernel.phases.front().kernel.size()) / 2;
    // From 48000 to 44100 Hz the down factors 5, 4 and 8 give 160. A first phase of 75 taps gives
    // halfPhase 37, which rounds up to a blockSize of 160.
    blockSize = downProduct * ((halfPhase + downProduct - 1) / downProduct);

    first.Init (numChannels, blockSize, 0);

    for (std::size_t k = 1; k < stages.size(); ++k)
    {
        const auto& previous = stages[k - 1];
        designStage (stages[k], previous.outputRate, plan[k], filterParameters);
        // Each stage takes its block size from the previous stage's outBlockSize, which that
        // stage's Init has just set, so this order is required.
        stages[k].Init (numChannels, previous.outBlockSize, 0);
    }

    const auto& last = stages.back();
    outputRate = last.outputRate;
    outBlockSize = last.outBlockSize != 0 ? last.outBlockSize : blockSize;
    // The base Init is not called here, so the staging buffer is set up directly.
    inputBuffer.Init (numChannels, blockSize);
    outputs.resize (static_cast<std::size_t> (numChannels));
    for (std::size_t c = 0; c < outputs.size(); ++c)
        outputs[c] = last.outputs[c];
}

void MultistageResampler::_ProcessBlock (std::uint64_t channel, const double* input, std::uint64_t count)
{
    stages.front()._ProcessBlock (channel, input, count);

    for (std::size_t k = 1; k < stages.size(); ++k)
    {
        const auto& previous = stages[k - 1];
        // Later stages take previous.outBlockSize samples, not count.
        stages[k]._ProcessBlock (channel, previous.outputs[static_cast<std::size_t> (channel)], previous.outBlockSize);
    }
}

// ---------------------------------------------------------------------------------------------

ResamplingEngine::ResamplingEngine()
{
    filterParameters.transitionWidth = 2000.0;
    filterParameters.stopbandAttenuation = -125.0;
    filterParameters.cutoffOffset = 0.0;
    filterParameters.minimumPhase = true;
    filterParameters.minimumPhaseOversampling = 8;

    using Row = std::map<std::uint64_t, ResamplingPlan>;

    // One target rate per row, sources in ascending order. The intermediate rates (50400, 67200,
    // 100800, 134400, 201600, 268800 Hz) are all whole numbers.
    stagePlans.emplace (44100, Row {
        { 48000, { { 7, 5 }, { 3, 4 }, { 7, 8 } } },
        { 88200, { { 1, 2 } } },
        { 96000, { { 7, 10 }, { 3, 4 }, { 7, 8 } } },
        { 176400, { { 1, 4 } } },
        { 192000, { { 7, 20 }, { 3, 4 }, { 7, 8 } } } });

    // From 44100 to 48000 Hz: 44100 x 8/7 = 50400, x 4/3 = 67200, x 5/7 = 48000.
    stagePlans.emplace (48000, Row {
        { 44100, { { 8, 7 }, { 4, 3 }, { 5, 7 } } },
        { 88200, { { 4, 7 }, { 4, 3 }, { 5, 7 } } },
        { 96000, { { 1, 2 } } },
        { 176400, { { 2, 7 }, { 4, 3 }, { 5, 7 } } },
        { 192000, { { 1, 4 } } } });

    stagePlans.emplace (88200, Row {
        { 44100, { { 2, 1 } } },
        { 48000, { { 7, 5 }, { 3, 4 }, { 7, 4 } } },
        { 96000, { { 7, 5 }, { 3, 4 }, { 7, 8 } } },
        { 176400, { { 1, 2 } } },
        { 192000, { { 7, 10 }, { 3, 4 }, { 7, 8 } } } });

    stagePlans.emplace (96000, Row {
        { 44100, { { 8, 7 }, { 8, 3 }, { 5, 7 } } },
        { 48000, { { 2, 1 } } },
        { 88200, { { 8, 7 }, { 4, 3 }, { 5, 7 } } },
        { 176400, { { 4, 7 }, { 4, 3 }, { 5, 7 } } },
        { 192000, { { 1, 2 } } } });

    // From 48000 Hz: 67200, then 6/4 gives 100800, then 7/4 gives 176400. The interpolation
    // handles the common divisor of 6 and 4.
    stagePlans.emplace (176400, Row {
        { 44100, { { 4, 1 } } },
        { 48000, { { 7, 5 }, { 6, 4 }, { 7, 4 } } },
        { 88200, { { 2, 1 } } },
        { 96000, { { 7, 5 }, { 3, 4 }, { 7, 4 } } },
        { 192000, { { 7, 5 }, { 3, 4 }, { 7, 8 } } } });

    // From 44100 Hz: 50400, then 134400 after 8/3, then 192000 after 10/7.
    stagePlans.emplace (192000, Row {
        { 44100, { { 8, 7 }, { 8, 3 }, { 10, 7 } } },
        { 48000, { { 4, 1 } } },
        { 88200, { { 8, 7 }, { 8, 3 }, { 5, 7 } } },
        { 96000, { { 2, 1 } } },
        { 176400, { { 8, 7 }, { 4, 3 }, { 5, 7 } } } });
}
