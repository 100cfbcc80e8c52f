// The built bundle with a network: restored from a saved state as a DAW restores a project, rendered
// through JUCE's VST3 hosting and through the command-line host, and compared with the plain
// double-precision reference of the chain.

#include "BufferChecks.h"
#include "BundleUnderTest.h"
#include "NetworkFiles.h"
#include "ReferenceChain.h"
#include "dsp/MinimumPhase.h"

#include <cmath>

namespace
{
// One rate is shared by every bundle load, every prepareToPlay, the reference chain's load and the
// check on the rate of the tool's WAV, so all sides run at 48 kHz.
constexpr double sampleRate = 48000.0;

// Plain values of the three parameters that go into a saved state. The defaults here are what the
// command-line test and the one-argument stateXml write.
struct Settings
{
    float inputDb = 4.0f, gain = 1.0f, outputDb = -3.0f;
};

// Builds the XML text of a saved state with the parameter values from s and the network file named
// by its full path, which is how the plugin finds the network on restore.
juce::String stateXml(const juce::File& network, const Settings& s = {})
{
    return testfiles::stateXml(s.inputDb, s.gain, s.outputDb, network.getFullPathName());
}

// Turns the state XML into JUCE's binary form, the bytes that setComponentState passes to the
// plugin as a host would pass a project's stored state.
juce::MemoryBlock binaryState(const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(xml), block);
    return block;
}

// The input is a slow sine, offset in phase per channel, plus small noise from a fixed seed, so
// every run and both renders of a case get the same samples. Each sample's magnitude is at most
// 0.5 + 0.1 = 0.6.
juce::AudioBuffer<float> testSignal(int channels, int samples)
{
    juce::AudioBuffer<float> audio(channels, samples);
    juce::Random random(99);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            audio.setSample(ch, i, 0.5f * std::sin(0.02f * (float) i + (float) ch) + 0.2f * (random.nextFloat() - 0.5f));
    return audio;
}

// Copies the taps first so out already has their length, then MakeMPT fills it.
// ReferenceChain::load uses this as its minimum-phase conversion.
std::vector<float> minimumPhase(const std::vector<float>& taps)
{
    auto out = taps;
    MakeMPT(taps, out);
    return out;
}

// Compares a rendered buffer with the reference chain run on the same input, with the gains that
// the settings give by the parameters' formulas; every sample must lie within the reference's bound
// of the float32 chain's rounding.
void expectMatchesReference(const qrv::Network& network, const Settings& settings, const juce::AudioBuffer<float>& input,
                            const juce::AudioBuffer<float>& output)
{
    // The reference is built by parsing the network's serialised bytes, not by reading the
    // in-memory object, so the file format is part of what gets compared.
    const auto contents = reference::NetworkFileContents::fromBytes(network.toBytes());
    ASSERT_TRUE(contents.has_value());
    auto chain = reference::ReferenceChain::load(*contents, sampleRate, minimumPhase);
    ASSERT_TRUE(chain.has_value());
    // The gains come from the parameters' formulas applied to the plain settings, not from the
    // plugin. A wrong mapping inside the plugin therefore shows up as a mismatch.
    const auto gains = reference::gainsForParameters(settings.inputDb, settings.gain, settings.outputDb);

    // compare walks input and output channel by channel, so the counts must agree before it runs.
    ASSERT_EQ(output.getNumChannels(), input.getNumChannels());
    const auto comparison = chain->compare(input, output, gains);
    // On failure, the message names the first sample that lies outside the bound and gives both
    // its expected and its rendered value.
    ASSERT_TRUE(comparison.withinBound()) << "channel " << comparison.channel << ", sample " << comparison.sample
                                          << ": expected " << comparison.expected << ", got " << comparison.got;

    // Narrow enough to see a fault of a thousandth of the signal.
    EXPECT_LT(comparison.worstBound, 1.0e-3 * comparison.peak);
    ::testing::Test::RecordProperty("worst_error", juce::String(comparison.worstError, 3, true).toStdString());
    ::testing::Test::RecordProperty("worst_bound", juce::String(comparison.worstBound, 3, true).toStdString());
}

// One hosted case: the model type the network is built with and the channel count passed to
// setChannelLayout.
struct HostedCase
{
    std::int8_t modelType;
    int channels;
};

class HostedNetwork : public ::testing::TestWithParam<HostedCase>
{
};
} // namespace

