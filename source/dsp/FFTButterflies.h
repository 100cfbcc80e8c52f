#pragma once

// Internal to the FFT: the complex arithmetic, butterflies and radix-4 stages shared by FFT.cpp
// and its AVX2 build FFTAvx2.cpp. Everything here has internal linkage, so the two translation
// units, compiled for different instruction sets, never share a copy of a function.
//
// A block of P points is of the first kind when it must receive a plain DFT, of the second kind
// when it must receive the DFT of its input multiplied by e^(+2 pi i j / 2P). A radix-4 stage on
// a first-kind block leaves four quarters: the outputs 4k and 4k+2 (the latter as a second-kind
// quarter that takes over the stage's twiddle e^(2 pi i 2j / P)), then 4k+1 and 4k+3 already
// twiddled. A stage on a second-kind block folds its pending twiddle into the same butterflies.
// So quarters 0 and 2 are always of the first kind, quarter 1 of the second, quarter 3 of its
// parent's kind. Every stage keeps its outputs in place, so the result ends in bit-reversed
// order and one permutation puts it in natural order.
//
// Twiddle sub-tables: a table of s doubles sits at w + nw - 2s; for its entries e = 1 .. s/4 - 1
// it holds cos(e t), sin(e t), cos(3 e t), -sin(3 e t) with t = pi / s; w[1] is cos(pi/4), and
// w[2], w[3] hold 0.5 / cos(t / 2) and 0.5 / cos(3 t / 2) for the interpolation that the first
// stage does with a half-density table.
//
// Every variant computes each output with the same operations in the same order, so the builds
// for different instruction sets give identical results.

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
#if defined(__SSE2__)
struct Cx
{
    __m128d v;
};

inline Cx load (const double* p) { return { _mm_loadu_pd (p) }; }
inline void store (double* p, Cx a) { _mm_storeu_pd (p, a.v); }
inline Cx operator+ (Cx a, Cx b) { return { _mm_add_pd (a.v, b.v) }; }
inline Cx operator- (Cx a, Cx b) { return { _mm_sub_pd (a.v, b.v) }; }
inline Cx scaled (Cx a, double s) { return { _mm_mul_pd (a.v, _mm_set1_pd (s)) }; }
inline Cx conjugated (Cx a) { return { _mm_xor_pd (a.v, _mm_set_pd (-0.0, 0.0)) }; }

// i a
inline Cx timesI (Cx a) { return { _mm_xor_pd (_mm_shuffle_pd (a.v, a.v, 1), _mm_set_pd (0.0, -0.0)) }; }

// A twiddle factor laid out for one complex product: (wr, wr) and (-wi, wi).
struct Twiddle
{
    __m128d re;
    __m128d im;
};

inline Twiddle twiddle (double wr, double wi) { return { _mm_set1_pd (wr), _mm_set_pd (wi, -wi) }; }

// (ar wr - ai wi, ai wr + ar wi)
inline Cx operator* (Cx a, Twiddle t)
{
    return { _mm_add_pd (_mm_mul_pd (a.v, t.re), _mm_mul_pd (_mm_shuffle_pd (a.v, a.v, 1), t.im)) };
}
#else
struct Cx
{
    double re, im;
};

inline Cx load (const double* p) { return { p[0], p[1] }; }
inline void store (double* p, Cx a)
{
    p[0] = a.re;
    p[1] = a.im;
}
inline Cx operator+ (Cx a, Cx b) { return { a.re + b.re, a.im + b.im }; }
inline Cx operator- (Cx a, Cx b) { return { a.re - b.re, a.im - b.im }; }
inline Cx scaled (Cx a, double s) { return { a.re * s, a.im * s }; }
inline Cx conjugated (Cx a) { return { a.re, -a.im }; }
inline Cx timesI (Cx a) { return { -a.im, a.re }; }

struct Twiddle
{
    double re, im;
};

inline Twiddle twiddle (double wr, double wi) { return { wr, wi }; }
inline Cx operator* (Cx a, Twiddle t) { return { a.re * t.re - a.im * t.im, a.im * t.re + a.re * t.im }; }
#endif

// The points at p as one vector: one point in a Cx (two neighbouring ones in the AVX2 build).
template <typename Vector>
Vector loadPoints (const double* p);

