// Loads on the message thread against blocks on the audio thread: every block must run one whole
// network, never parts of two, and the last load must always arrive. Also run under ThreadSanitizer.

#include "NetworkFiles.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(HandOffStress, EveryBlockRunsOneWholeNetwork)
{
    const testfiles::Folder folder;
    // Cell output times post-filter gain: 0.5 x 2 = 1 and 1.5 x 4 = 6. A torn copy would give
    // 0.5 x 4 = 2 or 1.5 x 2 = 3; the post-filters also differ in length, so the convolvers are
    // re-sized at every hand-off.
    const juce::File files[] { folder.write(testfiles::constantNetwork(0.5f, 2.0f, 1), "a.qrv"),
                               folder.write(testfiles::constantNetwork(1.5f, 4.0f, 700), "b.qrv") };
    const float expected[] { 1.0f, 6.0f };

    KelvorinQRVAudioProcessor processor;
    processor.setRateAndBufferSizeDetails(1000.0, 64); // a short warm-up keeps the loads quick
    processor.prepareToPlay(1000.0, 64);

    constexpr int loads = 400;
    std::atomic<bool> loading { true };
    std::atomic<int> tornBlocks { 0 };

    std::thread audio([&] {
        juce::AudioBuffer<float> block(2, 64);
        juce::MidiBuffer midi;

        while (loading.load())
        {
            block.clear();
            processor.processBlock(block, midi);
            const float first = block.getSample(0, 0);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 64; ++i)
                    if (block.getSample(ch, i) != first)
                        tornBlocks.fetch_add(1);

            if (first != 0.0f && first != expected[0] && first != expected[1])
                tornBlocks.fetch_add(1);
        }
    });

    for (int i = 0; i < loads; ++i)
    {
        auto file = files[i % 2];
        ASSERT_TRUE(processor.loadNetwork(file));
    }

    loading = false;
    audio.join();

    // How many of the loads the audio thread took over is up to the scheduler, and so not a
    // result; the step-by-step hand-off tests reach the interleavings that matter on purpose.
    EXPECT_EQ(tornBlocks.load(), 0);

    // The last network loaded is the one that plays after the next block.
    juce::AudioBuffer<float> block(2, 64);
    juce::MidiBuffer midi;
    block.clear();
    processor.processBlock(block, midi);
    EXPECT_EQ(block.getSample(1, 63), expected[(loads - 1) % 2]);
    EXPECT_FALSE(processor.networkChanged.load());
}
