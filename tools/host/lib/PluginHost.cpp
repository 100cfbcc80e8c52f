/*
 * Wraps JUCE's VST3 hosting for a command-line host and its tests. loadPlugin resolves a bundle
 * and creates an instance of its first class. setChannelLayout and the layout probe in describe
 * change the instance's buses; the probe puts back the layout it found. The state helpers strip
 * and rebuild the XML envelope JUCE puts around a plug-in's component bytes. render does not call
 * prepareToPlay; main.cpp calls it before rendering and calls releaseResources after.
 */
#include "PluginHost.h"

#include <cmath>

namespace kelvorinhost
{
// Walks up from the path, parent by parent, until it finds a directory with a ".vst3" extension.
// For example, "X.vst3/Contents/x86_64-linux/X.so" gives "X.vst3". The walk stops at the root,
// whose parent is itself, or at an empty path. In that case the argument is returned unchanged.
juce::File bundleForPath(const juce::File& path)
{
    for (auto f = path; f.getFullPathName().isNotEmpty() && f != f.getParentDirectory(); f = f.getParentDirectory())
        if (f.hasFileExtension(".vst3") && f.isDirectory())
            return f;

    return path;
}

LoadedPlugin loadPlugin(const juce::File& bundle, double sampleRate, int blockSize, juce::String& error)
{
    LoadedPlugin result;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    // A path inside a bundle is first resolved to the bundle itself. Any other path is passed
    // through as given.
    format.findAllTypesForFile(types, bundleForPath(bundle).getFullPathName());

    if (types.isEmpty())
    {
        error = "no VST3 plug-in class found in " + bundle.getFullPathName();
        return result;
    }

    // Only the first class is used; any others in the bundle are ignored.
    result.description = *types.getFirst();

    // Instances are created through a manager with the format registered on it. The manager takes
    // ownership of the format object created with new.
    juce::AudioPluginFormatManager manager;
    manager.addFormat(new juce::VST3PluginFormat());
    // On failure JUCE returns a null instance and fills in error, which the caller checks.
    result.instance = manager.createPluginInstance(result.description, sampleRate, blockSize, error);
    return result;
}

bool setChannelLayout(juce::AudioPluginInstance& plugin, int numChannels)
{
    // For example, 1 gives mono and 2 gives stereo. The same set goes on a single input bus and a
    // single output bus.
    const auto set = juce::AudioChannelSet::canonicalChannelSet(numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    return plugin.setBusesLayout(layout);
}

namespace
{
// JUCE's VST3 hosting keeps a hosted plug-in's state in a wrapper of its own: an XML element
// "VST3PluginState" with the component's bytes base64-encoded in "IComponent".
constexpr const char* wrapperTag = "VST3PluginState";
constexpr const char* componentTag = "IComponent";
} // namespace

// Returns an empty block when the state is not binary XML or has no IComponent child.
juce::MemoryBlock getComponentState(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock wrapped;
    plugin.getStateInformation(wrapped);

    juce::MemoryBlock component;

    // getXmlFromBinary returns null for bytes that are not JUCE binary XML.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(wrapped.getData(), (int) wrapped.getSize()))
        if (auto* child = xml->getChildByName(componentTag))
            component.fromBase64Encoding(child->getAllSubText());

    return component;
}

// Builds the envelope with only the IComponent child, so nothing but component state is handed
// back to the plug-in.
void setComponentState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state)
{
    juce::XmlElement xml(wrapperTag);
    xml.createNewChildElement(componentTag)->addTextElement(state.toBase64Encoding());

    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary(xml, wrapped);
    plugin.setStateInformation(wrapped.getData(), (int) wrapped.getSize());
}

// A linear scan in which the first match wins when names repeat. The 1024-character limit keeps
// long names from being cut short before the comparison.
juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName(1024).equalsIgnoreCase(name))
            return parameter;

    return nullptr;
}

bool setParameterFromText(juce::AudioProcessor& plugin, const juce::String& name, const juce::String& text)
{
    auto* parameter = findParameter(plugin, name);

    if (parameter == nullptr)
        return false;

    // The parameter's own parser turns display text into its normalised 0..1 value.
    const auto normalised = parameter->getValueForText(text);
    // The begin/end gesture around the change makes it look like a single user edit to the host.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(normalised);
    parameter->endChangeGesture();
    return true;
}