template <>
inline Cx loadPoints<Cx> (const double* p)
{
    return load (p);
}

template <bool conjugate, typename Vector = Cx>
inline Vector loadMaybeConjugated (const double* p)
{
    if constexpr (conjugate)
        return conjugated (loadPoints<Vector> (p));
    else
        return loadPoints<Vector> (p);
}

// Stands for a twiddle factor of 1 in the stages below.
struct NoTwiddle
{
};

template <typename Vector>
inline Vector operator* (Vector a, NoTwiddle)
{
    return a;
}

// e^(i pi/4) a and e^(3 i pi/4) a, with h = cos(pi/4).
template <typename Vector>
inline Vector timesEighth (Vector a, double h)
{
    return scaled (a + timesI (a), h);
}

template <typename Vector>
inline Vector timesThreeEighths (Vector a, double h)
{
    return scaled (timesI (a) - a, h);
}

// ---------------------------------------------------------------------------------------------
// Butterflies. a0 .. a3 are the points j, j + P/4, j + P/2, j + 3P/4 of a block of P points (or
// two neighbouring such points in each operand of a wider vector).

// First kind, before the twiddles of quarters 2 and 3.
template <typename Vector>
inline void butterflyFirstKind (Vector& a0, Vector& a1, Vector& a2, Vector& a3)
{
    const auto sum02 = a0 + a2;
    const auto difference02 = a0 - a2;
    const auto sum13 = a1 + a3;
    const auto rotated13 = timesI (a1 - a3);
    a0 = sum02 + sum13;
    a1 = sum02 - sum13;
    a2 = difference02 + rotated13;
    a3 = difference02 - rotated13;
}

// Second kind, before the pending twiddles e^(i pi j / P) of quarters 0, 1 and e^(3 i pi j / P)
// of quarters 2, 3. The pending twiddle of the points P/4 apart is e^(i pi / 4).
template <typename Vector>
inline void butterflySecondKind (Vector& a0, Vector& a1, Vector& a2, Vector& a3, double h)
{
    const auto rotated2 = timesI (a2);
    const auto rotated3 = timesI (a3);
    const auto sum02 = a0 + rotated2;
    const auto difference02 = a0 - rotated2;
    const auto sum13 = timesEighth (a1 + rotated3, h);
    const auto difference13 = timesThreeEighths (a1 - rotated3, h);
    a0 = sum02 + sum13;
    a1 = sum02 - sum13;
    a2 = difference02 + difference13;
    a3 = difference02 - difference13;
}

// Two-point blocks of either kind.
inline void dft2FirstKind (Cx& a0, Cx& a1)
{
    const auto sum = a0 + a1;
    a1 = a0 - a1;
    a0 = sum;
}

inline void dft2SecondKind (Cx& a0, Cx& a1)
{
    const auto rotated = timesI (a1);
    a1 = a0 - rotated;
    a0 = a0 + rotated;
}

// ---------------------------------------------------------------------------------------------
// Radix-4 stages over a whole block, one point (and its quarters) at a time. quarter is the
// distance between the four points in doubles; points = quarter / 2.

template <bool conjugateInput, typename Vector = Cx, typename Twiddles = Twiddle>
inline void stageFirstKindAt (double* p, int quarter, Twiddles w1, Twiddles w3)
{
    auto a0 = loadMaybeConjugated<conjugateInput, Vector> (p);
    auto a1 = loadMaybeConjugated<conjugateInput, Vector> (p + quarter);
    auto a2 = loadMaybeConjugated<conjugateInput, Vector> (p + 2 * quarter);
    auto a3 = loadMaybeConjugated<conjugateInput, Vector> (p + 3 * quarter);
    butterflyFirstKind (a0, a1, a2, a3);
    store (p, a0);
    store (p + quarter, a1);
    store (p + 2 * quarter, a2 * w1);
    store (p + 3 * quarter, a3 * w3);
}

template <bool conjugateInput>
inline void stageFirstKindUntwiddled (double* p, int quarter)
{
    stageFirstKindAt<conjugateInput, Cx, NoTwiddle> (p, quarter, {}, {});
}

