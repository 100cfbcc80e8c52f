// The radix-4 stages of the FFT, two neighbouring points per AVX2 operation. Built without FMA:
// each output is computed with the same operations in the same order as the portable build.
#include "dsp/FFTButterflies.h"

#if defined(__AVX2__)
 #include <immintrin.h>

namespace
{
// Two neighbouring complex values.
struct Cx2
{
    __m256d v;
};

inline Cx2 load2 (const double* p) { return { _mm256_loadu_pd (p) }; }
inline void store (double* p, Cx2 a) { _mm256_storeu_pd (p, a.v); }

template <>
inline Cx2 loadPoints<Cx2> (const double* p)
{
    return load2 (p);
}
inline Cx2 operator+ (Cx2 a, Cx2 b) { return { _mm256_add_pd (a.v, b.v) }; }
inline Cx2 operator- (Cx2 a, Cx2 b) { return { _mm256_sub_pd (a.v, b.v) }; }
inline Cx2 scaled (Cx2 a, double s) { return { _mm256_mul_pd (a.v, _mm256_set1_pd (s)) }; }

inline __m256d imaginarySigns() { return _mm256_set_pd (-0.0, 0.0, -0.0, 0.0); }
inline Cx2 conjugated (Cx2 a) { return { _mm256_xor_pd (a.v, imaginarySigns()) }; }
inline Cx2 timesI (Cx2 a) { return { _mm256_xor_pd (_mm256_permute_pd (a.v, 0x5), _mm256_set_pd (0.0, -0.0, 0.0, -0.0)) }; }

// a times the two twiddles (wr0, wi0, wr1, wi1): (ar wr - ai wi, ai wr + ar wi) per point.
inline Cx2 operator* (Cx2 a, __m256d w)
{
    const auto realTimesA = _mm256_mul_pd (a.v, _mm256_movedup_pd (w));
    const auto imagTimesSwappedA = _mm256_mul_pd (_mm256_permute_pd (a.v, 0x5), _mm256_permute_pd (w, 0xF));
    return { _mm256_addsub_pd (realTimesA, imagTimesSwappedA) };
}

// Twiddles of two neighbouring points j, j+1 of a first-kind stage, and of their mirrors
// P/4 - j - 1, P/4 - j (in that order, the order of the points in memory).
struct FirstKindTwiddles
{
    __m256d w1, w3, mirrored1, mirrored3;
};

// w1raw = (cos a_j, sin a_j, cos a_j+1, sin a_j+1) and w3raw = (cos 3a_j, -sin 3a_j, ...), as
// the tables keep them.
inline FirstKindTwiddles firstKindTwiddles (__m256d w1raw, __m256d w3raw)
{
    // The mirror of e^(i a) is (sin a, cos a), of e^(3 i a) it is (-sin 3a, -cos 3a).
    return { w1raw,
             _mm256_xor_pd (w3raw, imaginarySigns()),
             _mm256_permute4x64_pd (w1raw, 0x1B),
             _mm256_xor_pd (_mm256_permute4x64_pd (w3raw, 0x1B), imaginarySigns()) };
}

// Points j, j+1 and their mirrors.
template <bool conjugateInput>
inline void stageFirstKindPair2 (double* a, int quarter, int j, const FirstKindTwiddles& t)
{
    stageFirstKindAt<conjugateInput, Cx2, __m256d> (a + 2 * j, quarter, t.w1, t.w3);
    stageFirstKindAt<conjugateInput, Cx2, __m256d> (a + quarter - 2 * j - 2, quarter, t.mirrored1, t.mirrored3);
}

template <bool conjugateInput>
void firstStage (int N, double* a, const double* w)
{
    const int quarter = N >> 2;
    const int points = N >> 3;
    const auto secant1 = _mm256_set1_pd (w[2]);
    const auto secant3 = _mm256_set1_pd (w[3]);

    firstStageStart<conjugateInput> (a, quarter, w);

    // Points 2e (entry e) and 2e + 1 (between entries e and e + 1) in one vector; the last
    // pair, whose upper entry is not in the table, goes the portable way.
    int e = 1;
    for (; 2 * e + 2 < points / 2; ++e)
    {
        const auto lower = _mm256_loadu_pd (w + 4 * e);
        const auto upper = _mm256_loadu_pd (w + 4 * e + 4);
        const auto w1 = _mm256_permute2f128_pd (lower, upper, 0x20);
        const auto w3 = _mm256_permute2f128_pd (lower, upper, 0x31);
        const auto w1Interpolated = _mm256_mul_pd (secant1, _mm256_add_pd (w1, _mm256_permute2f128_pd (w1, w1, 0x01)));
        const auto w3Interpolated = _mm256_mul_pd (secant3, _mm256_add_pd (w3, _mm256_permute2f128_pd (w3, w3, 0x01)));
        const auto t = firstKindTwiddles (_mm256_blend_pd (w1, w1Interpolated, 0xC), _mm256_blend_pd (w3, w3Interpolated, 0xC));
        stageFirstKindPair2<conjugateInput> (a, quarter, 2 * e, t);
    }
    for (; 2 * e < points / 2; ++e)
        firstStagePointPair<conjugateInput> (a, quarter, w, e);

    stageFirstKindEighth<conjugateInput> (a, quarter, w[1]);
}

void middleFirstKindStage (int N, double* a, const double* w)
{
    const int quarter = N >> 2;
    const int points = N >> 3;

    stageFirstKindUntwiddled<false> (a, quarter);
    middleFirstKindPointPair (a, quarter, w, 1);

    for (int j = 2; j + 1 < points / 2; j += 2)
    {
        const auto lower = _mm256_loadu_pd (w + 4 * j);
        const auto upper = _mm256_loadu_pd (w + 4 * j + 4);
        const auto t = firstKindTwiddles (_mm256_permute2f128_pd (lower, upper, 0x20), _mm256_permute2f128_pd (lower, upper, 0x31));
        stageFirstKindPair2<false> (a, quarter, j, t);
    }

    stageFirstKindEighth<false> (a, quarter, w[1]);
}

void middleSecondKindStage (int N, double* a, const double* w)
{
    const int quarter = N >> 2;
    const int points = N >> 3;
    const double h = w[1];

    middleSecondKindAt (a, quarter, w, 0);
    middleSecondKindAt (a, quarter, w, 1);

    for (int j = 2; j < points; j += 2)
    {
        const auto lower = _mm256_loadu_pd (w + 4 * j);
        const auto upper = _mm256_loadu_pd (w + 4 * j + 4);
        const auto v1 = _mm256_permute2f128_pd (lower, upper, 0x20);
        const auto v3 = _mm256_xor_pd (_mm256_permute2f128_pd (lower, upper, 0x31), imaginarySigns());

        stageSecondKindAt<Cx2, __m256d> (a + 2 * j, quarter, h, v1, v3);
    }
}

// ---------------------------------------------------------------------------------------------
// Eight-point kernels: registers hold neighbouring points (x0, x1), (x2, x3), ...

inline Cx2 swapHalves (Cx2 a) { return { _mm256_permute2f128_pd (a.v, a.v, 0x01) }; }

// The first point of a, the second of b.
inline Cx2 firstOfSecondOf (Cx2 a, Cx2 b) { return { _mm256_blend_pd (a.v, b.v, 0xC) }; }

inline __m256d broadcastTwiddle (double c, double s) { return _mm256_set_pd (s, c, s, c); }

// The two points of r as a two-point block: (r0 + r1, r0 - r1) for the first kind,
// (r0 + i r1, r0 - i r1) for the second.
inline Cx2 dft2FirstKindWithin (Cx2 r)
{
    const auto swapped = swapHalves (r);
    return firstOfSecondOf (r + swapped, swapped - r);
}

inline Cx2 dft2SecondKindWithin (Cx2 r)
{
    const auto swapped = swapHalves (r);
    return firstOfSecondOf (r + timesI (swapped), swapped - timesI (r));
}

template <int registers>
struct PointPairs
{
    Cx2 r[registers];

