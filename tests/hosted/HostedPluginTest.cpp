// The built bundle as a host sees it through JUCE's VST3 hosting: identity, parameters, layouts,
// and the processing checks that plug-in validators run, before any network is loaded (audio
// then passes through unchanged, which makes every check exact); buses switched off by the host
// are checked with a network too.

#include "BufferChecks.h"
#include "BundleUnderTest.h"
#include "NetworkFiles.h"

#include <atomic>
#include <thread>

namespace
{
// Fills every channel with uniform values in [-amplitude, amplitude). With the default of 1.5,
// samples go past full scale. For example, nextFloat() = 0.75 gives 1.5 × 0.5 = 0.75. The same
// seed always gives the same buffer.
juce::AudioBuffer<float> noise(int channels, int samples, juce::int64 seed, float amplitude = 1.5f)
{
    juce::AudioBuffer<float> audio(channels, samples);
    juce::Random random(seed);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            audio.setSample(ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));

    return audio;
}

using testsupport::bitIdentical;

// Renders a copy of `input` and checks that it comes back unchanged.
::testing::AssertionResult passesThrough(juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                         int blockSize, const std::function<int(int)>& sizes = {})
{
    // render works in place, so it processes a copy, and the untouched input is kept for the
    // bit-for-bit comparison.
    auto audio = input;
    kelvorinhost::render(plugin, audio, blockSize, sizes);
    return bitIdentical(audio, input);
}
} // namespace

TEST(HostedPlugin, ReportsItsIdentity)
{
    auto loaded = testbundle::load();
    ASSERT_NE(loaded.instance, nullptr);
    const auto& d = loaded.description;

    EXPECT_EQ(d.name, "KelvorinQRV");
    EXPECT_EQ(d.manufacturerName, "Zorvane");
    EXPECT_EQ(d.category, "Fx|Distortion");
    EXPECT_EQ(d.version, "1.0.0");
    EXPECT_EQ(d.pluginFormatName, "VST3");
    EXPECT_FALSE(d.isInstrument);
    // The description reports the default layout: two channels each way.
    EXPECT_EQ(d.numInputChannels, 2);
    EXPECT_EQ(d.numOutputChannels, 2);

    auto& plugin = *loaded.instance;
    EXPECT_EQ(plugin.getName(), "KelvorinQRV");
    EXPECT_FALSE(plugin.acceptsMidi());
    EXPECT_FALSE(plugin.producesMidi());
    EXPECT_EQ(plugin.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(plugin.getLatencySamples(), 0);
    EXPECT_TRUE(plugin.hasEditor());
}

TEST(HostedPlugin, ExposesTheThreeParametersThenBypass)
{
    struct Expected
    {
        const char* name;
        float minimum, maximum, defaultValue, defaultNormalised;
    };

    // The normalised default follows from the range. Input is -20 to 20 with a default of 0, so 0
    // sits halfway and gives 0.5. Gain's default of 1 is its maximum and gives 1.0.
    const Expected expected[] {
        { "Input", -20.0f, 20.0f, 0.0f, 0.5f },
        { "Gain", 0.0f, 1.0f, 1.0f, 1.0f },
        { "Output", -12.0f, 12.0f, 0.0f, 0.5f },
    };

    auto loaded = testbundle::load();
    ASSERT_NE(loaded.instance, nullptr);
    const auto& parameters = loaded.instance->getParameters();
    ASSERT_EQ(parameters.size(), 4);

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(expected[i].name);
        auto* p = parameters[i];
        EXPECT_EQ(p->getName(64), expected[i].name);
        EXPECT_TRUE(p->isAutomatable());
        // The text at normalised 0 and at 1 is parsed back to a number, which checks the
        // real-valued range through the host's view of the parameter.
        EXPECT_FLOAT_EQ(p->getText(0.0f, 64).getFloatValue(), expected[i].minimum);
        EXPECT_FLOAT_EQ(p->getText(1.0f, 64).getFloatValue(), expected[i].maximum);
        EXPECT_FLOAT_EQ(p->getDefaultValue(), expected[i].defaultNormalised);
        EXPECT_FLOAT_EQ(p->getText(p->getDefaultValue(), 64).getFloatValue(), expected[i].defaultValue);
        EXPECT_FLOAT_EQ(p->getValue(), expected[i].defaultNormalised);
    }

    auto* bypass = parameters[3];
    EXPECT_EQ(bypass->getName(64), "Bypass");
    // The fourth parameter must be the one the host treats as bypass, and it starts off.
    EXPECT_EQ(loaded.instance->getBypassParameter(), bypass);
    EXPECT_FLOAT_EQ(bypass->getValue(), 0.0f);
}

