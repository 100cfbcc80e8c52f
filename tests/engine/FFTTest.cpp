/*
 * Tests the real FFT wrapper TRDFT and the underlying rdft against long double references: the
 * defining sums up to 4096 points and a recursive radix-2 transform above. Spectra use a packed
 * layout of DC, Nyquist and then (re, im) pairs; type 1 uses the +i sign and type 0 the
 * conventional one, while -1 and -2 undo them including the scaling, as the round trips show.
 * Further tests cover tables built for a larger size, Init keeping samples while dropping tables,
 * types outside those four, an uninitialised object and the absence of heap allocation.
 */
#include "dsp/FFT.h"

#include "AllocationCounter.h"
#include "RandomSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
std::vector<double> randomSignal (int n, unsigned seed) { return enginetest::randomSignal (static_cast<std::size_t> (n), seed); }

// The packed spectrum of x with the +i sign, by the defining sums in long double.
std::vector<double> naivePackedSpectrum (const std::vector<double>& x)
{
    const auto n = x.size();
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<long double> cosine (n), sine (n);
    for (std::size_t j = 0; j < n; ++j)
    {
        cosine[j] = std::cos (2 * pi * static_cast<long double> (j) / static_cast<long double> (n));
        sine[j] = std::sin (2 * pi * static_cast<long double> (j) / static_cast<long double> (n));
    }

    std::vector<double> packed (n);
    long double dc = 0, nyquist = 0;
    for (std::size_t j = 0; j < n; ++j)
    {
        dc += x[j];
        // The Nyquist bin is the alternating sum x[0] - x[1] + x[2] - ..., real like the DC sum,
        // so the two share the first two slots.
        nyquist += (j % 2 == 0 ? 1 : -1) * static_cast<long double> (x[j]);
    }
    packed[0] = static_cast<double> (dc);
    packed[1] = static_cast<double> (nyquist);

    for (std::size_t k = 1; k < n / 2; ++k)
    {
        long double re = 0, im = 0;
        for (std::size_t j = 0; j < n; ++j)
        {
            // Reducing j * k modulo n lets one table of n angles serve every product; for n = 8, k
            // = 3, j = 5 it reads angle 7.
            const auto index = (j * k) % n;
            re += x[j] * cosine[index];
            // Adding the sine term gives the +i sign; type 0 results differ from these only in the
            // sign of the imaginary parts.
            im += x[j] * sine[index];
        }
        packed[2 * k] = static_cast<double> (re);
        packed[2 * k + 1] = static_cast<double> (im);
    }
    return packed;
}

// A textbook recursive radix-2 DFT with the +i sign, for sizes where the defining sums are slow.
void recursiveDft (std::vector<std::complex<long double>>& z)
{
    // Each level splits into even and odd samples and combines them with the twiddle e^{+2πik/n},
    // giving n log n work; the sizes used are powers of two, so halving ends at 1.
    const auto n = z.size();
    if (n == 1)
        return;

    std::vector<std::complex<long double>> even (n / 2), odd (n / 2);
    for (std::size_t j = 0; j < n / 2; ++j)
    {
        even[j] = z[2 * j];
        odd[j] = z[2 * j + 1];
    }
    recursiveDft (even);
    recursiveDft (odd);

    const long double pi = 3.141592653589793238462643383279502884L;
    for (std::size_t k = 0; k < n / 2; ++k)
    {
        const auto angle = 2 * pi * static_cast<long double> (k) / static_cast<long double> (n);
        const auto t = std::complex<long double> (std::cos (angle), std::sin (angle)) * odd[k];
        z[k] = even[k] + t;
        z[k + n / 2] = even[k] - t;
    }
}

std::vector<double> referencePackedSpectrum (const std::vector<double>& x)
{
    // The defining sums take n² operations, so above 4096 points the recursive transform takes
    // over.
    if (x.size() <= 4096)
        return naivePackedSpectrum (x);

    std::vector<std::complex<long double>> z (x.begin(), x.end());
    recursiveDft (z);
    std::vector<double> packed (x.size());
    packed[0] = static_cast<double> (z[0].real());
    // Bin n / 2 is the Nyquist bin, whose value is real, so only its real part is kept.
    packed[1] = static_cast<double> (z[x.size() / 2].real());
    for (std::size_t k = 1; k < x.size() / 2; ++k)
    {
        packed[2 * k] = static_cast<double> (z[k].real());
        packed[2 * k + 1] = static_cast<double> (z[k].imag());
    }
    return packed;
}

