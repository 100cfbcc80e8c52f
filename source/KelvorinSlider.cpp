#include "KelvorinSlider.h"

KelvorinSlider::KelvorinSlider() : juce::Slider(juce::String()) {}

KelvorinSlider::~KelvorinSlider() = default;

void KelvorinSlider::mouseUp(const juce::MouseEvent& e)
{
    // Every press on the knob starts a drag, whichever button, and with it the host's edit gesture
    // through the parameter attachment. The slider's own release handling ends both, so it runs
    // for every button, before the value box opens.
    juce::Slider::mouseUp(e);

    // In a mouse-up event the modifiers still carry the button being released.
    if (e.mods.isRightButtonDown())
        showTextBox();
}
