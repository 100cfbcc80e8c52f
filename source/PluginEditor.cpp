#include "PluginEditor.h"

#include "PluginInfo.h"

namespace
{
const juce::String recentDirectoryKey { "RecentDirectory" };
}

KelvorinQRVAudioProcessorEditor::KelvorinQRVAudioProcessorEditor(KelvorinQRVAudioProcessor& owner,
                                                                 juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor(owner), ownerProcessor(owner), parameterState(state)
{
    logo = std::make_unique<ZorvaneLogoImage>();
    addAndMakeVisible(logo.get());

    titleLabel = std::make_unique<juce::Label>(juce::String(), juce::String("Kelvorin QRV").toUpperCase());
    addAndMakeVisible(titleLabel.get());
    titleLabel->setJustificationType(juce::Justification::centredRight);
    titleLabel->setColour(juce::Label::backgroundColourId, kelvorinDarkestGrey);
    titleLabel->setColour(juce::Label::textColourId, kelvorinLightGrey);
    // The look-and-feel draws every label at its own height; the 24 stays the label's property.
    titleLabel->setFont(lookAndFeel.textFont.withHeight(24.0f));

    versionLabel = std::make_unique<juce::Label>(juce::String(), ("V " + juce::String(JucePlugin_VersionString)).toUpperCase());
    addAndMakeVisible(versionLabel.get());
    versionLabel->setJustificationType(juce::Justification::centredRight);
    versionLabel->setColour(juce::Label::backgroundColourId, kelvorinDarkestGrey);
    versionLabel->setColour(juce::Label::textColourId, kelvorinLightGrey);

    controls.resize(static_cast<size_t>(pluginInfo.parameterIDs.size()));

    for (size_t i = 0; i < controls.size(); ++i)
    {
        const auto& id = pluginInfo.parameterIDs[static_cast<int>(i)];
        auto& control = controls[i];

        control.label = std::make_unique<juce::Label>(juce::String(), id.toUpperCase());
        addAndMakeVisible(control.label.get());
        control.label->setJustificationType(juce::Justification::centred);

        control.slider = std::make_unique<KelvorinSlider>();
        addAndMakeVisible(control.slider.get());
        control.slider->setSliderStyle(juce::Slider::RotaryVerticalDrag);
        // Position 5 is none of the named text-box positions: the look-and-feel's layout centres
        // such a box on the knob both ways and leaves the knob the slider's whole area.
        control.slider->setTextBoxStyle(static_cast<juce::Slider::TextEntryBoxPosition>(5), false, columnWidth / 2,
                                        rowHeight);
        control.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(parameterState, id,
                                                                                                     *control.slider);
        // Set after the attachment. The value box still shows the parameter's own text (two
        // decimals on its 0.01 grid): the conversion the attachment installs comes first.
        control.slider->setNumDecimalPlacesToDisplay(0);
    }

    loadButton = std::make_unique<juce::TextButton>("Load QRV...");
    addAndMakeVisible(loadButton.get());
    loadButton->setButtonText(ownerProcessor.networkName);

    loadButton->addListener(this);
    parameterState.state.addListener(this);

    infoLabels.resize(ownerProcessor.networkInfo.size());

    for (size_t i = 0; i < infoLabels.size(); ++i)
    {
        infoLabels[i] = std::make_unique<juce::Label>(juce::String(), ownerProcessor.networkInfo[i]);
        addAndMakeVisible(infoLabels[i].get());
        infoLabels[i]->setJustificationType(juce::Justification::centred);
    }

    setLookAndFeel(&lookAndFeel);
    setSize(static_cast<int>(controls.size()) * columnWidth, editorHeight);
}

KelvorinQRVAudioProcessorEditor::~KelvorinQRVAudioProcessorEditor()
{
    // No click or tree change may reach a half-destroyed editor, and no child may still be drawn
    // through the look-and-feel when it goes.
    loadButton->removeListener(this);
    parameterState.state.removeListener(this);
    setLookAndFeel(nullptr);

    // Destroying a chooser whose dialog is still open closes the dialog without calling back.
    fileChooser.reset();
    loadButton.reset();

    while (! controls.empty())
        controls.pop_back();
}

void KelvorinQRVAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(findColour(juce::ResizableWindow::backgroundColourId));
}

