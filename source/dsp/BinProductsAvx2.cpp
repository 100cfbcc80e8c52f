// Built with AVX2 (and without FMA, so that every product rounds as in the portable build).
#include "dsp/BinProducts.h"

#if defined(__AVX2__)
 #include <immintrin.h>
#endif

namespace spectrumproducts::avx2
{
#if defined(__AVX2__)
namespace
{
// Two complex products h x: real part hr xr - hi xi, imaginary part hr xi + hi xr.
inline __m256d complexProducts (const double* h, const double* x)
{
    const auto hv = _mm256_loadu_pd (h);
    const auto xv = _mm256_loadu_pd (x);
    const auto realTimesX = _mm256_mul_pd (_mm256_movedup_pd (hv), xv);
    const auto imagTimesSwappedX = _mm256_mul_pd (_mm256_permute_pd (hv, 0xF), _mm256_permute_pd (xv, 0x5));
    return _mm256_addsub_pd (realTimesX, imagTimesSwappedX);
}

template <bool accumulate>
void products (double* y, const double* h, const double* x, std::size_t size)
{
    if (size < 4)
    {
        (accumulate ? multiplyAddSse2 : multiplySse2) (y, h, x, size);
        return;
    }

    // Entries 0 and 1 are real; the vector loop treats them as a complex pair and they are
    // put right afterwards.
    const double dc = accumulate ? y[0] + h[0] * x[0] : h[0] * x[0];
    const double nyquist = accumulate ? y[1] + h[1] * x[1] : h[1] * x[1];

    std::size_t k = 0;
    for (; k + 4 <= size; k += 4)
    {
        const auto product = complexProducts (h + k, x + k);
        _mm256_storeu_pd (y + k, accumulate ? _mm256_add_pd (_mm256_loadu_pd (y + k), product) : product);
    }

    for (; k + 2 <= size; k += 2)
    {
        const double re = h[k] * x[k] - h[k + 1] * x[k + 1];
        const double im = h[k] * x[k + 1] + h[k + 1] * x[k];
        y[k] = accumulate ? y[k] + re : re;
        y[k + 1] = accumulate ? y[k + 1] + im : im;
    }

    y[0] = dc;
    y[1] = nyquist;
}

// Each value in a register, read once: left to itself the compiler would fold a load into each
// of the two products that use it, and the loads are what limits this loop.
inline __m256d loadOnce (const double* p)
{
    auto v = _mm256_loadu_pd (p);
    asm ("" : "+x"(v));
    return v;
}

// The products of eight values: kernel in the split layout, spectrum packed; the result in the
// split layout: real parts (of entries 0, 2, 1, 3), then imaginary parts.
inline void splitProduct (__m256d& re, __m256d& im, const double* kernelSplit, const double* spectrum)
{
    const auto low = loadOnce (spectrum);
    const auto high = loadOnce (spectrum + 4);
    const auto xr = _mm256_unpacklo_pd (low, high);
    const auto xi = _mm256_unpackhi_pd (low, high);
    const auto hr = loadOnce (kernelSplit);
    const auto hi = loadOnce (kernelSplit + 4);
    re = _mm256_sub_pd (_mm256_mul_pd (hr, xr), _mm256_mul_pd (hi, xi));
    im = _mm256_add_pd (_mm256_mul_pd (hr, xi), _mm256_mul_pd (hi, xr));
}

// Rows of eight values: y (in the split layout) = or += kernel (split) x spectrum (packed).
template <bool accumulate>
inline void splitProducts (double* y, const double* kernelSplit, const double* spectrum, std::size_t size)
{
    for (std::size_t k = 0; k < size; k += 8)
    {
        __m256d re, im;
        splitProduct (re, im, kernelSplit + k, spectrum + k);
        if (accumulate)
        {
            re = _mm256_add_pd (_mm256_loadu_pd (y + k), re);
            im = _mm256_add_pd (_mm256_loadu_pd (y + k + 4), im);
        }
        _mm256_storeu_pd (y + k, re);
        _mm256_storeu_pd (y + k + 4, im);
    }
}

// y += the products of two rows, the first row added first.
inline void splitProductsTwoRows (double* y, const double* kernelSplit0, const double* spectrum0,
                                  const double* kernelSplit1, const double* spectrum1, std::size_t size)
{
    for (std::size_t k = 0; k < size; k += 8)
    {
        __m256d re0, im0, re1, im1;
        splitProduct (re0, im0, kernelSplit0 + k, spectrum0 + k);
        splitProduct (re1, im1, kernelSplit1 + k, spectrum1 + k);
        const auto re = _mm256_add_pd (_mm256_add_pd (_mm256_loadu_pd (y + k), re0), re1);
        const auto im = _mm256_add_pd (_mm256_add_pd (_mm256_loadu_pd (y + k + 4), im0), im1);
        _mm256_storeu_pd (y + k, re);
        _mm256_storeu_pd (y + k + 4, im);
    }
}
} // namespace

void multiplyAccumulateRing (double* y, const double* const* kernelRows, const double* const* kernelSplitRows,
                             const double* const* spectrumRows, int numRows, int firstRow, std::size_t size)
{
    if (numRows <= 0)
        return;

    if (kernelSplitRows == nullptr || size % 8 != 0)
    {
        multiplyAccumulateRingSse2 (y, kernelRows, spectrumRows, numRows, firstRow, size);
        return;
    }

    // Summed in the split layout, which needs no reordering of the kernel, then put back.
    auto spectrumRow = [&] (int i) { return spectrumRows[firstRow + i < numRows ? firstRow + i : firstRow + i - numRows]; };

    splitProducts<false> (y, kernelSplitRows[0], spectrumRows[firstRow], size);
    int i = 1;
    for (; i + 2 <= numRows; i += 2)
        splitProductsTwoRows (y, kernelSplitRows[i], spectrumRow (i), kernelSplitRows[i + 1], spectrumRow (i + 1), size);
    if (i < numRows)
        splitProducts<true> (y, kernelSplitRows[i], spectrumRow (i), size);

    for (std::size_t k = 0; k < size; k += 8)
    {
        const auto re = _mm256_loadu_pd (y + k);
        const auto im = _mm256_loadu_pd (y + k + 4);
        _mm256_storeu_pd (y + k, _mm256_unpacklo_pd (re, im));
        _mm256_storeu_pd (y + k + 4, _mm256_unpackhi_pd (re, im));
    }

    // Entries 0 and 1 are real.
    for (int entry = 0; entry < 2; ++entry)
    {
        double sum = kernelRows[0][entry] * spectrumRows[firstRow][entry];
        for (int i = 1; i < numRows; ++i)
        {
            const int row = firstRow + i < numRows ? firstRow + i : firstRow + i - numRows;
            sum = sum + kernelRows[i][entry] * spectrumRows[row][entry];
        }
        y[entry] = sum;
    }
}

bool isCompiledIn() { return true; }
void multiply (double* y, const double* h, const double* x, std::size_t size) { products<false> (y, h, x, size); }
void multiplyAdd (double* y, const double* h, const double* x, std::size_t size) { products<true> (y, h, x, size); }
#else
bool isCompiledIn() { return false; }
void multiply (double* y, const double* h, const double* x, std::size_t size) { multiplySse2 (y, h, x, size); }
void multiplyAdd (double* y, const double* h, const double* x, std::size_t size) { multiplyAddSse2 (y, h, x, size); }
void multiplyAccumulateRing (double* y, const double* const* kernelRows, const double* const*,
                             const double* const* spectrumRows, int numRows, int firstRow, std::size_t size)
{
    multiplyAccumulateRingSse2 (y, kernelRows, spectrumRows, numRows, firstRow, size);
}
#endif
} // namespace spectrumproducts::avx2