namespace
{
// Reports only the main buses, e.g. "in Stereo (2), out Stereo (2)".
juce::String describeLayout(const juce::AudioProcessor& plugin)
{
    const auto layout = plugin.getBusesLayout();
    return "in " + layout.getMainInputChannelSet().getDescription() + " ("
         + juce::String(layout.getMainInputChannelSet().size()) + "), out "
         + layout.getMainOutputChannelSet().getDescription() + " ("
         + juce::String(layout.getMainOutputChannelSet().size()) + ")";
}

// Tries equal in/out layouts of 1 to 8 channels. Each accepted attempt leaves the plug-in in that
// layout, which is why the original layout is set again afterwards.
juce::String acceptedLayouts(juce::AudioPluginInstance& plugin)
{
    juce::StringArray accepted;
    const auto original = plugin.getBusesLayout();

    for (int channels = 1; channels <= 8; ++channels)
        if (setChannelLayout(plugin, channels))
            accepted.add(juce::AudioChannelSet::canonicalChannelSet(channels).getDescription());

    plugin.setBusesLayout(original);
    return accepted.joinIntoString(", ");
}
} // namespace

// Dereferences the instance, so it must only be called after a successful load.
juce::String describe(const LoadedPlugin& loaded)
{
    const auto& d = loaded.description;
    auto& plugin = *loaded.instance;
    juce::String text;

    text << "Plug-in:    " << d.name << "\n"
         << "Vendor:     " << d.manufacturerName << "\n"
         << "Category:   " << d.category << "\n"
         << "Version:    " << d.version << "\n"
         << "Format:     " << d.pluginFormatName << "\n"
         << "File:       " << d.fileOrIdentifier << "\n"
         << "Channels:   " << describeLayout(plugin) << "\n"
         << "Layouts:    " << acceptedLayouts(plugin) << " (input equal to output)\n"
         << "MIDI:       " << (plugin.acceptsMidi() ? "in " : "") << (plugin.producesMidi() ? "out" : "")
         << (plugin.acceptsMidi() || plugin.producesMidi() ? "" : "none") << "\n"
         << "Latency:    " << plugin.getLatencySamples() << " samples, tail "
         << plugin.getTailLengthSeconds() << " s\n"
         << "Editor:     " << (plugin.hasEditor() ? "yes" : "no") << "\n";

    // JUCE's hosting lists programs only for plug-ins that expose a program-change parameter.
    if (plugin.getNumPrograms() > 0)
    {
        text << "Programs:   " << plugin.getNumPrograms();

        // Two programs named A and B print as ` ("A", "B")` after the count.
        for (int i = 0; i < plugin.getNumPrograms(); ++i)
            text << (i == 0 ? " (" : ", ") << "\"" << plugin.getProgramName(i) << "\"" << (i + 1 == plugin.getNumPrograms() ? ")" : "");

        text << "\n";
    }

    text << "Parameters: " << plugin.getParameters().size() << "\n";

    for (auto* p : plugin.getParameters())
    {
        // The unit is prefixed with a space only when the parameter has one.
        const auto label = p->getLabel().isNotEmpty() ? " " + p->getLabel() : juce::String();
        // The range is the text shown at normalised 0 and at normalised 1. Names are padded to 8
        // characters so the columns line up.
        text << "  [" << p->getParameterIndex() << "] " << p->getName(64).paddedRight(' ', 8)
             << " range " << p->getText(0.0f, 64) << label << " .. " << p->getText(1.0f, 64) << label
             << ", default " << p->getText(p->getDefaultValue(), 64) << label
             << ", now " << p->getCurrentValueAsText() << label
             << (p->isAutomatable() ? "" : ", not automatable") << "\n";
    }

    return text;
}

