// The editor's children, texts, geometry, colours on screen and lifetime.

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using editortest::EditorFixture;
using editortest::EditorParts;

namespace
{
using Rect = juce::Rectangle<int>;

// Palette values as ARGB, written out here so that a wrong constant elsewhere shows.
const juce::Colour yellow { 0xffdaa520 };
const juce::Colour lightYellow { 0xffffd700 };
const juce::Colour lightGrey { 0xffcccccc };
const juce::Colour darkGrey { 0xff36383f };
const juce::Colour darkestGrey { 0xff2f3136 };

int countPixels(const juce::Image& image, Rect area, juce::Colour colour)
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y) == colour)
                ++count;

    return count;
}
/** Saves a snapshot as PNG in the tests' output folder, for people to look at. */
void writeForPeople(const juce::Image& image, const char* fileName)
{
    const auto outputFolder = juce::File(KELVORIN_TEST_OUTPUT_DIR);
    outputFolder.createDirectory();
    const auto pngFile = outputFolder.getChildFile(fileName);
    pngFile.deleteFile();

    juce::FileOutputStream stream(pngFile);
    ASSERT_TRUE(stream.openedOk());
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, stream));
}
} // namespace

using EditorConstruction = EditorFixture;

TEST_F(EditorConstruction, ChildrenAndTextsBeforeAnyLoad)
{
    auto& view = openEditor();
    const EditorParts parts(view);

    EXPECT_EQ(view.getWidth(), 300);
    EXPECT_EQ(view.getHeight(), 320);
    EXPECT_FALSE(view.isResizable());

    EXPECT_EQ(parts.title->getText(), "KELVORIN QRV");
    EXPECT_EQ(parts.title->getJustificationType(), juce::Justification(juce::Justification::centredRight));
    EXPECT_EQ(parts.title->findColour(juce::Label::backgroundColourId), darkestGrey);
    EXPECT_EQ(parts.title->findColour(juce::Label::textColourId), lightGrey);
    // The label keeps the 24 it was given, although the look-and-feel draws it at 20.
    EXPECT_FLOAT_EQ(parts.title->getFont().getHeight(), 24.0f);
    EXPECT_EQ(parts.title->getFont().getTypefaceName(), "Roboto");

    EXPECT_EQ(parts.version->getText(), "V 1.0.0");
    EXPECT_EQ(parts.version->getJustificationType(), juce::Justification(juce::Justification::centredRight));
    EXPECT_EQ(parts.version->findColour(juce::Label::backgroundColourId), darkestGrey);
    EXPECT_EQ(parts.version->findColour(juce::Label::textColourId), lightGrey);

    const char* const names[] { "INPUT", "GAIN", "OUTPUT" };
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(parts.knobLabels[i]->getText(), names[i]);
        EXPECT_EQ(parts.knobLabels[i]->getJustificationType(), juce::Justification(juce::Justification::centred));
        // No colours of their own: the look-and-feel's yellow on dark grey.
        EXPECT_FALSE(parts.knobLabels[i]->isColourSpecified(juce::Label::textColourId));
        EXPECT_EQ(parts.knobLabels[i]->findColour(juce::Label::textColourId), yellow);
        EXPECT_EQ(parts.knobLabels[i]->findColour(juce::Label::backgroundColourId), darkGrey);
    }

    EXPECT_EQ(parts.loadButton->getName(), "Load QRV...");
    EXPECT_EQ(parts.loadButton->getButtonText(), "None");

    for (auto* row : parts.infoRows)
    {
        EXPECT_TRUE(row->getText().isEmpty());
        EXPECT_EQ(row->getJustificationType(), juce::Justification(juce::Justification::centred));
    }

    for (auto* child : view.getChildren())
    {
        EXPECT_TRUE(child->isVisible());
        EXPECT_NE(dynamic_cast<KelvorinLookAndFeel*>(&child->getLookAndFeel()), nullptr);
    }
}

