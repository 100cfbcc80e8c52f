// Saved state (parameters and the network path in JUCE's binary XML form) and the user settings.

#include "BufferChecks.h"
#include "NetworkFiles.h"
#include "PluginInfo.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

namespace
{
// "Input", "Gain" and "Output", as a new processor has them.
constexpr std::array<float, 3> parameterDefaults { 0.0f, 1.0f, 0.0f };

// Returns the block by value so each test can compare or reparse saved bytes.
juce::MemoryBlock saveState(KelvorinQRVAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

void restore(KelvorinQRVAudioProcessor& processor, const juce::MemoryBlock& block)
{
    // setStateInformation takes an int size, hence the cast.
    processor.setStateInformation(block.getData(), (int) block.getSize());
}

// Builds the binary XML layout by hand (4-byte magic, 4-byte length, UTF-8 text, one zero byte) so
// tests can forge a wrong magic or length; OutputStream::writeInt writes little-endian.
juce::MemoryBlock binaryXml(const juce::String& text, int lengthAdjustment = 0, juce::uint32 magic = 0x21324356)
{
    juce::MemoryOutputStream out;
    out.writeInt((int) magic);
    const auto utf8 = text.toStdString();
    // The adjustment is added to the true byte count: a 10-byte text with -1 writes 9, cutting the
    // last byte off while it is still in the data, and +1000 claims bytes that are not there.
    out.writeInt((int) utf8.size() + lengthAdjustment);
    out.write(utf8.data(), utf8.size());
    // The terminator is not counted in the length field, which is why the saved-state check
    // expects length = size − 9.
    out.writeByte(0);
    return out.getMemoryBlock();
}

// Raw text bytes in the binary form, for texts that are not valid UTF-8.
juce::MemoryBlock binaryBytes(const std::string& bytes)
{
    // Same layout as binaryXml, but the bytes come from a std::string and are written untouched,
    // with no conversion that could repair them.
    juce::MemoryOutputStream out;
    out.writeInt(0x21324356);
    out.writeInt((int) bytes.size());
    out.write(bytes.data(), bytes.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

std::array<float, 3> parameterValues(KelvorinQRVAudioProcessor& processor)
{
    // Values are plain (not normalized) and in ID order Input, Gain, Output, the same order as
    // parameterDefaults.
    std::array<float, 3> values {};
    for (int i = 0; i < 3; ++i)
        values[(size_t) i] = processor.parameterState.getRawParameterValue(pluginInfo.parameterIDs[i])->load();
    return values;
}

void setParameter(KelvorinQRVAudioProcessor& processor, const char* id, float plain)
{
    auto* parameter = processor.parameterState.getParameter(id);
    // setValueNotifyingHost takes a 0..1 value, so the plain value goes through the parameter's
    // own range first; a plain value outside the range is clamped by that conversion.
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}

juce::ValueTree textNode(KelvorinQRVAudioProcessor& processor)
{
    // Gives an invalid tree when no such child exists, which the missing-text-node test relies on.
    return processor.parameterState.state.getChildWithName(pluginInfo.textNodeID);
}

// Records every property change that reaches the root of the state tree.
struct PropertyLog : juce::ValueTree::Listener
{
    // The callback ignores which tree changed, so a NetworkPath change on the text-node child is
    // logged together with changes on the root itself.
    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier& property) override { changes.add(property.toString()); }
    juce::StringArray changes;
};
} // namespace

TEST(SavedState, ANewProcessorSavesItsDefaultsAndThePathNone)
{
    KelvorinQRVAudioProcessor processor;
    const auto block = saveState(processor);
    const auto* bytes = static_cast<const std::uint8_t*>(block.getData());

    // 4 magic bytes + 4 length bytes + 1 terminator make 9, so more than 9 means the text is not
    // empty.
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(std::memcmp(bytes, "VC2!", 4), 0);
    // The length field sits at offset 4, little-endian.
    const auto length = juce::ByteOrder::littleEndianInt(bytes + 4);
    EXPECT_EQ(length, block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);

    // The text is read from offset 8 for exactly length bytes, leaving out the terminator.
    const juce::String text(juce::CharPointer_UTF8(reinterpret_cast<const char*>(bytes + 8)), length);
    // Declaration and root share a single line, joined by a space, with no newline anywhere.
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KelvorinQRV>")) << text;
    EXPECT_FALSE(text.containsChar('\n'));

    const auto xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("KelvorinQRV"));
    // Three PARAM elements and the text node; reading child 3 below relies on the text node coming
    // last.
    ASSERT_EQ(xml->getNumChildElements(), 4);

    const std::pair<const char*, double> defaults[] { { "Input", 0.0 }, { "Gain", 1.0 }, { "Output", 0.0 } };

    for (const auto& [id, value] : defaults)
    {
        auto* param = xml->getChildByAttribute("id", id);
        ASSERT_NE(param, nullptr) << id;
        EXPECT_TRUE(param->hasTagName("PARAM"));
        EXPECT_EQ(param->getDoubleAttribute("value"), value) << id;
    }

    auto* node = xml->getChildElement(3);
    EXPECT_TRUE(node->hasTagName("TextNode"));
    // The text node holds only the network path, no other attribute.
    EXPECT_EQ(node->getNumAttributes(), 1);
    EXPECT_EQ(node->getStringAttribute("NetworkPath"), "None");
}

TEST(SavedState, RoundTripsParametersAndReloadsTheNetwork)
{
    const testfiles::Folder folder;
    auto network = testfiles::constantNetwork(0.5f, 2.0f);
    // Five strings, the same count as networkInfo, so each slot can be checked after reload.
    network.texts = { "ROUND", "trip", "", "", "" };
    auto file = folder.write(network, "round.qrv");

    KelvorinQRVAudioProcessor source;
    setParameter(source, "Input", -7.5f);
    setParameter(source, "Gain", 0.33f);
    setParameter(source, "Output", 11.0f);
    // The path is written straight into the tree with no undo manager; the file only loads on the
    // restoring side.
    textNode(source).setProperty(pluginInfo.networkPathID, file.getFullPathName(), nullptr);
    const auto block = saveState(source);

    KelvorinQRVAudioProcessor restored;
    // The restoring processor is prepared so that the reloaded network can run a block afterwards.
    restored.setRateAndBufferSizeDetails(48000.0, 128);
    restored.prepareToPlay(48000.0, 128);
    PropertyLog log;
    // The listener is attached only around the restore, so every logged change comes from
    // setStateInformation.
    restored.parameterState.state.addListener(&log);
    restore(restored, block);
    restored.parameterState.state.removeListener(&log);

    EXPECT_EQ(parameterValues(restored), parameterValues(source));
    EXPECT_FLOAT_EQ(parameterValues(restored)[0], -7.5f);
    // The gain amount follows the restored Gain value through gainTaper, so restoring updates
    // derived values as well as stored ones.
    EXPECT_EQ(restored.getGainAmount(), gainTaper(parameterValues(restored)[1]));
    EXPECT_EQ(textNode(restored).getProperty(pluginInfo.networkPathID).toString(), file.getFullPathName());
    EXPECT_EQ(restored.networkName, "round.qrv");
    EXPECT_EQ(restored.networkInfo[0], "ROUND");
    EXPECT_TRUE(restored.networkChanged.load());
    EXPECT_TRUE(log.changes.contains("NetworkPath"));

    // The sound changes: the network now plays.
    juce::AudioBuffer<float> audio(2, 128);
    audio.clear();
    juce::MidiBuffer midi;
    restored.processBlock(audio, midi);
    // Silent input through the constant network must give the product of its two constants times
    // the output gain, compared exactly.
    EXPECT_EQ(audio.getSample(0, 64), 2.0f * 0.5f * restored.getOutputGain());

    // The restored tree saves back to the same bytes.
    const auto again = saveState(restored);
    // Byte-for-byte equality shows the restore adds, drops or reorders no node or property.
    EXPECT_EQ(again, block);
}

TEST(SavedState, RefusedBytesChangeNoParameterButReloadTheCurrentNetwork)
{
    const testfiles::Folder folder;
    auto file = folder.write(testfiles::constantNetwork(0.5f, 2.0f), "current.qrv");
    const auto valid = testfiles::stateXml(5.0f, 0.5f, 5.0f, "None");

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
    };

