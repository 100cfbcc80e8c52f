// The knobs under a real mouse: drags reach the parameters and the cached gains, every edit
// gesture that a press starts is ended by its release, and a right-button release opens the
// value box for typing.

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using editortest::EditorFixture;
using editortest::EditorParts;
using editortest::PeerMouse;

namespace
{
/** Counts the host edit gestures of one parameter. */
class GestureLog : private juce::AudioProcessorParameter::Listener
{
public:
    // Registers on construction and unregisters in the destructor, so a log must not outlive its
    // parameter. Each case builds a new one, so its counts start at zero.
    explicit GestureLog(juce::AudioProcessorParameter& watched) : parameter(watched) { parameter.addListener(this); }
    ~GestureLog() override { parameter.removeListener(this); }

    // Each start adds one to begun and each end adds one to ended. After a release, equal counts
    // mean no gesture was left open.
    int begun = 0;
    int ended = 0;

private:
    // Value changes are not counted; only the gesture start and end calls matter here.
    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int, bool gestureIsStarting) override { ++(gestureIsStarting ? begun : ended); }

    juce::AudioProcessorParameter& parameter;
};

// Presses at start, moves in eight equal steps by distance (negative is upward), then releases at
// the end point. With distance 0 every move stays on start, so it becomes a click with moves in
// between.
void dragVertically(PeerMouse& mouse, juce::Point<float> start, float distance, juce::ModifierKeys::Flags button)
{
    mouse.press(start, button);
    // Step k lands at distance * k / 8. For -60 that gives -7.5, -15, … -60, so the last move and
    // the release share one point.
    const int steps = 8;
    for (int step = 1; step <= steps; ++step)
        mouse.moveTo(start.translated(0.0f, distance * (float) step / (float) steps));
    mouse.release(start.translated(0.0f, distance));
}
} // namespace

using EditorKnob = EditorFixture;

