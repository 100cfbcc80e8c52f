/*
 * Gives the editor's widgets their look: the constructor fills the colour table from the palette,
 * the font getters hand every text the same textFont, and the draw methods paint toggles, tick
 * boxes, bars and knobs from those colour ids, so a change in the constructor reaches every widget
 * that looks the id up. drawToggleButton delegates its round tick to drawTickBox.
 * createSliderTextBox and getSliderLayout shape each slider's value box: clicks pass through it to
 * the knob, unconfirmed text is dropped, and the box can sit centred over the knob.
 */
#include "KelvorinLookAndFeel.h"

#include "PluginInfo.h"

KelvorinLookAndFeel::KelvorinLookAndFeel()
{
    // Each id set here is what findColour returns for widgets drawn with this look and feel,
    // unless a widget sets its own colour.
    setColour(juce::ResizableWindow::backgroundColourId, kelvorinDarkGrey);
    setColour(juce::Label::backgroundColourId, kelvorinDarkGrey);
    setColour(juce::Label::textColourId, kelvorinYellow);
    setColour(juce::Slider::rotarySliderFillColourId, kelvorinYellow);
    setColour(juce::Slider::rotarySliderOutlineColourId, kelvorinDarkestGrey);
    setColour(juce::Slider::trackColourId, kelvorinYellow);
    setColour(juce::Slider::backgroundColourId, kelvorinDarkestGrey);
    setColour(juce::Slider::textBoxBackgroundColourId, kelvorinDarkGrey);
    setColour(juce::Slider::textBoxTextColourId, kelvorinLightYellow);
    setColour(juce::Slider::textBoxOutlineColourId, kelvorinDarkGrey);
    setColour(juce::ToggleButton::textColourId, kelvorinYellow);
    setColour(juce::ToggleButton::tickColourId, kelvorinYellow);
    // drawTickBox draws its ring in this colour in every state, so it is the ring colour and not
    // only a disabled one.
    setColour(juce::ToggleButton::tickDisabledColourId, kelvorinYellow);
    setColour(juce::TextButton::textColourOffId, kelvorinYellow);
    setColour(juce::TextButton::textColourOnId, kelvorinYellow);
    setColour(juce::TextButton::buttonColourId, kelvorinDarkGrey);
    setColour(juce::ComboBox::backgroundColourId, kelvorinDarkGrey);
    setColour(juce::ComboBox::arrowColourId, kelvorinYellow);
    setColour(juce::ComboBox::outlineColourId, kelvorinDarkGrey);
    setColour(juce::ComboBox::focusedOutlineColourId, kelvorinYellow);
    setColour(juce::ComboBox::textColourId, kelvorinLightYellow);
    setColour(juce::PopupMenu::backgroundColourId, kelvorinDarkGrey);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, kelvorinDarkestGrey);
    setColour(juce::PopupMenu::textColourId, kelvorinYellow);
    setColour(juce::PopupMenu::highlightedTextColourId, kelvorinLightYellow);
}

KelvorinLookAndFeel::~KelvorinLookAndFeel() = default;

// The height argument is ignored: text buttons always get textFont at its own 20-point size.
juce::Font KelvorinLookAndFeel::getTextButtonFont(juce::TextButton&, int) { return textFont; }
juce::Font KelvorinLookAndFeel::getPopupMenuFont() { return textFont; }
juce::Font KelvorinLookAndFeel::getComboBoxFont(juce::ComboBox&) { return textFont; }
juce::Font KelvorinLookAndFeel::getLabelFont(juce::Label&) { return textFont; }

void KelvorinLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button,
                                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto inset = static_cast<int>(toggleInset);
    // Three quarters of the button height, capped at 20: a 24-pixel button gets 18, a 40-pixel one
    // gets 20.
    const auto fontSize = juce::jmin(static_cast<float>(button.getHeight()) * 0.75f, 20.0f);
    // Inset on all four sides and clamped at zero so a very small button gives an empty rectangle,
    // not a negative one; a 100 x 30 button gives (4, 4, 92, 22).
    const juce::Rectangle<int> rect(inset, inset, juce::jmax(0, button.getWidth() - 2 * inset),
                                    juce::jmax(0, button.getHeight() - 2 * inset));

    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    // A corner radius of half the height turns both ends into semicircles, giving the pill shape.
    g.drawRoundedRectangle(rect.toFloat(), static_cast<float>(rect.getHeight()) * 0.5f, outlineThickness);

    auto font = textFont;
    font.setSizeAndStyle(fontSize, juce::Font::bold, 1.0f, 0.0f);
    g.setFont(font);

    // Only the text fades: the outline is already drawn and the tick box picks its own colours.
    if (! button.isEnabled())
        g.setOpacity(0.5f);

    // The text is centred in the whole pill; the tick box drawn next sits over its left end.
    g.drawFittedText(button.getButtonText(), rect, juce::Justification::centred, 10, 0.0f);

    // The box sits one more toggleInset inside the pill and is square: for the 92 x 22 rectangle
    // it starts at (8, 8) with side 22 - 8 = 14, leaving a 4-pixel margin above and below.
    const auto boxPosition = static_cast<float>(inset) + toggleInset;
    const auto boxSize = juce::jmax(0.0f, static_cast<float>(juce::jmin(rect.getWidth(), rect.getHeight())) - 2.0f * toggleInset);

    drawTickBox(g, button, boxPosition, boxPosition, boxSize, boxSize, button.getToggleState(), button.isEnabled(),
                shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}

void KelvorinLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                      bool ticked, bool, bool, bool)
{
    // The enabled, highlighted and down flags are ignored; only the ticked state changes the
    // drawing.
    const juce::Rectangle<float> box(x, y, w, h);

    g.setColour(component.findColour(juce::ToggleButton::tickDisabledColourId));
    g.drawEllipse(box, outlineThickness);

    if (ticked)
    {
        g.setColour(component.findColour(juce::ToggleButton::tickColourId));
        // A ticked box is a filled disc inside the ring; both colours are the same yellow in the
        // constructor.
        g.fillEllipse(box);
    }
}

void KelvorinLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float minSliderPos, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    // Half the height, at most 8 pixels, centred vertically in the slider's bounds.
    const auto thickness = juce::jmin(static_cast<float>(height) * 0.5f, 8.0f);
    const auto top = static_cast<float>(y) + static_cast<float>(height) * 0.5f - thickness * 0.5f;
    const auto left = static_cast<float>(x);

    g.setColour(slider.findColour(juce::Slider::backgroundColourId));
    // The background spans the whole width first, so the value bar drawn next covers its left
    // part.
    g.fillRect(left, top, static_cast<float>(width), thickness);

    if (slider.isEnabled())
    {
        g.setColour(slider.findColour(juce::Slider::trackColourId));
        // The filled length is sliderPos - minSliderPos measured from the left edge; a disabled
        // slider shows the background alone.
        g.fillRect(left, top, sliderPos - minSliderPos, thickness);
    }
}

void KelvorinLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto radius = static_cast<float>(juce::jmin(width, height)) * 0.5f;
    const auto lineWidth = juce::jmin(radius * 0.5f, 8.0f);
    const auto centreX = static_cast<float>(x) + static_cast<float>(width) * 0.5f;
    const auto centreY = static_cast<float>(y) + static_cast<float>(height) * 0.5f;
    const auto arcRadius = radius - lineWidth * 0.5f;
    // Butt caps end each arc exactly at its angles, so the value arc does not overshoot the track.
    const juce::PathStrokeType stroke(lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    const auto strokeArc = [&](float toAngle, juce::Colour colour)
    {
        juce::Path arc;
        arc.addCentredArc(centreX, centreY, arcRadius, arcRadius, 0.0f, rotaryStartAngle, toAngle, true);
        g.setColour(colour);
        g.strokePath(arc, stroke);
    };

    // The full track is stroked first and the value arc over it; the other order would hide the
    // value.
    strokeArc(rotaryEndAngle, slider.findColour(juce::Slider::rotarySliderOutlineColourId));

    if (slider.isEnabled())
        strokeArc(rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle),
                  slider.findColour(juce::Slider::rotarySliderFillColourId));
}

juce::Label* KelvorinLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    // Clicks on the value box go to the knob beneath it: a press on the box turns the knob, and
    // typing starts only when the knob opens the box's editor itself.
    auto* box = juce::LookAndFeel_V2::createSliderTextBox(slider);
    // Neither the box nor its children take clicks, so presses fall through to the slider.
    box->setInterceptsMouseClicks(false, false);

    // A typed value counts only when confirmed with Return. While the editor is open the box holds
    // the window modal, so the next press, on the knob as anywhere else, reaches the box instead of
    // the knob; by default that would apply the text, here it throws it away. juce::Slider resets
    // this setting whenever it switches the box's editability, as when the slider is disabled and
    // enabled again; the editor's knob sets it again each time.
    if (slider.isTextBoxEditable())
        box->setEditable(true, false, true);

    return box;
}

juce::Slider::SliderLayout KelvorinLookAndFeel::getSliderLayout(juce::Slider& slider)
{
    // The base class sizes the box; only its position is changed below.
    auto layout = juce::LookAndFeel_V2::getSliderLayout(slider);

    const auto width = slider.getWidth();
    const auto height = slider.getHeight();
    const auto boxWidth = layout.textBoxBounds.getWidth();
    const auto boxHeight = layout.textBoxBounds.getHeight();
    const auto position = slider.getTextBoxPosition();

    // Positions outside the named ones (the editor uses one) centre the box on the knob both ways.
    int boxX = (width - boxWidth) / 2;
    if (position == juce::Slider::TextBoxLeft)
        boxX = 0;
    else if (position == juce::Slider::TextBoxRight)
        boxX = width - boxWidth;

    int boxY = (height - boxHeight) / 2;
    if (position == juce::Slider::TextBoxAbove)
        boxY = 0;
    else if (position == juce::Slider::TextBoxBelow)
        boxY = height - boxHeight;

    // Only the position moves; the base class's box size and the slider's bounds stay as they
    // were.
    layout.textBoxBounds.setPosition(boxX, boxY);
    return layout;
}