TEST_P(HostedNetwork, ARestoredNetworkSoundsAsTheReferencePredicts)
{
    const auto [modelType, channels] = GetParam();
    const testfiles::Folder folder;
    // The seed depends on the model type, so each case gets its own network. The last flag is set
    // only for type 15.
    const auto network = testfiles::longTailNetwork(600u + (std::uint32_t) modelType, modelType, modelType == 15);
    const auto file = folder.write(network, "hosted.qrv");

    // Loads the bundle for 48 kHz with a maximum block of 256, the same size prepareToPlay gets
    // below.
    auto loaded = testbundle::load(sampleRate, 256);
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    // The layout is set before the state is restored and before prepareToPlay, so preparation sees
    // this channel count.
    ASSERT_TRUE(kelvorinhost::setChannelLayout(plugin, channels));
    const Settings settings { 4.0f, 0.7f, -3.0f }; // "Gain" off its default, on the taper's steep part
    // The state arrives through the component-state path, as when a DAW opens a project; the
    // plugin then has to load the network from the path it names.
    kelvorinhost::setComponentState(plugin, binaryState(stateXml(file, settings)));

    plugin.prepareToPlay(sampleRate, 256);
    const auto input = testSignal(channels, 8000);
    auto output = input;
    juce::Random random(5);
    // Each block length is 1 + nextInt(256), that is 1 to 256, never above the prepared maximum.
    // The seed of 5 repeats the same sequence of lengths on every run.
    kelvorinhost::render(plugin, output, 256, [&random](int) { return 1 + random.nextInt(256); });
    plugin.releaseResources();

    // The comparison uses the same settings that were written into the restored state.
    expectMatchesReference(network, settings, input, output);
}

// Model types 0, 10 and 15 in stereo or mono; type 0 runs in both layouts.
INSTANTIATE_TEST_SUITE_P(Bundle, HostedNetwork,
                         ::testing::Values(HostedCase { 0, 2 }, HostedCase { 10, 2 }, HostedCase { 15, 1 }, HostedCase { 0, 1 }),
                         [](const auto& info) {
                             // Gives names such as type10_ch2, so a failure shows which case
                             // broke.
                             return "type" + std::to_string(info.param.modelType) + "_ch" + std::to_string(info.param.channels);
                         });

// Runs the command-line host as a child process on the built bundle and checks the WAV it writes
// against the reference.
TEST(HostTool, RendersTheNetworkThatARestoredStateNames)
{
    const testfiles::Folder folder;
    const auto network = testfiles::longTailNetwork(4242, 0, false);
    const auto file = folder.write(network, "tool.qrv");

    // The tool reads the state as plain XML text through --state-xml, here with the default
    // Settings.
    const auto stateFile = folder.path().getChildFile("state.xml");
    ASSERT_TRUE(stateFile.replaceWithText(stateXml(file)));

    const auto input = testSignal(2, 12000);
    const auto inputFile = folder.path().getChildFile("in.wav");
    const auto outputFile = folder.path().getChildFile("out.wav");
    ASSERT_TRUE(kelvorinhost::writeWav(inputFile, input, sampleRate));

    juce::ChildProcess tool;
    // The tool's path comes from the KELVORIN_HOST_TOOL macro. The tool renders in blocks of 128
    // samples.
    const juce::StringArray command { KELVORIN_HOST_TOOL,
                                      testbundle::bundle().getFullPathName(),
                                      "--state-xml", stateFile.getFullPathName(),
                                      "--input", inputFile.getFullPathName(),
                                      "--block", "128",
                                      "--output", outputFile.getFullPathName() };
    ASSERT_TRUE(tool.start(command));
    // All printed output is collected so that it can go into the failure messages below.
    const auto printed = tool.readAllProcessOutput();
    // Allows the tool up to 60 seconds before the test fails.
    ASSERT_TRUE(tool.waitForProcessToFinish(60000));
    ASSERT_EQ(tool.getExitCode(), 0u) << printed;
    EXPECT_TRUE(printed.contains("Rendered:")) << printed;

    juce::AudioBuffer<float> output;
    double rate = 0.0;
    ASSERT_TRUE(kelvorinhost::readWav(outputFile, output, rate));
    EXPECT_EQ(rate, sampleRate);
    // Default Settings match what the one-argument stateXml wrote into state.xml.
    expectMatchesReference(network, {}, input, output);
}

