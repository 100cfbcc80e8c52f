// The load button's whole flow through JUCE's own file dialog: the chooser, the loader, the
// remembered folder, the path in the saved state, and the texts the editor shows afterwards.

#include "EditorTestSupport.h"
#include "NetworkFiles.h"

#include <gtest/gtest.h>

using editortest::EditorFixture;
using editortest::EditorParts;
using editortest::settleMessages;

namespace
{
// Walks JUCE's modal component manager and returns the first modal FileChooserDialogBox, or null
// when none is open.
juce::FileChooserDialogBox* openChooserDialog()
{
    auto& modal = *juce::ModalComponentManager::getInstance();

    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (auto* dialog = dynamic_cast<juce::FileChooserDialogBox*>(modal.getModalComponent(i)))
            return dialog;

    return nullptr;
}

// Counts every modal chooser dialog, so a test can tell a single dialog from a leftover one next
// to its replacement.
int countOpenChooserDialogs()
{
    auto& modal = *juce::ModalComponentManager::getInstance();
    int count = 0;

    for (int i = 0; i < modal.getNumModalComponents(); ++i)
        if (dynamic_cast<juce::FileChooserDialogBox*>(modal.getModalComponent(i)) != nullptr)
            ++count;

    return count;
}

// Depth-first search of parent's descendants for the first FileBrowserComponent. Each child is
// tested before its own children are searched; returns null if none is found.
juce::FileBrowserComponent* browserIn(juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* browser = dynamic_cast<juce::FileBrowserComponent*>(child))
            return browser;

        if (auto* nested = browserIn(*child))
            return nested;
    }

    return nullptr;
}

// Builds a seeded random network of the given model type (12 unless stated), then replaces its
// five texts with the given ones.
qrv::Network networkWithTexts(std::uint32_t seed, std::array<std::string, 5> texts, std::int8_t modelType = 12)
{
    auto network = qrv::makeRandomNetwork(seed, { modelType, 64, false });
    network.texts = std::move(texts);
    return network;
}
} // namespace

// Adds helpers that drive the load flow as a user would, a folder for the written networks, and
// the texts a loaded network should show.
class EditorLoad : public EditorFixture
{
protected:
    /** Clicks the load button and waits for the dialog that it opens. */
    juce::FileChooserDialogBox& clickLoad(const EditorParts& parts)
    {
        // The click only starts the chooser; the dialog appears once messages run, so the loop is
        // pumped until one is found.
        parts.loadButton->triggerClick();
        juce::FileChooserDialogBox* dialog = nullptr;
        EXPECT_TRUE(editortest::pumpUntil([&] { return (dialog = openChooserDialog()) != nullptr; }));
        return *dialog;
    }

    /** Picks a file in the dialog as a user would: its folder, its name, then the dialog's OK. */
    static void choose(juce::FileChooserDialogBox& dialog, const juce::File& file)
    {
        auto* browser = browserIn(dialog);
        ASSERT_NE(browser, nullptr);
        // Setting the folder, then the name, fills the browser as a user navigating and typing
        // would, so OK yields that file.
        browser->setRoot(file.getParentDirectory());
        browser->setFileName(file.getFileName());
        // 1 stands for OK here and 0 for cancel. settleMessages then lets the chooser's callback
        // and the editor's refresh run before the caller checks.
        dialog.exitModalState(1);
        settleMessages();
    }

    static void cancel(juce::FileChooserDialogBox& dialog)
    {
        dialog.exitModalState(0);
        settleMessages();
    }

    void expectShown(const EditorParts& parts, const juce::String& buttonText, const std::array<juce::String, 5>& rows)
    {
        EXPECT_EQ(parts.loadButton->getButtonText(), buttonText);
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(parts.infoRows[i]->getText(), rows[i]) << "row " << i;
    }

    // The folder whose path must be remembered after a successful load from it.
    testfiles::Folder files;
    const std::array<std::string, 5> crunchTexts { "Tube", "Warm Drive 2", "mk2", "", "zorvane" };
    // crunchTexts as the rows must show them: upper-cased, with the empty fourth text still empty.
    const std::array<juce::String, 5> crunchRowsUpper { "TUBE", "WARM DRIVE 2", "MK2", "", "ZORVANE" };
};