// Point j and its mirror P/4 - j of a first-kind stage, with e^(i a) = (c, s) and
// e^(3 i a) = (c3, s3) the twiddles of point j.
template <bool conjugateInput>
inline void stageFirstKindPair (double* a, int quarter, int j, double c, double s, double c3, double s3)
{
    stageFirstKindAt<conjugateInput> (a + 2 * j, quarter, twiddle (c, s), twiddle (c3, s3));
    stageFirstKindAt<conjugateInput> (a + quarter - 2 * j, quarter, twiddle (s, c), twiddle (-s3, -c3));
}

// The point P/8, whose twiddles are e^(i pi/4) and e^(3 i pi/4).
template <bool conjugateInput>
inline void stageFirstKindEighth (double* a, int quarter, double h)
{
    stageFirstKindAt<conjugateInput> (a + quarter / 2, quarter, twiddle (h, h), twiddle (-h, h));
}

// The first stage over a whole array of N doubles, with the half-density table of s = N/8
// doubles: point 2e reads entry e, point 2e + 1 interpolates between entries e and e + 1 (the
// last entry, for point P/8, being e^(i pi/4)). This does the points 2e and 2e + 1 for e >= 1,
// with their mirrors.
template <bool conjugateInput>
inline void firstStagePointPair (double* a, int quarter, const double* w, int e)
{
    const int points = quarter >> 1;
    const double h = w[1];
    const bool lastEntry = 2 * e + 2 == points / 2;

    const double c0 = w[4 * e];
    const double s0 = w[4 * e + 1];
    const double c30 = w[4 * e + 2];
    const double s30 = -w[4 * e + 3];
    const double c1 = lastEntry ? h : w[4 * e + 4];
    const double s1 = lastEntry ? h : w[4 * e + 5];
    const double c31 = lastEntry ? -h : w[4 * e + 6];
    const double s31 = lastEntry ? h : -w[4 * e + 7];

    stageFirstKindPair<conjugateInput> (a, quarter, 2 * e, c0, s0, c30, s30);
    stageFirstKindPair<conjugateInput> (a, quarter, 2 * e + 1, w[2] * (c0 + c1), w[2] * (s0 + s1), w[3] * (c30 + c31), w[3] * (s30 + s31));
}

// Points 0 and 1 (with the mirror of 1) of the first stage.
template <bool conjugateInput>
inline void firstStageStart (double* a, int quarter, const double* w)
{
    const int points = quarter >> 1;
    const double h = w[1];
    const bool lastEntry = points / 2 == 2;
    const double c1 = lastEntry ? h : w[4];
    const double s1 = lastEntry ? h : w[5];
    const double c31 = lastEntry ? -h : w[6];
    const double s31 = lastEntry ? h : -w[7];

    stageFirstKindUntwiddled<conjugateInput> (a, quarter);
    stageFirstKindPair<conjugateInput> (a, quarter, 1, w[2] * (1.0 + c1), w[2] * (0.0 + s1), w[3] * (1.0 + c31), w[3] * (0.0 + s31));
}

template <bool conjugateInput>
inline void firstStagePortable (int N, double* a, const double* w)
{
    const int quarter = N >> 2;
    const int points = N >> 3;

    firstStageStart<conjugateInput> (a, quarter, w);
    for (int e = 1; 2 * e < points / 2; ++e)
        firstStagePointPair<conjugateInput> (a, quarter, w, e);
    stageFirstKindEighth<conjugateInput> (a, quarter, w[1]);
}

// A first-kind middle stage, with the full-density table of s = N/4 doubles: point j reads
// entry j.
inline void middleFirstKindPointPair (double* a, int quarter, const double* w, int j)
{
    stageFirstKindPair<false> (a, quarter, j, w[4 * j], w[4 * j + 1], w[4 * j + 2], -w[4 * j + 3]);
}

inline void middleFirstKindPortable (int N, double* a, const double* w)
{
    const int quarter = N >> 2;
    const int points = N >> 3;

    stageFirstKindUntwiddled<false> (a, quarter);
    for (int j = 1; j < points / 2; ++j)
        middleFirstKindPointPair (a, quarter, w, j);
    stageFirstKindEighth<false> (a, quarter, w[1]);
}