TEST_F(EditorConstruction, KnobsAreBoundToTheirParameters)
{
    auto& view = openEditor();
    const EditorParts parts(view);

    struct Case
    {
        const char* id;
        double minimum, maximum, defaultValue;
    };
    const Case cases[] { { "Input", -20.0, 20.0, 0.0 }, { "Gain", 0.0, 1.0, 1.0 }, { "Output", -12.0, 12.0, 0.0 } };

    for (size_t i = 0; i < 3; ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE(c.id);
        auto& knob = *parts.knobs[i];

        EXPECT_EQ(knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ(static_cast<int>(knob.getTextBoxPosition()), 5);
        EXPECT_TRUE(knob.isTextBoxEditable());
        EXPECT_EQ(knob.getTextBoxWidth(), 50);
        EXPECT_EQ(knob.getTextBoxHeight(), 20);
        EXPECT_EQ(knob.getNumDecimalPlacesToDisplay(), 0);
        EXPECT_DOUBLE_EQ(knob.getMinimum(), c.minimum);
        EXPECT_DOUBLE_EQ(knob.getMaximum(), c.maximum);
        EXPECT_DOUBLE_EQ(knob.getValue(), c.defaultValue);

        // A value set on the parameter shows on its knob.
        auto* parameter = processor.parameterState.getParameter(c.id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1((float) c.maximum));
        EXPECT_TRUE(editortest::pumpUntil([&] { return knob.getValue() == c.maximum; }));
    }

    EXPECT_DOUBLE_EQ(parts.knobs[0]->getValue(), 20.0);
    EXPECT_DOUBLE_EQ(parts.knobs[2]->getValue(), 12.0);
}

TEST_F(EditorConstruction, EditorOpenedAfterALoadShowsTheTextsAsStored)
{
    processor.networkName = "Crunch.qrv";
    processor.networkInfo = { "Tube", "Warm Drive", "mk2", "", "Zorvane" };

    auto& view = openEditor();
    const EditorParts parts(view);

    EXPECT_EQ(parts.loadButton->getButtonText(), "Crunch.qrv");
    for (size_t i = 0; i < parts.infoRows.size(); ++i)
        EXPECT_EQ(parts.infoRows[i]->getText(), processor.networkInfo[i]);
}

TEST_F(EditorConstruction, ClosingAndReopeningLeavesTheProcessorWorking)
{
    openEditor();
    editor.reset();

    // Nothing of the closed editor may still listen to the tree or the parameters.
    processor.parameterState.state.getChildWithName("TextNode").setProperty("NetworkPath", "elsewhere", nullptr);
    auto* gain = processor.parameterState.getParameter("Gain");
    gain->setValueNotifyingHost(0.25f);
    editortest::pumpMessages(100);

    processor.networkName = "Later.qrv";
    auto& reopened = openEditor();
    const EditorParts parts(reopened);
    EXPECT_EQ(parts.loadButton->getButtonText(), "Later.qrv");
    EXPECT_DOUBLE_EQ(parts.knobs[1]->getValue(), 0.25);
}

TEST_F(EditorConstruction, ChildrenGoInReverseOrderAndTheRowsAfterTheLookAndFeel)
{
    // Each child notes, as it is deleted, its place in the destruction and whether the editor's
    // look-and-feel still exists then.
    struct DeletionLog : juce::ComponentListener
    {
        juce::WeakReference<juce::LookAndFeel> lookAndFeel;
        std::map<juce::Component*, juce::String> names;
        juce::StringArray deleted;

        void componentBeingDeleted(juce::Component& component) override
        {
            deleted.add(names[&component] + (lookAndFeel != nullptr ? " (look-and-feel alive)" : ""));
        }

        void watch(juce::Component* component, const juce::String& name)
        {
            names[component] = name;
            component->addComponentListener(this);
        }
    };

    auto& view = openEditor();
    const EditorParts parts(view);
    DeletionLog log;
    log.lookAndFeel = &view.getLookAndFeel();
    ASSERT_NE(dynamic_cast<KelvorinLookAndFeel*>(log.lookAndFeel.get()), nullptr);

    log.watch(parts.logo, "logo");
    log.watch(parts.title, "title");
    log.watch(parts.version, "version");
    for (size_t i = 0; i < parts.knobs.size(); ++i)
    {
        log.watch(parts.knobLabels[i], "name " + juce::String(i));
        log.watch(parts.knobs[i], "knob " + juce::String(i));
    }
    log.watch(parts.loadButton, "button");
    for (size_t i = 0; i < parts.infoRows.size(); ++i)
        log.watch(parts.infoRows[i], "row " + juce::String(i));

    editor.reset();

    const juce::StringArray expected { "button (look-and-feel alive)",
                                       "knob 2 (look-and-feel alive)",
                                       "name 2 (look-and-feel alive)",
                                       "knob 1 (look-and-feel alive)",
                                       "name 1 (look-and-feel alive)",
                                       "knob 0 (look-and-feel alive)",
                                       "name 0 (look-and-feel alive)",
                                       "logo (look-and-feel alive)",
                                       "row 4",
                                       "row 3",
                                       "row 2",
                                       "row 1",
                                       "row 0",
                                       "version",
                                       "title" };
    EXPECT_EQ(log.deleted.joinIntoString(", "), expected.joinIntoString(", "));
}

// ---------------------------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------------------------

namespace
{
struct LayoutCase
{
    int width, height;
    Rect logo, title;
    std::array<Rect, 3> labels, knobs;
    Rect button;
    std::array<Rect, 5> rows;
    Rect version;
};

std::array<Rect, 5> rowsFrom(int width, std::array<std::pair<int, int>, 5> yAndHeight)
{
    std::array<Rect, 5> rows;
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = { 0, yAndHeight[i].first, width, yAndHeight[i].second };
    return rows;
}

std::array<Rect, 3> columns(int y, int height, std::array<int, 3> xs, std::array<int, 3> widths)
{
    return { Rect { xs[0], y, widths[0], height }, Rect { xs[1], y, widths[1], height }, Rect { xs[2], y, widths[2], height } };
}

const std::array<int, 3> fullColumnsX { 5, 105, 205 };
const std::array<int, 3> fullColumnsWidth { 90, 90, 90 };

// Worked out by hand from the layout rules: header, then footer, then the seven-row lower block,
// and what is left goes to the knobs.
const LayoutCase layoutCases[] {
    { 300, 320, { 0, 0, 60, 30 }, { 60, 0, 240, 30 }, columns(35, 20, fullColumnsX, fullColumnsWidth),
      columns(55, 100, fullColumnsX, fullColumnsWidth), { 0, 160, 300, 40 },
      rowsFrom(300, { { { 200, 20 }, { 220, 20 }, { 240, 20 }, { 260, 20 }, { 280, 20 } } }), { 0, 300, 300, 20 } },
    // Knob area of 60: the knobs lose height, the labels keep theirs.
    { 300, 250, { 0, 0, 60, 30 }, { 60, 0, 240, 30 }, columns(35, 20, fullColumnsX, fullColumnsWidth),
      columns(55, 30, fullColumnsX, fullColumnsWidth), { 0, 90, 300, 40 },
      rowsFrom(300, { { { 130, 20 }, { 150, 20 }, { 170, 20 }, { 190, 20 }, { 210, 20 } } }), { 0, 230, 300, 20 } },
    // Knob area of 15: the labels shrink to 5, the knobs are gone.
    { 300, 205, { 0, 0, 60, 30 }, { 60, 0, 240, 30 }, columns(35, 5, fullColumnsX, fullColumnsWidth),
      columns(40, 0, fullColumnsX, fullColumnsWidth), { 0, 45, 300, 40 },
      rowsFrom(300, { { { 85, 20 }, { 105, 20 }, { 125, 20 }, { 145, 20 }, { 165, 20 } } }), { 0, 185, 300, 20 } },
    // Knob area of 10: labels and knobs both empty.
    { 300, 200, { 0, 0, 60, 30 }, { 60, 0, 240, 30 }, columns(35, 0, fullColumnsX, fullColumnsWidth),
      columns(35, 0, fullColumnsX, fullColumnsWidth), { 0, 40, 300, 40 },
      rowsFrom(300, { { { 80, 20 }, { 100, 20 }, { 120, 20 }, { 140, 20 }, { 160, 20 } } }), { 0, 180, 300, 20 } },
    // Lower block of 100: the last rows give way, the button keeps its 40.
    { 300, 150, { 0, 0, 60, 30 }, { 60, 0, 240, 30 }, columns(35, 0, fullColumnsX, fullColumnsWidth),
      columns(35, 0, fullColumnsX, fullColumnsWidth), { 0, 30, 300, 40 },
      rowsFrom(300, { { { 70, 20 }, { 90, 20 }, { 110, 20 }, { 130, 0 }, { 130, 0 } } }), { 0, 130, 300, 20 } },
    // Lower block of 10: the button itself shrinks.
    { 300, 60, { 0, 0, 60, 30 }, { 60, 0, 240, 30 }, columns(35, 0, fullColumnsX, fullColumnsWidth),
      columns(35, 0, fullColumnsX, fullColumnsWidth), { 0, 30, 300, 10 },
      rowsFrom(300, { { { 40, 0 }, { 40, 0 }, { 40, 0 }, { 40, 0 }, { 40, 0 } } }), { 0, 40, 300, 20 } },
    // Below 50 the footer shrinks.
    { 300, 40, { 0, 0, 60, 30 }, { 60, 0, 240, 30 }, columns(35, 0, fullColumnsX, fullColumnsWidth),
      columns(35, 0, fullColumnsX, fullColumnsWidth), { 0, 30, 300, 0 },
      rowsFrom(300, { { { 30, 0 }, { 30, 0 }, { 30, 0 }, { 30, 0 }, { 30, 0 } } }), { 0, 30, 300, 10 } },
    // Below 30 the header shrinks, and the logo with it.
    { 300, 20, { 0, 0, 40, 20 }, { 40, 0, 260, 20 }, columns(25, 0, fullColumnsX, fullColumnsWidth),
      columns(25, 0, fullColumnsX, fullColumnsWidth), { 0, 20, 300, 0 },
      rowsFrom(300, { { { 20, 0 }, { 20, 0 }, { 20, 0 }, { 20, 0 }, { 20, 0 } } }), { 0, 20, 300, 0 } },
    // Narrower: the last column gets the 50 that are left.
    { 250, 320, { 0, 0, 60, 30 }, { 60, 0, 190, 30 }, columns(35, 20, fullColumnsX, { 90, 90, 40 }),
      columns(55, 100, fullColumnsX, { 90, 90, 40 }), { 0, 160, 250, 40 },
      rowsFrom(250, { { { 200, 20 }, { 220, 20 }, { 240, 20 }, { 260, 20 }, { 280, 20 } } }), { 0, 300, 250, 20 } },
    // A column of 10 and one of 0: both empty.
    { 110, 320, { 0, 0, 60, 30 }, { 60, 0, 50, 30 }, columns(35, 20, { 5, 105, 115 }, { 90, 0, 0 }),
      columns(55, 100, { 5, 105, 115 }, { 90, 0, 0 }), { 0, 160, 110, 40 },
      rowsFrom(110, { { { 200, 20 }, { 220, 20 }, { 240, 20 }, { 260, 20 }, { 280, 20 } } }), { 0, 300, 110, 20 } },
    // Narrower than the logo's share: the logo takes everything, the title nothing.
    { 40, 320, { 0, 0, 40, 30 }, { 40, 0, 0, 30 }, columns(35, 20, { 5, 45, 45 }, { 30, 0, 0 }),
      columns(55, 100, { 5, 45, 45 }, { 30, 0, 0 }), { 0, 160, 40, 40 },
      rowsFrom(40, { { { 200, 20 }, { 220, 20 }, { 240, 20 }, { 260, 20 }, { 280, 20 } } }), { 0, 300, 40, 20 } },
};
} // namespace

using EditorLayout = EditorFixture;

TEST_F(EditorLayout, BoundsAtFullAndReducedSizes)
{
    auto& view = openEditor();
    const EditorParts parts(view);

    for (const auto& c : layoutCases)
    {
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        view.setSize(c.width, c.height);

        EXPECT_EQ(parts.logo->getBounds(), c.logo);
        EXPECT_EQ(parts.title->getBounds(), c.title);

        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(parts.knobLabels[i]->getBounds(), c.labels[i]) << "label " << i;
            EXPECT_EQ(parts.knobs[i]->getBounds(), c.knobs[i]) << "knob " << i;
        }

        EXPECT_EQ(parts.loadButton->getBounds(), c.button);

        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(parts.infoRows[i]->getBounds(), c.rows[i]) << "row " << i;

        EXPECT_EQ(parts.version->getBounds(), c.version);
    }
}

