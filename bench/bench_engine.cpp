// Engine benchmarks: the real FFT against FFTW's real transform, and the partitioned convolver
// against JUCE's dsp::Convolution with the same kernel and block size.
#include "dsp/Convolution.h"
#include "dsp/FFT.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <juce_dsp/juce_dsp.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "RandomSignals.h"

namespace
{
using enginetest::randomSignal;

// Reports the time of one iteration per sample of a block, in seconds (printed as ns, us).
void countSamples (benchmark::State& state, std::int64_t samplesPerIteration)
{
    // Items are samples, so the report's items-per-second figure is samples per second.
    state.SetItemsProcessed (state.iterations() * samplesPerIteration);
    // An iteration-invariant rate is value x iterations / elapsed time, and kInvert turns it into
    // time per sample: 256 samples in 10 us give 25.6 M samples/s, printed as about 39 ns.
    state.counters["time_per_sample"] = benchmark::Counter (static_cast<double> (samplesPerIteration),
                                                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---------------------------------------------------------------------------------------------
// Real FFT: one forward and one inverse transform per iteration.

void BM_rdft_engine (benchmark::State& state)
{
    const auto n = static_cast<int> (state.range (0));
    // Seed 1 is also used by BM_rdft_fftw, so both libraries transform the same samples.
    const auto signal = randomSignal (static_cast<std::size_t> (n), 1);
    TRDFT transform;
    transform.Init (n);
    transform.data = signal;

    for (auto _ : state)
    {
        // Forward then inverse on the same TRDFT, so one iteration is a round trip.
        transform.Process (1);
        transform.Process (-1);
        // Without these the compiler could treat the round trip as dead work and drop it.
        benchmark::DoNotOptimize (transform.data.data());
        benchmark::ClobberMemory();
    }
}

void BM_rdft_fftw (benchmark::State& state)
{
    const auto n = static_cast<int> (state.range (0));
    auto* input = fftw_alloc_real (static_cast<std::size_t> (n));
    auto* output = fftw_alloc_real (static_cast<std::size_t> (n));
    // A real transform of n samples has n / 2 + 1 complex bins: 128 samples give 65.
    auto* spectrum = fftw_alloc_complex (static_cast<std::size_t> (n / 2 + 1));

    // FFTW_MEASURE times candidate algorithms while planning, outside the timed loop.
    auto forward = fftw_plan_dft_r2c_1d (n, input, spectrum, FFTW_MEASURE);
    auto inverse = fftw_plan_dft_c2r_1d (n, spectrum, output, FFTW_MEASURE);
    const auto signal = randomSignal (static_cast<std::size_t> (n), 1);
    std::copy (signal.begin(), signal.end(), input); // planning may overwrite the arrays

    for (auto _ : state)
    {
        // The forward plan reads input and the inverse writes output, so input keeps the signal
        // and every iteration transforms the same samples.
        fftw_execute (forward);
        fftw_execute (inverse);
        benchmark::DoNotOptimize (output);
        benchmark::ClobberMemory();
    }

    // Plans go before the arrays they were made for.
    fftw_destroy_plan (forward);
    fftw_destroy_plan (inverse);
    fftw_free (input);
    fftw_free (output);
    fftw_free (spectrum);
}

// Identical sizes for both, so results pair up by argument.
BENCHMARK (BM_rdft_engine)->Arg (128)->Arg (256)->Arg (1024)->Arg (4096)->Arg (65536);
BENCHMARK (BM_rdft_fftw)->Arg (128)->Arg (256)->Arg (1024)->Arg (4096)->Arg (65536);

// ---------------------------------------------------------------------------------------------
// Convolution, mono, per sample. Arguments: kernel length, block size.

void BM_convolution_engine (benchmark::State& state)
{
    const auto taps = static_cast<std::size_t> (state.range (0));
    const auto blockSize = static_cast<std::uint64_t> (state.range (1));

    SFDLConvolution convolver;
    // Seed 2 is the kernel BM_convolution_juce loads and seed 3 below is its input block, so both
    // convolvers see identical data.
    convolver.kernels[0].kernel = randomSignal (taps, 2);
    convolver.Init (1, blockSize, 0);

    const auto input = randomSignal (static_cast<std::size_t> (blockSize), 3);
    std::vector<float> output (static_cast<std::size_t> (blockSize));

    for (auto _ : state)
    {
        // As the processor does it: samples into the staging channel, results back to float.
        auto* staging = convolver.inputBuffer.channelPointers[0];
        std::copy (input.begin(), input.end(), staging);
        // The staging channel is processed in place with the measured block size.
        convolver._ProcessBlock (0, staging, blockSize);
        const auto* result = convolver.outputs[0];
        // The conversion back to float is inside the timed loop, as it is part of what the
        // processor pays per block.
        for (std::size_t i = 0; i < output.size(); ++i)
            output[i] = static_cast<float> (result[i]);
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }

    countSamples (state, state.range (1));
}

void BM_convolution_juce (benchmark::State& state)
{
    const auto taps = static_cast<int> (state.range (0));
    const auto blockSize = static_cast<int> (state.range (1));

    juce::dsp::Convolution convolution { juce::dsp::Convolution::Latency { 0 } };
    // 48 kHz, the block size as the largest block, one channel.
    convolution.prepare ({ 48000.0, static_cast<juce::uint32> (blockSize), 1 });

    const auto kernel = randomSignal (static_cast<std::size_t> (taps), 2);
    juce::AudioBuffer<float> impulseResponse (1, taps);
    for (int i = 0; i < taps; ++i)
        impulseResponse.setSample (0, i, static_cast<float> (kernel[static_cast<std::size_t> (i)]));
    // No trimming or normalising keeps the taps as generated, which the check below depends on.
    convolution.loadImpulseResponse (std::move (impulseResponse), 48000.0, juce::dsp::Convolution::Stereo::no,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

    juce::AudioBuffer<float> buffer (1, blockSize);
    auto processBlock = [&]
    {
        juce::dsp::AudioBlock<float> block (buffer);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    };

    // The impulse response is loaded on a background thread and then cross-faded in: wait until
    // an impulse comes back as the kernel, then let the cross-fade finish.
    bool inUse = false;
    // At most 2000 tries with a 5 ms sleep each, about ten seconds, before giving up.
    for (int attempt = 0; attempt < 2000 && ! inUse; ++attempt)
    {
        // After a reset a unit impulse at sample 0 must come out as the kernel itself, so outputs
        // 0 and 1 must equal taps 0 and 1.
        convolution.reset();
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        processBlock();
        inUse = std::abs (buffer.getSample (0, 1) - static_cast<float> (kernel[1])) < 1e-4f
             && std::abs (buffer.getSample (0, 0) - static_cast<float> (kernel[0])) < 1e-4f;
        if (! inUse)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    if (! inUse)
    {
        state.SkipWithError ("JUCE's convolution did not take the impulse response");
        return;
    }
    // Two seconds of audio at 48 kHz, for example 1500 blocks of 64, for the cross-fade to end.
    for (int i = 0; i < 48000 * 2 / blockSize; ++i)
        processBlock();

    const auto input = randomSignal (static_cast<std::size_t> (blockSize), 3);
    for (auto _ : state)
    {
        // The block is refilled every iteration because processing replaces the buffer's samples.
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (0, i, static_cast<float> (input[static_cast<std::size_t> (i)]));
        processBlock();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    countSamples (state, blockSize);
}

void convolutionCases (benchmark::internal::Benchmark* benchmark)
{
    // Three kernel lengths by three block sizes: nine cases per benchmark.
    for (int taps : { 128, 2048, 16384 })
        for (int blockSize : { 64, 256, 512 })
            benchmark->Args ({ taps, blockSize });
}

BENCHMARK (BM_convolution_engine)->Apply (convolutionCases);
BENCHMARK (BM_convolution_juce)->Apply (convolutionCases);
} // namespace