// For each button, with and without a drag, "Input" must see exactly one gesture start and one end
// by the time of the release. Right-button cases must also leave the value box editing.
TEST_F(EditorKnob, EveryPressedGestureEndsAtTheRelease)
{
    struct Case
    {
        const char* name;
        juce::ModifierKeys::Flags button;
        float dragPixels;
        bool opensValueBox;
    };

    // A right drag both changes the value (dragPixels is not 0) and opens the value box on its
    // release.
    const Case cases[] {
        { "left drag", juce::ModifierKeys::leftButtonModifier, -60.0f, false },
        { "left click", juce::ModifierKeys::leftButtonModifier, 0.0f, false },
        { "middle click", juce::ModifierKeys::middleButtonModifier, 0.0f, false },
        { "right click", juce::ModifierKeys::rightButtonModifier, 0.0f, true },
        { "right drag", juce::ModifierKeys::rightButtonModifier, -60.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Rebuilds the editor for each case, so an open value box or gesture from the previous
        // case cannot reach this one.
        editor.reset();
        PeerMouse mouse(showEditor());
        const EditorParts parts(*editor);
        auto& knob = *parts.knobs[0];
        // Created after the editor is shown, so only this case's mouse input is counted.
        GestureLog gestures(*processor.parameterState.getParameter("Input"));
        const auto valueBefore = knob.getValue();

        dragVertically(mouse, editortest::centreInWindow(knob), c.dragPixels, c.button);

        // Ended by the release itself, not left open until some later press.
        EXPECT_EQ(gestures.begun, 1);
        EXPECT_EQ(gestures.ended, 1);
        // Only the right-button cases may leave the value box editing; left and middle must not
        // open it.
        EXPECT_EQ(EditorParts::valueBoxOf(knob)->isBeingEdited(), c.opensValueBox);

        // An upward drag (negative pixels) must raise the value, and a press without movement must
        // leave it exactly as it was.
        if (c.dragPixels != 0.0f)
            EXPECT_GT(knob.getValue(), valueBefore);
        else
            EXPECT_EQ(knob.getValue(), valueBefore);
    }
}

// Each 600-pixel drag goes far past the knob's travel, so the value clamps at a range end. Each
// row checks both the parameter's own value and the processor's cached linear gain.
TEST_F(EditorKnob, DragsReachTheParametersAndTheCachedGains)
{
    using Getter = float (KelvorinQRVAudioProcessor::*)() const noexcept;

    struct Case
    {
        size_t knob;
        const char* id;
        float dragPixels;
        float expectedValue;
        // A const noexcept getter of the processor, called as processor.*cachedGain, so each row
        // can check a different gain.
        Getter cachedGain;
        float expectedGain;
    };

    // Drags far past either end, so the values are the ranges' ends: 10^(20/20), 10^(-20/20),
    // the taper's 0.001 at "Gain" 0, and 10^(12/20).
    const Case cases[] {
        { 0, "Input", -600.0f, 20.0f, &KelvorinQRVAudioProcessor::getInputGain, 10.0f },
        { 0, "Input", 600.0f, -20.0f, &KelvorinQRVAudioProcessor::getInputGain, 0.1f },
        { 1, "Gain", 600.0f, 0.0f, &KelvorinQRVAudioProcessor::getGainAmount, 0.001f },
        { 2, "Output", -600.0f, 12.0f, &KelvorinQRVAudioProcessor::getOutputGain, 3.9810717f },
    };

    // One editor serves all rows, and each row starts from where the previous one left the knobs.
    // The two "Input" rows drive the same knob to both ends in turn.
    PeerMouse mouse(showEditor());
    const EditorParts parts(*editor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " by " + juce::String(c.dragPixels));
        auto& knob = *parts.knobs[c.knob];

        dragVertically(mouse, editortest::centreInWindow(knob), c.dragPixels, juce::ModifierKeys::leftButtonModifier);

        auto* parameter = processor.parameterState.getParameter(c.id);
        // convertFrom0to1 maps the normalised value back to the parameter's own range, so the
        // table can hold -20, 20 or 12 directly.
        EXPECT_FLOAT_EQ(parameter->convertFrom0to1(parameter->getValue()), c.expectedValue);
        // The tolerance scales with the expected gain: 1e-5 for 10.0 and 1e-9 for 0.001. A fixed
        // tolerance would not suit gains four orders of magnitude apart.
        EXPECT_NEAR((processor.*c.cachedGain)(), c.expectedGain, 1.0e-6f * c.expectedGain);
    }

    // The parameter state writes the new values into its tree from its timer; every such change
    // refreshes the button, upper-cased.
    EXPECT_TRUE(editortest::pumpUntil([&] { return parts.loadButton->getButtonText() == "NONE"; }));
}

