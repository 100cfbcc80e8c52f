#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

// A small VST3 host over JUCE's own VST3 hosting: what the command-line host and the hosted tests
// share. Everything here runs on the message thread unless a function says otherwise.
namespace kelvorinhost
{
/** The bundle folder (".vst3") that holds a module binary, or the argument itself if it already
    names a bundle. */
juce::File bundleForPath(const juce::File& path);

struct LoadedPlugin
{
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

/** Loads the first plug-in class of a VST3 bundle. On failure the instance is null and `error`
    says why. */
LoadedPlugin loadPlugin(const juce::File& bundle, double sampleRate, int blockSize, juce::String& error);

/** Asks for equal input and output layouts of the given channel count; false if refused. */
bool setChannelLayout(juce::AudioPluginInstance& plugin, int numChannels);

/** The component state bytes exactly as the plug-in wrote them (its own bytes plus anything the
    plug-in's client appends). */
juce::MemoryBlock getComponentState(juce::AudioPluginInstance& plugin);

/** Restores raw component state bytes, as a host restores a saved project. */
void setComponentState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state);

/** The parameter whose name matches (case-insensitive), or null. */
juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& plugin, const juce::String& name);

/** Sets a parameter to a plain value through its own text conversion, as a host's generic editor
    would. Returns false when there is no such parameter. */
bool setParameterFromText(juce::AudioProcessor& plugin, const juce::String& name, const juce::String& text);

/** A human-readable description: identity, layouts and parameters. */
juce::String describe(const LoadedPlugin& plugin);

/** Processes `audio` in place in consecutive blocks. `nextBlockSize` gives each block's length
    (it is clipped to what remains); by default every block is `blockSize` long. */
void render(juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& audio, int blockSize,
            const std::function<int(int blockIndex)>& nextBlockSize = {});

bool readWav(const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate);
bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);

/** Test signals: "sine[:freq[:amp]]", "noise[:amp]", "impulse", "sweep[:amp]". */
bool makeSignal(const juce::String& spec, juce::AudioBuffer<float>& audio, double sampleRate);
} // namespace kelvorinhost
