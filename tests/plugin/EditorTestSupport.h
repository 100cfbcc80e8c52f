#pragma once

// What the editor tests share: a processor whose user settings live in a folder of the test's own,
// the editor's children found by the order in which the editor adds them, a real mouse driven
// through the window's peer, and pumping the message queue while waiting for JUCE's asynchronous
// work (timers, modal callbacks, posted clicks).

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>

namespace juce
{
// JUCE's own message dispatch, which runDispatchLoopUntil wraps; that wrapper is compiled out in
// plug-in builds, which permit no modal loops.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace editortest
{
/** Delivers every message that is due, for about the given time. */
inline void pumpMessages(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    do
    {
        if (! juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    } while (juce::Time::getMillisecondCounterHiRes() < end);
}

/** Delivers messages until the condition holds; false if it still fails after a generous wait. */
inline bool pumpUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 10000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }

    return true;
}

/** Delivers every message posted so far, and those that they post in turn right away. */
inline void settleMessages()
{
    for (int round = 0; round < 3; ++round)
    {
        bool delivered = false;
        juce::MessageManager::callAsync([&delivered] { delivered = true; });
        ASSERT_TRUE(pumpUntil([&] { return delivered; }));
    }
}

constexpr int knobCount = 3;
constexpr int infoRowCount = 5;

template <typename Type>
Type* childAs(juce::Component& parent, int index)
{
    auto* child = dynamic_cast<Type*>(parent.getChildComponent(index));
    EXPECT_NE(child, nullptr) << "child " << index;
    return child;
}

/** The editor's children, in the order the editor adds them. */
struct EditorParts
{
    ZorvaneLogoImage* logo = nullptr;
    juce::Label* title = nullptr;
    juce::Label* version = nullptr;
    std::array<juce::Label*, knobCount> knobLabels {};
    std::array<KelvorinSlider*, knobCount> knobs {};
    juce::TextButton* loadButton = nullptr;
    std::array<juce::Label*, infoRowCount> infoRows {};

    explicit EditorParts(juce::Component& editor)
    {
        EXPECT_EQ(editor.getNumChildComponents(), 3 + 2 * knobCount + 1 + infoRowCount);
        int index = 0;

        logo = childAs<ZorvaneLogoImage>(editor, index++);
        title = childAs<juce::Label>(editor, index++);
        version = childAs<juce::Label>(editor, index++);

        for (size_t i = 0; i < knobCount; ++i)
        {
            knobLabels[i] = childAs<juce::Label>(editor, index++);
            knobs[i] = childAs<KelvorinSlider>(editor, index++);
        }

        loadButton = childAs<juce::TextButton>(editor, index++);

        for (auto& row : infoRows)
            row = childAs<juce::Label>(editor, index++);
    }

    /** The value box of a knob: the one label among the slider's children. */
    static juce::Label* valueBoxOf(juce::Slider& knob)
    {
        for (auto* child : knob.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                return label;

        return nullptr;
    }
};

/** A processor whose user settings go to a temporary folder, and its editor. */
class EditorFixture : public ::testing::Test
{
protected:
    EditorFixture()
    {
        settingsFolder.createDirectory();

        juce::PropertiesFile::Options options;
        options.applicationName = "KelvorinQRV";
        options.filenameSuffix = ".settings";
        options.folderName = settingsFolder.getFullPathName();
        options.osxLibrarySubFolder = "Application Support";
        processor.appProperties.setStorageParameters(options);
    }

    ~EditorFixture() override
    {
        editor.reset();
        processor.appProperties.closeFiles();
        settingsFolder.deleteRecursively();
    }

    KelvorinQRVAudioProcessorEditor& openEditor()
    {
        editor.reset(dynamic_cast<KelvorinQRVAudioProcessorEditor*>(processor.createEditor()));
        EXPECT_NE(editor, nullptr);
        return *editor;
    }

    /** Puts the editor in a real window, so that mouse events take JUCE's whole path to it. */
    juce::ComponentPeer& showEditor()
    {
        if (editor == nullptr)
            openEditor();

        editor->setTopLeftPosition(40, 40);
        editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
        editor->setVisible(true);
        auto* peer = editor->getPeer();
        EXPECT_NE(peer, nullptr);
        return *peer;
    }

    juce::String recentDirectory() { return processor.appProperties.getUserSettings()->getValue("RecentDirectory"); }

    juce::String networkPath()
    {
        return processor.parameterState.state.getChildWithName("TextNode").getProperty("NetworkPath").toString();
    }

    juce::File settingsFolder { juce::File::createTempFile("kelvorin-settings") };
    KelvorinQRVAudioProcessor processor;
    std::unique_ptr<KelvorinQRVAudioProcessorEditor> editor;
};

/** A mouse that presses, drags and releases inside a window, as the windowing system reports it. */
class PeerMouse
{
public:
    explicit PeerMouse(juce::ComponentPeer& targetPeer) : peer(targetPeer) {}

    void press(juce::Point<float> position, juce::ModifierKeys::Flags button)
    {
        heldButton = button;
        send(position, juce::ModifierKeys(button));
    }

    void moveTo(juce::Point<float> position) { send(position, juce::ModifierKeys(heldButton)); }

    void release(juce::Point<float> position)
    {
        heldButton = juce::ModifierKeys::noModifiers;
        send(position, juce::ModifierKeys());
    }

    void click(juce::Point<float> position, juce::ModifierKeys::Flags button)
    {
        press(position, button);
        release(position);
    }

private:
    void send(juce::Point<float> position, juce::ModifierKeys modifiers)
    {
        // Far enough apart in time that two presses never count as a double click.
        eventTime += 1000;
        peer.handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position, modifiers,
                              juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                              eventTime);
    }

    juce::ComponentPeer& peer;
    juce::ModifierKeys::Flags heldButton = juce::ModifierKeys::noModifiers;
    juce::int64 eventTime = juce::Time::currentTimeMillis();
};

/** Where a component's centre lies in its top-level window. */
inline juce::Point<float> centreInWindow(juce::Component& component)
{
    auto* top = component.getTopLevelComponent();
    return top->getLocalPoint(&component, component.getLocalBounds().getCentre()).toFloat();
}
} // namespace editortest
