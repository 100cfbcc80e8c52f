// The processing chain against the plain double-precision reference, and the rules of the hand-off.

#include "AllocationCounter.h"
#include "NetworkFiles.h"
#include "PluginProcessor.h"
#include "ReferenceChain.h"
#include "dsp/MinimumPhase.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The reference chain is loaded at this rate, and prepare uses it unless a test passes another.
constexpr double sampleRate = 48000.0;

// Sets matching input and output buses (mono for 1 channel, stereo otherwise), then the rate and
// maximum block size, then prepareToPlay, in the order a host uses before processing.
void prepare(KelvorinQRVAudioProcessor& processor, int channels, int maximumBlockSize, double rate = sampleRate)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    ASSERT_TRUE(processor.setBusesLayout(layout));
    processor.setRateAndBufferSizeDetails(rate, maximumBlockSize);
    processor.prepareToPlay(rate, maximumBlockSize);
}

// Takes a plain value and converts it to the normalised 0..1 range, so the value goes through the
// parameter's own range and reaches the processor as a host change would.
void setParameter(KelvorinQRVAudioProcessor& processor, const char* id, float plain)
{
    auto* parameter = processor.parameterState.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}

// The seed is passed in so that cases get different signals. Channel 1's sine runs at twice the
// frequency of channel 0's.
juce::AudioBuffer<float> testSignal(int channels, int samples, juce::int64 seed)
{
    juce::AudioBuffer<float> audio(channels, samples);
    juce::Random random(seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            audio.setSample(ch, i, 0.6f * std::sin(0.013f * (float) i * (float) (ch + 1)) + 0.3f * (random.nextFloat() - 0.5f));
    return audio;
}

// Processes `audio` in place in blocks whose sizes come from `sizes` (cycled).
void processInBlocks(KelvorinQRVAudioProcessor& processor, juce::AudioBuffer<float>& audio, const std::vector<int>& sizes)
{
    // The MIDI buffer stays empty; only its type is needed for processBlock.
    juce::MidiBuffer midi;
    size_t next = 0;

    for (int start = 0; start < audio.getNumSamples();)
    {
        // The last block is cut to what remains: 6000 samples in blocks of 512 end with a block of
        // 6000 − 11 × 512 = 368. A size of 0 gives an empty block, and start does not move until
        // the next size comes up.
        const int n = juce::jmin(sizes[next++ % sizes.size()], audio.getNumSamples() - start);
        // The block refers to audio's channels from offset start without copying them, so the
        // processor writes its result straight back into audio.
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        processor.processBlock(block, midi);
        start += n;
    }
}

// Copies the taps so out has their length, then MakeMPT fills it. ReferenceChain::load uses this
// as its minimum-phase conversion.
std::vector<float> minimumPhase(const std::vector<float>& taps)
{
    auto out = taps;
    MakeMPT(taps, out);
    return out;
}

// The parameter values of the chain comparisons. The reference computes its gains from these by the
// parameters' formulas (10^(dB/20), the taper), not from the processor.
constexpr float inputLevel = 4.0f, gainKnob = 0.8f, outputLevel = -3.0f;

// One chain case: the model type, the channel count, the maximum block size given to prepare, and
// the block lengths, which are used in turn.
struct ChainCase
{
    std::int8_t modelType;
    int channels;
    int maximumBlockSize;
    std::vector<int> blockSizes;
};

// Builds names such as type0_ch2_max512_blocks_100_512_1_ from the fields. It serves as the test
// name and, through PrintTo, in failure messages.
std::string describe(const ChainCase& c)
{
    std::string sizes;
    for (auto s : c.blockSizes)
        sizes += std::to_string(s) + "_";
    return "type" + std::to_string(c.modelType) + "_ch" + std::to_string(c.channels) + "_max"
         + std::to_string(c.maximumBlockSize) + "_blocks_" + sizes;
}

// GoogleTest calls PrintTo to show the parameter, instead of dumping its raw bytes.
void PrintTo(const ChainCase& c, std::ostream* out) { *out << describe(c); }

class ChainAgainstReference : public ::testing::TestWithParam<ChainCase>
{
};
} // namespace