TEST(HostedState, RoundTripsThroughTheHostWithTheClientsBypass)
{
    const testfiles::Folder folder;
    const auto network = testfiles::constantNetwork(0.5f, 2.0f);
    const auto file = folder.write(network, "state.qrv");

    juce::MemoryBlock saved;
    {
        // Scoped, so the first instance is gone before its saved bytes are restored into a second
        // one.
        auto loaded = testbundle::load(sampleRate, 128);
        ASSERT_NE(loaded.instance, nullptr);
        auto& plugin = *loaded.instance;
        kelvorinhost::setComponentState(plugin, binaryState(stateXml(file, { -6.0f, 0.5f, 2.0f })));
        // Output changes after the restore, from 2 to 7. The saved value 7 therefore shows that
        // the save reads the live parameter and not the restored XML.
        ASSERT_TRUE(kelvorinhost::setParameterFromText(plugin, "Output", "7"));
        // Bypass is kept by the client wrapper, not in the plugin's XML, so it is expected in the
        // trailer.
        plugin.getBypassParameter()->setValueNotifyingHost(1.0f);
        saved = kelvorinhost::getComponentState(plugin);
    }

    // Our bytes first (binary XML ending in a zero byte), then the client's own trailer.
    ASSERT_GT(saved.getSize(), 9u);
    // The layout is a tag at offset 0, a little-endian 32-bit length at offset 4 and the XML from
    // offset 8. For example, a length of 300 puts the zero byte at 308 and the trailer search
    // starts at 309.
    EXPECT_EQ(std::memcmp(saved.getData(), "VC2!", 4), 0);
    const auto length = juce::ByteOrder::littleEndianInt(saved.begin() + 4);
    // Makes sure the zero byte lies inside the block before it is indexed.
    ASSERT_LT(8 + length, saved.getSize());
    EXPECT_EQ(saved[8 + length], 0);
    const juce::String trailerTag("JUCEPrivateData");
    EXPECT_NE(std::search(saved.begin() + 9 + length, saved.end(), trailerTag.toRawUTF8(), trailerTag.toRawUTF8() + trailerTag.length()),
              saved.end());

    // getXmlFromBinary reads only the tagged leading part and stops before the trailer.
    const auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getChildByName("TextNode")->getStringAttribute("NetworkPath"), file.getFullPathName());
    // The value must be 7, set through the parameter's text, and not the 2 from the restored XML.
    EXPECT_DOUBLE_EQ(xml->getChildByAttribute("id", "Output")->getDoubleAttribute("value"), 7.0);

    auto loaded = testbundle::load(sampleRate, 128);
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    kelvorinhost::setComponentState(plugin, saved);

    // Each value is read back through the parameter's text, 16 characters long, so it is compared
    // in plain units rather than as a normalised 0..1 value.
    EXPECT_FLOAT_EQ(kelvorinhost::findParameter(plugin, "Input")->getText(kelvorinhost::findParameter(plugin, "Input")->getValue(), 16).getFloatValue(), -6.0f);
    EXPECT_FLOAT_EQ(kelvorinhost::findParameter(plugin, "Gain")->getText(kelvorinhost::findParameter(plugin, "Gain")->getValue(), 16).getFloatValue(), 0.5f);
    EXPECT_FLOAT_EQ(kelvorinhost::findParameter(plugin, "Output")->getText(kelvorinhost::findParameter(plugin, "Output")->getValue(), 16).getFloatValue(), 7.0f);
    EXPECT_EQ(plugin.getBypassParameter()->getValue(), 1.0f);
    // Saving again right after the restore must give the same bytes, trailer included.
    EXPECT_EQ(kelvorinhost::getComponentState(plugin), saved);

    // Bypassed, the dry input comes back; switched on again, the restored network plays.
    plugin.prepareToPlay(sampleRate, 128);
    // 512 samples in blocks of 128 makes four blocks; only channel 0 is checked against the dry
    // input.
    const auto input = testSignal(2, 512);
    auto audio = input;
    kelvorinhost::render(plugin, audio, 128);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(audio.getSample(0, i), input.getSample(0, i));

    plugin.getBypassParameter()->setValueNotifyingHost(0.0f);
    audio = input;
    kelvorinhost::render(plugin, audio, 128);
    // The expected value has no factor from Input or Gain. It is 0.5 × 2.0 = 1.0 times Output's
    // 10^(7/20), which is about 2.2387.
    const float expected = 0.5f * 2.0f * std::pow(10.0f, 7.0f / 20.0f);
    EXPECT_NEAR(audio.getSample(1, 300), expected, 1.0e-5f);
    plugin.releaseResources();
}

// A first, valid state sets the parameters and the network. A second block of bytes that does not
// parse as a state must leave both as they were.
TEST(HostedState, ARefusedStateKeepsTheParametersAndReloadsTheNetwork)
{
    const testfiles::Folder folder;
    const auto file = folder.write(testfiles::constantNetwork(0.25f, 1.0f), "keep.qrv");

    auto loaded = testbundle::load(sampleRate, 64);
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    kelvorinhost::setComponentState(plugin, binaryState(stateXml(file, { 2.0f, 1.0f, 0.0f })));

    juce::MemoryBlock garbage;
    // The bytes start with the same four-character tag as a real state but do not form a valid
    // one. 15 is the literal's full length without its terminating zero.
    garbage.append("VC2!\xff\xff\xff\x7f<broken", 15);
    kelvorinhost::setComponentState(plugin, garbage);

    auto* input = kelvorinhost::findParameter(plugin, "Input");
    // Input must still be at the 2 dB of the first restore.
    EXPECT_FLOAT_EQ(input->getText(input->getValue(), 16).getFloatValue(), 2.0f);

    plugin.prepareToPlay(sampleRate, 64);
    auto audio = testSignal(2, 64);
    kelvorinhost::render(plugin, audio, 64);
    // 0.25 × 1.0 with Output at 0 dB is exactly 0.25, so the first state's network still plays.
    EXPECT_EQ(audio.getSample(0, 10), 0.25f);
    plugin.releaseResources();
}

