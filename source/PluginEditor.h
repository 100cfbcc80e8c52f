#pragma once

#include "KelvorinLookAndFeel.h"
#include "KelvorinSlider.h"
#include "PluginProcessor.h"
#include "ZorvaneLogoImage.h"

#include <memory>
#include <vector>

/** The plug-in's window, 100 pixels per parameter by 320: a header with the logo and the title,
    one labelled knob per parameter, the load button that shows the loaded network's name, one
    row per network information text, and the version in the footer.

    The editor follows every property change of the parameter state tree by showing the processor's
    current network name and texts. Created and destroyed on the message thread, always before the
    processor goes.
*/
class KelvorinQRVAudioProcessorEditor : public juce::AudioProcessorEditor,
                                        private juce::Button::Listener,
                                        private juce::ValueTree::Listener
{
public:
    KelvorinQRVAudioProcessorEditor(KelvorinQRVAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~KelvorinQRVAudioProcessorEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void buttonClicked(juce::Button*) override;
    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override;

    void loadButtonClicked();
    void networkFileChosen(const juce::FileChooser&);

    /** One knob: its name above it, the knob, and the binding to the parameter. */
    template <typename ControlType, typename AttachmentType>
    struct ControlStruct
    {
        std::unique_ptr<juce::Label> label;
        std::unique_ptr<ControlType> slider;
        std::unique_ptr<AttachmentType> attachment;
    };

    using KnobControl = ControlStruct<juce::Slider, juce::AudioProcessorValueTreeState::SliderAttachment>;

    /** A vector that destroys its elements from the last to the first, as the members of a class
        go; std::vector leaves that order open and the common libraries go from the first. */
    template <typename Element>
    struct LastToFirstVector : std::vector<Element>
    {
        LastToFirstVector() = default;
        LastToFirstVector(const LastToFirstVector&) = delete;
        LastToFirstVector& operator=(const LastToFirstVector&) = delete;

        ~LastToFirstVector()
        {
            while (! this->empty())
                this->pop_back();
        }
    };

    KelvorinQRVAudioProcessor& ownerProcessor;
    juce::AudioProcessorValueTreeState& parameterState;

    const int editorHeight = 320;
    const int rowHeight = 20;
    const int columnWidth = 100;
    const int headerHeight = 30;

    std::unique_ptr<juce::Label> titleLabel;
    std::unique_ptr<juce::Label> versionLabel;
    LastToFirstVector<std::unique_ptr<juce::Label>> infoLabels;
    KelvorinLookAndFeel lookAndFeel;
    std::unique_ptr<ZorvaneLogoImage> logo;
    std::vector<KnobControl> controls;
    std::unique_ptr<juce::TextButton> loadButton;
    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KelvorinQRVAudioProcessorEditor)
};
