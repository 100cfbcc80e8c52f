#include "dsp/FilterDesign.h"

#include "FrequencyResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// I0 from its power series, sum over k of ((x/2)^k / k!)^2, in long double.
double besselI0Series (double x)
{
    long double term = 1.0L;
    long double sum = 1.0L;
    const long double quarterSquare = static_cast<long double> (x) * x / 4.0L;
    for (int k = 1; k < 200; ++k)
    {
        term *= quarterSquare / (static_cast<long double> (k) * k);
        sum += term;
        if (term < sum * 1e-22L)
            break;
    }
    return static_cast<double> (sum);
}

FilterParameters defaultParameters()
{
    return {}; // 2000 Hz, -125 dB, no offset, minimum phase, oversampling 8
}

FilterParameters linearPhaseParameters()
{
    auto parameters = defaultParameters();
    parameters.minimumPhase = false;
    return parameters;
}

using testsupport::magnitudeAt;

double sum (const std::vector<double>& values)
{
    long double total = 0;
    for (auto v : values)
        total += v;
    return static_cast<double> (total);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Kaiser's formulas and the tap layout, stage by stage. Expected values worked out by hand from
// the design formulas (and, for N and T, from the rounding rules).

struct DesignCase
{
    std::uint64_t inputRate, upFactor, downFactor;
    double attenuation;
    std::uint64_t outputRate;
    std::int32_t mode;
    double transitionWidthRadians; // 0: not checked
    std::uint64_t length;
    double beta, betaTolerance;
    std::uint64_t numTaps;
    double cutoff;
    std::uint64_t numPhases, tapsPerPhase, minimumPhaseSize;
};

class KaiserDesignTable : public ::testing::TestWithParam<DesignCase>
{
};

TEST_P (KaiserDesignTable, FormulasAndPhases)
{
    const auto& c = GetParam();
    auto parameters = defaultParameters();
    parameters.stopbandAttenuation = c.attenuation;

    const auto design = computeKaiserDesign (c.inputRate, c.upFactor, c.downFactor, parameters);
    if (c.transitionWidthRadians != 0.0)
        EXPECT_NEAR (design.transitionWidthRadians, c.transitionWidthRadians, 1e-15);
    EXPECT_EQ (design.length, c.length);
    EXPECT_NEAR (design.beta, c.beta, c.betaTolerance);
    EXPECT_EQ (design.numTaps, c.numTaps);
    EXPECT_DOUBLE_EQ (design.cutoff, c.cutoff);
    EXPECT_EQ (design.minimumPhaseSize, c.minimumPhaseSize);

    AntialiasingKernel kernel;
    kernel.InitFilter (c.inputRate, c.upFactor, c.downFactor, parameters);
    EXPECT_EQ (kernel.inputRate, c.inputRate);
    EXPECT_EQ (kernel.upFactor, c.upFactor);
    EXPECT_EQ (kernel.downFactor, c.downFactor);
    EXPECT_EQ (kernel.outputRate, c.outputRate);
    EXPECT_EQ (kernel.mode, c.mode);
    EXPECT_TRUE (kernel.minimumPhase);
    ASSERT_EQ (kernel.phases.size(), c.numPhases);
    for (const auto& phase : kernel.phases)
        EXPECT_EQ (phase.kernel.size(), c.tapsPerPhase);
}

// Attenuation -20 and -21 take Kaiser's first row: beta 0 and N = ceil(5.79 / dw) + 1 = 42 at
// dw = 0.1424758..., so T = 2 x nextpow2(21) = 64.
INSTANTIATE_TEST_SUITE_P (
    Stages, KaiserDesignTable,
    ::testing::Values (
        DesignCase { 44100, 2, 1, -125.0, 88200, 0, 0.14247585730565954, 361, 12.81626, 1e-12, 512, 0.5, 2, 256, 4096 },
        DesignCase { 96000, 1, 2, -125.0, 48000, 1, 0.1308996938995747, 393, 12.81626, 1e-12, 512, 0.5, 2, 256, 4096 },
        DesignCase { 48000, 7, 5, -125.0, 67200, 2, 0.03739991254273563, 1371, 12.81626, 1e-12, 1792, 2.0 * 0.5 / 7.0, 7, 256, 16384 },
        DesignCase { 44100, 1, 4, -125.0, 11025, 1, 0.2849517146113191, 181, 12.81626, 1e-12, 256, 0.25, 4, 64, 2048 },
        DesignCase { 44100, 2, 1, -20.0, 88200, 0, 0.14247585730565954, 42, 0.0, 0.0, 64, 0.5, 2, 32, 512 },
        DesignCase { 44100, 2, 1, -21.0, 88200, 0, 0.14247585730565954, 42, 0.0, 0.0, 64, 0.5, 2, 32, 512 },
        DesignCase { 44100, 2, 1, -21.5, 88200, 0, 0.0, 43, 0.48217080907768733, 1e-15, 64, 0.5, 2, 32, 512 },
        DesignCase { 44100, 2, 1, -40.0, 88200, 0, 0.0, 100, 3.3953210522614574, 1e-14, 128, 0.5, 2, 64, 1024 },
        DesignCase { 44100, 2, 1, -50.0, 88200, 0, 0.0, 131, 4.533514120981248, 1e-14, 256, 0.5, 2, 128, 2048 },
        DesignCase { 44100, 2, 1, -50.5, 88200, 0, 0.0, 132, 4.60636, 1e-12, 256, 0.5, 2, 128, 2048 },
        // 6/4 is designed as given: cutoff 0.5 / 6 of the six-times rate, six phases.
        DesignCase { 67200, 6, 4, -125.0, 100800, 2, 0.0, 1645, 12.81626, 1e-12, 3072, 2.0 * 0.5 / 6.0, 6, 512, 32768 },
        DesignCase { 192000, 7, 20, -125.0, 67200, 2, 0.0, 5480, 12.81626, 1e-12, 7168, 2.0 * 0.5 / 20.0, 7, 1024, 65536 }));

TEST (AntialiasingKernel, CutoffOffsetMovesTheCutoff)
{
    auto parameters = defaultParameters();
    parameters.cutoffOffset = -1000.0;
    const auto design = computeKaiserDesign (44100, 2, 1, parameters);
    EXPECT_DOUBLE_EQ (design.cutoff, 2.0 * (0.5 / 2.0 - 1000.0 / 88200.0));
}

// Windowed sinc, computed here from its closed form with the standard library's Bessel function:
// h[i] = L F sinc(pi F (i - (T-1)/2)) w[i], symmetric; phase 0 holds the even taps, phase 1 the
// odd ones.
TEST (AntialiasingKernel, LinearPhaseTapsAreTheScaledWindowedSinc)
{
    AntialiasingKernel kernel;
    kernel.InitFilter (44100, 2, 1, linearPhaseParameters());
    EXPECT_FALSE (kernel.minimumPhase);
    ASSERT_EQ (kernel.phases.size(), 2u);

    const double beta = 12.81626, cutoff = 0.5;
    const auto centre = (512.0 - 1.0) / 2.0;
    std::vector<double> expected (512);
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        const auto x = (static_cast<double> (i) - centre) / centre;
        const auto window = std::cyl_bessel_i (0.0, beta * std::sqrt (1.0 - x * x)) / std::cyl_bessel_i (0.0, beta);
        const auto argument = pi * cutoff * (static_cast<double> (i) - centre);
        expected[i] = 2.0 * cutoff * std::sin (argument) / argument * window;
    }

    const auto& even = kernel.phases[0].kernel;
    const auto& odd = kernel.phases[1].kernel;
    ASSERT_EQ (even.size(), 256u);
    ASSERT_EQ (odd.size(), 256u);
    for (std::size_t a = 0; a < 256; ++a)
    {
        EXPECT_NEAR (even[a], expected[2 * a], 1e-10) << "tap " << 2 * a;
        EXPECT_NEAR (odd[a], expected[2 * a + 1], 1e-10) << "tap " << 2 * a + 1;
        EXPECT_NEAR (even[a], odd[255 - a], 1e-12) << "taps " << 2 * a << " and " << 511 - 2 * a;
    }

    // The largest taps are the two middle ones.
    EXPECT_GE (kernel.delay, 255u);
    EXPECT_LE (kernel.delay, 256u);
}

