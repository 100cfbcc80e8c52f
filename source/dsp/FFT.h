#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// In-place real FFT of a power-of-two size over a buffer of doubles.
//
// Packed spectrum left by a forward transform of x[0 .. n-1]:
//   data[0] = sum x[j]                       (DC)
//   data[1] = sum x[j] * (-1)^j              (Nyquist)
//   data[2k], data[2k+1] = sum x[j] * cos(2 pi j k / n), sum x[j] * sin(2 pi j k / n)
// that is, R[k] + i I[k] = sum x[j] e^(+2 pi i j k / n). Forward transforms are unscaled; the
// inverse is scaled by 2/n, so forward then inverse returns the input. Multiplying two packed
// spectra entry by entry (entries 0 and 1 as reals, each pair as a complex number) gives the
// spectrum of the circular convolution of the two sequences.

// Real DFT of n doubles in place (n a power of two, at least 2). isgn >= 0: forward, packed
// spectrum with the +i sign; isgn < 0: inverse, unscaled (n/2 times the sequence).
// ip (at least 2 + sqrt(n/2) entries) and w (at least n/2 entries) hold the tables, which are
// built lazily: ip[0] = ip[1] = 0 before the first call. Tables built for one size serve every
// smaller size. Allocates nothing.
void rdft (int n, int isgn, double* a, int* ip, double* w);

// The complex-transform building blocks of rdft, on interleaved (re, im) pairs. N counts doubles.
// A block of the "first kind" receives a plain DFT; one of the "second kind" the DFT of its
// input multiplied by e^(+2 pi i j / N), the twiddle that the stage above left to it. cftmdl1
// and cftmdl2 are one radix-4 stage of either kind, cftf161/cftf162/cftf082 whole 16- and
// 8-point blocks; cftleaf, cftfx41 and cftrec4 finish blocks whose own stage has run. Every
// result is left in bit-reversed order.
void cftrec4 (int N, double* a, int nw, double* w);
void cftleaf (int N, int isplt, double* a, int nw, double* w);
void cftfx41 (int N, double* a, int nw, double* w);
void cftmdl1 (int N, double* a, double* w);
void cftmdl2 (int N, double* a, double* w);
void cftf161 (double* a, double* w);
void cftf162 (double* a, double* w);
void cftf082 (double* a, double* w);

// Owns the transform buffer and the work tables of one transform size. Transforms are held by
// value (members of convolvers and resamplers, or locals) and reached through non-owning
// pointers; they are never deleted through this base, hence no virtual destructor.
template <typename SampleType, typename TwiddleType>
class TDFT
{
public:
    // type 1: forward, 0: forward with the conventional sign, -1: inverse of 1 (scaled by 2/n),
    // -2: inverse of 0; anything else does nothing.
    virtual void Process (int type) = 0;

    // Sets the size. Keeps the samples in data (new ones are 0) and forgets both tables, which
    // the next transform builds again. Memory is requested only when a vector grows.
    void Init (int size)
    {
        n = size;
        data.resize (static_cast<std::size_t> (size > 0 ? size : 0), SampleType (0));
        w.resize (static_cast<std::size_t> (size > 0 ? size / 2 : 0));
        const auto ipSize = static_cast<std::size_t> (std::sqrt (static_cast<double> (size > 0 ? size : 0) * 0.5)) + 2;
        ip.resize (ipSize);
        std::fill (ip.begin(), ip.end(), 0);
    }

    std::vector<int> ip;       // ip[0]: twiddle table size, ip[1]: cosine table size, then bit reversal
    std::vector<TwiddleType> w; // twiddle table, then the cosine table of the real split
    std::vector<SampleType> data;
    int n = 0;

protected:
    TDFT() = default;
    TDFT (const TDFT&) = default;
    TDFT& operator= (const TDFT&) = default;
    ~TDFT() = default;
};

// The engine's real FFT: rdft on data with the object's tables.
class TRDFT : public TDFT<double, double>
{
public:
    void Process (int type) override;
};