    explicit PointPairs (const double* a)
    {
        for (int i = 0; i < registers; ++i)
            r[i] = load2 (a + 4 * i);
    }

    void storeTo (double* a) const
    {
        for (int i = 0; i < registers; ++i)
            store (a + 4 * i, r[i]);
    }
};

void leafFirstKind8 (double* a, const double* w)
{
    PointPairs<4> p (a);
    auto* r = p.r;
    const double h = w[1];

    butterflyFirstKind (r[0], r[1], r[2], r[3]);
    r[2] = firstOfSecondOf (r[2], timesEighth (r[2], h));
    r[3] = firstOfSecondOf (r[3], timesThreeEighths (r[3], h));
    r[0] = dft2FirstKindWithin (r[0]);
    r[1] = dft2SecondKindWithin (r[1]);
    r[2] = dft2FirstKindWithin (r[2]);
    r[3] = dft2FirstKindWithin (r[3]);
    p.storeTo (a);
}

void leafSecondKind8 (double* a, const double* w)
{
    PointPairs<4> p (a);
    auto* r = p.r;

    butterflySecondKind (r[0], r[1], r[2], r[3], w[1]);
    const auto v1 = broadcastTwiddle (w[2], w[3]);
    const auto v3 = broadcastTwiddle (w[3], w[2]);
    r[0] = firstOfSecondOf (r[0], r[0] * v1);
    r[1] = firstOfSecondOf (r[1], r[1] * v1);
    r[2] = firstOfSecondOf (r[2], r[2] * v3);
    r[3] = firstOfSecondOf (r[3], r[3] * v3);
    r[0] = dft2FirstKindWithin (r[0]);
    r[1] = dft2SecondKindWithin (r[1]);
    r[2] = dft2FirstKindWithin (r[2]);
    r[3] = dft2SecondKindWithin (r[3]);
    p.storeTo (a);
}

// ---------------------------------------------------------------------------------------------
// Points j/2 and j/2 + 1 with their partners (n-j)/2 and (n-j)/2 - 1, two at a time; the first
// point, which leaves an odd count, goes the portable way.
template <bool forward>
void realSplit (int n, double* a, int nc, const double* c)
{
    const int m = n >> 1;
    const int ks = 2 * nc / m;
    if (m <= 2)
        return;

    realSplitPoint<forward> (n, a, nc, c, 2);

    for (int j = 4; j < m; j += 4)
    {
        const int kk = ks * (j >> 1);
        __m256d w;
        if (ks == 1)
        {
            // (wkr0, wkr1) from c[nc - kk], c[nc - kk - 1], (wki0, wki1) from c[kk], c[kk + 1].
            const auto descending = _mm_loadu_pd (c + nc - kk - 1);
            const auto real = _mm_sub_pd (_mm_set1_pd (0.5), _mm_shuffle_pd (descending, descending, 1));
            auto imaginary = _mm_loadu_pd (c + kk);
            if (! forward)
                imaginary = _mm_xor_pd (imaginary, _mm_set1_pd (-0.0));
            w = _mm256_set_m128d (_mm_unpackhi_pd (real, imaginary), _mm_unpacklo_pd (real, imaginary));
        }
        else
        {
            const double wki0 = c[kk];
            const double wki1 = c[kk + ks];
            const double wkr0 = 0.5 - c[nc - kk];
            const double wkr1 = 0.5 - c[nc - kk - ks];
            w = forward ? _mm256_set_pd (wki1, wkr1, wki0, wkr0) : _mm256_set_pd (-wki1, wkr1, -wki0, wkr0);
        }

        // Loaded point by point: the permutation before has just stored them one by one, and
        // a wider load could not be served from those stores while they are in flight.
        auto* lower = a + j;
        auto* upper = a + n - j - 2; // points (n-j)/2 - 1 and (n-j)/2
        const Cx2 x0 = { _mm256_set_m128d (_mm_loadu_pd (lower + 2), _mm_loadu_pd (lower)) };
        const Cx2 x1 = { _mm256_set_m128d (_mm_loadu_pd (upper), _mm_loadu_pd (upper + 2)) };
        const auto y = (x0 - conjugated (x1)) * w;
        store (lower, x0 - y);
        const auto partner = x1 + conjugated (y);
        _mm_storeu_pd (upper + 2, _mm256_castpd256_pd128 (partner.v));
        _mm_storeu_pd (upper, _mm256_extractf128_pd (partner.v, 1));
    }
}

// The four points with inner bits u are the neighbours (2u, 2u + 1) and (2u + top, 2u + top + 1):
// two vectors, whose halves go to the neighbours at 2v and at 2v + top.
template <bool backward>
void bitReverse (int N, double* a, const int* ip, double scale)
{
    const int top = N >> 2;
    const auto factor = _mm256_set1_pd (scale);
    auto finished = [&factor] (Cx2 x) { return backward ? Cx2 { _mm256_mul_pd (conjugated (x).v, factor) } : x; };
    auto lowHalves = [] (Cx2 x, Cx2 y) { return Cx2 { _mm256_permute2f128_pd (x.v, y.v, 0x20) }; };
    auto highHalves = [] (Cx2 x, Cx2 y) { return Cx2 { _mm256_permute2f128_pd (x.v, y.v, 0x31) }; };

    auto exchange = [&] (int u, int v)
    {
        auto* p = a + 4 * u;
        auto* r = a + 4 * v;
        const auto p0 = load2 (p), p1 = load2 (p + 2 * top);
        const auto r0 = load2 (r), r1 = load2 (r + 2 * top);
        store (p, finished (lowHalves (r0, r1)));
        store (p + 2 * top, finished (highHalves (r0, r1)));
        store (r, finished (lowHalves (p0, p1)));
        store (r + 2 * top, finished (highHalves (p0, p1)));
    };
    auto stay = [&] (int u)
    {
        auto* p = a + 4 * u;
        const auto p0 = load2 (p), p1 = load2 (p + 2 * top);
        store (p, finished (lowHalves (p0, p1)));
        store (p + 2 * top, finished (highHalves (p0, p1)));
    };

    forEachReversedPair (N, ip, exchange, stay);
}
} // namespace

