#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "PluginInfo.h"

#include <cmath>

const std::array<float, 47> TaperData {
    0.0f, 22.0f, 22.0f,
    0.001f, 0.008f,
    -0.0017613636f, 0.04675f,
    -0.0062613636f, 0.09625f,
    -0.006022727f, 0.0945f,
    0.0014318182f, 0.0535f,
    0.0034772728f, 0.0445f,
    -6.818182e-05f, 0.0575f,
    0.0045454544f, 0.043f,
    -0.038f, 0.16f,
    -0.068272725f, 0.234f,
    -0.056f, 0.207f,
    -0.08875f, 0.2725f,
    -0.17193182f, 0.425f,
    -0.37136364f, 0.7625f,
    -0.8470455f, 1.51f,
    -1.4947727f, 2.46f,
    -1.8875f, 3.0f,
    -1.9261364f, 3.05f,
    -2.2022727f, 3.3875f,
    -1.78125f, 2.9f,
    -1.3244318f, 2.3975f,
    0.33075f, 0.6635f,
};

float gainTaper(float value) noexcept
{
    const float t = 22.0f * value;
    int segment = 0;

    if (t > 0.0f)
        segment = t >= 22.0f ? 21 : static_cast<int>(t);

    const float intercept = TaperData[static_cast<size_t>(3 + 2 * segment)];
    const float slope = TaperData[static_cast<size_t>(4 + 2 * segment)];
    const float product = value * slope;
    return product + intercept;
}

float decibelsToGain(float decibels) noexcept
{
   #if defined(__APPLE__)
    return __exp10f(decibels / 20.0f);
   #else
    return exp10f(decibels / 20.0f);
   #endif
}

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    struct Range
    {
        float minimum, maximum, defaultValue;
    };

    static constexpr Range ranges[] { { -20.0f, 20.0f, 0.0f }, { 0.0f, 1.0f, 1.0f }, { -12.0f, 12.0f, 0.0f } };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int i = 0; i < pluginInfo.parameterIDs.size(); ++i)
    {
        const auto& id = pluginInfo.parameterIDs[i];
        layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { id, 0 }, id,
                                                               ranges[i].minimum, ranges[i].maximum,
                                                               ranges[i].defaultValue));
    }

    return layout;
}
} // namespace

KelvorinQRVAudioProcessor::KelvorinQRVAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameterState(*this, nullptr, pluginInfo.pluginName, createParameterLayout())
{
    for (const auto& id : pluginInfo.parameterIDs)
        parameterState.addParameterListener(id, this);
}

KelvorinQRVAudioProcessor::~KelvorinQRVAudioProcessor()
{
    for (const auto& id : pluginInfo.parameterIDs)
        parameterState.removeParameterListener(id, this);
}

const juce::String KelvorinQRVAudioProcessor::getName() const { return pluginInfo.pluginName.toString(); }

void KelvorinQRVAudioProcessor::prepareToPlay(double, int)
{
    inputGain.store(decibelsToGain(parameterState.getRawParameterValue(pluginInfo.parameterIDs[0])->load()),
                    std::memory_order_relaxed);
    gainAmount.store(gainTaper(parameterState.getRawParameterValue(pluginInfo.parameterIDs[1])->load()),
                     std::memory_order_relaxed);
    outputGain.store(decibelsToGain(parameterState.getRawParameterValue(pluginInfo.parameterIDs[2])->load()),
                     std::memory_order_relaxed);
}

void KelvorinQRVAudioProcessor::releaseResources() {}

void KelvorinQRVAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = getTotalNumOutputChannels();
    const auto numSamples = buffer.getNumSamples();

    for (auto ch = numInputs; ch < numOutputs; ++ch)
        buffer.clear(ch, 0, numSamples);
}

double KelvorinQRVAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool KelvorinQRVAudioProcessor::acceptsMidi() const { return false; }
bool KelvorinQRVAudioProcessor::producesMidi() const { return false; }
bool KelvorinQRVAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* KelvorinQRVAudioProcessor::createEditor()
{
    return new KelvorinQRVAudioProcessorEditor(*this, parameterState);
}

bool KelvorinQRVAudioProcessor::hasEditor() const { return true; }

int KelvorinQRVAudioProcessor::getNumPrograms() { return 1; }
int KelvorinQRVAudioProcessor::getCurrentProgram() { return 0; }
void KelvorinQRVAudioProcessor::setCurrentProgram(int) {}

// The one program carries a name: VST3 hosts and validators refuse a program list entry without one.
const juce::String KelvorinQRVAudioProcessor::getProgramName(int) { return pluginInfo.programNames[0]; }

void KelvorinQRVAudioProcessor::changeProgramName(int, const juce::String&) {}

void KelvorinQRVAudioProcessor::getStateInformation(juce::MemoryBlock&) {}

void KelvorinQRVAudioProcessor::setStateInformation(const void*, int) {}

bool KelvorinQRVAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

bool KelvorinQRVAudioProcessor::loadNetwork(juce::File&) { return false; }

void KelvorinQRVAudioProcessor::parameterChanged(const juce::String& parameterID, float newValue)
{
    if (parameterID == pluginInfo.parameterIDs[0])
        inputGain.store(decibelsToGain(newValue), std::memory_order_relaxed);
    else if (parameterID == pluginInfo.parameterIDs[1])
        gainAmount.store(gainTaper(newValue), std::memory_order_relaxed);
    else if (parameterID == pluginInfo.parameterIDs[2])
        outputGain.store(decibelsToGain(newValue), std::memory_order_relaxed);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new KelvorinQRVAudioProcessor(); }