TEST_F(EditorLoad, AcceptedFileIsRememberedAndShownUpperCased)
{
    const auto file = files.write(networkWithTexts(1, crunchTexts), "Crunch Box.qrv");
    const EditorParts parts(openEditor());

    auto& dialog = clickLoad(parts);
    EXPECT_EQ(dialog.getName(), "Please select the RNN file...");
    auto* browser = browserIn(dialog);
    ASSERT_NE(browser, nullptr);
    EXPECT_FALSE(browser->isSaveMode());
    // The browser accepts .qrv by name and rejects .wav; neither file exists, so only the name is
    // judged.
    EXPECT_TRUE(browser->isFileSuitable(files.path().getChildFile("other.qrv")));
    EXPECT_FALSE(browser->isFileSuitable(files.path().getChildFile("other.wav")));

    choose(dialog, file);

    // An accepted file sets the name, remembers its folder, stores its full path in the tree, and
    // shows name and texts upper-cased.
    EXPECT_EQ(processor.networkName, "Crunch Box.qrv");
    EXPECT_EQ(recentDirectory(), files.path().getFullPathName());
    EXPECT_EQ(networkPath(), file.getFullPathName());
    expectShown(parts, "CRUNCH BOX.QRV", crunchRowsUpper);

    // The next dialog starts in the remembered folder; cancelling it changes nothing.
    auto& second = clickLoad(parts);
    ASSERT_NE(browserIn(second), nullptr);
    // The second dialog opens in the folder remembered from the first load.
    EXPECT_EQ(browserIn(second)->getRoot(), files.path());
    cancel(second);

    EXPECT_EQ(processor.networkName, "Crunch Box.qrv");
    EXPECT_EQ(networkPath(), file.getFullPathName());
    expectShown(parts, "CRUNCH BOX.QRV", crunchRowsUpper);
}

// With nothing loaded, cancelling keeps the initial "None" name and path, remembers no folder and
// leaves every row empty.
TEST_F(EditorLoad, CancelOnAFreshEditorChangesNothing)
{
    const EditorParts parts(openEditor());

    cancel(clickLoad(parts));

    EXPECT_EQ(processor.networkName, "None");
    EXPECT_TRUE(recentDirectory().isEmpty());
    EXPECT_EQ(networkPath(), "None");
    expectShown(parts, "None", {});
}

