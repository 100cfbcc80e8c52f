// The three parameters, the "Gain" taper and the cached gains that the audio thread reads.

#include "PluginInfo.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
void setPlainValue(KelvorinQRVAudioProcessor& processor, const juce::String& id, float plain)
{
    auto* parameter = processor.parameterState.getParameter(id);
    ASSERT_NE(parameter, nullptr);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}
} // namespace

TEST(GainTaper, EdgeCases)
{
    struct Case
    {
        float knob;
        float expected;
        float tolerance;
    };

    // Expected values computed from the segment table independently (intercept + slope * v).
    const Case cases[] {
        { 0.0f, 0.001f, 0.0f },                  // segment 0: never silent
        { 1.0f, 0.99425f, 1.0e-7f },             // t = 22 clamps to segment 21
        { 0.5f, 0.0475f, 1.0e-8f },              // segment 11
        { 0.25f, 0.014602f, 1.0e-6f },           // segment 5
        { 0.75f, 0.3625f, 1.0e-6f },             // segment 16
        { 0.04f, 0.00132f, 1.0e-8f },            // segment 0, just below 1/22
        { 0.05f, 0.00057614f, 1.0e-8f },         // segment 1: smaller than at 0.04
        { -0.5f, 0.001f + -0.5f * 0.008f, 0.0f }, // below the range: segment 0 extended
        { 3.0f, 0.33075f + 3.0f * 0.6635f, 1.0e-6f }, // above the range: segment 21 extended
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.knob);
        EXPECT_NEAR(gainTaper(c.knob), c.expected, c.tolerance);
    }

    EXPECT_LT(gainTaper(0.05f), gainTaper(0.04f));
}

TEST(GainTaper, BoundaryValueUsesTheSegmentItStarts)
{
    for (int k = 0; k < 22; ++k)
    {
        SCOPED_TRACE(k);
        const float v = static_cast<float>(k) / 22.0f;
        const float t = 22.0f * v;
        const int segment = t <= 0.0f ? 0 : juce::jmin(21, static_cast<int>(t));
        const float product = v * TaperData[(size_t) (4 + 2 * segment)];
        EXPECT_EQ(gainTaper(v), product + TaperData[(size_t) (3 + 2 * segment)]);
    }
}

TEST(GainTaper, TableHeaderAndEndpoints)
{
    EXPECT_EQ(TaperData[0], 0.0f);
    EXPECT_EQ(TaperData[1], 22.0f);
    EXPECT_EQ(TaperData[2], 22.0f);
    // Adjacent segments meet at every inner boundary but the first, within float rounding.
    for (int k = 1; k < 21; ++k)
    {
        const float v = static_cast<float>(k + 1) / 22.0f;
        const float end = TaperData[(size_t) (3 + 2 * k)] + v * TaperData[(size_t) (4 + 2 * k)];
        const float start = TaperData[(size_t) (5 + 2 * k)] + v * TaperData[(size_t) (6 + 2 * k)];
        EXPECT_NEAR(end, start, 2.0e-6f) << "boundary " << k + 1;
    }
}

TEST(GainTaper, ProductIsRoundedBeforeTheSum)
{
    // With a fused multiply-add the product would not be rounded to float first; find a knob value
    // where that changes the result and check that the taper rounds twice.
    bool foundDifference = false;

    for (int i = 0; i <= 100000 && ! foundDifference; ++i)
    {
        const float v = static_cast<float>(i) / 100000.0f;
        const float t = 22.0f * v;
        const int segment = t <= 0.0f ? 0 : juce::jmin(21, static_cast<int>(t));
        const float slope = TaperData[(size_t) (4 + 2 * segment)];
        const float intercept = TaperData[(size_t) (3 + 2 * segment)];
        const float fused = std::fma(v, slope, intercept);
        const float product = v * slope;
        const float twice = product + intercept;

        if (fused != twice)
        {
            foundDifference = true;
            EXPECT_EQ(gainTaper(v), twice) << "at " << v;
        }
    }

    EXPECT_TRUE(foundDifference);
}