// Reads b at each index of a, so b must be at least as long; every call here passes equal sizes.
double maxAbsDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double m = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        m = std::max (m, std::abs (a[i] - b[i]));
    return m;
}

struct RoundTrip
{
    int forwardType;
    int inverseType;
};

class FFTRoundTrip : public ::testing::TestWithParam<RoundTrip>
{
};

TEST_P (FFTRoundTrip, ReturnsTheInputForEveryPowerOfTwoUpTo2To20)
{
    const auto types = GetParam();
    for (int n = 2; n <= (1 << 20); n *= 2)
    {
        SCOPED_TRACE (n);
        const auto x = randomSignal (n, static_cast<unsigned> (n));
        TRDFT transform;
        transform.Init (n);
        transform.data = x;
        transform.Process (types.forwardType);
        transform.Process (types.inverseType);
        // The bound grows with log2(n): at n = 2^20 it is 2e-13 + 1e-15.
        EXPECT_LT (maxAbsDifference (transform.data, x), 1e-14 * std::log2 (n) + 1e-15);
    }
}

INSTANTIATE_TEST_SUITE_P (BothSigns, FFTRoundTrip, ::testing::Values (RoundTrip { 1, -1 }, RoundTrip { 0, -2 }));

TEST (FFT, EightPointVector)
{
    const std::vector<double> x { 1, 2, 3, 4, 0.5, -1, 0, 2 };
    // expected[0] is the sum 11.5 and expected[1] the alternating sum -2.5; Process(-1) on this
    // spectrum must return x, so the inverse includes the scaling.
    const std::vector<double> expected { 11.5, -2.5, 1.2071067811865475, 6.535533905932738, -1.5, -5, -0.20710678118654757, 0.5355339059327378 };

    TRDFT transform;
    transform.Init (8);
    transform.data = x;
    transform.Process (1);
    EXPECT_LT (maxAbsDifference (transform.data, expected), 1e-14);

    transform.data = x;
    transform.Process (0);
    auto conventional = expected;
    // Only imaginary parts change sign, at odd indices from 3; index 1 is the real Nyquist bin.
    for (int k : { 3, 5, 7 })
        conventional[static_cast<std::size_t> (k)] = -conventional[static_cast<std::size_t> (k)];
    EXPECT_LT (maxAbsDifference (transform.data, conventional), 1e-14);

    transform.data = expected;
    transform.Process (-1);
    EXPECT_LT (maxAbsDifference (transform.data, x), 1e-14);
}

TEST (FFT, PackedSpectrumMatchesTheDefiningSums)
{
    // Every dispatch path: 2 (no complex transform), 4 (butterfly), 8 (4-point kernel), 16, 32
    // (fixed kernels), 64 and 128 (cftfx41), 256 and 512 (cftleaf), larger (depth-first, with
    // the tree steps of several levels from 16384 on).
    for (int n = 2; n <= 32768; n *= 2)
    {
        SCOPED_TRACE (n);
        const auto x = randomSignal (n, 1000u + static_cast<unsigned> (n));
        TRDFT transform;
        transform.Init (n);
        transform.data = x;
        transform.Process (1);
        const auto reference = referencePackedSpectrum (x);
        // The bound grows as sqrt(n) log2(n): for n = 1024 it is 2e-15 · 32 · 10 + 1e-15, about
        // 6.4e-13.
        EXPECT_LT (maxAbsDifference (transform.data, reference), 2e-15 * std::sqrt (n) * std::log2 (n) + 1e-15);

        // The conventional sign differs only in the sign of the imaginary parts.
        transform.data = x;
        transform.Process (0);
        auto conventional = reference;
        for (std::size_t k = 3; k < conventional.size(); k += 2)
            conventional[k] = -conventional[k];
        EXPECT_LT (maxAbsDifference (transform.data, conventional), 2e-15 * std::sqrt (n) * std::log2 (n) + 1e-15);
    }
}

