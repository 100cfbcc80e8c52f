#pragma once

#include "PluginProcessor.h"

/** The plug-in's window: 100 pixels per parameter by 320 pixels. */
class KelvorinQRVAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    KelvorinQRVAudioProcessorEditor(KelvorinQRVAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~KelvorinQRVAudioProcessorEditor() override;

    void paint(juce::Graphics&) override;

private:
    KelvorinQRVAudioProcessor& ownerProcessor;
    juce::AudioProcessorValueTreeState& parameterState;

    const int editorHeight = 320;
    const int columnWidth = 100;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KelvorinQRVAudioProcessorEditor)
};