TEST_F(EditorLayout, ValueBoxSitsCentredOnTheKnob)
{
    auto& view = openEditor();
    const EditorParts parts(view);

    for (auto* knob : parts.knobs)
    {
        auto* box = EditorParts::valueBoxOf(*knob);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->getBounds(), Rect(20, 40, 50, 20));
        // The box lets clicks through: a press on it lands on the knob.
        EXPECT_EQ(knob->getComponentAt(knob->getLocalBounds().getCentre()), knob);
    }
}

// ---------------------------------------------------------------------------------------------
// What the editor looks like
// ---------------------------------------------------------------------------------------------

using EditorSnapshot = EditorFixture;

TEST_F(EditorSnapshot, PaletteWhereItBelongs)
{
    auto& view = openEditor();
    const auto image = view.createComponentSnapshot(view.getLocalBounds(), true, 1.0f);
    ASSERT_EQ(image.getWidth(), 300);
    ASSERT_EQ(image.getHeight(), 320);

    writeForPeople(image, "editor-300x320.png");

    // Window background in the margins around the knob columns; the header's corner behind the
    // logo and the title's background are the darkest grey, the logo's mark light grey at its
    // centre.
    EXPECT_EQ(image.getPixelAt(2, 100), darkGrey);
    EXPECT_EQ(image.getPixelAt(100, 100), darkGrey);
    EXPECT_EQ(image.getPixelAt(0, 0), darkestGrey);
    EXPECT_EQ(image.getPixelAt(65, 3), darkestGrey);
    EXPECT_EQ(image.getPixelAt(30, 15), lightGrey);

    // Knob rings: 100 high and 90 wide at (5, 55), so centred at (50, 105) with an arc radius of 41.
    // "Input" and "Output" stand at half travel, "Gain" at its end: at ten o'clock every ring
    // shows its value, at two o'clock only "Gain" does.
    const auto ringPoint = [](int column, double clockAngleDegrees)
    {
        const auto angle = juce::degreesToRadians(clockAngleDegrees);
        return juce::Point<int>(juce::roundToInt(50 + 100 * column + 41 * std::sin(angle)),
                                juce::roundToInt(105 - 41 * std::cos(angle)));
    };

    for (int column = 0; column < 3; ++column)
    {
        SCOPED_TRACE(column);
        const auto tenOClock = ringPoint(column, -60.0);
        const auto twoOClock = ringPoint(column, 60.0);
        EXPECT_EQ(image.getPixelAt(tenOClock.x, tenOClock.y), yellow);
        EXPECT_EQ(image.getPixelAt(twoOClock.x, twoOClock.y), column == 1 ? yellow : darkestGrey);
    }

    // Yellow text in the knob names and on the button, light yellow in the value boxes, light grey
    // in the title and version; none of it where there is no text.
    EXPECT_GT(countPixels(image, { 5, 35, 90, 20 }, yellow), 20);
    EXPECT_GT(countPixels(image, { 0, 160, 300, 40 }, yellow), 20);
    EXPECT_GT(countPixels(image, { 25, 95, 50, 20 }, lightYellow), 10);
    EXPECT_GT(countPixels(image, { 60, 0, 240, 30 }, lightGrey), 20);
    EXPECT_GT(countPixels(image, { 0, 300, 300, 20 }, lightGrey), 10);
    EXPECT_EQ(countPixels(image, { 0, 200, 300, 100 }, yellow), 0);
    EXPECT_EQ(countPixels(image, { 0, 200, 300, 100 }, darkGrey), 300 * 100);
}

TEST_F(EditorSnapshot, LoadedNetworkTextsAppearInTheRows)
{
    processor.networkInfo = { "Tube", "Warm Drive", "mk2", "", "Zorvane" };
    auto& view = openEditor();

    const auto image = view.createComponentSnapshot(view.getLocalBounds(), true, 1.0f);
    writeForPeople(image, "editor-with-network-texts.png");

    for (int row = 0; row < 5; ++row)
    {
        SCOPED_TRACE(row);
        const auto yellowPixels = countPixels(image, { 0, 200 + 20 * row, 300, 20 }, yellow);
        if (processor.networkInfo[(size_t) row].isEmpty())
            EXPECT_EQ(yellowPixels, 0);
        else
            EXPECT_GT(yellowPixels, 5);
    }
}
