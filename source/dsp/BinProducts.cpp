/*
 * Computes entry-by-entry products of packed real spectra, in which entries 0 and 1 are lone real
 * values and each later pair is one complex value, and sums such products over a ring of
 * partitions. The SSE2 builds are defined here. At load time, avx2Usable selects either them or
 * the avx2 builds, and the public multiply, multiplyAdd and multiplyAccumulateRing forward through
 * those pointers. splitForProducts prepares kernel rows in the layout that the avx2 ring build
 * reads.
 */
#include "dsp/BinProducts.h"

#include <algorithm>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace spectrumproducts
{
namespace
{
#if defined(__SSE2__)
// For one complex pair, [hr xr, hr xi] is added to [hi xi, hi xr] after XOR with -0.0 flips the
// sign of the low lane, which gives [hr xr - hi xi, hr xi + hi xr].
inline __m128d complexProduct (const double* h, const double* x)
{
    const auto hv = _mm_loadu_pd (h);
    const auto xv = _mm_loadu_pd (x);
    const auto realTimesX = _mm_mul_pd (_mm_unpacklo_pd (hv, hv), xv);
    const auto imagTimesSwappedX = _mm_mul_pd (_mm_unpackhi_pd (hv, hv), _mm_shuffle_pd (xv, xv, 1));
    return _mm_add_pd (realTimesX, _mm_xor_pd (imagTimesSwappedX, _mm_set_pd (0.0, -0.0)));
}
#endif

template <bool accumulate>
void products (double* y, const double* h, const double* x, std::size_t size)
{
    if (size == 0)
        return;

    // Entries 0 and 1 are real and are multiplied alone, so the complex loop starts at 2.
    y[0] = accumulate ? y[0] + h[0] * x[0] : h[0] * x[0];
    if (size < 2)
        return;

    y[1] = accumulate ? y[1] + h[1] * x[1] : h[1] * x[1];

    for (std::size_t k = 2; k < size; k += 2)
    {
#if defined(__SSE2__)
        const auto product = complexProduct (h + k, x + k);
        _mm_storeu_pd (y + k, accumulate ? _mm_add_pd (_mm_loadu_pd (y + k), product) : product);
#else
        const double re = h[k] * x[k] - h[k + 1] * x[k + 1];
        const double im = h[k] * x[k + 1] + h[k + 1] * x[k];
        y[k] = accumulate ? y[k] + re : re;
        y[k + 1] = accumulate ? y[k + 1] + im : im;
#endif
    }
}

using Products = void (*) (double*, const double*, const double*, std::size_t);
using RingProducts = void (*) (double*, const double* const*, const double* const*, const double* const*, int, int, std::size_t);

void multiplyAccumulateRingPortable (double* y, const double* const* kernelRows, const double* const*,
                                     const double* const* spectrumRows, int numRows, int firstRow, std::size_t size)
{
    // Matches the RingProducts signature so that it can be chosen by pointer; the SSE2 build does
    // not read the split rows.
    multiplyAccumulateRingSse2 (y, kernelRows, spectrumRows, numRows, firstRow, size);
}

bool avx2Usable()
{
#if defined(__x86_64__) || defined(__i386__)
    // __builtin_cpu_supports needs the CPU data to be initialised, and this runs during static
    // initialisation.
    __builtin_cpu_init();
    return avx2::isCompiledIn() && __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}

// Chosen once while the library loads, so the audio thread never takes a lock to find them.
const Products chosenMultiply = avx2Usable() ? avx2::multiply : multiplySse2;
const Products chosenMultiplyAdd = avx2Usable() ? avx2::multiplyAdd : multiplyAddSse2;
const RingProducts chosenMultiplyAccumulateRing = avx2Usable() ? avx2::multiplyAccumulateRing : multiplyAccumulateRingPortable;
} // namespace

void multiplySse2 (double* y, const double* h, const double* x, std::size_t size) { products<false> (y, h, x, size); }
void multiplyAddSse2 (double* y, const double* h, const double* x, std::size_t size) { products<true> (y, h, x, size); }

void multiplyAccumulateRingSse2 (double* y, const double* const* kernelRows, const double* const* spectrumRows,
                                 int numRows, int firstRow, std::size_t size)
{
    if (numRows <= 0)
        return;

    // Row 0 overwrites y and the remaining rows add in order. With numRows 4 and firstRow 3, i =
    // 1, 2, 3 read spectrum rows 0, 1, 2, so firstRow must lie below numRows.
    multiplySse2 (y, kernelRows[0], spectrumRows[firstRow], size);
    for (int i = 1; i < numRows; ++i)
    {
        const int row = firstRow + i < numRows ? firstRow + i : firstRow + i - numRows;
        multiplyAddSse2 (y, kernelRows[i], spectrumRows[row], size);
    }
}

void multiply (double* y, const double* h, const double* x, std::size_t size) { chosenMultiply (y, h, x, size); }

void multiplyAccumulateRing (double* y, const double* const* kernelRows, const double* const* kernelSplitRows,
                             const double* const* spectrumRows, int numRows, int firstRow, std::size_t size)
{
    chosenMultiplyAccumulateRing (y, kernelRows, kernelSplitRows, spectrumRows, numRows, firstRow, size);
}

void splitForProducts (double* split, const double* packed, std::size_t size)
{
    if (size % 8 != 0)
    {
        std::copy (packed, packed + size, split);
        return;
    }

    for (std::size_t k = 0; k < size; k += 8)
    {
        // For run k, the real parts come from packed[k], packed[k + 4], packed[k + 2] and packed[k
        // + 6]. This is the order produced by unpacking two packed halves within their 128-bit
        // lanes.
        static constexpr int order[4] = { 0, 2, 1, 3 };
        for (int i = 0; i < 4; ++i)
        {
            split[k + static_cast<std::size_t> (i)] = packed[k + 2 * static_cast<std::size_t> (order[i])];
            split[k + 4 + static_cast<std::size_t> (i)] = packed[k + 2 * static_cast<std::size_t> (order[i]) + 1];
        }
    }
}
void multiplyAdd (double* y, const double* h, const double* x, std::size_t size) { chosenMultiplyAdd (y, h, x, size); }
} // namespace spectrumproducts
