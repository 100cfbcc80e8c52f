// The editor's look-and-feel: colour table, the one font, and how it draws knobs, bars, toggle
// buttons and lays out a slider's value box.

#include "KelvorinLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Palette values as ARGB, written out here so that a wrong constant elsewhere shows.
const juce::Colour yellow { 0xffdaa520 };
const juce::Colour lightYellow { 0xffffd700 };
const juce::Colour darkGrey { 0xff36383f };
const juce::Colour darkestGrey { 0xff2f3136 };
// Fully transparent: blankImage starts every pixel at this value, so a probe reading clear means
// nothing was drawn there.
const juce::Colour clear { 0x00000000 };

// The true argument clears the new ARGB image to transparent before any drawing.
juce::Image blankImage(int width, int height) { return juce::Image(juce::Image::ARGB, width, height, true); }

/** The pixel under a point given by its clock angle (0 = twelve o'clock, clockwise) and its
    distance from a centre. */
juce::Colour pixelAtClock(const juce::Image& image, juce::Point<float> centre, float degrees, float radius)
{
    // x adds radius times sine and y subtracts radius times cosine, since image rows grow
    // downwards; floor picks the pixel that contains the point. From centre (45, 50), -60 degrees
    // at radius 41 gives (9.5, 29.5), pixel (9, 29).
    const auto angle = juce::degreesToRadians(degrees);
    return image.getPixelAt((int) std::floor(centre.x + radius * std::sin(angle)),
                            (int) std::floor(centre.y - radius * std::cos(angle)));
}
} // namespace

// Each colour id the look-and-feel sets must equal the literal ARGB values at the top exactly; the
// hex id is printed on failure so the failing row can be found.
TEST(KelvorinLookAndFeel, ColourTable)
{
    KelvorinLookAndFeel lookAndFeel;

    struct Case
    {
        int id;
        juce::Colour colour;
    };

    const Case table[] {
        { juce::ResizableWindow::backgroundColourId, darkGrey },
        { juce::Label::backgroundColourId, darkGrey },
        { juce::Label::textColourId, yellow },
        { juce::Slider::rotarySliderFillColourId, yellow },
        { juce::Slider::rotarySliderOutlineColourId, darkestGrey },
        { juce::Slider::trackColourId, yellow },
        { juce::Slider::backgroundColourId, darkestGrey },
        { juce::Slider::textBoxBackgroundColourId, darkGrey },
        { juce::Slider::textBoxTextColourId, lightYellow },
        { juce::Slider::textBoxOutlineColourId, darkGrey },
        { juce::ToggleButton::textColourId, yellow },
        { juce::ToggleButton::tickColourId, yellow },
        { juce::ToggleButton::tickDisabledColourId, yellow },
        { juce::TextButton::textColourOffId, yellow },
        { juce::TextButton::textColourOnId, yellow },
        { juce::TextButton::buttonColourId, darkGrey },
        { juce::ComboBox::backgroundColourId, darkGrey },
        { juce::ComboBox::arrowColourId, yellow },
        { juce::ComboBox::outlineColourId, darkGrey },
        { juce::ComboBox::focusedOutlineColourId, yellow },
        { juce::ComboBox::textColourId, lightYellow },
        { juce::PopupMenu::backgroundColourId, darkGrey },
        { juce::PopupMenu::highlightedBackgroundColourId, darkestGrey },
        { juce::PopupMenu::textColourId, yellow },
        { juce::PopupMenu::highlightedTextColourId, lightYellow },
    };

    for (const auto& row : table)
        EXPECT_EQ(lookAndFeel.findColour(row.id), row.colour) << "colour id 0x" << juce::String::toHexString(row.id);

    // Everything else stays as the base look-and-feel has it.
    juce::LookAndFeel_V4 base;
    for (const int id : { (int) juce::Slider::thumbColourId, (int) juce::TextEditor::backgroundColourId,
                          (int) juce::AlertWindow::backgroundColourId, (int) juce::TextButton::buttonOnColourId })
        EXPECT_EQ(lookAndFeel.findColour(id), base.findColour(id)) << "colour id 0x" << juce::String::toHexString(id);
}