void KelvorinQRVAudioProcessorEditor::resized()
{
    using juce::jmax;
    using juce::jmin;

    const int width = getWidth();
    const int height = getHeight();

    const int header = jmin(headerHeight, height);
    const int logoWidth = jmin(2 * header, width);
    logo->setBounds(0, 0, logoWidth, header);
    titleLabel->setBounds(logoWidth, 0, width - logoWidth, header);

    // Below the header: the knob area gives way first as the window shrinks, then the lower block
    // (button and information rows), then the footer.
    const int belowHeader = height - header;
    const int footer = jmin(rowHeight, belowHeader);
    const int lowerBlock = jmin(7 * rowHeight, belowHeader - footer);
    const int knobArea = belowHeader - footer - lowerBlock;

    const int innerHeight = jmax(knobArea - 10, 0);
    int columnX = 0;

    for (auto& control : controls)
    {
        const int column = jmin(columnWidth, width - columnX);
        auto inner = juce::Rectangle<int>(columnX + 5, header + 5, jmax(column - 10, 0), innerHeight);

        control.label->setBounds(inner.removeFromTop(jmin(rowHeight, innerHeight)));
        control.slider->setBounds(inner);
        columnX += column;
    }

    int rowY = height - footer - lowerBlock;
    int blockLeft = lowerBlock;

    const auto takeRow = [&](juce::Component& component, int wanted)
    {
        const int rowSize = jmin(wanted, blockLeft);
        component.setBounds(0, rowY, width, rowSize);
        rowY += rowSize;
        blockLeft -= rowSize;
    };

    takeRow(*loadButton, 2 * rowHeight);

    for (auto& row : infoLabels)
        takeRow(*row, rowHeight);

    versionLabel->setBounds(0, height - footer, width, footer);
}

void KelvorinQRVAudioProcessorEditor::buttonClicked(juce::Button* button)
{
    if (button == loadButton.get())
        loadButtonClicked();
}

void KelvorinQRVAudioProcessorEditor::loadButtonClicked()
{
    juce::File startLocation(ownerProcessor.appProperties.getUserSettings()->getValue(recentDirectoryKey, {}));

    // A folder that has gone since (or is a file now) would open the browser on an empty list with
    // its name in the file box; it starts where it would with nothing remembered instead.
    if (! startLocation.isDirectory())
        startLocation = juce::File();

    auto chooser = std::make_unique<juce::FileChooser>("Please select the RNN file...", startLocation, "*.qrv",
                                                       false, false, nullptr);

    // The new chooser is stored before the old one goes; an old dialog still open closes with it
    // and never calls back.
    std::swap(fileChooser, chooser);
    chooser.reset();

    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [this](const juce::FileChooser& finished) { networkFileChosen(finished); });
}

void KelvorinQRVAudioProcessorEditor::networkFileChosen(const juce::FileChooser& chooser)
{
    // A cancelled dialog gives the empty file, which the loader refuses like any unreadable file.
    auto file = chooser.getResult();

    if (! ownerProcessor.loadNetwork(file))
        return;

    ownerProcessor.appProperties.getUserSettings()->setValue(recentDirectoryKey, file.getParentDirectory().getFullPathName());

    auto textNode = parameterState.state.getChildWithName(pluginInfo.textNodeID);

    // Only a restored state that carried no network child lacks it; the path then goes unrecorded.
    if (textNode.isValid())
        textNode.setProperty(pluginInfo.networkPathID, file.getFullPathName(), nullptr);
}

void KelvorinQRVAudioProcessorEditor::valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&)
{
    loadButton->setButtonText(ownerProcessor.networkName.toUpperCase());

    for (size_t i = 0; i < infoLabels.size() && i < ownerProcessor.networkInfo.size(); ++i)
        infoLabels[i]->setText(ownerProcessor.networkInfo[i].toUpperCase(), juce::dontSendNotification);
}