TEST (FFT, TablesBuiltForALargerSizeServeSmallerSizes)
{
    constexpr int largest = 8192;
    // ip has floor(sqrt(8192 / 2)) + 2 = 66 entries and w 4096, enough for the largest size.
    std::vector<int> ip (static_cast<std::size_t> (std::sqrt (largest * 0.5)) + 2, 0);
    std::vector<double> w (largest / 2);

    auto big = randomSignal (largest, 7);
    rdft (largest, 1, big.data(), ip.data(), w.data());
    // After the 8192-point call both counts read 2048, a quarter of the size.
    ASSERT_EQ (ip[0], largest / 4);
    ASSERT_EQ (ip[1], largest / 4);

    for (int n = 2; n < largest; n *= 2)
    {
        SCOPED_TRACE (n);
        auto x = randomSignal (n, 77u + static_cast<unsigned> (n));
        const auto reference = naivePackedSpectrum (x);
        rdft (n, 1, x.data(), ip.data(), w.data());
        EXPECT_LT (maxAbsDifference (x, reference), 2e-15 * std::sqrt (n) * std::log2 (n) + 1e-15);
        EXPECT_EQ (ip[0], largest / 4) << "a smaller size must not rebuild the tables";
    }
}

TEST (FFT, TwoPointsAndOtherTypes)
{
    TRDFT transform;
    transform.Init (2);
    transform.data = { 3.0, 5.0 };
    transform.Process (1);
    // With two points the spectrum is sum and difference: 3 + 5 = 8, 3 - 5 = -2; type 0 then gives
    // 8 - 2 = 6 and 8 + 2 = 10, and type -2 maps {6, 10} back by halving 6 + 10 and 6 - 10.
    EXPECT_EQ (transform.data, (std::vector<double> { 8.0, -2.0 }));
    transform.Process (0); // nothing to negate at n = 2
    EXPECT_EQ (transform.data, (std::vector<double> { 6.0, 10.0 }));
    transform.Process (-2);
    EXPECT_EQ (transform.data, (std::vector<double> { 8.0, -2.0 }));

    transform.Init (16);
    const auto x = randomSignal (16, 3);
    transform.data = x;
    // Types other than 1, 0, -1 and -2 must leave the data unchanged.
    for (int type : { 2, -3, 100, -100 })
    {
        transform.Process (type);
        EXPECT_EQ (transform.data, x) << type;
    }
}

TEST (FFT, InitKeepsSamplesAndForgetsTables)
{
    TRDFT transform;
    transform.Init (8);
    transform.data = { 1, 2, 3, 4, 5, 6, 7, 8 };
    transform.Process (1);
    // Tables for 8 points give ip[0] = 2, a quarter of the size.
    EXPECT_EQ (transform.ip[0], 2);

    // Re-initialising at the same size zeroes both table counts, so the next Process rebuilds the
    // tables, but data keeps the spectrum: data[0] still holds 36, the sum of 1 to 8.
    transform.Init (8);
    EXPECT_EQ (transform.ip[0], 0);
    EXPECT_EQ (transform.ip[1], 0);
    EXPECT_EQ (transform.data.size(), 8u);
    EXPECT_DOUBLE_EQ (transform.data[0], 36.0);

    const auto before = transform.data;
    transform.Init (16);
    ASSERT_EQ (transform.data.size(), 16u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ (transform.data[i], before[i]);
    for (std::size_t i = 8; i < 16; ++i)
        EXPECT_EQ (transform.data[i], 0.0);
    // w holds n / 2 entries and ip floor(sqrt(n / 2)) + 2, here 8 and 2 + 2 = 4 for n = 16.
    EXPECT_EQ (transform.w.size(), 8u);
    EXPECT_EQ (transform.ip.size(), static_cast<std::size_t> (std::sqrt (8.0)) + 2);
}

TEST (FFT, UninitialisedTransformDoesNothing)
{
    TRDFT transform;
    // Without Init, data is empty and Process must return without touching anything.
    transform.Process (1);
    transform.Process (-1);
    EXPECT_TRUE (transform.data.empty());
}

TEST (FFT, TransformsDoNotAllocate)
{
    TRDFT transform;
    transform.Init (4096);
    transform.data = randomSignal (4096, 11);

    // The first Process here builds the tables, since Init built none; allocating nothing anyway
    // shows that Init has already sized w and ip.
    testsupport::ScopedAllocationCount count;
    for (int type : { 1, -1, 0, -2 })
        transform.Process (type);
    EXPECT_EQ (count.allocations(), 0u);
}
} // namespace