    // Every entry must be refused outright, leaving the parameters as they were.
    const Case cases[] {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", juce::MemoryBlock(binaryXml(valid).getData(), 8) },
        { "another magic", binaryXml(valid, 0, 0x21324357) },
        { "length zero", binaryXml(valid, -(int) valid.getNumBytesAsUTF8()) },
        { "negative length", binaryXml(valid, -(int) valid.getNumBytesAsUTF8() - 5) },
        { "broken XML", binaryXml(valid.replace("<PARAM id=\"Gain\"", "<PARAM id=\"Gain\" <<")) },
        { "text only", binaryXml("just some words") },
        { "another root", binaryXml(testfiles::stateXml(5.0f, 0.5f, 5.0f, "None", "SomethingElse")) },
        // JUCE's XML reader would step past the end of these: the text breaks off inside a character.
        { "text ending inside a character", binaryBytes("<KelvorinQRV a=\"\xe2") },
        { "tag ending inside a character", binaryBytes("<KelvorinQRV><PARAM\xf0\x9f") },
        { "stray continuation byte", binaryBytes(valid.toStdString() + "\x80") },
        // The character's last byte follows in the data, but the length leaves it out.
        { "text ending one byte short of a character", binaryXml(valid + juce::String(juce::CharPointer_UTF8("\xe2\x82\xac")), -1) },
    };