TEST(HostedPlugin, AcceptsOnlyMonoOrStereoWithEqualInputAndOutput)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        const char* what;
        Set input, output;
        bool accepted;
    };

    // Each case has one input bus and one output bus. Only mono→mono and stereo→stereo may be
    // accepted.
    const Case cases[] {
        { "mono in, mono out", Set::mono(), Set::mono(), true },
        { "stereo in, stereo out", Set::stereo(), Set::stereo(), true },
        { "mono in, stereo out", Set::mono(), Set::stereo(), false },
        { "stereo in, mono out", Set::stereo(), Set::mono(), false },
        { "LCR in and out", Set::createLCR(), Set::createLCR(), false },
        { "quadraphonic in and out", Set::quadraphonic(), Set::quadraphonic(), false },
        { "5.1 in and out", Set::create5point1(), Set::create5point1(), false },
        { "7.1 in and out", Set::create7point1(), Set::create7point1(), false },
    };

    auto loaded = testbundle::load();
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);

        // Taken fresh on each iteration, because an accepted layout changes the current one. A
        // refused layout must leave whatever was set before in place.
        const auto before = plugin.getBusesLayout();
        EXPECT_EQ(plugin.setBusesLayout(layout), c.accepted);

        if (c.accepted)
        {
            EXPECT_EQ(plugin.getMainBusNumInputChannels(), c.input.size());
            EXPECT_EQ(plugin.getMainBusNumOutputChannels(), c.output.size());
        }
        else
        {
            EXPECT_TRUE(plugin.getBusesLayout() == before);
        }
    }
}

// VST3 lets a host switch buses off whatever the plug-in prefers (the client has to accept it), so
// a disabled bus cannot be refused here; the processor must still process such a layout safely.
// The processor keeps its stereo layout: with the input off the client hands it silence and the
// host gets exactly what the plug-in makes of silence; with the output off nothing comes back
// and the host's buffer keeps what it held. Each case runs before any network (silence in,
// silence out) and with a network whose output depends on its input and is not silent for silence.
TEST(HostedPlugin, ProcessesSafelyWithABusSwitchedOffByTheHost)
{
    using Set = juce::AudioChannelSet;
    // The network file lives in the folder object and is only used by the renders below.
    const testfiles::Folder folder;
    const auto networkFile = folder.write(qrv::makeRandomNetwork(77, { 15, 256, false }), "bus.qrv");
    const auto in = noise(2, 2048, 21);

    // Renders `audio` in place through a new instance with the given layout.
    const auto render = [&](const Set& input, const Set& output, bool withNetwork, juce::AudioBuffer<float>& audio) {
        auto loaded = testbundle::load();
        ASSERT_NE(loaded.instance, nullptr);
        auto& plugin = *loaded.instance;

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(input);
        layout.outputBuses.add(output);
        // The result is not checked, because a disabled bus cannot be refused. The channel counts
        // confirm the layout took effect; a disabled set has size 0.
        plugin.setBusesLayout(layout);
        ASSERT_EQ(plugin.getTotalNumInputChannels(), input.size());
        ASSERT_EQ(plugin.getTotalNumOutputChannels(), output.size());

        if (withNetwork)
        {
            juce::MemoryBlock state;
            // The state is built as XML, converted to JUCE's binary form and handed over as
            // component state, the way a host restores a session.
            juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(testfiles::stateXml(0.0f, 1.0f, 0.0f, networkFile.getFullPathName())), state);
            kelvorinhost::setComponentState(plugin, state);
        }

        // Prepared only after the layout and state are in place, so processing sees both.
        plugin.prepareToPlay(48000.0, 256);
        kelvorinhost::render(plugin, audio, 256);
        plugin.releaseResources();
    };

    for (const bool withNetwork : { false, true })
    {
        SCOPED_TRACE(withNetwork ? "with a network" : "before any network");
        // The reference: what the plug-in makes of silence with both buses on.
        juce::AudioBuffer<float> fromSilence(2, in.getNumSamples());
        fromSilence.clear();
        render(Set::stereo(), Set::stereo(), withNetwork, fromSilence);

        auto inputOff = in;
        render(Set::disabled(), Set::stereo(), withNetwork, inputOff);
        // With the input off, the client feeds the processor silence, so the output must match the
        // reference exactly.
        EXPECT_TRUE(bitIdentical(inputOff, fromSilence)) << "input off";

        auto outputOff = in;
        render(Set::stereo(), Set::disabled(), withNetwork, outputOff);
        // With the output off, nothing is written back, so the buffer must still hold the input.
        EXPECT_TRUE(bitIdentical(outputOff, in)) << "output off";

        // With the network, silence does not come back as silence, so the first check sees the network.
        if (withNetwork)
        {
            EXPECT_NE(fromSilence.getMagnitude(0, in.getNumSamples()), 0.0f);
        }
    }
}