TEST_P(ChainAgainstReference, MatchesThePlainReference)
{
    const auto& c = GetParam();
    const testfiles::Folder folder;
    // The seed depends on the maximum block size, so cases with the same maximum but different
    // types share a seed and differ only in type.
    const auto network = testfiles::longTailNetwork(1000u + (std::uint32_t) c.maximumBlockSize, c.modelType, c.modelType == 15);
    auto file = folder.write(network, "chain.qrv");

    KelvorinQRVAudioProcessor processor;
    // The processor is prepared and its parameters set before the network is loaded; the hand-off
    // itself comes with the first processed block.
    prepare(processor, c.channels, c.maximumBlockSize);
    setParameter(processor, "Input", inputLevel);
    setParameter(processor, "Gain", gainKnob);
    setParameter(processor, "Output", outputLevel);
    ASSERT_TRUE(processor.loadNetwork(file));

    const auto contents = reference::NetworkFileContents::fromBytes(network.toBytes());
    ASSERT_TRUE(contents.has_value());
    auto chain = reference::ReferenceChain::load(*contents, sampleRate, minimumPhase);
    ASSERT_TRUE(chain.has_value());

    // The maximum block size also seeds the signal.
    const auto input = testSignal(c.channels, 6000, c.maximumBlockSize);
    auto output = input;
    processInBlocks(processor, output, c.blockSizes);

    // Gains come from the same constants by the parameters' formulas, independent of the
    // processor's own conversion.
    const auto gains = reference::gainsForParameters(inputLevel, gainKnob, outputLevel);
    const auto comparison = chain->compare(input, output, gains);
    ASSERT_TRUE(comparison.withinBound()) << "channel " << comparison.channel << ", sample " << comparison.sample
                                          << ": expected " << comparison.expected << ", got " << comparison.got;

    // The bound is narrow enough to see a fault of a thousandth of the signal (it would not be for
    // a cell that lets rounding errors grow), and the chain did something: the output is not the input.
    EXPECT_LT(comparison.worstBound, 1.0e-3 * comparison.peak);
    // Sample 1000 must move by more than a thousandth, so a chain that passed its input straight
    // through would fail here.
    EXPECT_GT(std::abs(output.getSample(0, 1000) - input.getSample(0, 1000)), 1.0e-3f);
    RecordProperty("worst_error", juce::String(comparison.worstError, 3, true).toStdString());
    RecordProperty("worst_bound", juce::String(comparison.worstBound, 3, true).toStdString());
}

// Types 0, 10 and 15 in mono and stereo, with maximum blocks of 1, 31, 64 and 512, and then mixed
// lengths below and above the maximum.
INSTANTIATE_TEST_SUITE_P(
    Chain, ChainAgainstReference,
    ::testing::Values(ChainCase { 0, 2, 64, { 64 } }, ChainCase { 10, 2, 64, { 64 } }, ChainCase { 15, 2, 64, { 64 } },
                      ChainCase { 0, 1, 512, { 512 } }, ChainCase { 10, 1, 31, { 31 } }, ChainCase { 15, 1, 1, { 1 } },
                      ChainCase { 0, 2, 1, { 1 } }, ChainCase { 15, 2, 31, { 31 } }, ChainCase { 10, 2, 512, { 512 } },
                      // Blocks shorter than the prepared maximum, of every kind of length.
                      ChainCase { 0, 2, 512, { 100, 512, 1, 31, 300, 64, 7 } },
                      ChainCase { 15, 1, 64, { 63, 1, 64, 17, 32 } },
                      ChainCase { 10, 2, 31, { 5, 31, 30, 1 } },
                      // Host blocks longer than the prepared maximum are processed in pieces.
                      ChainCase { 15, 2, 64, { 200, 64, 1000, 3 } }),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return describe(info.param); });

TEST(HandOff, FirstBlockAfterALoadAlreadyUsesTheNetworkFromItsWarmedUpState)
{
    const testfiles::Folder folder;
    auto file = folder.write(testfiles::constantNetwork(0.5f, 2.0f), "first.qrv");

    KelvorinQRVAudioProcessor processor;
    prepare(processor, 2, 128);
    // loadNetwork only marks the change as pending; the first processBlock takes the network over
    // and clears the flag.
    ASSERT_TRUE(processor.loadNetwork(file));
    EXPECT_TRUE(processor.networkChanged.load());

    auto audio = testSignal(2, 128, 1);
    processInBlocks(processor, audio, { 128 });
    EXPECT_FALSE(processor.networkChanged.load());

    // constantNetwork(0.5, 2.0) with default parameters gives 0.5 × 2.0 = 1.0 at every sample of
    // the first block, so the new network is heard from sample 0.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ(audio.getSample(ch, i), 1.0f);

    for (int ch = 0; ch < 2; ++ch)
    {
        // Each channel's model points at weights in its own buffer, not at the template's, so
        // channels do not share model memory.
        const auto& model = processor.getChannelState(ch).model;
        EXPECT_NE(model.weights, processor.getModelTemplate().weights);
        EXPECT_EQ(model.weights, model.buffer.data());
    }
}

