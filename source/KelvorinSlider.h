#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's knob: a slider whose value box opens for typing when the right mouse button is
    released after a press on it, and whose typed text counts only when confirmed with Return.
    Message thread only. */
class KelvorinSlider : public juce::Slider
{
public:
    KelvorinSlider();
    ~KelvorinSlider() override;

    void mouseUp(const juce::MouseEvent&) override;
    void enablementChanged() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KelvorinSlider)
};
