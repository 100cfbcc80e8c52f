#include "dsp/MinimumPhase.h"

#include "RandomSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
// |H(e^(i theta))| of a tap vector on a grid of frequencies.
std::vector<double> magnitudeResponse (const std::vector<float>& taps, int points)
{
    std::vector<double> magnitude (static_cast<std::size_t> (points));
    for (int k = 0; k < points; ++k)
    {
        const double theta = M_PI * k / (points - 1);
        std::complex<double> sum = 0;
        for (std::size_t t = 0; t < taps.size(); ++t)
            sum += static_cast<double> (taps[t]) * std::polar (1.0, -theta * static_cast<double> (t));
        magnitude[static_cast<std::size_t> (k)] = std::abs (sum);
    }
    return magnitude;
}

std::vector<float> randomTaps (std::size_t count, unsigned seed) { return enginetest::randomSignal<float> (count, seed); }

TEST (MakeMPT, NegativeSingleTapBecomesPositive)
{
    std::vector<float> taps { -0.5f };
    MakeMPT (taps, taps);
    ASSERT_EQ (taps.size(), 1u);
    EXPECT_NEAR (taps[0], 0.5f, 1e-6f);
}

TEST (MakeMPT, MaximumPhasePairIsReversed)
{
    std::vector<float> taps { 0.25f, 1.0f };
    MakeMPT (taps, taps);
    EXPECT_NEAR (taps[0], 1.0f, 1e-6f);
    EXPECT_NEAR (taps[1], 0.25f, 1e-6f);

    std::vector<float> minimum { 1.0f, 0.25f };
    MakeMPT (minimum, minimum);
    EXPECT_NEAR (minimum[0], 1.0f, 1e-6f);
    EXPECT_NEAR (minimum[1], 0.25f, 1e-6f);
}

TEST (MakeMPT, ZerosStayZero)
{
    std::vector<float> taps (16, 0.0f);
    MakeMPT (taps, taps);
    for (auto t : taps)
        EXPECT_EQ (t, 0.0f);
}

TEST (MakeMPT, EmptyStaysEmpty)
{
    std::vector<float> taps;
    MakeMPT (taps, taps);
    EXPECT_TRUE (taps.empty());

    std::vector<float> out { 1.0f, 2.0f };
    MakeMPT (taps, out);
    EXPECT_TRUE (out.empty());
}

TEST (MakeMPT, DistinctOutputGetsExactlyTheTapCount)
{
    const auto in = randomTaps (5, 1);
    const auto original = in;
    std::vector<float> longer (20, 3.0f), shorter (2, 3.0f);
    MakeMPT (in, longer);
    MakeMPT (in, shorter);
    EXPECT_EQ (in, original);
    EXPECT_EQ (longer.size(), 5u);
    EXPECT_EQ (longer, shorter);

    auto inPlace = in;
    MakeMPT (inPlace, inPlace);
    EXPECT_EQ (inPlace, longer);
}

// The conversion MakeMPT should make: the minimum-phase transform of the given size on the taps
// zero-padded to it, cut back to the tap count and rounded to float.
std::vector<float> convertWithTransformOfSize (const std::vector<float>& taps, int size)
{
    MPTransform transform;
    transform.Init (size);
    std::fill (transform.data.begin(), transform.data.end(), 0.0);
    std::copy (taps.begin(), taps.end(), transform.data.begin());
    transform.Process();
    return std::vector<float> (transform.data.begin(), transform.data.begin() + static_cast<std::ptrdiff_t> (taps.size()));
}

// Taps r^t: zeros on a circle of radius r, so a cepstrum that decays as r^k.
std::vector<float> geometricTaps (std::size_t count, float r)
{
    std::vector<float> taps (count);
    float value = 1.0f;
    for (auto& tap : taps)
    {
        tap = value;
        value *= r;
    }
    return taps;
}

// The transform size decides how much of the cepstrum aliases. Taps with zeros near the unit
// circle (random taps of some length, or zeros at radius 0.97 for a few taps) leave enough of
// it at the size's end that every size gives another result. MakeMPT must give bit for bit the
// conversion at the smallest power of two of at least 8 x the tap count; each case is checked
// to tell that size from half and twice it.
TEST (MakeMPT, TransformIsEightTimesTheTapCountRoundedUpToAPowerOfTwo)
{
    struct Case
    {
        std::vector<float> taps;
        int transformSize;
    };
    const Case cases[] = {
        { geometricTaps (2, 0.97f), 16 },   { geometricTaps (3, 0.97f), 32 }, { geometricTaps (4, 0.97f), 32 },
        { geometricTaps (5, 0.97f), 64 },   { randomTaps (100, 5), 1024 },    { randomTaps (128, 6), 1024 },
        { randomTaps (129, 7), 2048 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.taps.size());
        const auto expected = convertWithTransformOfSize (c.taps, c.transformSize);
        ASSERT_NE (convertWithTransformOfSize (c.taps, c.transformSize / 2), expected);
        ASSERT_NE (convertWithTransformOfSize (c.taps, c.transformSize * 2), expected);

        auto converted = c.taps;
        MakeMPT (converted, converted);
        EXPECT_EQ (converted, expected);
    }
}

