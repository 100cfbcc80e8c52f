/*
 * Supplies the products of packed real spectra through function pointers that choose, once at load
 * time, between the AVX2 build and the SSE2 build defined here. products multiplies the two real
 * entries as scalars and then each complex pair, either with SSE2 intrinsics or, without SSE2,
 * with the same formula in scalar code.
 */
#include "dsp/SpectrumProducts.h"

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace spectrumproducts
{
namespace
{
#if defined(__SSE2__)
inline __m128d complexProduct (const double* h, const double* x)
{
    const auto hv = _mm_loadu_pd (h);
    const auto xv = _mm_loadu_pd (x);
    const auto realTimesX = _mm_mul_pd (_mm_unpacklo_pd (hv, hv), xv);
    const auto imagTimesSwappedX = _mm_mul_pd (_mm_unpackhi_pd (hv, hv), _mm_shuffle_pd (xv, xv, 1));
    // With h = (hr, hi) and x = (xr, xi), the first product is (hr xr, hr xi) and the second is
    // (hi xi, hi xr). _mm_set_pd lists the high lane first, so only the low lane changes sign,
    // giving (hr xr - hi xi, hr xi + hi xr).
    return _mm_add_pd (realTimesX, _mm_xor_pd (imagTimesSwappedX, _mm_set_pd (0.0, -0.0)));
}
#endif

template <bool accumulate>
void products (double* y, const double* h, const double* x, std::size_t size)
{
    if (size == 0)
        return;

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

bool avx2Usable()
{
#if defined(__x86_64__) || defined(__i386__)
    // This runs during static initialisation, when the CPU features may not yet have been probed.
    __builtin_cpu_init();
    return avx2::isCompiledIn() && __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}

// Chosen once while the library loads, so the audio thread never takes a lock to find them.
const Products chosenMultiply = avx2Usable() ? avx2::multiply : multiplySse2;
const Products chosenMultiplyAdd = avx2Usable() ? avx2::multiplyAdd : multiplyAddSse2;
} // namespace

void multiplySse2 (double* y, const double* h, const double* x, std::size_t size) { products<false> (y, h, x, size); }
void multiplyAddSse2 (double* y, const double* h, const double* x, std::size_t size) { products<true> (y, h, x, size); }

void multiply (double* y, const double* h, const double* x, std::size_t size) { chosenMultiply (y, h, x, size); }
void multiplyAdd (double* y, const double* h, const double* x, std::size_t size) { chosenMultiplyAdd (y, h, x, size); }
} // namespace spectrumproducts