TEST_F(EditorLoad, RememberedFolderThatIsGoneCountsAsNoneRemembered)
{
    const auto gone = files.path().getChildFile("Moved Away");
    const auto fileInItsPlace = files.path().getChildFile("Now A File");
    ASSERT_TRUE(fileInItsPlace.replaceWithText("not a folder"));

    struct Case
    {
        const char* name;
        bool remembered;
        juce::String folder;
    };

    // An absent value, an empty value, a path that never existed, and a path that is a file: every
    // case must open where no start location would.
    const Case cases[] {
        { "nothing remembered", false, {} },
        { "empty value", true, {} },
        { "folder no longer there", true, gone.getFullPathName() },
        { "a file where the folder was", true, fileInItsPlace.getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto& settings = *processor.appProperties.getUserSettings();
        // Cleared first, so a value from the previous case never carries over.
        settings.removeValue("RecentDirectory");
        if (c.remembered)
            settings.setValue("RecentDirectory", c.folder);

        const EditorParts parts(openEditor());
        auto& dialog = clickLoad(parts);
        auto* browser = browserIn(dialog);
        ASSERT_NE(browser, nullptr);

        // Where the file browser opens when given no start location, with no file named.
        EXPECT_EQ(browser->getRoot().getFullPathName(), juce::File::getCurrentWorkingDirectory().getFullPathName());
        EXPECT_EQ(browser->getNumSelectedFiles(), 0);

        cancel(dialog);
        // Cancelling must leave the remembered value exactly as it was set, usable or not.
        EXPECT_EQ(settings.getValue("RecentDirectory"), c.folder);
    }
}

TEST_F(EditorLoad, RejectedFileAfterAnAcceptedOneChangesNothing)
{
    const auto accepted = files.write(networkWithTexts(2, crunchTexts), "Crunch.qrv");
    const testfiles::Folder otherFolder;

    qrv::WriteOptions shortened;
    // Makes the written file end early, at 5000, so reading it must fail.
    shortened.truncateTo = 5000;

    // Four picks that must be rejected: a network of model type 20, a cut-short file, a network
    // under a .txt name, and a path with no file. They sit in another folder, so a rejected pick
    // that still changed the remembered folder would show.
    const juce::File rejected[] {
        otherFolder.write(networkWithTexts(3, { "Refused", "", "", "", "" }, 20), "Type20.qrv"),
        otherFolder.write(networkWithTexts(4, { "Short", "", "", "", "" }), "Short.qrv", shortened),
        otherFolder.write(networkWithTexts(5, { "Wrong", "", "", "", "" }), "Renamed.txt"),
        otherFolder.path().getChildFile("Missing.qrv"),
    };

    const EditorParts parts(openEditor());
    choose(clickLoad(parts), accepted);
    ASSERT_EQ(processor.networkName, "Crunch.qrv");
    // Compared after each rejected pick, to show the loaded network was not replaced.
    const auto modelType = processor.getModelType();

    for (const auto& file : rejected)
    {
        SCOPED_TRACE(file.getFileName());
        choose(clickLoad(parts), file);

        EXPECT_EQ(processor.networkName, "Crunch.qrv");
        EXPECT_EQ(processor.getModelType(), modelType);
        EXPECT_EQ(recentDirectory(), files.path().getFullPathName());
        EXPECT_EQ(networkPath(), accepted.getFullPathName());
        expectShown(parts, "CRUNCH.QRV", crunchRowsUpper);
    }
}

TEST_F(EditorLoad, ClosingTheEditorWithTheDialogOpenLoadsNothing)
{
    const auto file = files.write(networkWithTexts(6, crunchTexts), "Crunch.qrv");
    const EditorParts parts(openEditor());

    auto& dialog = clickLoad(parts);
    auto* browser = browserIn(dialog);
    ASSERT_NE(browser, nullptr);
    browser->setRoot(files.path());
    browser->setFileName(file.getFileName());

    // Destroying the editor while its dialog is open must close the dialog and drop the pending
    // choice. Settling runs whatever that teardown queued.
    editor.reset();
    settleMessages();

    EXPECT_EQ(countOpenChooserDialogs(), 0);
    EXPECT_EQ(processor.networkName, "None");
    EXPECT_TRUE(recentDirectory().isEmpty());
    EXPECT_EQ(networkPath(), "None");
}

TEST_F(EditorLoad, SecondClickReplacesThePendingDialog)
{
    const auto first = files.write(networkWithTexts(7, { "First", "", "", "", "" }), "First.qrv");
    const auto second = files.write(networkWithTexts(8, { "Second", "", "", "", "" }), "Second.qrv");
    const EditorParts parts(openEditor());

    // SafePointer becomes null once the first dialog is deleted, which is how the wait below sees
    // it replaced.
    juce::Component::SafePointer<juce::FileChooserDialogBox> firstDialog(&clickLoad(parts));
    auto* firstBrowser = browserIn(*firstDialog);
    ASSERT_NE(firstBrowser, nullptr);
    firstBrowser->setRoot(files.path());
    firstBrowser->setFileName(first.getFileName());

    // A second click while the first dialog is still open must remove that dialog and open
    // another, leaving exactly one.
    parts.loadButton->triggerClick();
    ASSERT_TRUE(editortest::pumpUntil([&] { return firstDialog == nullptr && openChooserDialog() != nullptr; }));
    EXPECT_EQ(countOpenChooserDialogs(), 1);

    choose(*openChooserDialog(), second);

    EXPECT_EQ(processor.networkName, "Second.qrv");
    EXPECT_EQ(networkPath(), second.getFullPathName());
    // The first row holds the second network's text upper-cased, so the first file's pending pick
    // never loaded.
    EXPECT_EQ(parts.infoRows[0]->getText(), "SECOND");
}

TEST_F(EditorLoad, ReloadingTheStoredPathRefreshesOnlyAtTheNextTreeChange)
{
    const auto file = files.write(networkWithTexts(9, crunchTexts), "Crunch.qrv");
    const EditorParts parts(openEditor());
    choose(clickLoad(parts), file);
    ASSERT_EQ(parts.infoRows[0]->getText(), "TUBE");

    // Same path, new contents: the loader takes them, the tree does not change.
    files.write(networkWithTexts(10, { "Fuzz", "Rewritten", "", "", "" }), "Crunch.qrv");
    // The processor reloads the new contents, but the stored path stays the same, so the tree does
    // not change and the rows keep the old texts.
    choose(clickLoad(parts), file);
    EXPECT_EQ(processor.networkInfo[0], "Fuzz");
    EXPECT_EQ(parts.infoRows[0]->getText(), "TUBE");

    // Any later change of the tree shows them, a parameter's included.
    auto* gain = processor.parameterState.getParameter("Gain");
    // Any tree change, here a parameter value written later from the parameter state's timer,
    // refreshes the rows with the texts already loaded.
    gain->setValueNotifyingHost(0.5f);
    EXPECT_TRUE(editortest::pumpUntil([&] { return parts.infoRows[0]->getText() == "FUZZ"; }));
    EXPECT_EQ(parts.infoRows[1]->getText(), "REWRITTEN");
}

TEST_F(EditorLoad, RestoredStateShowsItsNetwork)
{
    const auto file = files.write(networkWithTexts(11, crunchTexts), "Crunch.qrv");

    juce::MemoryBlock saved;
    {
        // A second processor, scoped only to produce saved state whose TextNode names the file.
        KelvorinQRVAudioProcessor other;
        other.parameterState.state.getChildWithName("TextNode").setProperty("NetworkPath", file.getFullPathName(), nullptr);
        other.getStateInformation(saved);
    }

    const EditorParts parts(openEditor());
    // Restoring that state with the editor open must load the named file and refresh the button
    // and rows.
    processor.setStateInformation(saved.getData(), (int) saved.getSize());

    expectShown(parts, "CRUNCH.QRV", crunchRowsUpper);
}

TEST_F(EditorLoad, WithoutTheNetworkChildTheLoadStillHappensButNoPathIsStored)
{
    auto& tree = processor.parameterState.state;
    // With TextNode gone, the tree has no place to store the path.
    tree.removeChild(tree.getChildWithName("TextNode"), nullptr);

    const auto file = files.write(networkWithTexts(12, crunchTexts), "Crunch.qrv");
    const EditorParts parts(openEditor());
    choose(clickLoad(parts), file);

    EXPECT_EQ(processor.networkName, "Crunch.qrv");
    EXPECT_EQ(recentDirectory(), files.path().getFullPathName());
    // The loader still ran and the folder was remembered, but no TextNode was recreated.
    EXPECT_FALSE(tree.getChildWithName("TextNode").isValid());
    // Nothing in the tree changed, so nothing was refreshed.
    EXPECT_EQ(parts.loadButton->getButtonText(), "None");
}