TEST(KelvorinLookAndFeel, TheRobotoTypefaceIsInstalled)
{
    // Without it JUCE silently falls back to another face.
    EXPECT_TRUE(juce::Font::findAllTypefaceNames().contains("Roboto"));
    EXPECT_TRUE(juce::Font::findAllTypefaceStyles("Roboto").contains("Bold"));

    KelvorinLookAndFeel lookAndFeel;
    // The font's typeface must resolve to Roboto Bold itself; a fallback face would carry another
    // name or style.
    const auto typeface = lookAndFeel.textFont.getTypefacePtr();
    ASSERT_NE(typeface, nullptr);
    EXPECT_EQ(typeface->getName(), "Roboto");
    EXPECT_EQ(typeface->getStyle(), "Bold");
}

// Every getter returns the same Roboto Bold at height 20 with no scaling, kerning or underline,
// whatever button height is passed in and even for a label holding a 40-high serif italic
// underlined font.
TEST(KelvorinLookAndFeel, EveryFontGetterHandsOutTheBoldTwenty)
{
    KelvorinLookAndFeel lookAndFeel;
    juce::TextButton button("caption");
    juce::ComboBox comboBox;
    juce::Label label;
    label.setFont(juce::Font("Serif", 40.0f, juce::Font::italic | juce::Font::underlined));

    const std::pair<const char*, juce::Font> fonts[] {
        { "text button 40 high", lookAndFeel.getTextButtonFont(button, 40) },
        { "text button 16 high", lookAndFeel.getTextButtonFont(button, 16) },
        { "popup menu", lookAndFeel.getPopupMenuFont() },
        { "combo box", lookAndFeel.getComboBoxFont(comboBox) },
        { "label with its own font", lookAndFeel.getLabelFont(label) },
    };

    for (const auto& [name, font] : fonts)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(font.getTypefaceName(), "Roboto");
        EXPECT_EQ(font.getTypefaceStyle(), "Bold");
        EXPECT_FLOAT_EQ(font.getHeight(), 20.0f);
        EXPECT_FLOAT_EQ(font.getHorizontalScale(), 1.0f);
        EXPECT_FLOAT_EQ(font.getExtraKerningFactor(), 0.0f);
        EXPECT_FALSE(font.isUnderlined());
    }
}

TEST(KelvorinLookAndFeel, LabelsLookTheSameWhateverFontTheyWereGiven)
{
    KelvorinLookAndFeel lookAndFeel;

    // Renders a 160 x 40 label through the look-and-feel and detaches it before the label is
    // destroyed at the end of the lambda.
    const auto render = [&](const juce::Font& font)
    {
        juce::Label label({}, "GAIN 12");
        label.setLookAndFeel(&lookAndFeel);
        label.setFont(font);
        label.setSize(160, 40);
        auto image = label.createComponentSnapshot(label.getLocalBounds(), true, 1.0f);
        label.setLookAndFeel(nullptr);
        return image;
    };

    const auto plain = render(juce::Font());
    const auto large = render(juce::Font("Serif", 40.0f, juce::Font::italic));

    // differing must be zero for the font to have had no effect; more than 20 yellow pixels rules
    // out both images being blank, which would also match.
    int differing = 0;
    int yellowPixels = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 160; ++x)
        {
            differing += plain.getPixelAt(x, y) != large.getPixelAt(x, y) ? 1 : 0;
            yellowPixels += plain.getPixelAt(x, y) == yellow ? 1 : 0;
        }

    EXPECT_EQ(differing, 0);
    EXPECT_GT(yellowPixels, 20);
}

// ---------------------------------------------------------------------------------------------
// Knobs
// ---------------------------------------------------------------------------------------------

