#include "dsp/FFT.h"

#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// Split-radix complex FFT on interleaved (re, im) doubles, decimation in frequency, with the +i
// sign in the forward direction.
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
inline void store (double* p, Cx a) { p[0] = a.re; p[1] = a.im; }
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

template <bool conjugate>
inline Cx loadMaybeConjugated (const double* p)
{
    if constexpr (conjugate)
        return conjugated (load (p));
    else
        return load (p);
}

// e^(i pi/4) a and e^(3 i pi/4) a, with h = cos(pi/4).
inline Cx timesEighth (Cx a, double h) { return scaled (a + timesI (a), h); }
inline Cx timesThreeEighths (Cx a, double h) { return scaled (timesI (a) - a, h); }

// ---------------------------------------------------------------------------------------------
// Butterflies. a0 .. a3 are the points j, j + P/4, j + P/2, j + 3P/4 of a block of P points.

// First kind, before the twiddles of quarters 2 and 3.
inline void butterflyFirstKind (Cx& a0, Cx& a1, Cx& a2, Cx& a3)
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
inline void butterflySecondKind (Cx& a0, Cx& a1, Cx& a2, Cx& a3, double h)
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
// Fixed kernels on registers.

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

// Four points, natural order in and out: the whole transform for N = 8.
template <bool forward>
void dft4Natural (double* a)
{
    Points<4> p (a);
    const auto sum02 = p.x[0] + p.x[2];
    const auto difference02 = p.x[0] - p.x[2];
    const auto sum13 = p.x[1] + p.x[3];
    const auto rotated13 = forward ? timesI (p.x[1] - p.x[3]) : timesI (p.x[3] - p.x[1]);
    p.x[0] = sum02 + sum13;
    p.x[2] = sum02 - sum13;
    p.x[1] = difference02 + rotated13;
    p.x[3] = difference02 - rotated13;
    p.storeTo (a);
}

// Puts a bit-reversed block of 8 or 16 points in natural order (forward), or in the reversed
// natural order k -> -k that turns the forward transform into the backward one.
template <int size, bool forward>
void permuteSmall (double* a)
{
    constexpr int bits = size == 8 ? 3 : 4;
    Points<size> p (a);
    Cx result[size];

    for (int k = 0; k < size; ++k)
    {
        const int target = forward ? k : (size - k) % size;
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            reversed |= ((target >> b) & 1) << (bits - 1 - b);
        result[k] = p.x[reversed];
    }

    for (int k = 0; k < size; ++k)
        store (a + 2 * k, result[k]);
}

// ---------------------------------------------------------------------------------------------
// Radix-4 stages over a whole block. quarter = distance between the four points, in doubles.

template <bool conjugateInput>
inline void stageFirstKindAt (double* p, int quarter, Twiddle w1, Twiddle w3)
{
    auto a0 = loadMaybeConjugated<conjugateInput> (p);
    auto a1 = loadMaybeConjugated<conjugateInput> (p + quarter);
    auto a2 = loadMaybeConjugated<conjugateInput> (p + 2 * quarter);
    auto a3 = loadMaybeConjugated<conjugateInput> (p + 3 * quarter);
    butterflyFirstKind (a0, a1, a2, a3);
    store (p, a0);
    store (p + quarter, a1);
    store (p + 2 * quarter, a2 * w1);
    store (p + 3 * quarter, a3 * w3);
}

template <bool conjugateInput>
inline void stageFirstKindUntwiddled (double* p, int quarter)
{
    auto a0 = loadMaybeConjugated<conjugateInput> (p);
    auto a1 = loadMaybeConjugated<conjugateInput> (p + quarter);
    auto a2 = loadMaybeConjugated<conjugateInput> (p + 2 * quarter);
    auto a3 = loadMaybeConjugated<conjugateInput> (p + 3 * quarter);
    butterflyFirstKind (a0, a1, a2, a3);
    store (p, a0);
    store (p + quarter, a1);
    store (p + 2 * quarter, a2);
    store (p + 3 * quarter, a3);
}