// Before any network, even extreme parameter settings must leave audio bit-identical.
TEST(HostedPlugin, PassesAudioThroughBitExactBeforeAnyNetwork)
{
    auto loaded = testbundle::load();
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;

    auto input = noise(2, 4096, 1);
    // Signs of zero, a denormal and values past full scale all come back as they went in.
    input.setSample(0, 10, -0.0f);
    input.setSample(1, 11, 1.0e-40f);
    input.setSample(0, 12, 8.0f);

    // Each setting is split at the '=': "Gain=0" becomes name "Gain" and text "0". The three
    // settings are Input at its maximum, Gain at its minimum and Output at its minimum.
    for (const auto* setting : { "Input=20", "Gain=0", "Output=-12" })
    {
        const juce::String s(setting);
        ASSERT_TRUE(kelvorinhost::setParameterFromText(plugin, s.upToFirstOccurrenceOf("=", false, false),
                                                       s.fromFirstOccurrenceOf("=", false, false)));
    }

    // The layout is set before prepareToPlay so the processor is prepared for the channel count it
    // will get.
    for (int channels : { 2, 1 })
    {
        SCOPED_TRACE(channels);
        ASSERT_TRUE(kelvorinhost::setChannelLayout(plugin, channels));
        plugin.prepareToPlay(48000.0, 512);

        // The mono pass copies only channel 0, which carries the -0.0 and 8.0 samples; the
        // denormal sits on channel 1 and is tested only in stereo.
        juce::AudioBuffer<float> audio(channels, input.getNumSamples());
        for (int ch = 0; ch < channels; ++ch)
            audio.copyFrom(ch, 0, input, ch, 0, input.getNumSamples());

        EXPECT_TRUE(passesThrough(plugin, audio, 512));
        plugin.releaseResources();
    }
}

TEST(HostedPlugin, ProcessesAtEveryRateAndBlockSize)
{
    auto loaded = testbundle::load();
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;

    // One instance is prepared again and released 3 × 13 = 39 times, including block sizes of 1
    // and odd sizes.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int blockSize : { 1, 2, 3, 16, 31, 64, 100, 128, 256, 511, 512, 1000, 1024 })
        {
            SCOPED_TRACE(juce::String(rate) + " Hz, block " + juce::String(blockSize));
            plugin.prepareToPlay(rate, blockSize);
            // Forty blocks, capped at 4096 samples: block 1 gives 40 samples, block 128 gives 4096
            // (5120 before the cap). The block size also seeds the noise.
            const auto input = noise(2, juce::jmin(4096, blockSize * 40), blockSize);
            EXPECT_TRUE(passesThrough(plugin, input, blockSize));
            plugin.releaseResources();
        }
    }
}

TEST(HostedPlugin, ProcessesBlocksOfVaryingSize)
{
    auto loaded = testbundle::load();
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;

    // Prepared with the largest possible size; the sizes below stay within it.
    constexpr int maximum = 1024;
    plugin.prepareToPlay(48000.0, maximum);

    juce::Random random(7);
    const auto sizes = [&random](int index) {
        if (index % 17 == 5)
            return 0; // hosts may send empty blocks, for parameter changes only
        // nextInt(1024) yields 0 to 1023, so blocks run from 1 to 1024 samples. Indices 5, 22, 39
        // and so on give empty blocks.
        return 1 + random.nextInt(maximum);
    };

    EXPECT_TRUE(passesThrough(plugin, noise(2, 48000, 3), maximum, sizes));
    plugin.releaseResources();
}