    // Each case gets a new processor with Gain moved off its default and the path aimed at a real
    // file, so any partial restore or lost path would show.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        KelvorinQRVAudioProcessor processor;
        setParameter(processor, "Gain", 0.2f);
        // The path is only set on the tree here; the network name checked below comes from the
        // reload that setStateInformation triggers.
        textNode(processor).setProperty(pluginInfo.networkPathID, file.getFullPathName(), nullptr);
        const auto before = parameterValues(processor);

        PropertyLog log;
        processor.parameterState.state.addListener(&log);
        processor.setStateInformation(c.bytes.getData(), (int) c.bytes.getSize());
        processor.parameterState.state.removeListener(&log);

        EXPECT_EQ(parameterValues(processor), before);
        EXPECT_EQ(processor.networkName, "current.qrv"); // reloaded from the unchanged path
        EXPECT_TRUE(processor.networkChanged.load());
        EXPECT_TRUE(log.changes.contains("NetworkPath"));
    }
}

TEST(SavedState, AcceptsARootInAnotherCaseAndALengthPastTheData)
{
    // Both blobs must be taken in full: the root's letter case does not matter, and a length field
    // larger than the data does not stop the read.
    const struct
    {
        const char* what;
        juce::MemoryBlock bytes;
    } cases[] {
        { "root in lower case", binaryXml(testfiles::stateXml(3.0f, 0.25f, -4.0f, "None", "kelvorinqrv")) },
        { "length longer than the data", binaryXml(testfiles::stateXml(3.0f, 0.25f, -4.0f, "None"), 1000) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        KelvorinQRVAudioProcessor processor;
        restore(processor, c.bytes);
        const auto values = parameterValues(processor);
        EXPECT_FLOAT_EQ(values[0], 3.0f);
        EXPECT_FLOAT_EQ(values[1], 0.25f);
        EXPECT_FLOAT_EQ(values[2], -4.0f);
    }
}

// A value that reads as not-a-number takes the parameter's default, as a missing value does; the
// other parameters and the network come back as saved.
TEST(SavedState, AValueThatIsNotANumberRestoresAsTheDefault)
{
    const testfiles::Folder folder;
    const auto network = folder.write(testfiles::constantNetwork(0.5f, 2.0f), "nan.qrv");
    const std::array<float, 3> saved { 3.0f, 0.25f, -4.0f };

    for (int index = 0; index < 3; ++index)
    {
        for (const auto* spelling : { "nan", "NaN", "-nan" })
        {
            const juce::String id = pluginInfo.parameterIDs[index];
            SCOPED_TRACE(id + " = " + spelling);

            auto expected = saved;
            expected[(size_t) index] = parameterDefaults[(size_t) index];
            // Swaps exactly one saved value for a NaN spelling; the search text must match the way
            // stateXml writes the number, and the assertion below catches a replace that found
            // nothing.
            const auto text = testfiles::stateXml(saved[0], saved[1], saved[2], network.getFullPathName())
                                  .replace("id=\"" + id + "\" value=\"" + juce::String(saved[(size_t) index]) + "\"",
                                           "id=\"" + id + "\" value=\"" + spelling + "\"");
            ASSERT_TRUE(text.contains(spelling));

            KelvorinQRVAudioProcessor processor, reference;

            // Both processors are prepared and moved off every default in the same way, so a match
            // shows the NaN value went to the default, not to the previous value.
            for (auto* p : { &processor, &reference })
            {
                p->setRateAndBufferSizeDetails(48000.0, 64);
                p->prepareToPlay(48000.0, 64);
                setParameter(*p, "Input", -7.0f);
                setParameter(*p, "Gain", 0.6f);
                setParameter(*p, "Output", 5.0f);
            }

            restore(processor, binaryXml(text));
            // The reference restores a state naming the default outright, the result the damaged
            // state must equal.
            restore(reference, binaryXml(testfiles::stateXml(expected[0], expected[1], expected[2], network.getFullPathName())));

            EXPECT_EQ(parameterValues(processor)[(size_t) index], parameterDefaults[(size_t) index]);
            EXPECT_EQ(parameterValues(processor), parameterValues(reference));
            EXPECT_EQ(processor.getInputGain(), reference.getInputGain());
            EXPECT_EQ(processor.getGainAmount(), reference.getGainAmount());
            EXPECT_EQ(processor.getOutputGain(), reference.getOutputGain());
            // The product of the three gains must stay finite.
            EXPECT_TRUE(std::isfinite(processor.getInputGain() * processor.getGainAmount() * processor.getOutputGain()));
            EXPECT_EQ(processor.networkName, "nan.qrv");

            // The network plays exactly as after a state that names the default.
            juce::AudioBuffer<float> audio(2, 64), referenceAudio(2, 64);
            audio.clear();
            referenceAudio.clear();
            juce::MidiBuffer midi;
            processor.processBlock(audio, midi);
            reference.processBlock(referenceAudio, midi);

            EXPECT_TRUE(testsupport::allFinite(audio));
            EXPECT_TRUE(testsupport::bitIdentical(audio, referenceAudio));

            // The next save holds the default, not the damaged text.
            const auto again = saveState(processor);
            const auto xml = juce::AudioProcessor::getXmlFromBinary(again.getData(), (int) again.getSize());
            ASSERT_NE(xml, nullptr);
            const auto* param = xml->getChildByAttribute("id", id);
            ASSERT_NE(param, nullptr);
            // The value text must not spell NaN in any letter case, and must read back as the
            // default.
            EXPECT_FALSE(param->getStringAttribute("value").containsIgnoreCase("nan")) << param->getStringAttribute("value");
            EXPECT_EQ(param->getDoubleAttribute("value"), (double) parameterDefaults[(size_t) index]);
        }
    }
}

TEST(SavedState, PathsThatNameNoNetworkLoadNothing)
{
    const testfiles::Folder folder;
    auto network = testfiles::constantNetwork(0.5f, 2.0f);
    // Real network content under another extension shows that the extension alone decides whether
    // a path loads.
    folder.write(network, "real.wav"); // a network file under another extension

    // The placeholder, a missing file, the wrong extension and an empty path must each leave the
    // name at the placeholder and the change flag clear.
    for (const auto& path : { juce::String("None"), folder.path().getChildFile("missing.qrv").getFullPathName(),
                              folder.path().getChildFile("real.wav").getFullPathName(), juce::String() })
    {
        SCOPED_TRACE(path);
        KelvorinQRVAudioProcessor processor;
        restore(processor, binaryXml(testfiles::stateXml(0.0f, 1.0f, 0.0f, path)));
        EXPECT_EQ(processor.networkName, "None");
        EXPECT_FALSE(processor.networkChanged.load());
    }
}

TEST(SavedState, AStateWithoutTheTextNodeLeavesTheTreeWithoutOne)
{
    KelvorinQRVAudioProcessor processor;
    // A state holding only the Gain PARAM and no text node.
    restore(processor, binaryXml("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KelvorinQRV><PARAM id=\"Gain\" value=\"0.5\"/></KelvorinQRV>"));
    // Restoring does not add a text node back when the state has none.
    EXPECT_FALSE(textNode(processor).isValid());
    EXPECT_FLOAT_EQ(parameterValues(processor)[1], 0.5f);
    EXPECT_EQ(processor.networkName, "None");
}

TEST(SavedState, SurvivesThousandsOfRandomAndMutatedBlobs)
{
    KelvorinQRVAudioProcessor reference;
    setParameter(reference, "Input", 2.0f);
    const auto valid = saveState(reference);
    // The XML text is rebuilt from the valid save and used as the base for the NaN rounds.
    const auto validText = juce::AudioProcessor::getXmlFromBinary(valid.getData(), (int) valid.getSize())->toString();

    // Spellings that JUCE's number reader takes for NaN.
    const char* const notANumber[] { "nan", "NaN", "-nan", "+NAN", " nan", "nan(1)", "nAnQ", "-NaN1e5" };

    // A fixed seed makes every round repeatable, so a failing round number can be replayed.
    std::mt19937 random(20261212u);
    int accepted = 0, acceptedNotANumber = 0;

    // round % 5 spreads the 3750 rounds evenly over five kinds, 750 each.
    for (int round = 0; round < 3750; ++round)
    {
        juce::MemoryBlock blob;
        std::array<bool, 3> madeNotANumber {};

        switch (round % 5)
        {
            case 0: // random bytes of random length
            {
                // Random lengths from 0 to 299 bytes.
                blob.setSize(random() % 300);
                for (size_t i = 0; i < blob.getSize(); ++i)
                    blob[i] = (char) random();
                break;
            }
            case 1: // valid header, random body
            {
                blob = valid;
                // The 8 header bytes stay intact; about one body byte in eight is replaced.
                for (size_t i = 8; i < blob.getSize(); ++i)
                    if (random() % 8 == 0)
                        blob[i] = (char) random();
                break;
            }
            case 2: // flipped bytes anywhere, the length field included
            {
                blob = valid;
                // One to four single-bit flips, anywhere in the blob.
                for (int flips = 1 + (int) (random() % 4); flips > 0; --flips)
                    blob[random() % blob.getSize()] ^= (char) (1u << (random() % 8));
                break;
            }
            case 3: // cut short or extended
            {
                blob = valid;
                // The new size runs from 0 to the valid size plus 39; passing true zero-fills any
                // bytes added.
                blob.setSize(random() % (valid.getSize() + 40), true);
                break;
            }
            default: // well-formed, with not-a-number values for some parameters
            {
                auto text = validText;
                for (int i = 0; i < 3; ++i)
                {
                    // Each parameter has an even chance of being damaged.
                    if (random() % 2 == 0)
                        continue;

                    const auto key = "id=\"" + pluginInfo.parameterIDs[i] + "\" value=\"";
                    // If the key is not found, indexOf gives -1 and start becomes key.length() −
                    // 1, which the next assertion catches.
                    const auto start = text.indexOf(key) + key.length();
                    ASSERT_GE(start, key.length());
                    // The value runs up to the next double quote.
                    const auto end = text.indexOfChar(start, '"');
                    text = text.replaceSection(start, end - start, notANumber[random() % std::size(notANumber)]);
                    madeNotANumber[(size_t) i] = true;
                }
                blob = binaryXml(text);
                break;
            }
        }

        KelvorinQRVAudioProcessor processor;
        // Output is moved off its default so that an unchanged refused restore is told apart from
        // a reset.
        setParameter(processor, "Output", -5.0f);
        const auto before = parameterValues(processor);
        processor.setStateInformation(blob.getData(), (int) blob.getSize());

        // Only well-formed text may go to JUCE's reader: it reads past the end of broken UTF-8.
        const auto* bytes = static_cast<const char*>(blob.getData());
        // Blobs of 8 bytes or fewer have no text to read; otherwise the text is checked for the
        // smaller of the bytes present and the length field, e.g. 92 bytes for a 100-byte blob
        // claiming 1000.
        const bool wellFormed = blob.getSize() <= 8
                             || juce::CharPointer_UTF8::isValidString(bytes + 8, juce::jmin((int) blob.getSize() - 8, (int) juce::ByteOrder::littleEndianInt(bytes + 4)));
        const auto xml = wellFormed ? juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int) blob.getSize()) : nullptr;
        const bool refused = xml == nullptr || ! xml->hasTagName("KelvorinQRV");

        if (refused)
            ASSERT_EQ(parameterValues(processor), before) << "round " << round;
        else
            ++accepted;

        // No blob here names a network file that exists, so every round ends with the placeholder
        // name.
        ASSERT_EQ(processor.networkName, "None");

        // Whatever came in, no parameter, gain or saved value is NaN.
        const auto values = parameterValues(processor);

        for (size_t i = 0; i < 3; ++i)
        {
            ASSERT_FALSE(std::isnan(values[i])) << "round " << round << ", parameter " << i;

            // Only parameters given a NaN spelling on purpose must land on the default; the others
            // need only be numbers.
            if (madeNotANumber[i])
            {
                ASSERT_EQ(values[i], parameterDefaults[i]) << "round " << round << ", parameter " << i;
            }
        }

        if (! refused && (madeNotANumber[0] || madeNotANumber[1] || madeNotANumber[2]))
            ++acceptedNotANumber;

        // The product of the three gains stays finite in every round, accepted or refused.
        ASSERT_TRUE(std::isfinite(processor.getInputGain() * processor.getGainAmount() * processor.getOutputGain())) << "round " << round;

        const auto saved = saveState(processor);
        const auto savedXml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
        ASSERT_NE(savedXml, nullptr) << "round " << round;

        // Each saved value is read back through var's string-to-float conversion and must not be
        // NaN.
        for (auto* param : savedXml->getChildWithTagNameIterator("PARAM"))
            ASSERT_FALSE(std::isnan((float) juce::var(param->getStringAttribute("value")))) << "round " << round;
    }

    // Both counters must be above zero, so the run really reaches the accepting path and the NaN
    // path.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(acceptedNotANumber, 0);
}

