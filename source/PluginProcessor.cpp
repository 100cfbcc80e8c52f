#include "PluginProcessor.h"

#include "LstmModelFileFormat.h"
#include "PluginEditor.h"
#include "PluginInfo.h"
#include "dsp/MinimumPhase.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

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
// One piece of at most the convolver's block size goes through the convolver in place: floats to
// doubles in the convolver's own staging channel, doubles back to the nearest floats.
void filterInPlace(SFDLConvolution& convolver, float* x, int n) noexcept
{
    double* staging = convolver.inputBuffer.channelPointers[0];

    for (int i = 0; i < n; ++i)
        staging[i] = (double) x[i];

    convolver._ProcessBlock(0, staging, (std::uint64_t) n);
    const double* filtered = convolver.outputs[0];

    for (int i = 0; i < n; ++i)
        x[i] = (float) filtered[i];
}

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
      parameterState(*this, nullptr, pluginInfo.pluginName, createParameterLayout()),
      channelStates(2)
{
    for (auto& state : channelStates)
    {
        state.preFilter.kernels[0].kernel = { 1.0, 0.0 };
        state.postFilter.kernels[0].kernel = { 1.0, 0.0 };
    }

    juce::PropertiesFile::Options options;
    options.applicationName = "KelvorinQRV";
    options.filenameSuffix = ".settings";
    options.folderName = "Zorvane/KelvorinQRV";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 3000;
    appProperties.setStorageParameters(options);

    juce::ValueTree textNode(pluginInfo.textNodeID);
    parameterState.state.appendChild(textNode, nullptr);
    textNode.setProperty(pluginInfo.networkPathID, "None", nullptr);

    for (const auto& id : pluginInfo.parameterIDs)
        parameterState.addParameterListener(id, this);

    preFilterTaps.assign(QrvFileFormat::preFilterTaps, 0.0f);
    preFilterTaps[0] = 1.0f;
    postFilterTaps.assign(2048, 0.0f);
    postFilterTaps[0] = 1.0f;
}

KelvorinQRVAudioProcessor::~KelvorinQRVAudioProcessor()
{
    for (const auto& id : pluginInfo.parameterIDs)
        parameterState.removeParameterListener(id, this);
}

const juce::String KelvorinQRVAudioProcessor::getName() const { return pluginInfo.pluginName.toString(); }

void KelvorinQRVAudioProcessor::prepareToPlay(double, int samplesPerBlock)
{
    inputGain.store(decibelsToGain(parameterState.getRawParameterValue(pluginInfo.parameterIDs[0])->load()),
                    std::memory_order_relaxed);
    gainAmount.store(gainTaper(parameterState.getRawParameterValue(pluginInfo.parameterIDs[1])->load()),
                     std::memory_order_relaxed);
    outputGain.store(decibelsToGain(parameterState.getRawParameterValue(pluginInfo.parameterIDs[2])->load()),
                     std::memory_order_relaxed);

    // A block size of 0 would leave the convolvers unable to take any block; they keep their size.
    if (samplesPerBlock <= 0)
        return;

    for (auto& state : channelStates)
    {
        state.preFilter.Init(1, (std::uint64_t) samplesPerBlock, 0);
        state.postFilter.Init(1, (std::uint64_t) samplesPerBlock, 0);
    }
}

void KelvorinQRVAudioProcessor::releaseResources() {}

void KelvorinQRVAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = getTotalNumOutputChannels();
    const auto numSamples = buffer.getNumSamples();

    if (networkChanged.load())
        takeOverNetwork(numSamples);

    for (auto ch = numInputs; ch < numOutputs; ++ch)
        buffer.clear(ch, 0, numSamples);

    if (awaitingNetwork)
        return;

    const auto numChannels = juce::jmin(numInputs, buffer.getNumChannels(), (int) channelStates.size());

    for (int ch = 0; ch < numChannels; ++ch)
        processChannel(channelStates[(size_t) ch], buffer.getWritePointer(ch), numSamples);
}

// Runs on the audio thread at the start of a block. Sizing the four convolvers for the new taps
// allocates; that cost falls into this one block.
void KelvorinQRVAudioProcessor::takeOverNetwork(int numSamples)
{
    // Before any prepareToPlay there is no maximum block size yet: size the convolvers for this
    // block (longer ones are processed in pieces), or wait for a block that has samples.
    auto convolverBlockSize = getBlockSize();

    if (convolverBlockSize <= 0)
        convolverBlockSize = numSamples;

    if (convolverBlockSize <= 0)
        return;

    auto expected = HandOff::ready;

    if (! handOff.compare_exchange_strong(expected, HandOff::copying))
        return; // the loader is writing a newer network: keep the current one for this block

    const auto loadTaps = [convolverBlockSize](SFDLConvolution& convolver, const std::vector<float>& taps) {
        convolver.kernels[0].kernel.assign(taps.begin(), taps.end());
        convolver.Init(1, (std::uint64_t) convolverBlockSize, 0);
    };

    const auto type = modelType.load();
    const bool reducedChain = type == QrvFileFormat::reducedChainModelType;

    try
    {
        for (auto& state : channelStates)
        {
            loadTaps(state.preFilter, preFilterTaps);
            loadTaps(state.postFilter, postFilterTaps);
            state.model.copyFrom(modelTemplate);
        }
    }
    catch (...)
    {
        // A convolver that could not be sized may be left half-built, so no channel may run any
        // network now: audio passes through until the next load. The network is dropped and the
        // word freed, so that the loader never waits for a copy that will not finish.
        awaitingNetwork = true;
        finishTakeOver();
        return;
    }

    handOffStepReached(HandOffStep::audioCopied);

    preShaperEnabled = ! reducedChain;
    preFilterEnabled = true;
    postFilterEnabled = ! reducedChain;
    awaitingNetwork = false;

    finishTakeOver();
}

