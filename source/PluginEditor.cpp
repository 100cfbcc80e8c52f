#include "PluginEditor.h"

#include "PluginInfo.h"

KelvorinQRVAudioProcessorEditor::KelvorinQRVAudioProcessorEditor(KelvorinQRVAudioProcessor& processor,
                                                                 juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor(processor), ownerProcessor(processor), parameterState(state)
{
    setSize(pluginInfo.parameterIDs.size() * columnWidth, editorHeight);
}

KelvorinQRVAudioProcessorEditor::~KelvorinQRVAudioProcessorEditor() = default;

void KelvorinQRVAudioProcessorEditor::paint(juce::Graphics& g) { g.fillAll(kelvorinDarkGrey); }