// Four quarter points through a second-kind butterfly and their pending twiddles.
template <typename Vector = Cx, typename Twiddles = Twiddle>
inline void stageSecondKindAt (double* p, int quarter, double h, Twiddles v1, Twiddles v3)
{
    auto a0 = loadPoints<Vector> (p);
    auto a1 = loadPoints<Vector> (p + quarter);
    auto a2 = loadPoints<Vector> (p + 2 * quarter);
    auto a3 = loadPoints<Vector> (p + 3 * quarter);
    butterflySecondKind (a0, a1, a2, a3, h);
    store (p, a0 * v1);
    store (p + quarter, a1 * v1);
    store (p + 2 * quarter, a2 * v3);
    store (p + 3 * quarter, a3 * v3);
}

// A second-kind middle stage, with the table of s = N/2 doubles: point j reads entry j.
inline void middleSecondKindAt (double* a, int quarter, const double* w, int j)
{
    if (j == 0)
        stageSecondKindAt<Cx, NoTwiddle> (a, quarter, w[1], {}, {});
    else
        stageSecondKindAt (a + 2 * j, quarter, w[1], twiddle (w[4 * j], w[4 * j + 1]), twiddle (w[4 * j + 2], -w[4 * j + 3]));
}

inline void middleSecondKindPortable (int N, double* a, const double* w)
{
    const int quarter = N >> 2;
    const int points = N >> 3;
    for (int j = 0; j < points; ++j)
        middleSecondKindAt (a, quarter, w, j);
}

// ---------------------------------------------------------------------------------------------
// Fixed kernels on registers, one point per operand.

template <int size>
struct Points
{
    Cx x[size];

    explicit Points (const double* a)
    {
        for (int i = 0; i < size; ++i)
            x[i] = load (a + 2 * i);
    }

    void storeTo (double* a) const
    {
        for (int i = 0; i < size; ++i)
            store (a + 2 * i, x[i]);
    }
};

// Four-point block of the first kind (bit-reversed output).
inline void dft4FirstKind (Cx* x) { butterflyFirstKind (x[0], x[1], x[2], x[3]); }

// Four-point block of the second kind.
inline void dft4SecondKind (Cx* x, double h) { butterflySecondKind (x[0], x[1], x[2], x[3], h); }

// Eight points, first kind; h = cos(pi/4).
inline void dft8FirstKind (Cx* x, double h)
{
    butterflyFirstKind (x[0], x[2], x[4], x[6]);
    butterflyFirstKind (x[1], x[3], x[5], x[7]);
    x[5] = timesEighth (x[5], h);
    x[7] = timesThreeEighths (x[7], h);
    dft2FirstKind (x[0], x[1]);
    dft2SecondKind (x[2], x[3]);
    dft2FirstKind (x[4], x[5]);
    dft2FirstKind (x[6], x[7]);
}

// Eight points, second kind; w holds 1, cos(pi/4), cos(pi/8), sin(pi/8).
inline void dft8SecondKind (Cx* x, const double* w)
{
    const auto h = w[1];
    butterflySecondKind (x[0], x[2], x[4], x[6], h);
    butterflySecondKind (x[1], x[3], x[5], x[7], h);
    const auto v1 = twiddle (w[2], w[3]);
    const auto v3 = twiddle (w[3], w[2]);
    x[1] = x[1] * v1;
    x[3] = x[3] * v1;
    x[5] = x[5] * v3;
    x[7] = x[7] * v3;
    dft2FirstKind (x[0], x[1]);
    dft2SecondKind (x[2], x[3]);
    dft2FirstKind (x[4], x[5]);
    dft2SecondKind (x[6], x[7]);
}

// Sixteen points, first kind; w holds 1, cos(pi/4), cos(pi/8), sin(pi/8).
inline void leafFirstKind16Portable (double* a, const double* w)
{
    Points<16> p (a);
    auto* x = p.x;
    const double h = w[1];
    const double c = w[2];
    const double s = w[3];

    butterflyFirstKind (x[0], x[4], x[8], x[12]);
    butterflyFirstKind (x[1], x[5], x[9], x[13]);
    butterflyFirstKind (x[2], x[6], x[10], x[14]);
    butterflyFirstKind (x[3], x[7], x[11], x[15]);
    x[9] = x[9] * twiddle (c, s);
    x[13] = x[13] * twiddle (s, c);
    x[10] = timesEighth (x[10], h);
    x[14] = timesThreeEighths (x[14], h);
    x[11] = x[11] * twiddle (s, c);
    x[15] = x[15] * twiddle (-c, -s);

    dft4FirstKind (x);
    dft4SecondKind (x + 4, h);
    dft4FirstKind (x + 8);
    dft4FirstKind (x + 12);
    p.storeTo (a);
}