// Interpolating stages gain L (each phase passes DC with gain 1), decimating ones keep gain 1.
TEST (AntialiasingKernel, InterpolationGain)
{
    struct Case { std::uint64_t rate, up, down; double dcGain; };
    for (const auto& c : { Case { 44100, 2, 1, 2.0 }, Case { 48000, 7, 5, 7.0 }, Case { 96000, 1, 2, 1.0 }, Case { 44100, 1, 4, 1.0 } })
    {
        for (const bool minimumPhase : { false, true })
        {
            auto parameters = defaultParameters();
            parameters.minimumPhase = minimumPhase;
            AntialiasingKernel kernel;
            kernel.InitFilter (c.rate, c.up, c.down, parameters);

            EXPECT_NEAR (sum (kernel.GetTaps()), c.dcGain, 1e-5 * c.dcGain) << c.up << "/" << c.down;
            if (kernel.mode != AntialiasingKernel::decimating)
                for (const auto& phase : kernel.phases)
                    EXPECT_NEAR (sum (phase.kernel), 1.0, 1e-5) << c.up << "/" << c.down;
        }
    }
}

// The minimum-phase design keeps the magnitude response and moves the energy to the start. The
// cepstrum it is computed from is aliased by the finite transform (8 x the tap count by
// default), which bends the passband by up to about 1e-3 near its edge; a larger transform
// shrinks that error, which shows where it comes from.
struct ResponseError
{
    double passband;      // largest |H| deviation from the linear-phase design, 0 .. 23 kHz
    double stopbandDecibels; // largest |H| / L from 25 kHz to the Nyquist frequency
};

