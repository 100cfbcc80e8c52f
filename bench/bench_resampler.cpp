// Resampler benchmarks: the multistage chain (partitioned FFT convolution per polyphase stage)
// against a plain direct-form polyphase FIR on the same taps, for 44100 -> 48000 and
// 192000 -> 44100, mono. Both are reported per input sample.
#include "dsp/MultistageResampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
// One rational stage computed directly: output k is the L-times upsampled, filtered stream at
// position kM, that is sub-filter (kM mod L) dotted with the input history. Blocks must hold a
// whole number of output periods (blockSize x L a multiple of M), as the chain's blocks do.
class DirectPolyphaseStage
{
public:
    DirectPolyphaseStage (const AntialiasingKernel& kernel, std::size_t inputBlockSize)
        : upFactor (kernel.upFactor), downFactor (kernel.downFactor), blockSize (inputBlockSize),
          outLength (inputBlockSize * kernel.upFactor / kernel.downFactor)
    {
        // The designed filter cut again into L sub-filters h[m L + j], stored reversed so that
        // each output is a forward dot product.
        const auto taps = kernel.GetTaps();
        subLength = taps.size() / upFactor;
        reversedSubFilters.assign (upFactor * subLength, 0.0);
        for (std::size_t j = 0; j < upFactor; ++j)
            for (std::size_t m = 0; m < subLength; ++m)
                reversedSubFilters[j * subLength + (subLength - 1 - m)] = taps[m * upFactor + j];

        history.assign (subLength - 1 + inputBlockSize, 0.0);
        output.assign (outLength, 0.0);
    }

    const double* process (const double* input)
    {
        const auto kept = subLength - 1;
        std::copy (input, input + blockSize, history.begin() + static_cast<std::ptrdiff_t> (kept));

        for (std::size_t k = 0; k < outLength; ++k)
        {
            const auto position = k * downFactor;
            const auto* filter = reversedSubFilters.data() + (position % upFactor) * subLength;
            output[k] = dot (filter, history.data() + position / upFactor, subLength);
        }

        std::copy (history.end() - static_cast<std::ptrdiff_t> (kept), history.end(), history.begin());
        return output.data();
    }

    std::size_t outputLength() const { return outLength; }

private:
    // Four running sums, so that the additions need not wait on one another.
    static double dot (const double* a, const double* b, std::size_t n)
    {
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4)
        {
            s0 += a[i] * b[i];
            s1 += a[i + 1] * b[i + 1];
            s2 += a[i + 2] * b[i + 2];
            s3 += a[i + 3] * b[i + 3];
        }
        for (; i < n; ++i)
            s0 += a[i] * b[i];
        return (s0 + s1) + (s2 + s3);
    }

    std::size_t upFactor, downFactor, blockSize, outLength, subLength = 0;
    std::vector<double> reversedSubFilters, history, output;
};

// The chain of a plan with the engine's default design, built in place.
std::unique_ptr<MultistageResampler> makeChain (std::uint64_t source, std::uint64_t target)
{
    const ResamplingEngine engine;
    auto chain = std::make_unique<MultistageResampler>();
    chain->inputRate = source;
    chain->filterParameters = engine.filterParameters;
    chain->plan = engine.stagePlans.at (target).at (source);
    chain->Init (1, 0, 0);
    return chain;
}

std::vector<DirectPolyphaseStage> makeDirectChain (const MultistageResampler& chain)
{
    std::vector<DirectPolyphaseStage> stages;
    auto blockSize = static_cast<std::size_t> (chain.blockSize);
    for (const auto& stage : chain.stages)
    {
        stages.emplace_back (stage.antialiasingKernel, blockSize);
        blockSize = stages.back().outputLength();
    }
    return stages;
}

const double* processDirect (std::vector<DirectPolyphaseStage>& stages, const double* input)
{
    for (auto& stage : stages)
        input = stage.process (input);
    return input;
}

std::vector<std::vector<double>> randomBlocks (std::size_t numBlocks, std::size_t blockSize)
{
    std::mt19937 generator (3);
    std::uniform_real_distribution<double> distribution (-1.0, 1.0);
    std::vector<std::vector<double>> blocks (numBlocks, std::vector<double> (blockSize));
    for (auto& block : blocks)
        for (auto& v : block)
            v = distribution (generator);
    return blocks;
}

void reportPerInputSample (benchmark::State& state, std::uint64_t blockSize)
{
    const auto samples = static_cast<double> (state.iterations()) * static_cast<double> (blockSize);
    state.SetItemsProcessed (static_cast<std::int64_t> (samples));
    state.counters["per_input_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_resampler_multistage (benchmark::State& state)
{
    const auto source = static_cast<std::uint64_t> (state.range (0));
    const auto target = static_cast<std::uint64_t> (state.range (1));
    auto chain = makeChain (source, target);
    const auto blocks = randomBlocks (16, chain->blockSize);

    std::size_t b = 0;
    for (auto _ : state)
    {
        chain->_ProcessBlock (0, blocks[b].data(), chain->blockSize);
        benchmark::DoNotOptimize (chain->outputs[0]);
        benchmark::ClobberMemory();
        b = (b + 1) % blocks.size();
    }
    reportPerInputSample (state, chain->blockSize);
}

void BM_resampler_direct_polyphase (benchmark::State& state)
{
    const auto source = static_cast<std::uint64_t> (state.range (0));
    const auto target = static_cast<std::uint64_t> (state.range (1));
    auto chain = makeChain (source, target);
    auto direct = makeDirectChain (*chain);
    const auto blocks = randomBlocks (16, chain->blockSize);

    // Both compute the same stream; a reference that disagrees would measure something else.
    double largestDifference = 0;
    for (const auto& block : blocks)
    {
        chain->_ProcessBlock (0, block.data(), chain->blockSize);
        const auto* expected = processDirect (direct, block.data());
        for (std::size_t i = 0; i < chain->outBlockSize; ++i)
            largestDifference = std::max (largestDifference, std::abs (expected[i] - chain->outputs[0][i]));
    }
    if (largestDifference > 1e-9)
    {
        state.SkipWithError ("the direct reference disagrees with the chain");
        return;
    }

    std::size_t b = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (processDirect (direct, blocks[b].data()));
        benchmark::ClobberMemory();
        b = (b + 1) % blocks.size();
    }
    reportPerInputSample (state, chain->blockSize);
}
} // namespace

BENCHMARK (BM_resampler_multistage)->Args ({ 44100, 48000 })->Args ({ 192000, 44100 });
BENCHMARK (BM_resampler_direct_polyphase)->Args ({ 44100, 48000 })->Args ({ 192000, 44100 });