// Sixteen points, second kind; w is the table of 16 doubles (twiddles e^(i pi e / 16)).
inline void leafSecondKind16Portable (double* a, const double* w)
{
    Points<16> p (a);
    auto* x = p.x;
    const double h = w[1];

    butterflySecondKind (x[0], x[4], x[8], x[12], h);
    for (int j = 1; j < 4; ++j)
    {
        butterflySecondKind (x[j], x[j + 4], x[j + 8], x[j + 12], h);
        const auto v1 = twiddle (w[4 * j], w[4 * j + 1]);
        const auto v3 = twiddle (w[4 * j + 2], -w[4 * j + 3]);
        x[j] = x[j] * v1;
        x[j + 4] = x[j + 4] * v1;
        x[j + 8] = x[j + 8] * v3;
        x[j + 12] = x[j + 12] * v3;
    }

    dft4FirstKind (x);
    dft4SecondKind (x + 4, h);
    dft4FirstKind (x + 8);
    dft4SecondKind (x + 12, h);
    p.storeTo (a);
}

inline void leafSecondKind8Portable (double* a, const double* w)
{
    Points<8> p (a);
    dft8SecondKind (p.x, w);
    p.storeTo (a);
}

inline void leafFirstKind8Portable (double* a, const double* w)
{
    Points<8> p (a);
    dft8FirstKind (p.x, w[1]);
    p.storeTo (a);
}


// ---------------------------------------------------------------------------------------------
// Bit-reversal permutation of N/2 points (2^L, L >= 5). A point index is (top bit, inner L-2
// bits, bottom bit); reversing it swaps top and bottom and reverses the inner bits. So the four
// points with inner bits u (pairs of neighbours at 2u and 2u + 2^(L-1)) trade places with the
// four with inner bits rev(u). The backward permutation also conjugates every point and scales
// it (by 1 for the unscaled rdft).
//
// The inner bits are reversed with the table ip[m .. 2m-1] = rev_b(j) * 8m for their outer b
// bits at each end; the 3 or 4 bits between those are reversed here.

constexpr int reverseBits (int value, int bits)
{
    int reversed = 0;
    for (int b = 0; b < bits; ++b)
        reversed |= ((value >> b) & 1) << (bits - 1 - b);
    return reversed;
}

template <int bits>
struct ReversedValues
{
    int values[1 << bits];

    constexpr ReversedValues() : values()
    {
        for (int i = 0; i < (1 << bits); ++i)
            values[i] = reverseBits (i, bits);
    }
};

// Calls exchange (u, rev(u)) for every inner index u < rev(u) and stay (u) for every u = rev(u).
template <int middleBits, typename Exchange, typename Stay>
inline void forEachReversedPairWithMiddle (int outerBits, const int* ip, Exchange&& exchange, Stay&& stay)
{
    constexpr int middleCount = 1 << middleBits;
    static constexpr ReversedValues<middleBits> reversedMiddle;
    const int outerCount = 1 << outerBits;
    const int highShift = outerBits + middleBits;

    // With no outer bits there is no table to read (and nothing to reverse).
    auto reversedOuter = [ip, outerBits, outerCount] (int j) { return outerBits == 0 ? 0 : ip[outerCount + j] >> (outerBits + 3); };

    for (int high = 0; high < outerCount; ++high)
    {
        const int highReversed = reversedOuter (high);

        for (int low = 0; low < outerCount; ++low)
        {
            const int lowReversed = reversedOuter (low);
            if (high > lowReversed)
                continue; // done from the other side

            const int uBase = (high << highShift) | low;
            const int vBase = (lowReversed << highShift) | highReversed;

#pragma GCC unroll 16
            for (int middle = 0; middle < middleCount; ++middle)
            {
                const int u = uBase | (middle << outerBits);
                const int v = vBase | (reversedMiddle.values[middle] << outerBits);

                if (high < lowReversed || u < v)
                    exchange (u, v);
                else if (u == v)
                    stay (u);
            }
        }
    }
}