void KelvorinQRVAudioProcessor::finishTakeOver() noexcept
{
    // The flag goes first: while the word still says copying no load can begin, so a load that
    // follows announces itself after this store and cannot be lost.
    networkChanged.store(false);
    handOffStepReached(HandOffStep::audioFlagCleared);
    handOff.store(HandOff::idle);
}

void KelvorinQRVAudioProcessor::processChannel(ChannelState& state, float* samples, int numSamples) noexcept
{
    auto& model = state.model;

    // The convolvers take at most the block size they were set up for; a longer host block is
    // processed in pieces of that size.
    const auto pieceSize = (int) juce::jmax<std::uint64_t>(1, state.preFilter.blockSize);

    for (int start = 0; start < numSamples; start += pieceSize)
    {
        float* x = samples + start;
        const int n = juce::jmin(pieceSize, numSamples - start);

        const float input = inputGain.load(std::memory_order_relaxed);
        const float amount = gainAmount.load(std::memory_order_relaxed);

        if (preShaperEnabled)
        {
            const float drive = input * model.preShaperDrive;
            for (int i = 0; i < n; ++i)
                x[i] = tanh7(drive * x[i]) * amount;
        }
        else
        {
            const float gain = input * amount;
            for (int i = 0; i < n; ++i)
                x[i] = gain * x[i];
        }

        if (preFilterEnabled)
            filterInPlace(state.preFilter, x, n);

        for (int i = 0; i < n; ++i)
            x[i] = outputGain.load(std::memory_order_relaxed) * model.processSample(x[i]);

        if (postFilterEnabled)
            filterInPlace(state.postFilter, x, n);
    }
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

void KelvorinQRVAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto state = parameterState.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

namespace
{
bool isWellFormedUtf8(const std::uint8_t* text, size_t size) noexcept
{
    for (size_t i = 0; i < size;)
    {
        const auto lead = text[i];
        const size_t extra = lead < 0x80 ? 0 : (lead & 0xe0) == 0xc0 ? 1 : (lead & 0xf0) == 0xe0 ? 2 : (lead & 0xf8) == 0xf0 ? 3 : 4;

        if (extra == 4 || extra >= size - i)
            return false;

        for (size_t k = 1; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return false;

        i += extra + 1;
    }

    return true;
}

// JUCE's XML reader steps over a character by its lead byte alone, so text that breaks off inside
// a multi-byte sequence would make it read past the end of the saved state. Such bytes are
// refused like any other damaged state; everything else goes to JUCE's own reader unchanged.
bool isSafeToParse(const void* data, int sizeInBytes) noexcept
{
    constexpr int headerSize = 8;

    if (data == nullptr || sizeInBytes <= headerSize)
        return true; // JUCE's reader refuses these before it reads any text

    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const auto length = (int) juce::ByteOrder::littleEndianInt(bytes + 4);

    if (length <= 0)
        return true;

    return isWellFormedUtf8(bytes + headerSize, (size_t) juce::jmin(sizeInBytes - headerSize, length));
}

// A parameter's range clamps every number, infinities included, but lets a NaN through, and a NaN
// gain turns every sample after it into NaN, in the next saved state too. Such a value is restored
// as the parameter's default, as the value tree state restores a parameter whose value is missing.
// The value is read as the value tree state reads it (a float from the var), so every spelling
// that it takes for NaN is caught.
void replaceNotANumberByDefault(juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters)
{
    const juce::Identifier parameterType("PARAM"), idProperty("id"), valueProperty("value");

    for (auto child : state)
    {
        if (! child.hasType(parameterType) || ! std::isnan((float) child.getProperty(valueProperty)))
            continue;

        if (auto* parameter = parameters.getParameter(child.getProperty(idProperty).toString()))
            child.setProperty(valueProperty, parameter->convertFrom0to1(parameter->getDefaultValue()), nullptr);
    }
}
} // namespace

void KelvorinQRVAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (isSafeToParse(data, sizeInBytes))
    {
        if (const auto xml = getXmlFromBinary(data, sizeInBytes))
        {
            if (xml->hasTagName(parameterState.state.getType()))
            {
                auto state = juce::ValueTree::fromXml(*xml);
                replaceNotANumberByDefault(state, parameterState);
                parameterState.replaceState(state);
            }
        }
    }

    // Every restore, also a refused one, loads the network that the state names.
    const auto path = parameterState.state.getChildWithName(pluginInfo.textNodeID)
                          .getProperty(pluginInfo.networkPathID)
                          .toString();
    auto file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    loadNetwork(file);

    parameterState.state.sendPropertyChangeMessage(pluginInfo.networkPathID);
}

bool KelvorinQRVAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

namespace
{
float readFloat(const std::uint8_t* bytes) noexcept
{
    const std::uint32_t bits = (std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8)
                             | ((std::uint32_t) bytes[2] << 16) | ((std::uint32_t) bytes[3] << 24);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void readFloats(const std::uint8_t* bytes, std::vector<float>& destination)
{
    for (size_t i = 0; i < destination.size(); ++i)
        destination[i] = readFloat(bytes + i * QrvFileFormat::floatSize);
}

// Header texts are ISO 8859-1 and end at their zero byte; a text without one ends with its field.
juce::String readText(const std::uint8_t* header, QrvFileFormat::TextField field)
{
    juce::String text;

    for (size_t i = 0; i < field.size && header[field.offset + i] != 0; ++i)
        text += juce::String::charToString((juce::juce_wchar) header[field.offset + i]);

    return text;
}

bool isAcceptedFileSize(juce::int64 size)
{
    using namespace QrvFileFormat;
    return size >= (juce::int64) smallestFileSize
        && postFilterTapCount((std::size_t) size) <= KelvorinQRVAudioProcessor::maximumPostFilterTaps;
}

int warmUpSteps(double sampleRate)
{
    if (! (sampleRate > 0.0) || sampleRate >= (double) std::numeric_limits<int>::max())
        return 0;

    return (int) sampleRate;
}
} // namespace

bool KelvorinQRVAudioProcessor::loadNetwork(juce::File& file)
{
    using namespace QrvFileFormat;

    if (! file.getFileExtension().equalsIgnoreCase(".qrv") || ! file.existsAsFile())
        return false;

    // Refuse by size before reading, so that a huge file is never read into memory.
    if (! isAcceptedFileSize(file.getSize()))
        return false;

    juce::MemoryBlock data;

    if (! file.loadFileAsData(data) || ! isAcceptedFileSize((juce::int64) data.getSize()))
        return false;

    const auto* bytes = static_cast<const std::uint8_t*>(data.getData());
    const int type = (int) static_cast<std::int8_t>(bytes[modelTypeOffset]);

    // A refused type changes nothing, not even a network that is still waiting for the audio thread.
    if (type >= firstRefusedModelType)
        return false;

    // Everything slow (warm-up, minimum phase) is prepared to the side, so that the audio thread
    // never has to skip a hand-off for long.
    std::vector<float> block(lstmBlockFloats), preTaps(QrvFileFormat::preFilterTaps),
        postTaps(postFilterTapCount(data.getSize()));
    readFloats(bytes + lstmBlockOffset, block);
    readFloats(bytes + preFilterOffset, preTaps);
    readFloats(bytes + postFilterOffset, postTaps);

    LstmModel model;
    model.loadFromFileBlock(block.data());

    for (int step = warmUpSteps(getSampleRate()); step > 0; --step)
        model.processSample(0.0f);

    std::reverse(preTaps.begin(), preTaps.end());

    if (type <= lastMinimumPhaseModelType)
    {
        MakeMPT(preTaps, preTaps);
        MakeMPT(postTaps, postTaps);
    }

    beginWritingNetwork();

    std::copy(bytes, bytes + headerSize, networkHeader.begin());
    rawNetwork.swap(block);
    preFilterTaps.swap(preTaps);
    postFilterTaps.swap(postTaps);
    handOffStepReached(HandOffStep::loaderWriting);
    modelTemplate.copyFrom(model);
    modelType.exchange(type);

    // Announce, then publish: the audio thread clears the flag only after it has taken a ready
    // network, so a flag set while the word still says writing always has a network behind it.
    // (Publishing first would let the audio thread take this network and clear an earlier load's
    // flag before this store set it again, with nothing left to take.)
    networkChanged.exchange(true);
    handOffStepReached(HandOffStep::loaderAnnounced);
    handOff.store(HandOff::ready);

    networkName = file.getFileName();

    for (size_t i = 0; i < textFieldCount; ++i)
        networkInfo[i] = readText(networkHeader.data(), textFields[i]);

    return true;
}

void KelvorinQRVAudioProcessor::beginWritingNetwork() noexcept
{
    for (;;)
    {
        auto current = handOff.load();

        // A copy takes at most one audio block; wait for it rather than write what it reads.
        if (current == HandOff::copying || current == HandOff::writing)
        {
            handOffStepReached(HandOffStep::loaderWaiting);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }

        if (handOff.compare_exchange_weak(current, HandOff::writing))
            return;
    }
}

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