// Both loads happen before any block, so a single hand-off must play only the second network.
TEST(HandOff, TwoLoadsBeforeTheNextBlockGiveOneHandOffWithTheSecond)
{
    const testfiles::Folder folder;
    auto first = folder.write(testfiles::constantNetwork(0.5f, 1.0f), "one.qrv");
    auto second = folder.write(testfiles::constantNetwork(-0.25f, 3.0f, 5), "two.qrv");

    KelvorinQRVAudioProcessor processor;
    prepare(processor, 1, 64);
    ASSERT_TRUE(processor.loadNetwork(first));
    ASSERT_TRUE(processor.loadNetwork(second));

    auto audio = testSignal(1, 64, 2);
    processInBlocks(processor, audio, { 64 });
    // -0.25 × 3.0 = -0.75, at both the first and the last sample.
    EXPECT_EQ(audio.getSample(0, 0), -0.75f);
    EXPECT_EQ(audio.getSample(0, 63), -0.75f);
    // The processor is prepared in mono, yet channel 1's post-filter kernel still has the second
    // network's length of 5.
    EXPECT_EQ(processor.getChannelState(1).postFilter.kernels[0].kernel.size(), 5u); // the unused record follows too
}

TEST(HandOff, ModelTypeTenSkipsThePreShaperAndThePostFilter)
{
    const testfiles::Folder folder;
    // Skip connection on, everything else zero: the cell returns its input, so the chain shows the
    // pre-gain through a unit pre-filter; a post-filter that doubles would show if it ran.
    auto network = testfiles::constantNetwork(0.0f, 2.0f, 1, 10);
    // The skip flag is set in the network's own block, so the file carries it.
    network.blockValue(LstmModel::fileSkipFlagIndex) = 1.0f;
    auto file = folder.write(network, "ten.qrv");

    KelvorinQRVAudioProcessor processor;
    prepare(processor, 2, 64);
    setParameter(processor, "Input", 20.0f); // 10x: far into the curve if the pre-shaper ran
    setParameter(processor, "Gain", 0.5f);
    ASSERT_TRUE(processor.loadNetwork(file));

    const auto input = testSignal(2, 64, 3);
    auto audio = input;
    processInBlocks(processor, audio, { 64 });

    // The output must be exactly input × input gain × gain amount, both read from the processor,
    // so any pre-shaper or post-filter that ran would break the equality.
    const float gain = processor.getInputGain() * processor.getGainAmount();
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(audio.getSample(0, i), gain * input.getSample(0, i)) << i;
}

TEST(HandOff, WithThePreShaperTheLevelNeverExceedsTheGainAmount)
{
    const testfiles::Folder folder;
    auto network = testfiles::constantNetwork(0.0f, 1.0f, 1, 15);
    network.blockValue(LstmModel::fileSkipFlagIndex) = 1.0f;
    // A large drive and the 20 dB input, together with the ×8 signal below, push the shaper far
    // into its curve.
    network.blockValue(LstmModel::fileDriveIndex) = 50.0f;
    auto file = folder.write(network, "shaped.qrv");

    KelvorinQRVAudioProcessor processor;
    prepare(processor, 1, 256);
    setParameter(processor, "Input", 20.0f);
    ASSERT_TRUE(processor.loadNetwork(file));

    auto audio = testSignal(1, 256, 4);
    audio.applyGain(8.0f);
    processInBlocks(processor, audio, { 256 });

    // Every sample's magnitude must stay at or under the bound, and sample 100 must come within
    // 1e-3 of it, so the shaper actually limits there.
    const float bound = processor.getGainAmount() * 0.9999492764f;
    for (int i = 0; i < 256; ++i)
        ASSERT_LE(std::abs(audio.getSample(0, i)), bound);
    EXPECT_NEAR(std::abs(audio.getSample(0, 100)), bound, 1.0e-3f);
}

