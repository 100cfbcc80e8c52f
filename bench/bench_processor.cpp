// The whole processor: processBlock in stereo at 48 kHz with a 128-tap pre-filter and a 2048-tap
// post-filter, as a share of one core, and the cost of loading (reading, warming up, minimum phase)
// such a network.

#include "PluginProcessor.h"
#include "QrvWriter.h"

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>

#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;

struct NetworkFile
{
    NetworkFile()
    {
        const auto network = qrv::makeRandomNetwork(31, { 0, 2048, false });
        network.writeFile(file.getFullPathName().toStdString());
    }

    ~NetworkFile() { file.deleteFile(); }

    juce::File file = juce::File::createTempFile(".qrv");
};

void prepared(KelvorinQRVAudioProcessor& processor, int blockSize)
{
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);
}

void BM_ProcessBlockStereo(benchmark::State& state)
{
    const auto blockSize = (int) state.range(0);
    NetworkFile network;
    KelvorinQRVAudioProcessor processor;
    prepared(processor, blockSize);

    if (! processor.loadNetwork(network.file))
    {
        state.SkipWithError("the network did not load");
        return;
    }

    juce::AudioBuffer<float> source(2, blockSize), audio(2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random(1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            source.setSample(ch, i, 0.5f * (random.nextFloat() - 0.5f));

    audio.makeCopyOf(source);
    processor.processBlock(audio, midi); // takes the network over

    for (auto _ : state)
    {
        // Copying the input in costs a few nanoseconds per block next to the chain.
        audio.makeCopyOf(source, true);
        processor.processBlock(audio, midi);
        benchmark::DoNotOptimize(audio.getReadPointer(0));
    }

    // Inverted rates: time per block over the block's duration (as a percentage of one core), and
    // time per stereo frame in nanoseconds.
    const double blockSeconds = (double) blockSize / sampleRate;
    state.counters["core_%"] = benchmark::Counter(blockSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["ns_per_frame"] = benchmark::Counter((double) blockSize * 1.0e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ProcessBlockStereo)->Arg(32)->Arg(64)->Arg(256)->Arg(512)->Unit(benchmark::kMicrosecond);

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
