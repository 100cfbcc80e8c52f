// The whole processor in stereo at 48 kHz with a 128-tap pre-filter: processBlock as a share of real
// time for post-filters from 2048 to 1,048,576 taps, the one block that takes a freshly loaded network
// over (it sizes the four convolvers for the new taps), and the cost of loading (reading, warming up,
// minimum phase) a 2048-tap network.

#include "PluginProcessor.h"
#include "QrvWriter.h"

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr std::int64_t defaultPostFilterTaps = 2048;

struct NetworkFile
{
    explicit NetworkFile(std::size_t postFilterTaps = defaultPostFilterTaps, std::uint32_t seed = 31)
    {
        const auto network = qrv::makeRandomNetwork(seed, { 0, postFilterTaps, false });
        written = network.writeFile(file.getFullPathName().toStdString());
    }

    ~NetworkFile() { file.deleteFile(); }

    NetworkFile(const NetworkFile&) = delete;
    NetworkFile& operator=(const NetworkFile&) = delete;

    juce::File file = juce::File::createTempFile(".qrv");
    bool written = false;
};

void prepared(KelvorinQRVAudioProcessor& processor, int blockSize)
{
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);
}

juce::AudioBuffer<float> noiseBlock(int blockSize)
{
    juce::AudioBuffer<float> block(2, blockSize);
    juce::Random random(1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            block.setSample(ch, i, 0.5f * (random.nextFloat() - 0.5f));
    return block;
}

// Time per block over the block's duration: 1 means the block takes all of its real time. An
// inverted rate, so it follows the benchmark's own clock (CPU time, paused phases left out); the
// console prints it with an "s", its unit for inverted rates, though it is a plain ratio.
benchmark::Counter realTimeFraction(int blockSize)
{
    return benchmark::Counter((double) blockSize / sampleRate,
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Steady processing: the network was taken over before timing starts.
void BM_ProcessBlockStereo(benchmark::State& state)
{
    const auto blockSize = (int) state.range(0);
    NetworkFile network((std::size_t) state.range(1));
    KelvorinQRVAudioProcessor processor;
    prepared(processor, blockSize);

    if (! network.written || ! processor.loadNetwork(network.file))
    {
        state.SkipWithError("the network did not load");
        return;
    }

    const auto source = noiseBlock(blockSize);
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;

    audio.makeCopyOf(source);
    processor.processBlock(audio, midi); // takes the network over

    for (auto _ : state)
    {
        // Copying the input in costs a few nanoseconds per block next to the chain.
        audio.makeCopyOf(source, true);
        processor.processBlock(audio, midi);
        benchmark::DoNotOptimize(audio.getReadPointer(0));
    }

    state.counters["realtime"] = realTimeFraction(blockSize);
    state.counters["ns_per_frame"] = benchmark::Counter((double) blockSize * 1.0e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The block that takes a network over: only that processBlock is timed. Before each one the
// processor plays a 2048-tap network, so every timed block resizes the convolvers from an ordinary
// filter to the one under test, as when a user loads a long filter over a short one.
void BM_TakeOverBlock(benchmark::State& state)
{
    const auto blockSize = (int) state.range(0);
    NetworkFile shortNetwork(defaultPostFilterTaps, 32), network((std::size_t) state.range(1));
    KelvorinQRVAudioProcessor processor;
    prepared(processor, blockSize);

    const auto source = noiseBlock(blockSize);
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;

    if (! shortNetwork.written || ! network.written)
    {
        state.SkipWithError("the networks could not be written");
        return;
    }

    for (auto _ : state)
    {
        state.PauseTiming();

        // Every block here, timed or not, has to take a network over, or the timing means nothing.
        auto tookOver = ! processor.networkChanged.load();
        const bool loaded = processor.loadNetwork(shortNetwork.file);
        audio.makeCopyOf(source, true);
        processor.processBlock(audio, midi);
        tookOver = tookOver && ! processor.networkChanged.load();
        const bool loadedLong = processor.loadNetwork(network.file);
        audio.makeCopyOf(source, true);

        if (! loaded || ! loadedLong || ! tookOver)
        {
            state.SkipWithError("a network was not loaded or not taken over");
            break;
        }

        state.ResumeTiming();

        processor.processBlock(audio, midi);
        benchmark::DoNotOptimize(audio.getReadPointer(0));
    }

    state.counters["realtime"] = realTimeFraction(blockSize);
}

void blocksAndPostFilters(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({ "block", "taps" });

    for (const std::int64_t taps : { 2048, 16384, 65536, 262144, 1048576 })
        for (const std::int64_t blockSize : { 64, 512 })
            benchmark->Args({ blockSize, taps });
}

BENCHMARK(BM_ProcessBlockStereo)
    ->Apply(blocksAndPostFilters)
    ->Args({ 32, defaultPostFilterTaps })
    ->Args({ 256, defaultPostFilterTaps })
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_TakeOverBlock)->Apply(blocksAndPostFilters)->Unit(benchmark::kMillisecond);

void BM_LoadNetwork(benchmark::State& state)
{
    NetworkFile network;
    KelvorinQRVAudioProcessor processor;
    prepared(processor, 256);

    for (auto _ : state)
    {
        if (! processor.loadNetwork(network.file))
            state.SkipWithError("the network did not load");
    }
}

BENCHMARK(BM_LoadNetwork)->Unit(benchmark::kMillisecond);
} // namespace
