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

// Each segment boundary: the first float v whose t = 22 v (in single precision) reaches k, which
// starts segment k, and the float just below it, still in segment k - 1 (v = 1 clamps to segment
// 21). That first float is k/22 rounded to float, except at 5/22, 10/22 and 20/22 (one step lower)
// and 13/22 (one step higher: there t steps from just under 13 to just over it). The expected
// values were worked out from the published segment table alone, in exact arithmetic with each
// step rounded to float as the taper rounds it (the product, then the sum); that fixes every bit,
// so the comparison is exact.
TEST(GainTaper, BoundaryValueUsesTheSegmentItStarts)
{
    struct Case
    {
        int k;
        float knob, atKnob, justBelow;
    };

    const Case cases[] {
        { 1, 0.0454545468f, 0.000363636529f, 0.00136363646f },
        { 2, 0.0909090936f, 0.00248863641f, 0.00248863618f },
        { 3, 0.13636364f, 0.0068636369f, 0.00686363503f },
        { 4, 0.181818187f, 0.0111590913f, 0.0111590903f },
        { 5, 0.227272719f, 0.0135909086f, 0.0135909077f },
        { 6, 0.272727281f, 0.015613636f, 0.0156136351f },
        { 7, 0.318181813f, 0.0182272736f, 0.0182272699f },
        { 8, 0.363636374f, 0.0201818198f, 0.0201818179f },
        { 9, 0.409090906f, 0.0274545476f, 0.0274545364f },
        { 10, 0.454545438f, 0.038090907f, 0.0380908996f },
        { 11, 0.5f, 0.0475000069f, 0.047499992f },
        { 12, 0.545454562f, 0.059886381f, 0.0598863587f },
        { 13, 0.590909123f, 0.0792045593f, 0.0792045444f },
        { 14, 0.636363626f, 0.113863587f, 0.113863558f },
        { 15, 0.681818187f, 0.182500124f, 0.182499826f },
        { 16, 0.727272749f, 0.294318199f, 0.294318199f },
        { 17, 0.772727251f, 0.430681586f, 0.430681467f },
        { 18, 0.818181813f, 0.569318295f, 0.569317937f },
        { 19, 0.863636374f, 0.72329545f, 0.72329545f },
        { 20, 0.909090877f, 0.855113626f, 0.855113506f },
        { 21, 0.954545438f, 0.964090884f, 0.964090705f },
        { 22, 1.0f, 0.99425f, 0.99424994f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.k);
        const float below = std::nextafter(c.knob, 0.0f);
        ASSERT_GE(22.0f * c.knob, static_cast<float>(c.k));
        ASSERT_LT(22.0f * below, static_cast<float>(c.k));

        EXPECT_EQ(gainTaper(c.knob), c.atKnob);
        EXPECT_EQ(gainTaper(below), c.justBelow);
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