// Point j and its mirror P/4 - j of a first-kind stage, with e^(i a) = (c, s) and
// e^(3 i a) = (c3, s3) the twiddles of point j.
template <bool conjugateInput>
inline void stageFirstKindPair (double* a, int quarter, int j, double c, double s, double c3, double s3)
{
    stageFirstKindAt<conjugateInput> (a + 2 * j, quarter, twiddle (c, s), twiddle (c3, s3));
    stageFirstKindAt<conjugateInput> (a + quarter - 2 * j, quarter, twiddle (s, c), twiddle (-s3, -c3));
}

// The first stage over the whole array, with the half-density table of s = N/8 doubles: even
// points read their twiddles from it, odd points interpolate between their neighbours.
template <bool conjugateInput>
void firstStage (int N, double* a, const double* w)
{
    const int quarter = N >> 2;
    const int points = N >> 3; // points per quarter
    const double h = w[1];
    const double secant1 = w[2];
    const double secant3 = w[3];

    stageFirstKindUntwiddled<conjugateInput> (a, quarter);

    double c0 = 1.0, s0 = 0.0, c30 = 1.0, s30 = 0.0; // twiddles of point 2e
    for (int e = 0; 2 * e + 1 < points / 2; ++e)
    {
        const bool lastEntry = 2 * e + 2 == points / 2;
        const double c1 = lastEntry ? h : w[4 * e + 4];
        const double s1 = lastEntry ? h : w[4 * e + 5];
        const double c31 = lastEntry ? -h : w[4 * e + 6];
        const double s31 = lastEntry ? h : -w[4 * e + 7];

        stageFirstKindPair<conjugateInput> (a, quarter, 2 * e + 1, secant1 * (c0 + c1), secant1 * (s0 + s1),
                                            secant3 * (c30 + c31), secant3 * (s30 + s31));
        if (! lastEntry)
            stageFirstKindPair<conjugateInput> (a, quarter, 2 * e + 2, c1, s1, c31, s31);

        c0 = c1;
        s0 = s1;
        c30 = c31;
        s30 = s31;
    }

    stageFirstKindAt<conjugateInput> (a + (points / 2) * 2, quarter, twiddle (h, h), twiddle (-h, h));
}