namespace
{
// One expected colour at a point given by clock angle in degrees and by radius from the drawing
// area's centre.
struct RotaryProbe
{
    float degrees, radius;
    juce::Colour expected;
};

// area is passed to drawRotarySlider, position is the slider proportion from 0 to 1, and enabled
// is applied through a parent component.
struct RotaryCase
{
    const char* name;
    juce::Rectangle<int> area;
    float position;
    bool enabled;
    std::vector<RotaryProbe> probes;
};
} // namespace

TEST(KelvorinLookAndFeel, RotaryKnobIsTwoArcsWithoutPointer)
{
    // A 90 x 100 area: radius 45, ring 8 wide from radius 37 to 45, centred on the area. With
    // JUCE's default rotary angles half travel ends at twelve o'clock: ten o'clock lies on the
    // value arc, two o'clock only on the background ring. A pointer or thumb would show at twelve
    // o'clock just outside the ring or in the middle.
    const std::vector<RotaryProbe> halfTravel {
        { -60.0f, 41.0f, yellow },      { -60.0f, 39.0f, yellow },  { -60.0f, 43.0f, yellow },
        { -60.0f, 34.5f, clear },       { -60.0f, 47.5f, clear },   { 60.0f, 41.0f, darkestGrey },
        { 60.0f, 39.0f, darkestGrey },  { 60.0f, 43.0f, darkestGrey }, { 0.0f, 47.5f, clear },
        { 0.0f, 0.0f, clear },          { 0.0f, 20.0f, clear },     { 180.0f, 41.0f, clear },
    };
    // At the minimum, and when disabled, only the grey background ring shows, at ten, two and nine
    // o'clock alike.
    const std::vector<RotaryProbe> ringOnly {
        { -60.0f, 41.0f, darkestGrey }, { 60.0f, 41.0f, darkestGrey }, { -90.0f, 41.0f, darkestGrey }
    };

    // The moved case reuses the half-travel probes, which are measured from the area's own centre,
    // so the drawing must follow the area's offset; at the maximum the yellow arc reaches eight,
    // twelve and four o'clock.
    const RotaryCase cases[] {
        { "half travel", { 0, 0, 90, 100 }, 0.5f, true, halfTravel },
        { "moved within the image", { 100, 20, 90, 100 }, 0.5f, true, halfTravel },
        { "disabled", { 0, 0, 90, 100 }, 0.5f, false, ringOnly },
        { "at the minimum", { 0, 0, 90, 100 }, 0.0f, true, ringOnly },
        { "at the maximum", { 0, 0, 90, 100 }, 1.0f, true,
          { { -120.0f, 41.0f, yellow }, { 120.0f, 41.0f, yellow }, { 0.0f, 41.0f, yellow } } },
    };

    KelvorinLookAndFeel lookAndFeel;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::Component parent;
        juce::Slider knob(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        parent.addAndMakeVisible(knob);
        knob.setLookAndFeel(&lookAndFeel);
        // Disabling the parent makes the knob report itself disabled without setEnabled being
        // called on the knob.
        parent.setEnabled(c.enabled);

        auto image = blankImage(200, 130);
        {
            juce::Graphics g(image);
            // The knob's rotary angles are never set, so these are JUCE's defaults.
            const auto params = knob.getRotaryParameters();
            lookAndFeel.drawRotarySlider(g, c.area.getX(), c.area.getY(), c.area.getWidth(), c.area.getHeight(),
                                         c.position, params.startAngleRadians, params.endAngleRadians, knob);
        }

        // For a 90 x 100 area at the origin the centre is (45, 50); for the one at (100, 20) it is
        // (145, 70).
        const auto centre = c.area.toFloat().getCentre();
        for (const auto& probe : c.probes)
            EXPECT_EQ(pixelAtClock(image, centre, probe.degrees, probe.radius), probe.expected)
                << probe.degrees << " degrees, radius " << probe.radius;

        // Detached before the knob is destroyed, so the knob no longer refers to the
        // look-and-feel.
        knob.setLookAndFeel(nullptr);
    }
}

