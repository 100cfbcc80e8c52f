/*
 * Computes an in-place real FFT of a power-of-two size. rdft first builds the twiddle,
 * bit-reversal and cosine tables in w and ip as they are needed. Forward, it runs the complex
 * transform (first radix-4 stage, then cftrec4, cftleaf or cftfx41 on the sub-blocks, then the bit
 * reversal), then the real split, then combines DC and Nyquist. Backward runs these steps in
 * reverse. Each stage goes through the function pointers in stages, filled once from the AVX2 or
 * the portable build. TRDFT::Process maps its type codes onto sign flips and rdft calls.
 */
#include "dsp/FFT.h"

#include <cmath>

#include "dsp/FFTButterflies.h"

namespace
{
// ---------------------------------------------------------------------------------------------
// Fixed kernels on registers.

// Four points, natural order in and out: the whole transform for N = 8.
template <bool forward>
void dft4Natural (double* a)
{
    // Forward gives X[k] = sum x[j] i^(jk), the + sign of the header, already in natural order;
    // backward swaps the sign of the rotated term.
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
    // Eight points need 3 index bits, sixteen need 4.
    constexpr int bits = size == 8 ? 3 : 4;
    Points<size> p (a);
    // A separate buffer is needed because an in-place permutation would overwrite points not yet
    // read.
    Cx result[size];

    for (int k = 0; k < size; ++k)
    {
        // Example, size 8: forward k = 1 reads point 4 (001 reversed is 100); backward k = 3
        // targets 5 and reads point 5, while k = 0 stays 0 through the modulo.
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
// The stages, in the AVX2 build where the processor has it. Chosen once while the library loads.

struct Stages
{
    void (*firstStageForward) (int, double*, const double*);
    void (*firstStageBackward) (int, double*, const double*);
    void (*middleFirstKind) (int, double*, const double*);
    void (*middleSecondKind) (int, double*, const double*);
    void (*realSplitForward) (int, double*, int, const double*);
    void (*realSplitBackward) (int, double*, int, const double*);
    void (*leafFirstKind16) (double*, const double*);
    void (*leafSecondKind16) (double*, const double*);
    void (*leafFirstKind8) (double*, const double*);
    void (*leafSecondKind8) (double*, const double*);
    void (*bitReverseForward) (int, double*, const int*);
    void (*bitReverseBackward) (int, double*, const int*, double);
};

Stages chooseStages()
{
#if defined(__x86_64__) || defined(__i386__)
    // This runs during static initialization, so the CPU data is set up before it is queried.
    __builtin_cpu_init();
    // AVX2 needs both conditions: isCompiledIn is false when the AVX2 file was built without
    // __AVX2__.
    if (fftavx2::isCompiledIn() && __builtin_cpu_supports ("avx2"))
        return { fftavx2::firstStageForward, fftavx2::firstStageBackward, fftavx2::middleFirstKind,
                 fftavx2::middleSecondKind, fftavx2::realSplitForward, fftavx2::realSplitBackward,
                 fftavx2::leafFirstKind16, fftavx2::leafSecondKind16, fftavx2::leafFirstKind8, fftavx2::leafSecondKind8,
                 fftavx2::bitReverseForward, fftavx2::bitReverseBackward };
#endif
    // The template arguments pair up exactly as in fftavx2's fallback wrappers.
    return { firstStagePortable<false>, firstStagePortable<true>, middleFirstKindPortable,
             middleSecondKindPortable, realSplitPortable<true>, realSplitPortable<false>,
             leafFirstKind16Portable, leafSecondKind16Portable, leafFirstKind8Portable, leafSecondKind8Portable,
             bitReverseForwardPortable, bitReverseBackwardPortable };
}

const Stages stages = chooseStages();

// ---------------------------------------------------------------------------------------------
// Tables.

void buildBitReversalTable (int nw, int* ip)
{
    // Each round writes ip[m + j] = 4 ip[j] and ip[2m + j] = 4 ip[j] + q. For nw = 64 it stops
    // after one round, with ip[4..7] = 0, 64, 32, 96.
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
    // ip[0] lets realTransform skip rebuilding until a larger n needs more than n/4 twiddles.
    ip[0] = nw;
    // The cosine table lives at w + nw, so a new twiddle table moves it. Setting ip[1] to 1 makes
    // the next n > 4 * nc check rebuild it.
    ip[1] = 1;
    if (nw <= 2)
        return;

    int nwh = nw >> 1;
    // delta = (pi/4)/nwh, so w[1] is cos(pi/4) for every size.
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
        // These are secants for interpolation: 0.5/cos(2 delta) * (cos(j delta) + cos((j+4)
        // delta)) = cos((j+2) delta). The first stage uses this to get the twiddles between stored
        // entries, and w[3] does the same for the 3a angles spaced 12 delta apart.
        w[2] = 0.5 / std::cos (delta * 2);
        w[3] = 0.5 / std::cos (delta * 6);
        // Each group of four holds cos and sin of j delta, then cos and minus sin of 3j delta.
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
    // For nw = 64 the main table fills w[0..31], and sub-tables of 16, 8, 4 and 2 doubles start at
    // w[32], w[48], w[56] and w[60]. A table of k doubles therefore always starts at w + nw - 2k.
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
            // Delta doubles with each sub-table, so the parent's cos entries at 4 and 6 are this
            // table's cos(2 delta) and cos(6 delta).
            w[nw1 + 2] = 0.5 / w[nw0 + 4];
            w[nw1 + 3] = 0.5 / w[nw0 + 6];
            for (int j = 4; j < nwh; j += 4)
            {
                // Entry j of the smaller table is entry 2j of the parent, which has the same
                // angle.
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

    // Example nc = 4: delta = pi/8, so c[1] = 0.5 cos(pi/8), c[3] = 0.5 sin(pi/8) and c[2] = 0.5
    // cos(pi/4). The real split reads weights 0.5 - c[nc - kk] and c[kk].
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

// Returns whether the result has been scaled (and conjugated, backward) by the permutation.
template <bool forward>
bool complexTransform (int N, double* a, const int* ip, int nw, double* w, double scale)
{
    // Above 32 doubles, the bit reversal also applies the backward conjugation and scale, so true
    // tells the caller to skip its own scaling pass.
    if (N > 32)
    {
        (forward ? stages.firstStageForward : stages.firstStageBackward) (N, a, w + nw - (N >> 2));

        // 64 and 128 doubles go to cftfx41, 256 and 512 to cftleaf, and larger sizes to cftrec4.
        if (N > 512)
            cftrec4 (N, a, nw, w);
        else if (N > 128)
            cftleaf (N, 1, a, nw, w);
        else
            cftfx41 (N, a, nw, w);

        if (forward)
            stages.bitReverseForward (N, a, ip);
        else
            stages.bitReverseBackward (N, a, ip, scale);
        return true;
    }
    else if (N == 32)
    {
        // Small sizes undo the bit-reversed order with permuteSmall, whose backward mode reverses
        // k -> -k instead of conjugating; scaling is left to the caller.
        cftf161 (a, w + nw - 8);
        permuteSmall<16, forward> (a);
    }
    else if (N == 16)
    {
        stages.leafFirstKind8 (a, w);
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
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------

void cftmdl1 (int N, double* a, double* w) { stages.middleFirstKind (N, a, w); }

void cftmdl2 (int N, double* a, double* w) { stages.middleSecondKind (N, a, w); }

// The fixed kernels: 16 points of either kind (cftf161: w = 1, cos(pi/4), cos(pi/8), sin(pi/8);
// cftf162: w = the table of 16 doubles), 8 points of the second kind (w as for cftf161).
void cftf161 (double* a, double* w) { stages.leafFirstKind16 (a, w); }
void cftf162 (double* a, double* w) { stages.leafSecondKind16 (a, w); }
void cftf082 (double* a, double* w) { stages.leafSecondKind8 (a, w); }

namespace
{
// Eight points, first kind.
void cftf081 (double* a, double* w) { stages.leafFirstKind8 (a, w); }
} // namespace

void cftfx41 (int N, double* a, int nw, double* w)
{
    // The second quarter takes the second-kind kernel and the other three the first kind, the same
    // layout as in cftleaf.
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
    // Example N = 512: u = 32, middle = 128, middleTable1 = w + nw - 64, middleTable2 = w + nw -
    // 128.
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

    // Each quarter's middle stage must run before that quarter's four leaves. The leaves work on
    // disjoint blocks of u doubles, so their order within a quarter is free.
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

    // isplt selects the kind of the last quarter's stage and of its last leaf.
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
    // This descends along the last block, running first-kind stages until a block of at most 512
    // doubles remains.
    while (m > 512)
    {
        m >>= 2;
        cftmdl1 (m, a + N - m, w + nw - (m >> 1));
    }

    cftleaf (m, 1, a + N - m, nw, w);

    int k = 0;
    // Blocks are walked backwards and k counts them from the end. When k is a multiple of 4, a
    // larger ancestor block ends at j, and its stages run first. Example N = 8192: at k = 4 and j
    // = 6144, blockSize becomes 2048 and i = 1, so cftmdl1 runs on 2048 and then on 512 doubles
    // below j before cftleaf.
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

namespace
{
// rdft, with the inverse scaled by inverseScale.
void realTransform (int n, int isgn, double* a, int* ip, double* w, double inverseScale)
{
    int nw = ip[0];
    if (n > 4 * nw)
    {
        // Tables built for n serve every smaller size.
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
            complexTransform<true> (n, a, ip, nw, w, 1.0);
            stages.realSplitForward (n, a, nc, w + nw);
        }
        else if (n == 4)
        {
            complexTransform<true> (n, a, ip, nw, w, 1.0);
        }

        // DC and Nyquist. For n = 2 this is the whole transform: x = (3, 1) gives (4, 2).
        const double difference = a[0] - a[1];
        a[0] += a[1];
        a[1] = difference;
        return;
    }

    // Undoes the DC/Nyquist step: (4, 2) becomes a[1] = 1, a[0] = 3.
    a[1] = 0.5 * (a[0] - a[1]);
    a[0] -= a[1];

    bool scaled = false;
    if (n > 4)
    {
        stages.realSplitBackward (n, a, nc, w + nw);
        scaled = complexTransform<false> (n, a, ip, nw, w, inverseScale);
    }
    else if (n == 4)
    {
        scaled = complexTransform<false> (n, a, ip, nw, w, inverseScale);
    }

    // Scaling is needed here only when the bit reversal did not apply it (N at most 32). It is
    // skipped at scale 1, so rdft makes no extra pass.
    if (! scaled && inverseScale != 1.0)
        for (int k = 0; k < n; ++k)
            a[k] *= inverseScale;
}
} // namespace

void rdft (int n, int isgn, double* a, int* ip, double* w) { realTransform (n, isgn, a, ip, w, 1.0); }

void TRDFT::Process (int type)
{
    // A size below 2 or a buffer shorter than n leaves data untouched.
    if (n < 2 || data.size() < static_cast<std::size_t> (n))
        return;

    auto negateImaginaryParts = [this]
    {
        // Starts at 3 because entries 0 and 1 are real. Negating the imaginary parts conjugates
        // the spectrum, turning the +i sign into the -i sign.
        for (int k = 3; k < n; k += 2)
            data[static_cast<std::size_t> (k)] = -data[static_cast<std::size_t> (k)];
    };

    // The scaling by 2/n rides on the last pass over the data.
    auto inverse = [this] { realTransform (n, -1, data.data(), ip.data(), w.data(), 2.0 / n); };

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
            // Undoes the negation that type 0 applies before inverting.
            negateImaginaryParts();
            inverse();
            break;
        default:
            break;
    }
}
