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

void KelvorinSlider::enablementChanged()
{
    juce::Slider::enablementChanged();

    // The slider has just made its value box editable or not to match its enablement, and in doing
    // so reset the box's other flags to the label's defaults: text left in an open editor would be
    // applied when the editor loses focus, as by the next press on the knob. Throwing it away is
    // the setting the box was made with (see the look-and-feel's createSliderTextBox); it has to
    // hold whether the box is editable now or not, since an editor may still be open.
    for (auto* child : getChildren())
        if (auto* box = dynamic_cast<juce::Label*>(child))
            box->setEditable(box->isEditableOnSingleClick(), box->isEditableOnDoubleClick(), true);
}