ResponseError responseAgainstLinearPhase (const std::vector<double>& taps, const std::vector<double>& linearTaps)
{
    ResponseError error { 0.0, -400.0 };
    for (double f = 0.0; f <= 23000.0; f += 250.0)
        error.passband = std::max (error.passband, std::abs (magnitudeAt (taps, f / 96000.0) - magnitudeAt (linearTaps, f / 96000.0)) / 2.0);
    for (double f = 25000.0; f <= 48000.0; f += 50.0)
        error.stopbandDecibels = std::max (error.stopbandDecibels, 20.0 * std::log10 (magnitudeAt (taps, f / 96000.0) / 2.0));
    return error;
}

TEST (AntialiasingKernel, MinimumPhaseKeepsTheMagnitudeAndShortensTheDelay)
{
    AntialiasingKernel linear, minimum, finer;
    linear.InitFilter (48000, 2, 1, linearPhaseParameters());
    minimum.InitFilter (48000, 2, 1, defaultParameters());
    auto finerParameters = defaultParameters();
    finerParameters.minimumPhaseOversampling = 32;
    finer.InitFilter (48000, 2, 1, finerParameters);

    const auto linearTaps = linear.GetTaps();
    const auto self = responseAgainstLinearPhase (linearTaps, linearTaps);
    const auto coarse = responseAgainstLinearPhase (minimum.GetTaps(), linearTaps);
    const auto fine = responseAgainstLinearPhase (finer.GetTaps(), linearTaps);

    EXPECT_LT (self.stopbandDecibels, -120.0);
    EXPECT_LT (coarse.stopbandDecibels, -120.0);
    EXPECT_LT (fine.stopbandDecibels, -120.0);
    EXPECT_LT (coarse.passband, 1e-3);
    EXPECT_LT (fine.passband, coarse.passband / 10.0);

    EXPECT_LT (minimum.delay, 64u);
    EXPECT_GE (linear.delay, 255u);
}

TEST (AntialiasingKernel, DelayIsTheLargestTapInOutputSamples)
{
    AntialiasingKernel kernel;
    kernel.InitFilter (96000, 1, 2, linearPhaseParameters());

    // 512 symmetric taps: the largest are 255 and 256, which lie at 127 or 128 output samples.
    EXPECT_GE (kernel.delay, 127u);
    EXPECT_LE (kernel.delay, 128u);
}