TEST(KelvorinLookAndFeel, NarrowKnobRingHasItsOwnRadius)
{
    // 10 x 30 at the origin: ring from radius 2.5 to 5 around (5, 15). Coverage near such a thin
    // ring is partial, so this looks at where any ink lies.
    KelvorinLookAndFeel lookAndFeel;
    juce::Slider knob(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel(&lookAndFeel);

    auto image = blankImage(10, 30);
    {
        juce::Graphics g(image);
        const auto params = knob.getRotaryParameters();
        lookAndFeel.drawRotarySlider(g, 0, 0, 10, 30, 1.0f, params.startAngleRadians, params.endAngleRadians, knob);
    }
    knob.setLookAndFeel(nullptr);

    // Each pixel is judged by the distance of its centre from (5, 15): under 1.7 or over 5.8 lies
    // well clear of the 2.5 to 5 ring and must be empty, and between 3 and 4.5 lies inside it. The
    // inked check keeps to rows within 3 of the centre, the ring's left and right sides, since the
    // half-travel probe at six o'clock shows the bottom is left undrawn.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 10; ++x)
        {
            const auto distance = juce::Point<float>((float) x + 0.5f, (float) y + 0.5f).getDistanceFrom({ 5.0f, 15.0f });
            const auto alpha = image.getPixelAt(x, y).getAlpha();
            if (distance < 1.7f || distance > 5.8f)
            {
                EXPECT_EQ(alpha, 0) << x << ", " << y;
            }
            else if (distance > 3.0f && distance < 4.5f && std::abs((float) y + 0.5f - 15.0f) < 3.0f)
            {
                EXPECT_GT(alpha, 0) << x << ", " << y;
            }
        }
}

// ---------------------------------------------------------------------------------------------
// Linear sliders and toggle buttons
// ---------------------------------------------------------------------------------------------

TEST(KelvorinLookAndFeel, LinearSliderIsAFlatHorizontalBar)
{
    struct Case
    {
        const char* name;
        juce::Slider::SliderStyle style;
        bool enabled;
        juce::Colour leftOfValue;
    };

    // The vertical style draws the same horizontal bar; when disabled the part left of the value
    // turns grey like the rest.
    const Case cases[] {
        { "horizontal", juce::Slider::LinearHorizontal, true, yellow },
        { "vertical style, same bar", juce::Slider::LinearVertical, true, yellow },
        { "disabled", juce::Slider::LinearHorizontal, false, darkestGrey },
    };

    KelvorinLookAndFeel lookAndFeel;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::Slider slider(c.style, juce::Slider::NoTextBox);
        slider.setLookAndFeel(&lookAndFeel);
        slider.setEnabled(c.enabled);

        // Area (10, 40, 100, 30): bar 8 thick from y = 51 to 59; value from x = 10 to 60.
        auto image = blankImage(130, 80);
        {
            juce::Graphics g(image);
            // The bar fills the whole 100-pixel width from x = 10 to 109 even though the minimum
            // and maximum positions passed are 10 and 90, and the value at 60 splits it.
            lookAndFeel.drawLinearSlider(g, 10, 40, 100, 30, 60.0f, 10.0f, 90.0f, c.style, slider);
        }
        slider.setLookAndFeel(nullptr);

        // Rows 51, 55 and 58 are the top, middle and bottom of the 8-row bar; each row is checked
        // just inside and just outside both ends and on each side of the value edge.
        for (const int y : { 51, 55, 58 })
        {
            EXPECT_EQ(image.getPixelAt(10, y), c.leftOfValue);
            EXPECT_EQ(image.getPixelAt(59, y), c.leftOfValue);
            EXPECT_EQ(image.getPixelAt(60, y), darkestGrey);
            EXPECT_EQ(image.getPixelAt(109, y), darkestGrey);
            EXPECT_EQ(image.getPixelAt(110, y), clear);
            EXPECT_EQ(image.getPixelAt(9, y), clear);
        }

        // Rows 50 and 59, just above and below the bar, must stay empty.
        EXPECT_EQ(image.getPixelAt(30, 50), clear);
        EXPECT_EQ(image.getPixelAt(30, 59), clear);
    }
}