// Bit-reversal permutation of N/2 points, driven by the table ip[m .. 2m-1] = rev_b(j) * 8m for
// the outer b bits at each end of the index; the 3 or 4 middle bits are reversed here.
template <bool conjugate>
void bitReverse (int N, double* a, const int* ip)
{
    static constexpr int reverse3[8] = { 0, 4, 2, 6, 1, 5, 3, 7 };
    static constexpr int reverse4[16] = { 0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15 };

    int bitsTotal = 0;
    while ((2 << bitsTotal) < N)
        ++bitsTotal;

    const int outerBits = (bitsTotal - 3) / 2;
    const int middleBits = bitsTotal - 2 * outerBits;
    const int outerCount = 1 << outerBits;
    const int middleCount = 1 << middleBits;
    const int* reverseMiddle = middleBits == 3 ? reverse3 : reverse4;
    const int* outerTable = ip + outerCount;
    const int tableShift = outerBits + 3;
    const int highShift = outerBits + middleBits;

    auto swapPoints = [a] (int p, int r)
    {
        const auto x = load (a + 2 * p);
        const auto y = load (a + 2 * r);
        store (a + 2 * p, conjugate ? conjugated (y) : y);
        store (a + 2 * r, conjugate ? conjugated (x) : x);
    };

    for (int high = 0; high < outerCount; ++high)
    {
        const int highReversed = outerTable[high] >> tableShift;

        for (int low = 0; low < outerCount; ++low)
        {
            const int lowReversed = outerTable[low] >> tableShift;
            if (high > lowReversed)
                continue;

            const int pBase = (high << highShift) | low;
            const int rBase = (lowReversed << highShift) | highReversed;

            for (int middle = 0; middle < middleCount; ++middle)
            {
                const int p = pBase | (middle << outerBits);
                const int r = rBase | (reverseMiddle[middle] << outerBits);

                if (p < r)
                    swapPoints (p, r);
                else if (conjugate && p == r)
                    store (a + 2 * p, conjugated (load (a + 2 * p)));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Tables.

void buildBitReversalTable (int nw, int* ip)
{
    ip[2] = 0;
    ip[3] = 16;
    int m = 2;
    for (int l = nw; l > 32; l >>= 2)
    {
        const int m2 = m << 1;
        const int q = m2 << 3;
        for (int j = m; j < m2; ++j)
        {
            ip[m + j] = ip[j] << 2;
            ip[m2 + j] = (ip[j] << 2) + q;
        }
        m = m2;
    }
}

void buildTwiddleTable (int nw, int* ip, double* w)
{
    ip[0] = nw;
    ip[1] = 1;
    if (nw <= 2)
        return;

    int nwh = nw >> 1;
    const double delta = std::atan (1.0) / nwh;
    w[0] = 1.0;
    w[1] = std::cos (delta * nwh);

    if (nwh == 4)
    {
        w[2] = std::cos (delta * 2);
        w[3] = std::sin (delta * 2);
    }
    else if (nwh > 4)
    {
        buildBitReversalTable (nw, ip);
        w[2] = 0.5 / std::cos (delta * 2);
        w[3] = 0.5 / std::cos (delta * 6);
        for (int j = 4; j < nwh; j += 4)
        {
            w[j] = std::cos (delta * j);
            w[j + 1] = std::sin (delta * j);
            w[j + 2] = std::cos (3 * delta * j);
            w[j + 3] = -std::sin (3 * delta * j);
        }
    }

    // The sub-tables of the smaller stages, each half the size of the one before.
    int nw0 = 0;
    while (nwh > 2)
    {
        const int nw1 = nw0 + nwh;
        nwh >>= 1;
        w[nw1] = 1.0;
        w[nw1 + 1] = w[1];

        if (nwh == 4)
        {
            w[nw1 + 2] = w[nw0 + 4];
            w[nw1 + 3] = w[nw0 + 5];
        }
        else if (nwh > 4)
        {
            w[nw1 + 2] = 0.5 / w[nw0 + 4];
            w[nw1 + 3] = 0.5 / w[nw0 + 6];
            for (int j = 4; j < nwh; j += 4)
            {
                w[nw1 + j] = w[nw0 + 2 * j];
                w[nw1 + j + 1] = w[nw0 + 2 * j + 1];
                w[nw1 + j + 2] = w[nw0 + 2 * j + 2];
                w[nw1 + j + 3] = w[nw0 + 2 * j + 3];
            }
        }
        nw0 = nw1;
    }
}

void buildCosineTable (int nc, int* ip, double* c)
{
    ip[1] = nc;
    if (nc <= 1)
        return;

    const int nch = nc >> 1;
    const double delta = std::atan (1.0) / nch;
    c[0] = std::cos (delta * nch);
    c[nch] = 0.5 * c[0];
    for (int j = 1; j < nch; ++j)
    {
        c[j] = 0.5 * std::cos (delta * j);
        c[nc - j] = 0.5 * std::sin (delta * j);
    }
}

// ---------------------------------------------------------------------------------------------
// Complex transforms of N doubles and the real split.

template <bool forward>
void complexTransform (int N, double* a, const int* ip, int nw, double* w)
{
    if (N > 32)
    {
        firstStage<! forward> (N, a, w + nw - (N >> 2));

        if (N > 512)
            cftrec4 (N, a, nw, w);
        else if (N > 128)
            cftleaf (N, 1, a, nw, w);
        else
            cftfx41 (N, a, nw, w);

        bitReverse<! forward> (N, a, ip);
    }
    else if (N == 32)
    {
        cftf161 (a, w + nw - 8);
        permuteSmall<16, forward> (a);
    }
    else if (N == 16)
    {
        Points<8> p (a);
        dft8FirstKind (p.x, w[1]);
        p.storeTo (a);
        permuteSmall<8, forward> (a);
    }
    else if (N == 8)
    {
        dft4Natural<forward> (a);
    }
    else if (N == 4)
    {
        Points<2> p (a);
        dft2FirstKind (p.x[0], p.x[1]);
        p.storeTo (a);
    }
}

// Turns the complex transform of n/2 points into the real transform of n points (forward), or
// back. c is the cosine table of nc entries.
template <bool forward>
void realSplit (int n, double* a, int nc, const double* c)
{
    const int m = n >> 1;
    const int ks = 2 * nc / m;
    int kk = 0;

    for (int j = 2; j < m; j += 2)
    {
        const int k = n - j;
        kk += ks;
        const double wkr = 0.5 - c[nc - kk];
        const double wki = c[kk];
        const auto x = load (a + j) - conjugated (load (a + k));
        const auto y = x * twiddle (wkr, forward ? wki : -wki);
        store (a + j, load (a + j) - y);
        store (a + k, load (a + k) + conjugated (y));
    }
}
} // namespace

// ---------------------------------------------------------------------------------------------

void cftmdl1 (int N, double* a, double* w)
{
    const int quarter = N >> 2;
    const int points = N >> 3;
    const double h = w[1];

    stageFirstKindUntwiddled<false> (a, quarter);

    for (int j = 1; j < points / 2; ++j)
        stageFirstKindPair<false> (a, quarter, j, w[4 * j], w[4 * j + 1], w[4 * j + 2], -w[4 * j + 3]);

    stageFirstKindAt<false> (a + points, quarter, twiddle (h, h), twiddle (-h, h));
}

void cftmdl2 (int N, double* a, double* w)
{
    const int quarter = N >> 2;
    const int points = N >> 3;
    const double h = w[1];

    for (int j = 0; j < points; ++j)
    {
        auto* p = a + 2 * j;
        auto a0 = load (p);
        auto a1 = load (p + quarter);
        auto a2 = load (p + 2 * quarter);
        auto a3 = load (p + 3 * quarter);
        butterflySecondKind (a0, a1, a2, a3, h);

        if (j == 0)
        {
            store (p, a0);
            store (p + quarter, a1);
            store (p + 2 * quarter, a2);
            store (p + 3 * quarter, a3);
        }
        else
        {
            const auto v1 = twiddle (w[4 * j], w[4 * j + 1]);
            const auto v3 = twiddle (w[4 * j + 2], -w[4 * j + 3]);
            store (p, a0 * v1);
            store (p + quarter, a1 * v1);
            store (p + 2 * quarter, a2 * v3);
            store (p + 3 * quarter, a3 * v3);
        }
    }
}

// Sixteen points, first kind; w holds 1, cos(pi/4), cos(pi/8), sin(pi/8).
void cftf161 (double* a, double* w)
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
void cftf162 (double* a, double* w)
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

void cftf082 (double* a, double* w)
{
    Points<8> p (a);
    dft8SecondKind (p.x, w);
    p.storeTo (a);
}

namespace
{
void cftf081 (double* a, double* w)
{
    Points<8> p (a);
    dft8FirstKind (p.x, w[1]);
    p.storeTo (a);
}
} // namespace

void cftfx41 (int N, double* a, int nw, double* w)
{
    if (N == 128)
    {
        cftf161 (a, w + nw - 8);
        cftf162 (a + 32, w + nw - 32);
        cftf161 (a + 64, w + nw - 8);
        cftf161 (a + 96, w + nw - 8);
    }
    else
    {
        cftf081 (a, w + nw - 8);
        cftf082 (a + 16, w + nw - 8);
        cftf081 (a + 32, w + nw - 8);
        cftf081 (a + 48, w + nw - 8);
    }
}

void cftleaf (int N, int isplt, double* a, int nw, double* w)
{
    // The same order at N = 512 and, at half of every offset, N = 256.
    const int u = N / 16; // 32 or 16 doubles: one leaf block
    const int middle = N / 4;
    auto* middleTable1 = w + nw - middle / 2;
    auto* middleTable2 = w + nw - middle;
    auto* leafTable1 = w + nw - 8;
    auto* leafTable2 = w + nw - (N == 512 ? 32 : 8);

    auto leaf1 = [&] (double* p)
    {
        if (N == 512)
            cftf161 (p, leafTable1);
        else
            cftf081 (p, leafTable1);
    };
    auto leaf2 = [&] (double* p)
    {
        if (N == 512)
            cftf162 (p, leafTable2);
        else
            cftf082 (p, leafTable2);
    };

    cftmdl1 (middle, a, middleTable1);
    leaf1 (a);
    leaf2 (a + u);
    leaf1 (a + 2 * u);
    leaf1 (a + 3 * u);

    cftmdl2 (middle, a + 4 * u, middleTable2);
    leaf1 (a + 4 * u);
    leaf2 (a + 5 * u);
    leaf1 (a + 6 * u);
    leaf2 (a + 7 * u);

    cftmdl1 (middle, a + 8 * u, middleTable1);
    leaf1 (a + 8 * u);
    leaf2 (a + 9 * u);
    leaf1 (a + 10 * u);
    leaf1 (a + 11 * u);

    if (isplt != 0)
    {
        cftmdl1 (middle, a + 12 * u, middleTable1);
        leaf1 (a + 15 * u);
    }
    else
    {
        cftmdl2 (middle, a + 12 * u, middleTable2);
        leaf2 (a + 15 * u);
    }
    leaf1 (a + 12 * u);
    leaf2 (a + 13 * u);
    leaf1 (a + 14 * u);
}

void cftrec4 (int N, double* a, int nw, double* w)
{
    int m = N;
    while (m > 512)
    {
        m >>= 2;
        cftmdl1 (m, a + N - m, w + nw - (m >> 1));
    }

    cftleaf (m, 1, a + N - m, nw, w);

    int k = 0;
    for (int j = N - m; j > 0; j -= m)
    {
        ++k;
        int isplt;

        if ((k & 3) != 0)
        {
            isplt = k & 1;
            if (isplt != 0)
                cftmdl1 (m, a + j - m, w + nw - (m >> 1));
            else
                cftmdl2 (m, a + j - m, w + nw - m);
        }
        else
        {
            int blockSize = m;
            int i = k;
            while ((i & 3) == 0)
            {
                blockSize <<= 2;
                i >>= 2;
            }
            isplt = i & 1;

            for (; blockSize > 128; blockSize >>= 2)
            {
                if (isplt != 0)
                    cftmdl1 (blockSize, a + j - blockSize, w + nw - (blockSize >> 1));
                else
                    cftmdl2 (blockSize, a + j - blockSize, w + nw - blockSize);
            }
        }

        cftleaf (m, isplt, a + j - m, nw, w);
    }
}

void rdft (int n, int isgn, double* a, int* ip, double* w)
{
    int nw = ip[0];
    if (n > 4 * nw)
    {
        nw = n >> 2;
        buildTwiddleTable (nw, ip, w);
    }

    int nc = ip[1];
    if (n > 4 * nc)
    {
        nc = n >> 2;
        buildCosineTable (nc, ip, w + nw);
    }

    if (isgn >= 0)
    {
        if (n > 4)
        {
            complexTransform<true> (n, a, ip, nw, w);
            realSplit<true> (n, a, nc, w + nw);
        }
        else if (n == 4)
        {
            complexTransform<true> (n, a, ip, nw, w);
        }

        const double difference = a[0] - a[1];
        a[0] += a[1];
        a[1] = difference;
    }
    else
    {
        a[1] = 0.5 * (a[0] - a[1]);
        a[0] -= a[1];

        if (n > 4)
        {
            realSplit<false> (n, a, nc, w + nw);
            complexTransform<false> (n, a, ip, nw, w);
        }
        else if (n == 4)
        {
            complexTransform<false> (n, a, ip, nw, w);
        }
    }
}

void TRDFT::Process (int type)
{
    if (n < 2 || data.size() < static_cast<std::size_t> (n))
        return;

    auto negateImaginaryParts = [this]
    {
        for (int k = 3; k < n; k += 2)
            data[static_cast<std::size_t> (k)] = -data[static_cast<std::size_t> (k)];
    };

    auto inverse = [this]
    {
        rdft (n, -1, data.data(), ip.data(), w.data());
        const double scale = 2.0 / n;
        for (int k = 0; k < n; ++k)
            data[static_cast<std::size_t> (k)] *= scale;
    };

    switch (type)
    {
        case 1:
            rdft (n, 1, data.data(), ip.data(), w.data());
            break;
        case 0:
            rdft (n, 1, data.data(), ip.data(), w.data());
            negateImaginaryParts();
            break;
        case -1:
            inverse();
            break;
        case -2:
            negateImaginaryParts();
            inverse();
            break;
        default:
            break;
    }
}
