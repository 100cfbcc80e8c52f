#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's appearance: one bold font for every text, the palette's colour table, knobs drawn
    as two concentric arcs without a pointer, flat linear bars, pill-shaped toggle buttons with a
    round tick box, and a slider layout that can centre the value box on the knob.

    The editor owns one instance and installs it on itself; every widget inside the editor is drawn
    through it. Message thread only.
*/
class KelvorinLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KelvorinLookAndFeel();
    ~KelvorinLookAndFeel() override;

    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    juce::Font getLabelFont(juce::Label&) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider&) override;

    const float outlineThickness = 2.0f;
    const float toggleInset = 4.0f;

    /** Typeface "Roboto", style "Bold", 20 high. Requested by name from the system's fonts; every
        font getter hands out a copy, so widgets cannot pick sizes of their own. */
    const juce::Font textFont { "Roboto", "Bold", 20.0f };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KelvorinLookAndFeel)
};