TEST(UserSettings, AreStoredPerUserAsXmlUnderTheMakersFolder)
{
    KelvorinQRVAudioProcessor processor;
    const auto& options = processor.appProperties.getStorageParameters();

    EXPECT_EQ(options.applicationName, "KelvorinQRV");
    EXPECT_EQ(options.filenameSuffix, ".settings");
    EXPECT_EQ(options.folderName, "Zorvane/KelvorinQRV");
    EXPECT_EQ(options.osxLibrarySubFolder, "");
    EXPECT_FALSE(options.commonToAllUsers);
    EXPECT_FALSE(options.ignoreCaseOfKeyNames);
    EXPECT_FALSE(options.doNotSave);
    EXPECT_EQ(options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ(options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ(options.processLock, nullptr);

    // The default file is built from these options, so its name and parent folder follow from the
    // fields checked above.
    const auto file = options.getDefaultFile();
    EXPECT_EQ(file.getFileName(), "KelvorinQRV.settings");
    // The folder name contains a slash, so the file sits in a nested folder ending in those two
    // names.
    EXPECT_TRUE(file.getParentDirectory().getFullPathName().endsWith("Zorvane/KelvorinQRV"));
}

TEST(ProcessorState, ANewTreeEndsWithTheTextNodeNamingNone)
{
    KelvorinQRVAudioProcessor processor;
    const auto& state = processor.parameterState.state;
    EXPECT_EQ(state.getType(), pluginInfo.pluginName);
    ASSERT_GT(state.getNumChildren(), 0);
    // The text node is the last child and names the placeholder path.
    const auto last = state.getChild(state.getNumChildren() - 1);
    EXPECT_EQ(last.getType(), pluginInfo.textNodeID);
    EXPECT_EQ(last.getProperty(pluginInfo.networkPathID).toString(), "None");

    int textNodes = 0;
    // Exactly one text node may exist in the whole tree.
    for (const auto& child : state)
        textNodes += child.hasType(pluginInfo.textNodeID) ? 1 : 0;
    EXPECT_EQ(textNodes, 1);

    // The pre-filter holds 128 taps and the post-filter 2048; only the first tap of each is
    // checked as 1.
    EXPECT_EQ(processor.getPreFilterTaps().size(), 128u);
    EXPECT_EQ(processor.getPreFilterTaps()[0], 1.0f);
    EXPECT_EQ(processor.getPostFilterTaps().size(), 2048u);
    EXPECT_EQ(processor.getPostFilterTaps()[0], 1.0f);
    // The post-filter's other 2047 taps are zero, so it is a single unit impulse, which passes the
    // signal through unchanged.
    EXPECT_EQ(std::count(processor.getPostFilterTaps().begin(), processor.getPostFilterTaps().end(), 0.0f), 2047);
}