namespace
{
// Counts only pixels exactly equal to colour, so anti-aliased or faded pixels are not counted.
int countColour(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += image.getPixelAt(x, y) == colour ? 1 : 0;
    return count;
}

// Highest alpha in the area, used to tell full-strength text from faded text.
int maximumAlpha(const juce::Image& image, juce::Rectangle<int> area)
{
    int maximum = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            maximum = juce::jmax(maximum, (int) image.getPixelAt(x, y).getAlpha());
    return maximum;
}

// Draws with neither highlight nor pressed state into an image the size of the button.
juce::Image drawToggle(KelvorinLookAndFeel& lookAndFeel, juce::ToggleButton& button)
{
    auto image = blankImage(button.getWidth(), button.getHeight());
    juce::Graphics g(image);
    lookAndFeel.drawToggleButton(g, button, false, false);
    return image;
}
} // namespace

TEST(KelvorinLookAndFeel, ToggleButtonIsAPillWithARoundTickBox)
{
    KelvorinLookAndFeel lookAndFeel;
    juce::Component parent;
    juce::ToggleButton button("ON");
    parent.addAndMakeVisible(button);
    button.setLookAndFeel(&lookAndFeel);
    button.setSize(100, 30);

    // Outline (4, 4, 92, 22) drawn 2 thick, so rows 3 and 4 along its straight top edge; text in
    // the middle; tick box (8, 8, 14, 14) centred at (15, 15).
    const juce::Rectangle<int> textArea(30, 6, 40, 18);

    button.setToggleState(false, juce::dontSendNotification);
    const auto off = drawToggle(lookAndFeel, button);
    EXPECT_EQ(off.getPixelAt(50, 3), yellow);
    EXPECT_EQ(off.getPixelAt(50, 4), yellow);
    EXPECT_EQ(off.getPixelAt(50, 2), clear);
    EXPECT_EQ(off.getPixelAt(50, 6), clear);
    EXPECT_EQ(off.getPixelAt(15, 15), clear);
    // More than ten exact-yellow pixels in the middle show the ON text is drawn at full colour.
    EXPECT_GT(countColour(off, textArea, yellow), 10);

    button.setToggleState(true, juce::dontSendNotification);
    const auto on = drawToggle(lookAndFeel, button);
    // Toggled on, the tick box centre fills with yellow.
    EXPECT_EQ(on.getPixelAt(15, 15), yellow);

    // Disabled through its parent: only the text fades, the outline and the tick box stay.
    parent.setEnabled(false);
    const auto disabled = drawToggle(lookAndFeel, button);
    EXPECT_EQ(disabled.getPixelAt(50, 3), yellow);
    EXPECT_EQ(disabled.getPixelAt(15, 15), yellow);
    EXPECT_EQ(countColour(disabled, textArea, yellow), 0);
    // Off, the text reaches full alpha 0xFF; disabled it peaks near 0x80, about half opacity,
    // which is also why no pixel there equals the opaque yellow.
    EXPECT_EQ(maximumAlpha(off, textArea), 0xff);
    EXPECT_NEAR(maximumAlpha(disabled, textArea), 0x80, 1);

    button.setLookAndFeel(nullptr);
}

