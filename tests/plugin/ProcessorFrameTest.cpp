// The processor's face to the host: identity record, properties, programs and the bus layout rule.

#include "PluginEditor.h"
#include "PluginInfo.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST(PluginInfo, HoldsTheSharedNamesAndThePalette)
{
    // Each ID and name is compared with a fixed literal, so renaming the plugin, its program or
    // any parameter ID means changing these expectations too.
    EXPECT_EQ(pluginInfo.pluginName.toString(), "KelvorinQRV");
    EXPECT_EQ(pluginInfo.programNames, juce::StringArray { "Default" });
    EXPECT_EQ(pluginInfo.parameterIDs, (juce::StringArray { "Input", "Gain", "Output" }));
    EXPECT_EQ(pluginInfo.textNodeID.toString(), "TextNode");
    EXPECT_EQ(pluginInfo.networkPathID.toString(), "NetworkPath");

    // Each colour is paired with its expected packed ARGB word; getARGB puts alpha in the top
    // byte, so a colour built with the wrong alpha fails as well.
    const std::pair<juce::Colour, juce::uint32> palette[] {
        { vantrelBlue, 0xff336699 },         { kelvorinWhite, 0xfff5f5f5 },    { kelvorinYellow, 0xffdaa520 },
        { kelvorinLightYellow, 0xffffd700 }, { kelvorinLightGrey, 0xffcccccc }, { kelvorinDarkGrey, 0xff36383f },
        { kelvorinDarkestGrey, 0xff2f3136 }, { kelvorinBlack, 0xff252525 },
    };

    for (const auto& [colour, argb] : palette)
        EXPECT_EQ(colour.getARGB(), argb);
}

TEST(ProcessorFrame, ReportsItsProperties)
{
    // The processor is never prepared here, so these are the answers a host gets straight after
    // construction.
    KelvorinQRVAudioProcessor processor;

    EXPECT_EQ(processor.getName(), "KelvorinQRV");
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getLatencySamples(), 0);
    EXPECT_FALSE(processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ(processor.getBypassParameter(), nullptr);

    // Exactly one input and one output bus, each opening with two channels, and the host may
    // neither add nor remove a bus.
    EXPECT_EQ(processor.getBusCount(true), 1);
    EXPECT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ(processor.getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE(processor.canAddBus(true));
    EXPECT_FALSE(processor.canRemoveBus(false));

    // Before any network loads, the name holds the placeholder text, all five info strings are
    // empty and the atomic change flag reads false.
    EXPECT_EQ(processor.networkName, "None");
    ASSERT_EQ(processor.networkInfo.size(), 5u);
    for (const auto& text : processor.networkInfo)
        EXPECT_TRUE(text.isEmpty());
    EXPECT_FALSE(processor.networkChanged.load());
}

TEST(ProcessorFrame, HasOneNamedProgramThatCannotChange)
{
    KelvorinQRVAudioProcessor processor;

    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "Default");

    // Both calls are accepted but change nothing visible: the single program keeps index 0 and its
    // name is not replaced.
    processor.setCurrentProgram(0);
    processor.changeProgramName(0, "Renamed");
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "Default");
}

TEST(ProcessorFrame, SupportsMonoOrStereoWithEqualInputAndOutputOnly)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        const char* what;
        Set input, output;
        bool supported;
    };

    // Only matching mono or stereo pairs pass; "discrete 2 / stereo" fails although both sides
    // have two channels, so the rule compares channel sets, not counts.
    const Case cases[] {
        { "mono / mono", Set::mono(), Set::mono(), true },
        { "stereo / stereo", Set::stereo(), Set::stereo(), true },
        { "mono / stereo", Set::mono(), Set::stereo(), false },
        { "stereo / mono", Set::stereo(), Set::mono(), false },
        { "disabled / stereo", Set::disabled(), Set::stereo(), false },
        { "stereo / disabled", Set::stereo(), Set::disabled(), false },
        { "disabled / disabled", Set::disabled(), Set::disabled(), false },
        { "quadraphonic", Set::quadraphonic(), Set::quadraphonic(), false },
        { "5.1", Set::create5point1(), Set::create5point1(), false },
        { "discrete 2 / stereo", Set::discreteChannels(2), Set::stereo(), false },
        { "LCR", Set::createLCR(), Set::createLCR(), false },
    };

    KelvorinQRVAudioProcessor processor;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        // The streamed label names the failing case in the test output.
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.supported) << c.what;
    }

    juce::AudioProcessor::BusesLayout noBuses;
    // A layout with no buses at all is refused too.
    EXPECT_FALSE(processor.checkBusesLayoutSupported(noBuses));
}

TEST(ProcessorFrame, CreatesAFixedSizeEditorEachTimeItIsAsked)
{
    KelvorinQRVAudioProcessor processor;

    // The loop runs twice so that a second editor is made after the first has been destroyed by
    // its unique_ptr; both must come back 300 by 320 and fixed in size.
    for (int i = 0; i < 2; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->getWidth(), 300);
        EXPECT_EQ(editor->getHeight(), 320);
        EXPECT_FALSE(editor->isResizable());
    }
}

TEST(ProcessorFrame, LeavesAudioUntouchedBeforeAnyNetwork)
{
    KelvorinQRVAudioProcessor processor;
    // The rate and block size are set before prepareToPlay, in the same order a host uses.
    processor.setRateAndBufferSizeDetails(48000.0, 256);
    processor.prepareToPlay(48000.0, 256);
    processor.parameterState.getParameter("Input")->setValueNotifyingHost(1.0f);
    // Input sits at the top of its range and Gain at the bottom, so passing audio through bit for
    // bit shows neither parameter acts while no network is loaded.
    processor.parameterState.getParameter("Gain")->setValueNotifyingHost(0.0f);

    juce::AudioBuffer<float> audio(2, 256);
    // The fixed seed repeats the same input each run; samples span -2 to 2, past full scale, so
    // any clipping would show as a change.
    juce::Random random(3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            audio.setSample(ch, i, random.nextFloat() * 4.0f - 2.0f);

    // A copy is taken first because processBlock works on the buffer in place.
    const auto original = audio;
    juce::MidiBuffer midi;
    processor.processBlock(audio, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(audio.getSample(ch, i), original.getSample(ch, i));
}

TEST(ProcessorFrame, HoldsTwoResamplingEnginesWithEveryStagePlan)
{
    KelvorinQRVAudioProcessor processor;
    // Six rates give 6 × 6 = 36 target/source pairs.
    const std::uint64_t rates[] { 44100, 48000, 88200, 96000, 176400, 192000 };

    for (int e = 0; e < 2; ++e)
    {
        // Plans are keyed by target rate, then by source rate inside each target's entry.
        const auto& plans = processor.getResamplingEngine(e).stagePlans;
        ASSERT_EQ(plans.size(), 6u) << "engine " << e;

        size_t count = 0;
        for (auto target : rates)
        {
            ASSERT_EQ(plans.count(target), 1u);
            for (auto source : rates)
                count += plans.at(target).count(source);
        }

        // Summed over all 36 pairs, the per-pair counts must come to 30, so six pairs have no
        // stage plan.
        EXPECT_EQ(count, 30u);
    }
}