TEST(DecibelsToGain, EdgeCases)
{
    struct Case
    {
        float decibels, expected, tolerance;
    };

    const Case cases[] {
        { 0.0f, 1.0f, 0.0f },
        { -20.0f, 0.1f, 1.0e-7f },
        { 20.0f, 10.0f, 1.0e-5f },
        { -12.0f, 0.25119f, 1.0e-5f },
        { 12.0f, 3.9811f, 1.0e-4f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR(decibelsToGain(c.decibels), c.expected, c.tolerance) << c.decibels;
}

TEST(Parameters, AreTheThreeInOrderWithTheirRangesAndDefaults)
{
    KelvorinQRVAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ(parameters.size(), 3);

    const struct
    {
        const char* id;
        float minimum, maximum, defaultValue;
    } expected[] { { "Input", -20.0f, 20.0f, 0.0f }, { "Gain", 0.0f, 1.0f, 1.0f }, { "Output", -12.0f, 12.0f, 0.0f } };

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(expected[i].id);
        auto* p = dynamic_cast<juce::AudioParameterFloat*>(parameters[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), expected[i].id);
        EXPECT_EQ(p->getName(64), expected[i].id);
        EXPECT_EQ(p->getParameterID(), pluginInfo.parameterIDs[i]);
        EXPECT_EQ(p->getLabel(), "");
        EXPECT_EQ(p->range.start, expected[i].minimum);
        EXPECT_EQ(p->range.end, expected[i].maximum);
        EXPECT_FLOAT_EQ(p->range.interval, 0.01f);
        EXPECT_EQ(p->range.skew, 1.0f);
        EXPECT_EQ(p->get(), expected[i].defaultValue);
        EXPECT_EQ(p->getVersionHint(), 0);
    }
}

TEST(Parameters, PrepareToPlayComputesTheCachedGainsFromTheDefaults)
{
    KelvorinQRVAudioProcessor processor;
    processor.prepareToPlay(48000.0, 512);

    EXPECT_EQ(processor.getInputGain(), 1.0f);
    EXPECT_EQ(processor.getGainAmount(), gainTaper(1.0f));
    EXPECT_NEAR(processor.getGainAmount(), 0.99425f, 1.0e-7f);
    EXPECT_EQ(processor.getOutputGain(), 1.0f);
}

TEST(Parameters, EachChangeUpdatesOnlyItsOwnGain)
{
    struct Case
    {
        const char* id;
        float plain;
    };

    const Case cases[] { { "Input", -20.0f }, { "Input", 20.0f }, { "Gain", 0.5f }, { "Gain", 0.04f },
                         { "Output", -12.0f }, { "Output", 12.0f }, { "Input", 3.5f } };

    KelvorinQRVAudioProcessor processor;
    processor.prepareToPlay(44100.0, 256);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " = " + juce::String(c.plain));
        const float input = processor.getInputGain();
        const float gain = processor.getGainAmount();
        const float output = processor.getOutputGain();

        setPlainValue(processor, c.id, c.plain);
        const juce::String id(c.id);

        EXPECT_EQ(processor.getInputGain(), id == "Input" ? decibelsToGain(c.plain) : input);
        EXPECT_EQ(processor.getGainAmount(), id == "Gain" ? gainTaper(c.plain) : gain);
        EXPECT_EQ(processor.getOutputGain(), id == "Output" ? decibelsToGain(c.plain) : output);
    }
}

TEST(Parameters, ValuesSnapToTheHundredthGrid)
{
    KelvorinQRVAudioProcessor processor;
    processor.prepareToPlay(48000.0, 64);
    setPlainValue(processor, "Gain", 0.123456f);
    EXPECT_EQ(processor.getGainAmount(), gainTaper(processor.parameterState.getRawParameterValue("Gain")->load()));
    EXPECT_NEAR(processor.parameterState.getRawParameterValue("Gain")->load(), 0.12f, 1.0e-6f);
}

TEST(Parameters, GainsSetBeforePreparingAreUsedByPrepare)
{
    KelvorinQRVAudioProcessor processor;
    setPlainValue(processor, "Input", 6.0f);
    setPlainValue(processor, "Gain", 0.25f);
    setPlainValue(processor, "Output", -6.0f);
    processor.prepareToPlay(96000.0, 128);

    EXPECT_EQ(processor.getInputGain(), decibelsToGain(6.0f));
    EXPECT_EQ(processor.getGainAmount(), gainTaper(0.25f));
    EXPECT_EQ(processor.getOutputGain(), decibelsToGain(-6.0f));
}
