#pragma once

#include "LstmModel.h"
#include "dsp/Convolution.h"
#include "dsp/MultistageResampler.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// The gain taper of the "Gain" knob: 22 straight segments over [0, 1]. Values 0-2 are a header
// that the lookup does not read; values 3 + 2k and 4 + 2k are intercept and slope of segment k.
extern const std::array<float, 47> TaperData;

// taper(v) = v * slope(k) + intercept(k) in single precision, k = segment of v (clamped to 0..21).
float gainTaper(float value) noexcept;

// 10^(dB/20) in single precision.
float decibelsToGain(float decibels) noexcept;

/** One audio channel's chain: its two convolvers and its own copy of the network with its own
    recurrent state. Touched only by the audio thread once built (and by prepareToPlay). */
struct ChannelState
{
    SFDLConvolution preFilter;
    SFDLConvolution postFilter;
    LstmModel model;
};

/** The plug-in's audio processor: parameters and cached gains, the network loader, the hand-off of
    a loaded network to the audio thread, the per-channel processing chain and the saved state.

    Threads: construction, the loader, the editor and state save/restore run on the message
    thread; processBlock runs on the audio thread and meets the loader only through atomics.
*/
class KelvorinQRVAudioProcessor : public juce::AudioProcessor,
                                  private juce::AudioProcessorValueTreeState::Listener
{
public:
    KelvorinQRVAudioProcessor();
    ~KelvorinQRVAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int) override;
    const juce::String getProgramName(int) override;
    void changeProgramName(int, const juce::String&) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    /** Reads, checks and warms up a ".qrv" network and publishes it to the audio thread.
        Message thread only. Returns false, changing nothing that plays, when the file is refused. */
    bool loadNetwork(juce::File& file);

    /** The longest post-filter the loader accepts, in taps. Longer files are refused: the hand-off
        would have to size four convolvers for them on the audio thread. */
    static constexpr std::size_t maximumPostFilterTaps = 1u << 20;

    // The cached linear gains, as the audio thread reads them.
    float getInputGain() const noexcept { return inputGain.load(std::memory_order_relaxed); }
    float getGainAmount() const noexcept { return gainAmount.load(std::memory_order_relaxed); }
    float getOutputGain() const noexcept { return outputGain.load(std::memory_order_relaxed); }

    std::atomic<bool> networkChanged { false };
    juce::ApplicationProperties appProperties;
    juce::String networkName { "None" };
    std::vector<juce::String> networkInfo = std::vector<juce::String>(5);
    juce::AudioProcessorValueTreeState parameterState;

private:
    // The engine's sample-rate converters with their tables of stage plans. Built with the
    // processor; no audio goes through them.
    ResamplingEngine resamplingEngine1;
    ResamplingEngine resamplingEngine2;

public:
    const ResamplingEngine& getResamplingEngine(int index) const noexcept { return index == 0 ? resamplingEngine1 : resamplingEngine2; }

    // Read-only views for tests and tools: what the loader prepared and what the channels run.
    const LstmModel& getModelTemplate() const noexcept { return modelTemplate; }
    const std::vector<float>& getPreFilterTaps() const noexcept { return preFilterTaps; }
    const std::vector<float>& getPostFilterTaps() const noexcept { return postFilterTaps; }
    const std::vector<float>& getRawNetwork() const noexcept { return rawNetwork; }
    int getModelType() const noexcept { return modelType.load(); }
    const ChannelState& getChannelState(int channel) const noexcept { return channelStates[(size_t) channel]; }

protected:
    // The loader and the audio thread meet only through this word. The loader moves it from idle
    // or ready to writing (waiting, on the message thread, while the audio thread copies), writes
    // the template and taps, announces the network through networkChanged and then publishes
    // ready; the audio thread takes ready to copying with a compare-exchange, copies, clears
    // networkChanged and only then returns the word to idle. A load never writes what a copy
    // reads, and networkChanged is never left set without a network to take.
    enum class HandOff : int
    {
        idle,
        writing,
        ready,
        copying
    };

    // Points between the steps of the hand-off, on the side that reaches them: a test stops one
    // side there and runs the other. The plug-in itself does nothing at them.
    enum class HandOffStep
    {
        loaderWriting,   // the loader owns the word; the taps are new, the model is not yet
        loaderAnnounced, // networkChanged is set, the word still says writing
        loaderWaiting,   // the loader waits for the audio thread to finish a copy
        audioCopied,     // every channel holds the new network, networkChanged still set
        audioFlagCleared // networkChanged cleared, the word still says copying
    };

    virtual void handOffStepReached(HandOffStep) {}
    HandOff getHandOffState() const noexcept { return handOff.load(); }

private:
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    void beginWritingNetwork() noexcept;
    void takeOverNetwork(int numSamples);
    void finishTakeOver() noexcept;
    void processChannel(ChannelState& state, float* samples, int numSamples) noexcept;

    std::vector<float> rawNetwork;
    std::vector<float> preFilterTaps;
    std::vector<float> postFilterTaps;
    std::array<std::uint8_t, 112> networkHeader {};
    LstmModel modelTemplate;
    std::vector<ChannelState> channelStates;

    std::atomic<float> inputGain { 1.0f };
    std::atomic<float> gainAmount { 1.0f };
    std::atomic<float> outputGain { 1.0f };
    std::atomic<int> modelType { 1 };
    bool preShaperEnabled = true;
    bool preFilterEnabled = true;
    bool postFilterEnabled = true;
    bool awaitingNetwork = true;

    std::atomic<HandOff> handOff { HandOff::idle };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KelvorinQRVAudioProcessor)
};
