#pragma once

// Checks on whole audio buffers, for gtest's EXPECT_TRUE / ASSERT_TRUE: they name the first sample
// that fails.

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace testsupport
{
/** The same shape and the same bits in every sample (so +0 and -0 differ, and equal NaNs match). */
inline ::testing::AssertionResult bitIdentical(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return ::testing::AssertionFailure() << "shapes differ";

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp(a.getReadPointer(ch), b.getReadPointer(ch), sizeof(float) * (size_t) a.getNumSamples()) != 0)
            for (int i = 0; i < a.getNumSamples(); ++i)
                if (std::memcmp(a.getReadPointer(ch) + i, b.getReadPointer(ch) + i, sizeof(float)) != 0)
                    return ::testing::AssertionFailure() << "channel " << ch << " sample " << i << ": "
                                                         << a.getSample(ch, i) << " vs " << b.getSample(ch, i);

    return ::testing::AssertionSuccess();
}

/** Every sample is a finite number. */
inline ::testing::AssertionResult allFinite(const juce::AudioBuffer<float>& audio)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite(audio.getSample(ch, i)))
                return ::testing::AssertionFailure() << "channel " << ch << " sample " << i << ": " << audio.getSample(ch, i);

    return ::testing::AssertionSuccess();
}
} // namespace testsupport