void render(juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& audio, int blockSize,
            const std::function<int(int)>& nextBlockSize)
{
    // The working block is as wide as the widest of the buffer, the plug-in's inputs and its
    // outputs. Channels beyond the buffer's own are zero-filled and their output is dropped.
    const auto numChannels = juce::jmax(audio.getNumChannels(), plugin.getTotalNumInputChannels(),
                                        plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> block(numChannels, blockSize);
    juce::MidiBuffer midi;

    int blockIndex = 0;

    for (int start = 0; start < audio.getNumSamples(); ++blockIndex)
    {
        const auto wanted = nextBlockSize ? nextBlockSize(blockIndex) : blockSize;
        // Each length is clipped to [0, min(blockSize, remaining)]. For example, 1000 samples with
        // blockSize 512 gives 512 and then 488.
        const auto length = juce::jlimit(0, juce::jmin(blockSize, audio.getNumSamples() - start), wanted);

        // The block never grows past blockSize, and avoidReallocating keeps its memory.
        block.setSize(numChannels, length, false, false, true);
        block.clear();

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            block.copyFrom(ch, 0, audio, ch, start, length);

        plugin.processBlock(block, midi);
        // Clearing the MIDI stops whatever the plug-in wrote from being fed back into the next
        // block.
        midi.clear();

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            audio.copyFrom(ch, start, block, ch, 0, length);

        start += length;

        // A zero length with a positive request only happens when blockSize is not positive. Such
        // a loop would never advance, so it stops here. A non-positive request instead gives an
        // empty block, and the callback is asked again with the next index.
        if (length == 0 && wanted > 0)
            break;
    }
}

bool readWav(const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate)
{
    juce::WavAudioFormat wav;
    // The reader takes over the stream; the true argument deletes it when opening fails. A missing
    // or non-WAV file gives null.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));

    if (reader == nullptr)
        return false;

    // The length is cast to int, so it is limited to the int range.
    audio.setSize((int) reader->numChannels, (int) reader->lengthInSamples);
    sampleRate = reader->sampleRate;
    return reader->read(&audio, 0, (int) reader->lengthInSamples, 0, true, true);
}

bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // JUCE's file output stream appends to an existing file, so any old file is removed first.
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    // Writes 32 bits per sample with no metadata.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));

    if (writer == nullptr)
        return false;

    // If writer creation fails, the stream is still owned here and is freed on return.
    stream.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

bool makeSignal(const juce::String& spec, juce::AudioBuffer<float>& audio, double sampleRate)
{
    // For example, "sine:1000:0.1" splits into kind "sine", frequency 1000 and amplitude 0.1.
    // Missing fields use the fallbacks.
    const auto parts = juce::StringArray::fromTokens(spec, ":", "");
    const auto kind = parts[0].toLowerCase();
    const auto argument = [&parts](int i, double fallback) {
        return parts.size() > i && parts[i].isNotEmpty() ? parts[i].getDoubleValue() : fallback;
    };

    // Clearing first gives the impulse its zeros after sample 0. It also leaves silence when the
    // kind is unknown.
    audio.clear();

    if (kind == "sine")
    {
        const auto frequency = argument(1, 440.0);
        const auto amplitude = argument(2, 0.5);

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample(ch, i, (float) (amplitude * std::sin(2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate)));

        return true;
    }

    if (kind == "noise")
    {
        const auto amplitude = argument(1, 0.25);
        // A fixed seed makes the noise the same on every run. Because the generator keeps going
        // across channels, the channels differ from each other.
        juce::Random random(1234);

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample(ch, i, (float) (amplitude * (2.0 * random.nextDouble() - 1.0)));

        return true;
    }

    if (kind == "impulse")
    {
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            if (audio.getNumSamples() > 0)
                audio.setSample(ch, 0, 1.0f);

        return true;
    }

    if (kind == "sweep")
    {
        const auto amplitude = argument(1, 0.5);
        // Clamped to 1 so an empty buffer cannot cause a division by zero.
        const auto length = (double) juce::jmax(1, audio.getNumSamples());
        // The upper frequency is capped at 45% of the rate. At 48000 Hz that gives 20000, since
        // 21600 is above the cap; at 32000 Hz it gives 14400.
        const auto f0 = 20.0, f1 = juce::jmin(20000.0, sampleRate * 0.45);
        const auto k = std::log(f1 / f0);

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const auto t = i / sampleRate;
                const auto duration = length / sampleRate;
                // This is the phase of an exponential sweep: its rate of change is
                // 2π·f0·exp(k·t/T). The frequency therefore starts at f0 and reaches f0·e^k = f1
                // when t equals the duration.
                const auto phase = 2.0 * juce::MathConstants<double>::pi * f0 * duration / k * (std::exp(t / duration * k) - 1.0);
                audio.setSample(ch, i, (float) (amplitude * std::sin(phase)));
            }

        return true;
    }

    // An unknown kind returns false and leaves the buffer cleared.
    return false;
}
} // namespace kelvorinhost