TEST(HandOff, AHandOffBeforeAnyPrepareSizesTheConvolversForTheBlock)
{
    const testfiles::Folder folder;
    auto file = folder.write(testfiles::constantNetwork(0.5f, 2.0f, 3), "early.qrv");

    // Without prepare there is no block size, so the first non-empty block has to set the
    // convolvers' size.
    KelvorinQRVAudioProcessor processor; // never prepared: no block size yet
    ASSERT_TRUE(processor.loadNetwork(file));

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> empty(2, 0);
    processor.processBlock(empty, midi);
    EXPECT_TRUE(processor.networkChanged.load()); // an empty block cannot size anything: still pending

    auto audio = testSignal(2, 100, 5);
    processor.processBlock(audio, midi);
    EXPECT_FALSE(processor.networkChanged.load());
    // The convolvers take the length of the first non-empty block, 100.
    EXPECT_EQ(processor.getChannelState(0).postFilter.blockSize, 100u);
    // 0.5 × 2.0 = 1.0, at the last sample of that first block.
    EXPECT_EQ(audio.getSample(1, 99), 1.0f);

    auto longer = testSignal(2, 250, 6);
    processor.processBlock(longer, midi);
    // A later block of 250, longer than the 100 it was sized for, still gives 1.0 at its last
    // sample.
    EXPECT_EQ(longer.getSample(0, 249), 1.0f);
}

TEST(HandOff, AShortBlockLeavesTheConvolversSizedForThePreparedMaximum)
{
    const testfiles::Folder folder;
    auto file = folder.write(testfiles::constantNetwork(0.5f, 2.0f), "short.qrv");

    KelvorinQRVAudioProcessor processor;
    prepare(processor, 2, 256);
    ASSERT_TRUE(processor.loadNetwork(file));

    auto audio = testSignal(2, 10, 7);
    processInBlocks(processor, audio, { 10 });
    // A 10-sample first block must not shrink the convolvers below the prepared 256.
    EXPECT_EQ(processor.getChannelState(0).preFilter.blockSize, 256u);
    EXPECT_EQ(processor.getChannelState(1).postFilter.blockSize, 256u);
}

TEST(HandOff, AnEmptyBlockLeavesTheChannelsAndTheFilterHistoryAlone)
{
    const testfiles::Folder folder;
    auto network = qrv::makeRandomNetwork(77, { 15, 200, false });
    auto file = folder.write(network, "empty.qrv");

    // Two processors, one of which gets empty blocks in between: the outputs must agree.
    KelvorinQRVAudioProcessor plain, interrupted;
    for (auto* p : { &plain, &interrupted })
    {
        // Both processors get the same preparation and the same file, so only the block pattern
        // differs between them.
        prepare(*p, 1, 64);
        ASSERT_TRUE(p->loadNetwork(file));
    }

    auto a = testSignal(1, 640, 8);
    auto b = a;
    processInBlocks(plain, a, { 64 });
    // The sizes alternate 64 and 0: each 64-sample block is followed by an empty one, and start
    // stays put across the empty block.
    processInBlocks(interrupted, b, { 64, 0 });

    // The two outputs must agree exactly at every sample.
    for (int i = 0; i < a.getNumSamples(); ++i)
        ASSERT_EQ(a.getSample(0, i), b.getSample(0, i)) << i;
}

TEST(HandOff, ProcessingAllocatesNothingOnceTheNetworkIsTakenOver)
{
    const testfiles::Folder folder;
    // A random network of type 0 with a larger size, so processing uses buffers of a real size.
    auto file = folder.write(qrv::makeRandomNetwork(5, { 0, 2048, false }), "alloc.qrv");

    KelvorinQRVAudioProcessor processor;
    prepare(processor, 2, 256);
    ASSERT_TRUE(processor.loadNetwork(file));

    auto audio = testSignal(2, 256, 9);
    juce::MidiBuffer midi;
    // This first block falls outside the counted region.
    processor.processBlock(audio, midi); // the hand-off itself may allocate

    auto varied = testSignal(2, 4096, 10);
    // The sizes include 1024, longer than the prepared 256, as well as 1 and 13. Splitting a long
    // block into pieces must not allocate either.
    const std::vector<int> sizes { 256, 13, 1, 256, 100, 1024 };
    // Counts only the allocations made while the varied blocks are processed; the count must be 0.
    const auto allocations = [&] {
        testsupport::ScopedAllocationCount count;
        processInBlocks(processor, varied, sizes);
        return count.allocations();
    }();
    EXPECT_EQ(allocations, 0u);
}