double energyCentroid (const std::vector<float>& taps)
{
    double weighted = 0, total = 0;
    for (std::size_t t = 0; t < taps.size(); ++t)
    {
        const double energy = static_cast<double> (taps[t]) * taps[t];
        weighted += energy * static_cast<double> (t);
        total += energy;
    }
    return weighted / total;
}

TEST (MakeMPT, KeepsTheMagnitudeAndMovesEnergyToTheFront)
{
    for (const auto& taps : { randomTaps (40, 2), randomTaps (128, 3), randomTaps (7, 4) })
    {
        SCOPED_TRACE (taps.size());
        auto converted = taps;
        MakeMPT (converted, converted);

        const auto before = magnitudeResponse (taps, 257);
        const auto after = magnitudeResponse (converted, 257);
        double peak = 0;
        for (auto m : before)
            peak = std::max (peak, m);
        // Zeros close to the unit circle make the cepstrum decay slowly, and the finite
        // transform aliases it: random filters keep their magnitude to a few percent.
        for (std::size_t k = 0; k < before.size(); ++k)
            EXPECT_NEAR (after[k], before[k], 5e-2 * peak) << k;

        // Of all filters with one magnitude response, the minimum-phase one has the largest
        // energy in every prefix.
        double energyBefore = 0, energyAfter = 0;
        for (std::size_t t = 0; t < taps.size(); ++t)
        {
            energyBefore += static_cast<double> (taps[t]) * taps[t];
            energyAfter += static_cast<double> (converted[t]) * converted[t];
            EXPECT_GE (energyAfter, energyBefore * (1.0 - 2e-2) - 1e-6) << t;
        }
    }
}

std::vector<float> convolve (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> c (a.size() + b.size() - 1, 0.0f);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j)
            c[i + j] += a[i] * b[j];
    return c;
}

TEST (MakeMPT, ReflectsZerosOutsideTheUnitCircle)
{
    // Zeros at 2, -0.5 and -3: the minimum-phase filter has them at 0.5, -0.5 and -1/3, with
    // the same magnitude and a positive DC gain.
    const auto taps = convolve (convolve ({ 1.0f, -2.0f }, { 1.0f, 0.5f }), { 1.0f, 3.0f });
    const auto expected = convolve (convolve ({ 2.0f, -1.0f }, { 1.0f, 0.5f }), { 3.0f, 1.0f });

    auto converted = taps;
    MakeMPT (converted, converted);
    ASSERT_EQ (converted.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (converted[i], expected[i], 1e-5f) << i;
}

TEST (MakeMPT, LinearPhaseLowpassBecomesFrontLoaded)
{
    // A windowed-sinc lowpass: symmetric, its energy centred on tap 31. Its stopband zeros sit
    // on the unit circle, where the cepstral method is only approximate, so only the passband
    // magnitude is compared.
    std::vector<float> lowpass (63);
    for (std::size_t t = 0; t < lowpass.size(); ++t)
    {
        const double x = static_cast<double> (t) - 31.0;
        const double sinc = x == 0.0 ? 0.25 : std::sin (0.25 * M_PI * x) / (M_PI * x);
        const double window = 0.54 - 0.46 * std::cos (2.0 * M_PI * static_cast<double> (t) / 62.0);
        lowpass[t] = static_cast<float> (sinc * window);
    }

    auto converted = lowpass;
    MakeMPT (converted, converted);

    EXPECT_NEAR (energyCentroid (lowpass), 31.0, 1e-6);
    EXPECT_LT (energyCentroid (converted), 10.0);

    const auto before = magnitudeResponse (lowpass, 257);
    const auto after = magnitudeResponse (converted, 257);
    for (std::size_t k = 0; k < 40; ++k) // up to 0.15 pi, inside the passband
        EXPECT_NEAR (after[k], before[k], 1e-2) << k;
}

TEST (MPTransform, ConvertsInPlaceAndCanRunAgain)
{
    MPTransform transform;
    transform.Init (64); // large enough for the cepstrum of 1 + 0.25 z to fade (0.25^32)
    std::fill (transform.data.begin(), transform.data.end(), 0.0);
    transform.data[0] = 0.25;
    transform.data[1] = 1.0;
    transform.Process();
    EXPECT_NEAR (transform.data[0], 1.0, 1e-12);
    EXPECT_NEAR (transform.data[1], 0.25, 1e-12);
    for (std::size_t i = 2; i < 64; ++i)
        EXPECT_NEAR (transform.data[i], 0.0, 1e-12);

    // The inherited transform is still there.
    transform.Process (1);
    EXPECT_NEAR (transform.data[0], 1.25, 1e-9);
}

TEST (MPTransform, ZeroBinsUseTheSmallestNormalDouble)
{
    // All-zero input: every log-magnitude is log(DBL_MIN) at DC and Nyquist, half of it
    // elsewhere, so the result is a tiny (about 1e-154) but non-zero sequence.
    MPTransform transform;
    transform.Init (8);
    std::fill (transform.data.begin(), transform.data.end(), 0.0);
    transform.Process();
    double largest = 0;
    for (auto v : transform.data)
        largest = std::max (largest, std::abs (v));
    EXPECT_GT (largest, 1e-160);
    EXPECT_LT (largest, 1e-150);
}
} // namespace