TEST (AntialiasingKernel, RedesignReplacesThePhases)
{
    AntialiasingKernel kernel;
    kernel.InitFilter (48000, 7, 5, defaultParameters());
    ASSERT_EQ (kernel.phases.size(), 7u);

    kernel.InitFilter (96000, 1, 2, defaultParameters());
    EXPECT_EQ (kernel.phases.size(), 2u);
    EXPECT_EQ (kernel.mode, AntialiasingKernel::decimating);
    EXPECT_EQ (kernel.outputRate, 48000u);
    for (const auto& phase : kernel.phases)
        EXPECT_EQ (phase.kernel.size(), 256u);
}

// InitKernels: partitions of the given size (0: the whole phase) on the given transform, or on
// each phase's own transform when none is given; each row is the transformed zero-padded taps.
TEST (AntialiasingKernel, InitKernelsPartitionsEveryPhase)
{
    AntialiasingKernel kernel;
    kernel.InitFilter (44100, 2, 1, defaultParameters()); // 2 phases of 256 taps

    TRDFT transform;
    transform.Init (512);
    kernel.InitKernels (0, &transform);

    for (const auto& phase : kernel.phases)
    {
        EXPECT_EQ (phase.partitionSize, 256u);
        EXPECT_EQ (phase.fftSize, 512u);
        EXPECT_EQ (phase.transform, &transform);
        ASSERT_EQ (phase.GetNumPartitions(), 1u);

        TRDFT check;
        check.Init (512);
        std::fill (check.data.begin(), check.data.end(), 0.0);
        std::copy (phase.kernel.begin(), phase.kernel.end(), check.data.begin());
        check.Process (1);
        for (std::size_t i = 0; i < 512; ++i)
            EXPECT_NEAR (phase.partitions.channelPointers[0][i], check.data[i], 1e-12);
    }

    TRDFT smaller;
    smaller.Init (128);
    kernel.InitKernels (64, &smaller);
    for (const auto& phase : kernel.phases)
    {
        EXPECT_EQ (phase.GetNumPartitions(), 4u);
        EXPECT_EQ (phase.fftSize, 128u);
    }

    // No transform given: each phase keeps the one it has.
    kernel.InitKernels (128, nullptr);
    for (const auto& phase : kernel.phases)
    {
        EXPECT_EQ (phase.transform, &smaller);
        EXPECT_EQ (phase.GetNumPartitions(), 2u);
    }
}

// ---------------------------------------------------------------------------------------------

TEST (DSPWindow, KaiserValuesFollowTheBesselFunction)
{
    struct Case { std::uint64_t length; double beta; };
    for (const auto& c : { Case { 9, 12.81626 }, Case { 64, 12.81626 }, Case { 31, 15.0 }, Case { 2, 4.5 }, Case { 100, 0.5 } })
    {
        std::vector<double> window (c.length);
        DSPWindow::KaiserWindow (window.data(), c.length, c.beta);

        const auto scale = 1.0 / besselI0Series (c.beta);
        EXPECT_NEAR (window.front(), scale, 1e-14 * scale + 1e-300);
        EXPECT_EQ (window.front(), window.back());

        for (std::size_t i = 0; i < c.length; ++i)
        {
            const auto x = 2.0 * static_cast<double> (i) / static_cast<double> (c.length - 1) - 1.0;
            const auto expected = besselI0Series (c.beta * std::sqrt (1.0 - x * x)) * scale;
            EXPECT_NEAR (window[i], expected, 2e-14 * expected) << "length " << c.length << " value " << i;
            EXPECT_EQ (window[i], window[c.length - 1 - i]);
        }

        if (c.length % 2 == 1)
            EXPECT_NEAR (window[c.length / 2], 1.0, 1e-14);
    }
}

TEST (DSPWindow, BetaZeroIsRectangular)
{
    std::vector<double> window (5, -1.0);
    DSPWindow::KaiserWindow (window.data(), 5, 0.0);
    for (auto v : window)
        EXPECT_EQ (v, 1.0);
}

TEST (DSPWindow, OneValueWindowIsOne)
{
    double value = -1.0;
    DSPWindow::KaiserWindow (&value, 1, 8.0);
    EXPECT_EQ (value, 1.0);
}
