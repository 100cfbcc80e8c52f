// The network hand-off, one step at a time: the processor stops at the points between the steps of
// either side, and the test runs the other side there. Every interleaving that matters is reached
// on purpose instead of by luck, so a wrong order of two stores or a missing check fails every run.

#include "AllocationCounter.h"
#include "BufferChecks.h"
#include "NetworkFiles.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>

namespace
{
constexpr int testBlockSize = 64;

/** A processor that calls the test back at every step of the hand-off, and checks there what
    must hold between any two steps: a word that says idle has no network announced, and a word
    that says ready has one announced. */
class SteppedProcessor : public KelvorinQRVAudioProcessor
{
public:
    using Step = HandOffStep;

    SteppedProcessor()
    {
        setRateAndBufferSizeDetails(1000.0, testBlockSize); // a short warm-up keeps the loads quick
        prepareToPlay(1000.0, testBlockSize);
    }

    std::function<void(Step)> onStep;

    bool handOffIsIdle() const noexcept { return getHandOffState() == HandOff::idle; }

    /** One block of silence through the processor; returns its first sample after checking that
        every sample of both channels is the same, as it is for every network of these tests. */
    float processSilence()
    {
        juce::AudioBuffer<float> block(2, testBlockSize);
        juce::MidiBuffer midi;
        block.clear();
        processBlock(block, midi);

        const float first = block.getSample(0, 0);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < testBlockSize; ++i)
                EXPECT_EQ(block.getSample(ch, i), first) << "channel " << ch << ", sample " << i;
        return first;
    }

private:
    void handOffStepReached(Step step) override
    {
        const testsupport::ScopedAllocationFailure::Pause testMayAllocate;
        const auto state = getHandOffState();
        const bool announced = networkChanged.load();
        EXPECT_FALSE(state == HandOff::idle && announced) << "idle with a network announced, at step " << (int) step;
        EXPECT_FALSE(state == HandOff::ready && ! announced) << "ready without the flag, at step " << (int) step;

        if (onStep)
            onStep(step);
    }
};

// Cell output times post-filter gain, for silence in: 0.5 x 2 = 1 and 1.5 x 4 = 6. A block that
// mixed the two networks would give 0.5 x 4 = 2 or 1.5 x 2 = 3. The post-filters also differ in
// length, so every hand-off sizes the convolvers anew.
struct TwoNetworks
{
    testfiles::Folder folder;
    juce::File a = folder.write(testfiles::constantNetwork(0.5f, 2.0f, 1), "a.qrv");
    juce::File b = folder.write(testfiles::constantNetwork(1.5f, 4.0f, 700), "b.qrv");
    static constexpr float passThrough = 0.0f, playsA = 1.0f, playsB = 6.0f;
};

using Step = SteppedProcessor::Step;
} // namespace

// Names the steps in failure messages (the enumeration is the processor's own, so the printer
// lives in the global namespace beside the processor).
void PrintTo(Step step, std::ostream* os);
void PrintTo(Step step, std::ostream* os) { *os << "hand-off step " << (int) step; }

// A block that runs while the loader is between two of its steps must play one whole network:
// the one that was playing (or silence passed through, before any), or, once the new one is
// completely written, the new one. When the load returns, the next block plays it, and the flag is
// down again.
struct LoaderStepCase
{
    Step step;
    bool networkPlaying; // a network was taken over before this load, or one still waits
    std::vector<float> allowed;

    friend void PrintTo(const LoaderStepCase& c, std::ostream* os)
    {
        *os << "step " << (int) c.step << (c.networkPlaying ? ", a network playing" : ", a network waiting");
    }
};

class LoaderAheadOfTheAudioThread : public ::testing::TestWithParam<LoaderStepCase>
{
};

TEST_P(LoaderAheadOfTheAudioThread, ABlockBetweenTheLoadersStepsRunsOneWholeNetwork)
{
    const auto& param = GetParam();
    TwoNetworks files;
    SteppedProcessor processor;

    ASSERT_TRUE(processor.loadNetwork(files.a));

    if (param.networkPlaying)
        ASSERT_EQ(processor.processSilence(), TwoNetworks::playsA);
    else
        ASSERT_TRUE(processor.networkChanged.load()); // network a is announced and still waiting

    float duringLoad = -1.0f;
    int blocksRun = 0;
    processor.onStep = [&](Step step) {
        if (step == param.step && blocksRun++ == 0)
            duringLoad = processor.processSilence();
    };

    ASSERT_TRUE(processor.loadNetwork(files.b));
    processor.onStep = nullptr;

    ASSERT_EQ(blocksRun, 1);
    EXPECT_NE(std::find(param.allowed.begin(), param.allowed.end(), duringLoad), param.allowed.end())
        << "block during the load gave " << duringLoad;

    EXPECT_EQ(processor.processSilence(), TwoNetworks::playsB);
    EXPECT_FALSE(processor.networkChanged.load());
    EXPECT_TRUE(processor.handOffIsIdle());
    EXPECT_EQ(processor.processSilence(), TwoNetworks::playsB);
}