template <typename Exchange, typename Stay>
inline void forEachReversedPair (int N, const int* ip, Exchange&& exchange, Stay&& stay)
{
    int bitsTotal = 0;
    while ((2 << bitsTotal) < N)
        ++bitsTotal;

    const int innerBits = bitsTotal - 2;
    const int outerBits = (innerBits - 3) / 2;

    if (innerBits - 2 * outerBits == 3)
        forEachReversedPairWithMiddle<3> (outerBits, ip, exchange, stay);
    else
        forEachReversedPairWithMiddle<4> (outerBits, ip, exchange, stay);
}

template <bool backward>
inline void bitReversePortable (int N, double* a, const int* ip, double scale)
{
    const int top = N >> 2; // 2^(L-1) points

    auto finished = [scale] (Cx x) { return backward ? scaled (conjugated (x), scale) : x; };
    auto swapPoints = [a, &finished] (int p, int r)
    {
        const auto x = load (a + 2 * p);
        const auto y = load (a + 2 * r);
        store (a + 2 * p, finished (y));
        store (a + 2 * r, finished (x));
    };
    auto finishPoint = [a, &finished] (int p) { store (a + 2 * p, finished (load (a + 2 * p))); };

    auto exchange = [&] (int u, int v)
    {
        const int p = 2 * u, r = 2 * v;
        swapPoints (p, r);
        swapPoints (p + 1, r + top);
        swapPoints (p + top, r + 1);
        swapPoints (p + top + 1, r + top + 1);
    };
    auto stay = [&] (int u)
    {
        const int p = 2 * u;
        swapPoints (p + 1, p + top);
        if (backward)
        {
            finishPoint (p);
            finishPoint (p + top + 1);
        }
    };

    forEachReversedPair (N, ip, exchange, stay);
}

inline void bitReverseForwardPortable (int N, double* a, const int* ip) { bitReversePortable<false> (N, a, ip, 1.0); }
inline void bitReverseBackwardPortable (int N, double* a, const int* ip, double scale) { bitReversePortable<true> (N, a, ip, scale); }

// ---------------------------------------------------------------------------------------------
// The real split: turns the complex transform of n/2 points into the real transform of n points
// (forward), or back. c is the cosine table of nc entries; point j/2 pairs with point (n-j)/2.

template <bool forward>
inline void realSplitPoint (int n, double* a, int nc, const double* c, int j)
{
    const int k = n - j;
    const int kk = (2 * nc / (n >> 1)) * (j >> 1);
    const double wkr = 0.5 - c[nc - kk];
    const double wki = c[kk];
    const auto x = load (a + j) - conjugated (load (a + k));
    const auto y = x * twiddle (wkr, forward ? wki : -wki);
    store (a + j, load (a + j) - y);
    store (a + k, load (a + k) + conjugated (y));
}

template <bool forward>
inline void realSplitPortable (int n, double* a, int nc, const double* c)
{
    for (int j = 2; j < (n >> 1); j += 2)
        realSplitPoint<forward> (n, a, nc, c, j);
}
} // namespace

// The AVX2 builds of the stages (FFTAvx2.cpp); isCompiledIn() is false where that file is built
// without AVX2, and then the others fall back to the portable builds.
namespace fftavx2
{
bool isCompiledIn();
void firstStageForward (int N, double* a, const double* w);
void firstStageBackward (int N, double* a, const double* w);
void middleFirstKind (int N, double* a, const double* w);
void middleSecondKind (int N, double* a, const double* w);
void realSplitForward (int n, double* a, int nc, const double* c);
void realSplitBackward (int n, double* a, int nc, const double* c);
void leafFirstKind16 (double* a, const double* w);
void leafSecondKind16 (double* a, const double* w);
void leafFirstKind8 (double* a, const double* w);
void leafSecondKind8 (double* a, const double* w);
void bitReverseForward (int N, double* a, const int* ip);
void bitReverseBackward (int N, double* a, const int* ip, double scale);
} // namespace fftavx2