// A damaged project whose value for one parameter reads as not-a-number plays, through the bundle,
// exactly as the same project with that parameter at its default, and saves the default back.
TEST(HostedState, AValueThatIsNotANumberRestoresAsTheDefault)
{
    const testfiles::Folder folder;
    // A random network of type 15, so the default-valued render goes through the full chain.
    const auto file = folder.write(qrv::makeRandomNetwork(31, { 15, 256, false }), "damaged.qrv");
    // Each value is off its parameter's default, so falling back to the default changes the sound.
    const Settings saved { 4.0f, 0.5f, -3.0f };

    // For each parameter: its id, a not-a-number spelling, the saved value to find in the XML, its
    // default, and the settings with only that value set to its default.
    const struct
    {
        const char* id;
        const char* spelling;
        float savedValue, defaultValue;
        Settings withDefault;
    } cases[] {
        { "Input", "nan", saved.inputDb, 0.0f, { 0.0f, saved.gain, saved.outputDb } },
        { "Gain", "NaN", saved.gain, 1.0f, { saved.inputDb, 1.0f, saved.outputDb } },
        { "Output", "-nan", saved.outputDb, 0.0f, { saved.inputDb, saved.gain, 0.0f } },
    };

    const auto input = testSignal(2, 4096);

    // Restores the state in a new instance and renders the input through it; returns the state
    // that the instance saves afterwards.
    const auto restoreAndRender = [&](const juce::String& xml, juce::AudioBuffer<float>& audio) {
        auto loaded = testbundle::load(sampleRate, 256);
        if (loaded.instance == nullptr)
            return juce::MemoryBlock();
        auto& plugin = *loaded.instance;
        kelvorinhost::setComponentState(plugin, binaryState(xml));
        plugin.prepareToPlay(sampleRate, 256);
        audio = input;
        kelvorinhost::render(plugin, audio, 256);
        plugin.releaseResources();
        // The state is taken after releaseResources, so it is what a host would store when it
        // closes the project.
        return kelvorinhost::getComponentState(plugin);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        const juce::String id(c.id);
        // Matches the exact attribute text that stateXml wrote, built from juce::String of the
        // float. For Gain, value="0.5" becomes value="NaN".
        const auto damaged = stateXml(file, saved).replaceFirstOccurrenceOf(
            "id=\"" + id + "\" value=\"" + juce::String(c.savedValue) + "\"", "id=\"" + id + "\" value=\"" + c.spelling + "\"");
        // If the pattern had not matched, the damaged XML would equal the saved one and the check
        // would prove nothing.
        ASSERT_TRUE(damaged.contains(c.spelling));

        juce::AudioBuffer<float> audio, expected;
        const auto state = restoreAndRender(damaged, audio);
        // The reference render uses the same file, with that one parameter written as its numeric
        // default.
        restoreAndRender(stateXml(file, c.withDefault), expected);
        ASSERT_EQ(audio.getNumSamples(), input.getNumSamples());
        ASSERT_EQ(expected.getNumSamples(), input.getNumSamples());

        EXPECT_TRUE(testsupport::allFinite(audio));
        // The renders must be bit-identical, not merely close, so the not-a-number value has to
        // become exactly the default.
        EXPECT_TRUE(testsupport::bitIdentical(audio, expected));

        // The network is what plays: the default-valued render is not the dry input.
        EXPECT_NE(expected.getSample(0, 1000), input.getSample(0, 1000));

        const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize());
        ASSERT_NE(xml, nullptr);
        // Every PARAM value saved afterwards must be a number, so the damage is not carried into
        // the next save.
        for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
            EXPECT_FALSE(std::isnan((float) juce::var(param->getStringAttribute("value")))) << param->getStringAttribute("id");
        EXPECT_EQ(xml->getChildByAttribute("id", id)->getDoubleAttribute("value"), (double) c.defaultValue);
        EXPECT_EQ(xml->getChildByName("TextNode")->getStringAttribute("NetworkPath"), file.getFullPathName());
    }
}