// Return commits the typed text to "Input". A later left press while typing closes the box without
// applying its text, and the box then shows the committed value again.
TEST_F(EditorKnob, TypedValueAppliesOnReturnAndIsDiscardedByTheNextPress)
{
    PeerMouse mouse(showEditor());
    const EditorParts parts(*editor);
    auto& knob = *parts.knobs[0];
    auto* box = EditorParts::valueBoxOf(knob);
    const auto centre = editortest::centreInWindow(knob);
    auto* input = processor.parameterState.getParameter("Input");

    mouse.click(centre, juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE(box->isBeingEdited());
    // Passing true sends the text-changed notification, as real typing would, before Return
    // commits.
    box->getCurrentTextEditor()->setText("7", true);
    box->getCurrentTextEditor()->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    // Waits on the message loop for editing to end before the parameter is read.
    EXPECT_TRUE(editortest::pumpUntil([&] { return ! box->isBeingEdited(); }));
    EXPECT_FLOAT_EQ(input->convertFrom0to1(input->getValue()), 7.0f);

    // Typed, then a press on the box itself: the editor closes and the text is thrown away.
    mouse.click(centre, juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE(box->isBeingEdited());
    box->getCurrentTextEditor()->setText("-15", true);
    // The press alone must close the box, before any release. The later checks show that -15 never
    // reached the parameter.
    mouse.press(centre, juce::ModifierKeys::leftButtonModifier);
    EXPECT_FALSE(box->isBeingEdited());
    mouse.release(centre);
    // Gives any queued asynchronous commit of -15 a chance to run, so a late commit would show in
    // the check below.
    editortest::pumpMessages(50);
    EXPECT_FLOAT_EQ(input->convertFrom0to1(input->getValue()), 7.0f);
    // The box shows the knob's own formatting of 7 again, not the discarded text.
    EXPECT_EQ(box->getText(), knob.getTextFromValue(7.0));

    // And a right click opens it again.
    mouse.click(centre, juce::ModifierKeys::rightButtonModifier);
    // The discard must leave the box able to open again.
    EXPECT_TRUE(box->isBeingEdited());
}

// Repeats the discard check when the editor's enablement is cycled around the typing, including a
// press that reaches a still-disabled editor.
TEST_F(EditorKnob, TypedValueIsStillDiscardedAfterTheHostDisablesTheEditor)
{
    // JUCE's slider resets its value box's editing flags whenever the slider's enablement changes,
    // and a host may disable and enable the editor at any time: before the typing or during it.
    enum class Cycle
    {
        beforeTyping,
        whileTyping,
        // The editor stays disabled through the press and release, and is enabled again only after
        // the messages settle.
        disabledWhileTyping,
    };

    struct Case
    {
        const char* name;
        Cycle cycle;
    };

    const Case cases[] {
        { "disabled and enabled before typing", Cycle::beforeTyping },
        { "disabled and enabled while typing", Cycle::whileTyping },
        { "disabled while typing, pressed while disabled", Cycle::disabledWhileTyping },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        editor.reset();
        PeerMouse mouse(showEditor());
        const EditorParts parts(*editor);
        auto& knob = *parts.knobs[0];
        auto* box = EditorParts::valueBoxOf(knob);
        ASSERT_NE(box, nullptr);
        const auto centre = editortest::centreInWindow(knob);
        auto* input = processor.parameterState.getParameter("Input");
        // Resets "Input" to its default each case, so valueBefore is known. The assert below keeps
        // it different from the typed 7; otherwise the final check would pass even if the text
        // were applied.
        input->setValueNotifyingHost(input->getDefaultValue());
        const auto valueBefore = input->convertFrom0to1(input->getValue());
        ASSERT_NE(valueBefore, 7.0f);

        if (c.cycle == Cycle::beforeTyping)
        {
            editor->setEnabled(false);
            editor->setEnabled(true);
        }

        // In the before-typing case, the box must still open after the enablement cycle.
        mouse.click(centre, juce::ModifierKeys::rightButtonModifier);
        ASSERT_TRUE(box->isBeingEdited());
        box->getCurrentTextEditor()->setText("7", true);

        if (c.cycle == Cycle::whileTyping)
        {
            editor->setEnabled(false);
            editor->setEnabled(true);
        }
        else if (c.cycle == Cycle::disabledWhileTyping)
        {
            editor->setEnabled(false);
        }

        // In the disabledWhileTyping case this press reaches a disabled editor; the box must close
        // either way.
        mouse.press(centre, juce::ModifierKeys::leftButtonModifier);
        EXPECT_FALSE(box->isBeingEdited());
        mouse.release(centre);
        // Lets any pending asynchronous commit of the typed 7 run before the value is checked.
        editortest::settleMessages();
        // Needed only for the disabledWhileTyping case; in the other cases the editor is already
        // enabled.
        editor->setEnabled(true);

        EXPECT_EQ(input->convertFrom0to1(input->getValue()), valueBefore);
        EXPECT_EQ(box->getText(), knob.getTextFromValue(valueBefore));
    }
}

// A lone KelvorinSlider with NoTextBox has no value box. A right click must then neither add a
// child component nor move the value off 0.
TEST(KelvorinSliderAlone, RightReleaseWithoutValueBoxDoesNothing)
{
    KelvorinSlider knob;
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    knob.setRange(0.0, 1.0);
    knob.setBounds(40, 40, 90, 100);
    // Gives the slider its own peer, which PeerMouse drives directly.
    knob.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    knob.setVisible(true);

    PeerMouse mouse(*knob.getPeer());
    // Peer coordinates, which here are the slider's own, inside its 90 by 100 bounds.
    mouse.click({ 45.0f, 50.0f }, juce::ModifierKeys::rightButtonModifier);

    EXPECT_EQ(knob.getNumChildComponents(), 0);
    EXPECT_DOUBLE_EQ(knob.getValue(), 0.0);
}