// The ring is drawn in tickDisabledColourId, here red, in all four combinations of enabled and
// ticked, while the centre fills with tickColourId, blue, only when ticked.
TEST(KelvorinLookAndFeel, TickBoxRingAlwaysUsesTheTickDisabledColour)
{
    KelvorinLookAndFeel lookAndFeel;
    juce::ToggleButton button;
    button.setColour(juce::ToggleButton::tickDisabledColourId, juce::Colours::red);
    button.setColour(juce::ToggleButton::tickColourId, juce::Colours::blue);

    for (const bool enabled : { true, false })
    {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        for (const bool ticked : { false, true })
        {
            auto image = blankImage(40, 40);
            {
                juce::Graphics g(image);
                lookAndFeel.drawTickBox(g, button, 10.0f, 10.0f, 20.0f, 20.0f, ticked, enabled, false, false);
            }

            // The ring's left edge at x = 10 (2 thick), its middle at (20, 20).
            const auto ring = image.getPixelAt(9, 20);
            EXPECT_GT(ring.getRed(), 200);
            EXPECT_LT(ring.getBlue(), 60);
            EXPECT_EQ(image.getPixelAt(20, 20), ticked ? juce::Colour(juce::Colours::blue) : clear);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Value box
// ---------------------------------------------------------------------------------------------

TEST(KelvorinLookAndFeel, SliderLayoutPlacesTheValueBox)
{
    // Position 5 centres the box on the slider; named positions put it on their side. For 90 x 100
    // with a 50 x 20 box, (90 - 50) / 2 = 20 and (100 - 20) / 2 = 40; at 91 x 101 the halves 20.5
    // and 40.5 round down to the same (20, 40). Right puts x at 90 - 50 = 40, below puts y at 100
    // - 20 = 80.
    struct Case
    {
        int position;
        int width, height;
        juce::Rectangle<int> box;
    };

    const Case cases[] {
        { 5, 90, 100, { 20, 40, 50, 20 } },
        { 5, 91, 101, { 20, 40, 50, 20 } },
        { juce::Slider::TextBoxLeft, 90, 100, { 0, 40, 50, 20 } },
        { juce::Slider::TextBoxRight, 90, 100, { 40, 40, 50, 20 } },
        { juce::Slider::TextBoxAbove, 90, 100, { 20, 0, 50, 20 } },
        { juce::Slider::TextBoxBelow, 90, 100, { 20, 80, 50, 20 } },
    };

    KelvorinLookAndFeel lookAndFeel;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.position) + " on " + juce::String(c.width) + " x " + juce::String(c.height));
        juce::Slider slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        slider.setLookAndFeel(&lookAndFeel);
        // The cast lets 5, a value the enum does not name, reach the layout.
        slider.setTextBoxStyle(static_cast<juce::Slider::TextEntryBoxPosition>(c.position), false, 50, 20);
        slider.setSize(c.width, c.height);

        const auto layout = lookAndFeel.getSliderLayout(slider);
        EXPECT_EQ(layout.textBoxBounds, c.box);

        // The unnamed position takes no strip from the knob.
        if (c.position == 5)
        {
            EXPECT_EQ(layout.sliderBounds, slider.getLocalBounds());
        }

        slider.setLookAndFeel(nullptr);
    }
}

TEST(KelvorinLookAndFeel, ValueBoxLetsClicksThroughInThePaletteColours)
{
    KelvorinLookAndFeel lookAndFeel;
    juce::Slider slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel(&lookAndFeel);

    // createSliderTextBox hands back a raw pointer, owned here so the label is deleted at the end
    // of the test.
    const std::unique_ptr<juce::Label> box(lookAndFeel.createSliderTextBox(slider));
    ASSERT_NE(box, nullptr);

    // Both flags start true, so false results show the box turned clicks off for itself and its
    // children.
    bool clicksOnSelf = true, clicksOnChildren = true;
    box->getInterceptsMouseClicks(clicksOnSelf, clicksOnChildren);
    EXPECT_FALSE(clicksOnSelf);
    EXPECT_FALSE(clicksOnChildren);
    // The box's own colours must match the palette, not just the look-and-feel's colour table.
    EXPECT_EQ(box->findColour(juce::Label::textColourId), lightYellow);
    EXPECT_EQ(box->findColour(juce::Label::backgroundColourId), darkGrey);
    EXPECT_EQ(box->findColour(juce::Label::outlineColourId), darkGrey);

    slider.setLookAndFeel(nullptr);
}