namespace fftavx2
{
bool isCompiledIn() { return true; }
void bitReverseForward (int N, double* a, const int* ip) { bitReverse<false> (N, a, ip, 1.0); }
void bitReverseBackward (int N, double* a, const int* ip, double scale) { bitReverse<true> (N, a, ip, scale); }
void realSplitForward (int n, double* a, int nc, const double* c) { realSplit<true> (n, a, nc, c); }
void realSplitBackward (int n, double* a, int nc, const double* c) { realSplit<false> (n, a, nc, c); }
// Sixteen points need more than the sixteen vector registers in pairs; one point per register
// is faster there.
void leafFirstKind16 (double* a, const double* w) { leafFirstKind16Portable (a, w); }
void leafSecondKind16 (double* a, const double* w) { leafSecondKind16Portable (a, w); }
void leafFirstKind8 (double* a, const double* w) { ::leafFirstKind8 (a, w); }
void leafSecondKind8 (double* a, const double* w) { ::leafSecondKind8 (a, w); }
void firstStageForward (int N, double* a, const double* w) { firstStage<false> (N, a, w); }
void firstStageBackward (int N, double* a, const double* w) { firstStage<true> (N, a, w); }
void middleFirstKind (int N, double* a, const double* w) { middleFirstKindStage (N, a, w); }
void middleSecondKind (int N, double* a, const double* w) { middleSecondKindStage (N, a, w); }
} // namespace fftavx2

