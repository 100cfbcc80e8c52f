// The ".qrv" loader: what it accepts and refuses, what it reads from where, and that a refused file
// leaves everything as it was.

#include "NetworkFiles.h"
#include "PluginProcessor.h"
#include "dsp/MinimumPhase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Seed 42 makes every call with the same type produce the same weights and filters, so cases
// differ only in the model type; all five text fields are filled so a load has texts to read.
qrv::Network numberedNetwork(std::int8_t modelType)
{
    auto network = qrv::makeRandomNetwork(42, { modelType, 64, false });
    network.texts = { "NAME", "A network for the loader", "AUTHOR", "DATE", "NOTE" };
    return network;
}

// Takes its argument by value, so the caller's taps stay as they were; used to put the pre-filter
// back into the order it has in the file.
std::vector<float> reversed(std::vector<float> taps)
{
    std::reverse(taps.begin(), taps.end());
    return taps;
}

// Fills both channels with a 0.25-amplitude sine, the second shifted by one radian, runs one
// processBlock with no MIDI and returns the buffer, which holds the output since processBlock
// works in place.
juce::AudioBuffer<float> processOneBlock(KelvorinQRVAudioProcessor& processor, int numSamples = 256)
{
    juce::AudioBuffer<float> audio(2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample(ch, i, 0.25f * std::sin(0.05f * (float) i + (float) ch));

    juce::MidiBuffer midi;
    processor.processBlock(audio, midi);
    return audio;
}

// Sets the rate and block size the processor reports before calling prepareToPlay, in the order a
// host uses.
void prepare(KelvorinQRVAudioProcessor& processor, double rate, int blockSize)
{
    processor.setRateAndBufferSizeDetails(rate, blockSize);
    processor.prepareToPlay(rate, blockSize);
}
} // namespace

// A name is accepted when its last extension is qrv in any letter case; on success networkName
// becomes the file name as written, and on any refusal it stays None. Each case uses a fresh
// processor so an earlier acceptance cannot leave a name behind.
TEST(Loader, AcceptsTheExtensionInAnyCaseOnly)
{
    const testfiles::Folder folder;
    const auto network = numberedNetwork(15);

    // d.qrv.bak shows that only the final extension counts, and e.qr shows that a shorter
    // extension does not match as a prefix.
    const struct
    {
        const char* name;
        bool accepted;
    } cases[] { { "a.qrv", true }, { "b.QRV", true }, { "c.Qrv", true }, { "d.qrv.bak", false },
                { "noextension", false }, { "e.qr", false }, { "f.wav", false } };

    for (const auto& c : cases)
    {
        KelvorinQRVAudioProcessor processor;
        auto file = folder.write(network, c.name);
        EXPECT_EQ(processor.loadNetwork(file), c.accepted) << c.name;
        EXPECT_EQ(processor.networkName, c.accepted ? juce::String(c.name) : juce::String("None"));
    }

    KelvorinQRVAudioProcessor processor;
    // A default-constructed juce::File has no path at all, the first of three names that are not
    // readable files.
    juce::File empty;
    EXPECT_FALSE(processor.loadNetwork(empty));
    auto missing = folder.path().getChildFile("missing.qrv");
    EXPECT_FALSE(processor.loadNetwork(missing));
    // A directory with the right extension is refused too, so the name alone does not decide;
    // after all three refusals networkChanged must still be false.
    auto directory = folder.path().getChildFile("folder.qrv");
    ASSERT_TRUE(directory.createDirectory());
    EXPECT_FALSE(processor.loadNetwork(directory));
    EXPECT_FALSE(processor.networkChanged.load());
    EXPECT_EQ(processor.networkName, "None");
}

