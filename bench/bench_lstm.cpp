// The network cell alone: one processSample per sample, for the portable build, the AVX2 build
// and the run-time choice between them. Reported per sample in nanoseconds and in time-stamp
// counter cycles (the TSC runs at a fixed rate, which need not be the core's current clock).

#include "LstmModel.h"
#include "QrvWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
 #include <x86intrin.h>
#endif

namespace
{
using Step = float (LstmModel::*)(float) noexcept;

std::uint64_t timeStampCounter()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return 0;
#endif
}

void runCell(benchmark::State& state, Step step, bool needsAvx2)
{
    if (needsAvx2 && !LstmModel::hasAvx2Path())
    {
        state.SkipWithError("this CPU has no AVX2");
        return;
    }

    LstmModel model;
    model.loadFromFileBlock(qrv::makeRandomNetwork(1).lstmBlock.data());

    std::mt19937 engine(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> input(4096);
    for (auto& x : input)
        x = uniform(engine);

    std::uint64_t cycles = 0;
    std::chrono::nanoseconds elapsed { 0 };
    float sum = 0.0f;

    for (auto _ : state)
    {
        const auto startTime = std::chrono::steady_clock::now();
        const auto startCycles = timeStampCounter();
        for (float x : input)
            sum += (model.*step)(x);
        cycles += timeStampCounter() - startCycles;
        elapsed += std::chrono::steady_clock::now() - startTime;
        benchmark::DoNotOptimize(sum);
    }

    const auto samples = static_cast<double>(state.iterations()) * static_cast<double>(input.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["ns/sample"] = static_cast<double>(elapsed.count()) / samples;
    state.counters["cycles/sample"] = static_cast<double>(cycles) / samples;
}

void BM_LstmProcessSamplePortable(benchmark::State& state)
{
    runCell(state, &LstmModel::processSamplePortable, false);
}

void BM_LstmProcessSampleAvx2(benchmark::State& state)
{
    runCell(state, &LstmModel::processSampleAvx2, true);
}

void BM_LstmProcessSampleDispatched(benchmark::State& state)
{
    runCell(state, &LstmModel::processSample, false);
}
} // namespace

BENCHMARK(BM_LstmProcessSamplePortable);
BENCHMARK(BM_LstmProcessSampleAvx2);
BENCHMARK(BM_LstmProcessSampleDispatched);