#else

namespace fftavx2
{
bool isCompiledIn() { return false; }
void bitReverseForward (int N, double* a, const int* ip) { bitReverseForwardPortable (N, a, ip); }
void bitReverseBackward (int N, double* a, const int* ip, double scale) { bitReverseBackwardPortable (N, a, ip, scale); }
void realSplitForward (int n, double* a, int nc, const double* c) { realSplitPortable<true> (n, a, nc, c); }
void realSplitBackward (int n, double* a, int nc, const double* c) { realSplitPortable<false> (n, a, nc, c); }
void leafFirstKind16 (double* a, const double* w) { leafFirstKind16Portable (a, w); }
void leafSecondKind16 (double* a, const double* w) { leafSecondKind16Portable (a, w); }
void leafFirstKind8 (double* a, const double* w) { leafFirstKind8Portable (a, w); }
void leafSecondKind8 (double* a, const double* w) { leafSecondKind8Portable (a, w); }
void firstStageForward (int N, double* a, const double* w) { firstStagePortable<false> (N, a, w); }
void firstStageBackward (int N, double* a, const double* w) { firstStagePortable<true> (N, a, w); }
void middleFirstKind (int N, double* a, const double* w) { middleFirstKindPortable (N, a, w); }
void middleSecondKind (int N, double* a, const double* w) { middleSecondKindPortable (N, a, w); }
} // namespace fftavx2

#endif
