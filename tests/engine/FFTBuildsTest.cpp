// The AVX2 build of the FFT stages against the portable one: every output bit for bit. The
// portable stages are compiled into this test from their header.
#include "dsp/FFT.h"
#include "dsp/FFTButterflies.h"

#include "RandomSignals.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
// AVX2 stages run only when they were compiled in and the processor reports AVX2;
// __builtin_cpu_init runs the detection that __builtin_cpu_supports reads.
bool avx2Runs()
{
    __builtin_cpu_init();
    return fftavx2::isCompiledIn() && __builtin_cpu_supports ("avx2");
}

std::vector<double> randomValues (std::size_t count, unsigned seed) { return enginetest::randomSignal (count, seed); }

// The tables that rdft builds for a transform of largest doubles.
struct Tables
{
    std::vector<int> ip;
    std::vector<double> w;
    int nw, nc;

    // The tables are filled by the first transform, not by Init, hence the Process(1); the two
    // counts are then read from ip[0] and ip[1], where rdft keeps them.
    explicit Tables (int largest)
    {
        TRDFT transform;
        transform.Init (largest);
        transform.Process (1);
        ip = transform.ip;
        w = transform.w;
        nw = ip[0];
        nc = ip[1];
    }
};

using Stage = void (*) (int, double*, const double*);

// Both builds get identical copies of one input seeded by N and must write exactly the same
// doubles.
void expectSameResults (Stage portable, Stage avx2, int N, const double* table)
{
    auto a = randomValues (static_cast<std::size_t> (N), static_cast<unsigned> (N));
    auto b = a;
    portable (N, a.data(), table);
    avx2 (N, b.data(), table);
    EXPECT_EQ (a, b) << N;
}

TEST (FFTBuilds, StagesAreBitIdentical)
{
    if (! avx2Runs())
        GTEST_SKIP() << "no AVX2 here";

    const Tables tables (1 << 16);
    const auto* w = tables.w.data();
    const auto nw = tables.nw;

    // Each stage reads its table from an offset that moves back from w + nw as N grows, so tables
    // built once for the largest size serve every smaller N.
    for (int N = 64; N <= (1 << 16); N *= 2)
    {
        expectSameResults (firstStagePortable<false>, fftavx2::firstStageForward, N, w + nw - N / 4);
        expectSameResults (firstStagePortable<true>, fftavx2::firstStageBackward, N, w + nw - N / 4);
    }
    // The middle stages run on quarters and smaller: their tables end at w + nw.
    for (int N = 64; N <= 2 * nw; N *= 2)
        expectSameResults (middleFirstKindPortable, fftavx2::middleFirstKind, N, w + nw - N / 2);
    // The bound N <= nw keeps w + nw - N at or after w, as N <= 2 * nw does for w + nw - N / 2
    // above.
    for (int N = 64; N <= nw; N *= 2)
        expectSameResults (middleSecondKindPortable, fftavx2::middleSecondKind, N, w + nw - N);
}

// Both builds against the permutation written out: point k receives point rev(k), conjugated
// and scaled in the backward direction.
TEST (FFTBuilds, BitReversalPermutes)
{
    const Tables tables (1 << 16);
    // The portable permutation is checked on every machine, the AVX2 one only where it runs.
    const bool avx2 = avx2Runs();

    for (int N = 64; N <= (1 << 16); N *= 2)
    {
        SCOPED_TRACE (N);
        // The N doubles hold N / 2 complex points, and bits is log2 of that: N = 64 gives 32
        // points and 5 bits.
        const int points = N / 2;
        int bits = 0;
        while ((1 << bits) < points)
            ++bits;

        const auto input = randomValues (static_cast<std::size_t> (N), 8);
        for (const bool backward : { false, true })
        {
            // A factor other than 1 makes a build that skips the backward scaling fail.
            const double scale = backward ? 0.25 : 1.0;
            std::vector<double> expected (static_cast<std::size_t> (N));
            for (int k = 0; k < points; ++k)
            {
                const auto from = static_cast<std::size_t> (2 * reverseBits (k, bits));
                expected[static_cast<std::size_t> (2 * k)] = backward ? input[from] * scale : input[from];
                expected[static_cast<std::size_t> (2 * k + 1)] = backward ? -input[from + 1] * scale : input[from + 1];
            }

            auto portable = input;
            if (backward)
                bitReverseBackwardPortable (N, portable.data(), tables.ip.data(), scale);
            else
                bitReverseForwardPortable (N, portable.data(), tables.ip.data());
            EXPECT_EQ (portable, expected) << backward;

            if (avx2)
            {
                auto vector = input;
                if (backward)
                    fftavx2::bitReverseBackward (N, vector.data(), tables.ip.data(), scale);
                else
                    fftavx2::bitReverseForward (N, vector.data(), tables.ip.data());
                EXPECT_EQ (vector, expected) << backward;
            }
        }
    }
}

TEST (FFTBuilds, LeavesAndRealSplitAreBitIdentical)
{
    if (! avx2Runs())
        GTEST_SKIP() << "no AVX2 here";

    const Tables tables (1 << 12);
    const auto* w = tables.w.data();
    const auto nw = tables.nw;

    using Leaf = void (*) (double*, const double*);
    const struct
    {
        Leaf portable, avx2;
        int size;
        const double* table;
    } leaves[] = { { leafFirstKind16Portable, fftavx2::leafFirstKind16, 32, w + nw - 8 },
                   { leafSecondKind16Portable, fftavx2::leafSecondKind16, 32, w + nw - 32 },
                   { leafFirstKind8Portable, fftavx2::leafFirstKind8, 16, w + nw - 8 },
                   { leafSecondKind8Portable, fftavx2::leafSecondKind8, 16, w + nw - 8 } };

    // Each leaf works on a fixed 32 or 16 doubles and reads its table from the offset given beside
    // it near the end of w.
    for (const auto& leaf : leaves)
    {
        auto a = randomValues (static_cast<std::size_t> (leaf.size), 5);
        auto b = a;
        leaf.portable (a.data(), leaf.table);
        leaf.avx2 (b.data(), leaf.table);
        EXPECT_EQ (a, b) << leaf.size;
    }

    // The real split with the table of its own size (ks = 1) and of a larger one (ks > 1).
    for (int n = 8; n <= (1 << 12); n *= 2)
    {
        // This loop runs over the 4096-point tables only, so for each n below 4096 the split reads
        // a table built for a larger size.
        for (const Tables* t : { &tables })
        {
            auto a = randomValues (static_cast<std::size_t> (n), 6);
            auto b = a;
            realSplitPortable<true> (n, a.data(), t->nc, t->w.data() + t->nw);
            fftavx2::realSplitForward (n, b.data(), t->nc, t->w.data() + t->nw);
            EXPECT_EQ (a, b) << n;
            realSplitPortable<false> (n, a.data(), t->nc, t->w.data() + t->nw);
            fftavx2::realSplitBackward (n, b.data(), t->nc, t->w.data() + t->nw);
            EXPECT_EQ (a, b) << n;
        }

        // Tables built for exactly n give the split its own-size case; only the forward split is
        // compared here.
        const Tables own (n);
        auto a = randomValues (static_cast<std::size_t> (n), 7);
        auto b = a;
        realSplitPortable<true> (n, a.data(), own.nc, own.w.data() + own.nw);
        fftavx2::realSplitForward (n, b.data(), own.nc, own.w.data() + own.nw);
        EXPECT_EQ (a, b) << n;
    }
}
} // namespace