TEST(HostedPlugin, TakesParameterChangesFromAnotherThreadWhileProcessing)
{
    auto loaded = testbundle::load();
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    plugin.prepareToPlay(48000.0, 256);

    std::atomic<bool> running { true };
    // Writes random values to the three non-bypass parameters in a tight loop while this thread
    // renders. Without a network the output must stay bit-exact whatever values arrive.
    std::thread automation([&] {
        juce::Random random(11);
        while (running.load())
            for (int i = 0; i < 3; ++i)
                plugin.getParameters()[i]->setValueNotifyingHost(random.nextFloat());
    });

    const auto input = noise(2, 48000, 5);
    const auto result = passesThrough(plugin, input, 256);
    // The flag is cleared and the thread joined before anything is checked, so the thread ends
    // even when the result is a failure.
    running = false;
    automation.join();
    EXPECT_TRUE(result);

    for (int i = 0; i < 3; ++i)
        plugin.getParameters()[i]->setValueNotifyingHost(0.25f);

    auto audio = input;
    // One render after the change. Each value must then read back within 1e-3 of 0.25 rather than
    // exactly.
    kelvorinhost::render(plugin, audio, 256);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(plugin.getParameters()[i]->getValue(), 0.25f, 1.0e-3f);
    plugin.releaseResources();
}

TEST(HostedPlugin, BypassOnAndOffKeepsProcessing)
{
    auto loaded = testbundle::load();
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;
    auto* bypass = plugin.getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    plugin.prepareToPlay(48000.0, 512);

    const auto input = noise(2, 8192, 9);

    // Bypass is switched on, off, on and off again. Without a network, audio passes through
    // unchanged either way, and each value must read back as it was set.
    for (float state : { 1.0f, 0.0f, 1.0f, 0.0f })
    {
        bypass->setValueNotifyingHost(state);
        EXPECT_TRUE(passesThrough(plugin, input, 512));
        EXPECT_FLOAT_EQ(bypass->getValue(), state);
    }

    plugin.releaseResources();
}

TEST(HostedPlugin, ReleasesAndPreparesAgain)
{
    auto loaded = testbundle::load();
    ASSERT_NE(loaded.instance, nullptr);
    auto& plugin = *loaded.instance;

    const struct
    {
        double rate;
        int block;
        int channels;
    } settings[] { { 48000.0, 512, 2 }, { 96000.0, 64, 1 }, { 44100.0, 1024, 2 }, { 48000.0, 1, 2 } };

    for (const auto& s : settings)
    {
        ASSERT_TRUE(kelvorinhost::setChannelLayout(plugin, s.channels));
        plugin.prepareToPlay(s.rate, s.block);
        EXPECT_TRUE(passesThrough(plugin, noise(s.channels, 4000, s.block), s.block));
        plugin.releaseResources();
    }
}

TEST(HostedPlugin, SeveralInstancesProcessAtOnce)
{
    constexpr int count = 4;
    std::vector<kelvorinhost::LoadedPlugin> instances;

    for (int i = 0; i < count; ++i)
    {
        // Each instance is loaded and prepared at 128-sample blocks, the size render uses below.
        instances.push_back(testbundle::load(48000.0, 128));
        ASSERT_NE(instances.back().instance, nullptr);
        instances.back().instance->prepareToPlay(48000.0, 128);
    }

    std::vector<juce::AudioBuffer<float>> inputs, outputs;
    // Seeds 100 to 103 give each instance its own audio, so a mix-up between instances shows as a
    // mismatch.
    for (int i = 0; i < count; ++i)
        inputs.push_back(noise(2, 48000, 100 + i));
    outputs = inputs;

    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] { kelvorinhost::render(*instances[(size_t) i].instance, outputs[(size_t) i], 128); });
    for (auto& t : threads)
        t.join();

    for (int i = 0; i < count; ++i)
    {
        EXPECT_TRUE(bitIdentical(outputs[(size_t) i], inputs[(size_t) i])) << "instance " << i;
        instances[(size_t) i].instance->releaseResources();
    }
}