// With one post-filter tap, 5444 bytes is the smallest size accepted and 5443 is refused, so the
// loader needs the whole four-byte float of that tap after 5440 bytes. Sizes 5445 and 5447 keep
// one and three of the 0x7f bytes past it, fewer than four, so they add no second tap and the
// post-filter stays a single 0.5.
TEST(Loader, RefusesFilesTooShortForOnePostFilterTap)
{
    const testfiles::Folder folder;
    auto network = numberedNetwork(15);
    network.postFilterTaps = { 0.5f };

    const struct
    {
        std::size_t size;
        bool accepted;
    } cases[] { { 100, false }, { 5439, false }, { 5440, false }, { 5443, false }, { 5444, true }, { 5445, true }, { 5447, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        qrv::WriteOptions options;
        // Three trailing bytes can never form a whole float, so any size above 5444 ends in a
        // partial tap.
        options.trailingBytes.assign(3, 0x7f);
        options.truncateTo = c.size;
        auto file = folder.write(network, "sized.qrv", options);
        // Truncation must yield exactly the size under test, or the case would check some other
        // length.
        ASSERT_EQ(file.getSize(), (juce::int64) c.size);

        KelvorinQRVAudioProcessor processor;
        EXPECT_EQ(processor.loadNetwork(file), c.accepted);

        // A refused file leaves the processor's default post-filter of 2048 taps in place.
        if (c.accepted)
            EXPECT_EQ(processor.getPostFilterTaps(), std::vector<float> { 0.5f });
        else
            EXPECT_EQ(processor.getPostFilterTaps().size(), 2048u);
    }
}

TEST(Loader, RefusesAPostFilterLongerThanTheLimit)
{
    const testfiles::Folder folder;
    auto network = numberedNetwork(15);

    // Exactly maximumPostFilterTaps is accepted and one more is refused; tap 0 is set to 1 so the
    // written filter is a unit impulse rather than all zeros.
    for (const auto taps : { KelvorinQRVAudioProcessor::maximumPostFilterTaps, KelvorinQRVAudioProcessor::maximumPostFilterTaps + 1 })
    {
        network.postFilterTaps.assign(taps, 0.0f);
        network.postFilterTaps[0] = 1.0f;
        auto file = folder.write(network, "long.qrv");

        KelvorinQRVAudioProcessor processor;
        const bool accepted = taps <= KelvorinQRVAudioProcessor::maximumPostFilterTaps;
        EXPECT_EQ(processor.loadNetwork(file), accepted) << taps;
        // A type-15 network keeps its filters as written, so an accepted filter keeps its length;
        // a refused one leaves the 2048-tap default.
        EXPECT_EQ(processor.getPostFilterTaps().size(), accepted ? taps : 2048u);
    }
}

// The type is a signed byte: everything up to 9, negatives included, is accepted and both filters
// go through MakeMPT; 10 to 19 are accepted with the filters kept as written; 20 and above are
// refused, leaving networkChanged false and the model type at 1.
TEST(Loader, ModelTypeDecidesAcceptanceAndMinimumPhase)
{
    const testfiles::Folder folder;

    const struct
    {
        std::int8_t type;
        bool accepted;
        bool minimumPhase;
    } cases[] { { 0, true, true }, { 9, true, true }, { -1, true, true }, { -128, true, true }, { 10, true, false },
                { 11, true, false }, { 19, true, false }, { 20, false, false }, { 127, false, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE((int) c.type);
        const auto network = numberedNetwork(c.type);
        auto file = folder.write(network, "typed.qrv");

        KelvorinQRVAudioProcessor processor;
        ASSERT_EQ(processor.loadNetwork(file), c.accepted);
        EXPECT_EQ(processor.networkChanged.load(), c.accepted);
        EXPECT_EQ(processor.getModelType(), c.accepted ? (int) c.type : 1);

        if (! c.accepted)
            continue;

        auto pre = network.preFilterTaps; // time order, as the writer takes them
        auto post = network.postFilterTaps;

        // The expected taps go through MakeMPT in place and the comparison below is exact, so the
        // loader must produce the same floats bit for bit.
        if (c.minimumPhase)
        {
            MakeMPT(pre, pre);
            MakeMPT(post, post);
        }

        EXPECT_EQ(processor.getPreFilterTaps(), pre);
        EXPECT_EQ(processor.getPostFilterTaps(), post);
    }
}

// The ramp gives tap i the value i + 0.5, so each tap is recognisable by value; the first stored
// float being 127.5 means the 128th and last tap is written first.
TEST(Loader, ReadsThePreFilterLastTapFirst)
{
    const testfiles::Folder folder;
    auto network = numberedNetwork(19);

    for (size_t i = 0; i < network.preFilterTaps.size(); ++i)
        network.preFilterTaps[i] = (float) i + 0.5f;

    // The writer stores time order reversed; check the file really holds q0 = last tap first.
    const auto bytes = network.toBytes();
    float firstStored;
    // memcpy reads the float from the byte buffer without relying on its alignment or breaking
    // type-aliasing rules.
    std::memcpy(&firstStored, bytes.data() + QrvFileFormat::preFilterOffset, sizeof(float));
    ASSERT_EQ(firstStored, 127.5f);

    auto file = folder.write(network, "ramp.qrv");
    KelvorinQRVAudioProcessor processor;
    ASSERT_TRUE(processor.loadNetwork(file));
    // The loader undoes the reversal, so the taps come back in time order, and reversing them
    // again puts the file's first value, 127.5, at the front.
    EXPECT_EQ(processor.getPreFilterTaps(), network.preFilterTaps);
    EXPECT_EQ(reversed(processor.getPreFilterTaps()).front(), 127.5f);
}

// The flag counts as set when it compares unequal to zero: -0.0 equals 0.0 and so means no skip,
// while NaN, infinity and a value as small as 1e-30 all turn the skip connection on.
TEST(Loader, SkipFlagIsAnyValueThatIsNotZero)
{
    const testfiles::Folder folder;

    const struct
    {
        float flag;
        bool skip;
    } cases[] { { 0.0f, false }, { -0.0f, false }, { 1.0f, true }, { -1.0f, true }, { 1.0e-30f, true },
                { std::numeric_limits<float>::quiet_NaN(), true }, { std::numeric_limits<float>::infinity(), true } };

    for (const auto& c : cases)
    {
        auto network = numberedNetwork(15);
        network.blockValue(LstmModel::fileSkipFlagIndex) = c.flag;
        auto file = folder.write(network, "skip.qrv");

        KelvorinQRVAudioProcessor processor;
        ASSERT_TRUE(processor.loadNetwork(file));
        EXPECT_EQ(processor.getModelTemplate().skipConnection, c.skip) << c.flag;
    }
}

// The three single values are planted with distinct numbers so a swap between them would show;
// weights are compared through weightIndex and the network's own accessor, so the block layout and
// the model layout need not match index for index.
TEST(Loader, UnpacksTheBlockIntoTheTemplate)
{
    const testfiles::Folder folder;
    auto network = numberedNetwork(15);
    network.blockValue(LstmModel::fileDriveIndex) = 2.5f;
    network.blockValue(LstmModel::fileReservedIndex) = -7.0f;
    network.blockValue(LstmModel::fileOutputBiasIndex) = 0.125f;
    auto file = folder.write(network, "unpack.qrv");

    KelvorinQRVAudioProcessor processor; // sample rate 0: no warm-up
    ASSERT_TRUE(processor.loadNetwork(file));
    const auto& model = processor.getModelTemplate();

    // getRawNetwork must return the block exactly as written in the file.
    EXPECT_EQ(processor.getRawNetwork(), network.lstmBlock);
    EXPECT_EQ(model.preShaperDrive, 2.5f);
    EXPECT_EQ(model.reserved, -7.0f);
    EXPECT_EQ(model.outputBias, 0.125f);

    for (int k = 0; k < LstmModel::inputSize; ++k)
        for (int j = 0; j < LstmModel::gateRows; ++j)
            ASSERT_EQ(model.weights[LstmModel::weightIndex(k, j)], network.weight(k, j)) << k << ", " << j;

    for (int u = 0; u < LstmModel::hiddenSize; ++u)
    {
        EXPECT_EQ(model.initialHidden[u], network.blockValue(LstmModel::fileInitialHiddenOffset + u));
        EXPECT_EQ(model.initialCell[u], network.blockValue(LstmModel::fileInitialCellOffset + u));
        EXPECT_EQ(model.hidden[u], model.initialHidden[u]); // no warm-up before a sample rate exists
        EXPECT_EQ(model.cell[u], model.initialCell[u]);
        EXPECT_EQ(model.denseWeights[u], network.blockValue(LstmModel::fileDenseWeightsOffset + u));
    }
}

// Warm-up runs (int) rate steps of processSample(0.0f) from the initial states: 0 gives none,
// 100.9 truncates to 100 and 1000 gives 1000. The expected model is built the same way from the
// same block, and the comparison is exact.
TEST(Loader, WarmsUpForAsManyStepsAsTheSampleRateHasSamples)
{
    const testfiles::Folder folder;
    auto network = numberedNetwork(15);
    // Non-zero initial states, so that the warm-up visibly moves them.
    for (int u = 0; u < LstmModel::hiddenSize; ++u)
    {
        network.blockValue(LstmModel::fileInitialHiddenOffset + u) = 0.3f;
        network.blockValue(LstmModel::fileInitialCellOffset + u) = -0.4f;
    }
    auto file = folder.write(network, "warm.qrv");

    for (double rate : { 0.0, 100.9, 1000.0 })
    {
        SCOPED_TRACE(rate);
        KelvorinQRVAudioProcessor processor;
        processor.setRateAndBufferSizeDetails(rate, 64);
        // Only setRateAndBufferSizeDetails runs before the load, so the warm-up depends on the
        // reported rate and not on prepareToPlay.
        ASSERT_TRUE(processor.loadNetwork(file));

        LstmModel expected;
        expected.loadFromFileBlock(network.lstmBlock.data());
        for (int step = 0; step < (int) rate; ++step)
            expected.processSample(0.0f);

        const auto& model = processor.getModelTemplate();
        for (int u = 0; u < LstmModel::hiddenSize; ++u)
        {
            EXPECT_EQ(model.hidden[u], expected.hidden[u]);
            EXPECT_EQ(model.cell[u], expected.cell[u]);
        }

        // A later change of rate does not warm up again.
        prepare(processor, 48000.0, 64);
        // The reference was taken before prepare; its first hidden value still matches, so
        // preparing at 48000 Hz does not run the warm-up again.
        EXPECT_EQ(model.hidden[0], expected.hidden[0]);
    }
}

// Text bytes are read one byte per character as Latin-1: 0xE9 becomes é, compared here against its
// UTF-8 form, and 0x80 and 0xFF become U+0080 and U+00FF. networkName comes from the file name,
// keeping its capital T, not from the first text field.
TEST(Loader, ReadsTheTextsAsLatin1AndCutsAnUnterminatedField)
{
    const testfiles::Folder folder;
    auto network = numberedNetwork(15);
    network.texts = { "caf\xe9", std::string("\x80\xff", 2), "fifteen chars!!", "x", "" };

    qrv::WriteOptions options;
    options.unterminatedTexts = { false, false, true, false, false };
    auto file = folder.write(network, "Texts.qrv", options);

    KelvorinQRVAudioProcessor processor;
    ASSERT_TRUE(processor.loadNetwork(file));
    EXPECT_EQ(processor.networkName, "Texts.qrv");
    ASSERT_EQ(processor.networkInfo.size(), 5u);
    EXPECT_EQ(processor.networkInfo[0], juce::String(juce::CharPointer_UTF8("caf\xc3\xa9")));
    EXPECT_EQ(processor.networkInfo[1], juce::String::charToString(0x80) + juce::String::charToString(0xff));
    // Field 2 has 16 bytes and no zero byte: the text is the whole field, and field 3 is not read into it.
    EXPECT_EQ(processor.networkInfo[2].length(), 16);
    EXPECT_TRUE(processor.networkInfo[2].startsWith("fifteen chars!!"));
    // Field 3 still reads as x, so the unterminated field before it took nothing from it; the
    // empty field 4 reads as empty.
    EXPECT_EQ(processor.networkInfo[3], "x");
    EXPECT_EQ(processor.networkInfo[4], "");
}

// The refused network differs from the accepted one in texts, type and constants, so any field it
// overwrote would show.
TEST(Loader, RefusedModelTypeChangesNothingAndKeepsAPendingNetwork)
{
    const testfiles::Folder folder;
    auto accepted = testfiles::constantNetwork(0.5f, 2.0f);
    accepted.texts = { "KEEP", "", "", "", "" };
    auto refused = testfiles::constantNetwork(0.25f, 1.0f, 3);
    // Type 20 is the lowest type the loader refuses.
    refused.modelType = 20;
    refused.texts = { "DROP", "", "", "", "" };
    auto acceptedFile = folder.write(accepted, "keep.qrv");
    auto refusedFile = folder.write(refused, "drop.qrv");

    KelvorinQRVAudioProcessor processor;
    prepare(processor, 48000.0, 256);
    ASSERT_TRUE(processor.loadNetwork(acceptedFile));
    const auto rawBefore = processor.getRawNetwork();

    EXPECT_FALSE(processor.loadNetwork(refusedFile));
    // networkChanged is still true from the accepted load, whose network processBlock has not yet
    // taken; the refusal neither clears that flag nor replaces the pending network.
    EXPECT_TRUE(processor.networkChanged.load());
    EXPECT_EQ(processor.networkName, "keep.qrv");
    EXPECT_EQ(processor.networkInfo[0], "KEEP");
    EXPECT_EQ(processor.getModelType(), 15);
    EXPECT_EQ(processor.getRawNetwork(), rawBefore);
    EXPECT_EQ(processor.getPostFilterTaps(), accepted.postFilterTaps);

    // The first block takes the pending network; every sample of channel 0 is then exactly 1.0
    // whatever the sine input was.
    const auto out = processOneBlock(processor);
    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_EQ(out.getSample(0, i), 1.0f) << i; // 0.5 from the cell, times 2 in the post-filter

    // A refusal after the hand-off leaves the playing network alone as well.
    EXPECT_FALSE(processor.loadNetwork(refusedFile));
    const auto again = processOneBlock(processor);
    // Channel 1 at sample 100 still gives 1.0, so the second refusal did not reach the playing
    // network either.
    EXPECT_EQ(again.getSample(1, 100), 1.0f);
}