INSTANTIATE_TEST_SUITE_P(
    HandOff, LoaderAheadOfTheAudioThread,
    ::testing::Values(
        // Half written: the taps are b's, the model still a's. Network a, still waiting, can no
        // longer be taken whole, so the channels keep what they had.
        LoaderStepCase { Step::loaderWriting, false, { TwoNetworks::passThrough } },
        LoaderStepCase { Step::loaderWriting, true, { TwoNetworks::playsA } },
        // Written and announced, not yet published: taking b already would be whole too.
        LoaderStepCase { Step::loaderAnnounced, false, { TwoNetworks::passThrough, TwoNetworks::playsB } },
        LoaderStepCase { Step::loaderAnnounced, true, { TwoNetworks::playsA, TwoNetworks::playsB } }),
    [](const ::testing::TestParamInfo<LoaderStepCase>& testInfo) {
        return std::string(testInfo.param.step == Step::loaderWriting ? "Writing" : "Announced")
             + (testInfo.param.networkPlaying ? "WithANetworkPlaying" : "WithANetworkWaiting");
    });

// A load that starts while the audio thread is between two steps of a take-over runs on its own
// thread until it either waits for the audio thread or has finished; then the take-over goes on.
// Whatever the load did meanwhile, its network must play from a later block.
class LoadDuringATakeOver : public ::testing::TestWithParam<Step>
{
};

TEST_P(LoadDuringATakeOver, TheLoadIsTakenOverAtALaterBlock)
{
    TwoNetworks files;
    SteppedProcessor processor;
    ASSERT_TRUE(processor.loadNetwork(files.a));

    std::mutex mutex;
    std::condition_variable changed;
    bool loaderWaits = false, loaderDone = false, loadAccepted = false;
    std::thread loader;

    processor.onStep = [&](Step step) {
        if (step == Step::loaderWaiting)
        {
            const std::lock_guard<std::mutex> lock(mutex);
            loaderWaits = true;
            changed.notify_all();
            return;
        }

        if (step != GetParam() || loader.joinable())
            return;

        loader = std::thread([&] {
            auto file = files.b;
            const bool accepted = processor.loadNetwork(file);
            const std::lock_guard<std::mutex> lock(mutex);
            loadAccepted = accepted;
            loaderDone = true;
            changed.notify_all();
        });

        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return loaderWaits || loaderDone; });
    };

    EXPECT_EQ(processor.processSilence(), TwoNetworks::playsA); // the take-over of a, with the load inside
    ASSERT_TRUE(loader.joinable());
    loader.join();
    processor.onStep = nullptr;

    EXPECT_TRUE(loadAccepted);
    EXPECT_TRUE(loaderWaits) << "the load wrote while the audio thread was taking over a network";
    EXPECT_EQ(processor.processSilence(), TwoNetworks::playsB);
    EXPECT_FALSE(processor.networkChanged.load());
    EXPECT_TRUE(processor.handOffIsIdle());
}

INSTANTIATE_TEST_SUITE_P(HandOff, LoadDuringATakeOver, ::testing::Values(Step::audioCopied, Step::audioFlagCleared),
                         [](const ::testing::TestParamInfo<Step>& testInfo) {
                             return std::string(testInfo.param == Step::audioCopied ? "AfterTheCopy" : "AfterTheFlagIsCleared");
                         });

// Sizing the convolvers is the one thing in a take-over that can fail (memory). Whichever
// allocation fails, the block must come back without an exception and with the audio passed
// through (a half-built convolver must never run), and the next load must go through as usual
// instead of waiting for a copy that never ends.
TEST(HandOffFailure, AnAllocationThatFailsPassesAudioThroughAndTheNextLoadWorks)
{
    TwoNetworks files;

    juce::AudioBuffer<float> input(2, testBlockSize);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < testBlockSize; ++i)
            input.setSample(ch, i, 0.25f + 0.001f * (float) (i - 7 * ch));
    juce::MidiBuffer midi;

    const auto allocationsOfATakeOver = [&] {
        SteppedProcessor processor;
        EXPECT_TRUE(processor.loadNetwork(files.a));
        EXPECT_EQ(processor.processSilence(), TwoNetworks::playsA);
        EXPECT_TRUE(processor.loadNetwork(files.b));
        auto block = input;
        testsupport::ScopedAllocationCount count;
        processor.processBlock(block, midi);
        return count.allocations();
    }();
    ASSERT_GT(allocationsOfATakeOver, 0u);

    for (std::size_t succeeding = 0; succeeding < allocationsOfATakeOver; ++succeeding)
    {
        SCOPED_TRACE("allocations that succeed: " + std::to_string(succeeding));
        SteppedProcessor processor;
        ASSERT_TRUE(processor.loadNetwork(files.a));
        ASSERT_EQ(processor.processSilence(), TwoNetworks::playsA);
        ASSERT_TRUE(processor.loadNetwork(files.b));
        auto block = input;

        {
            testsupport::ScopedAllocationFailure outOfMemory(succeeding);
            EXPECT_NO_THROW(processor.processBlock(block, midi));
            EXPECT_GT(outOfMemory.failedAllocations(), 0u);
        }

        ASSERT_TRUE(testsupport::bitIdentical(block, input));

        EXPECT_FALSE(processor.networkChanged.load());
        ASSERT_TRUE(processor.handOffIsIdle()) << "a load now would wait forever";
        EXPECT_EQ(processor.processSilence(), TwoNetworks::passThrough); // the dropped network stays dropped

        ASSERT_TRUE(processor.loadNetwork(files.a));
        EXPECT_EQ(processor.processSilence(), TwoNetworks::playsA);
        EXPECT_TRUE(processor.handOffIsIdle());
    }
}
