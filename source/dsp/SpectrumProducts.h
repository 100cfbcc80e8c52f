#pragma once

#include <cstddef>

// Entry-by-entry products of packed real spectra (entries 0 and 1 real, then complex pairs), the
// inner loop of the partitioned convolution. Every build computes each entry with the same
// operations in the same order, so the SSE2 and AVX2 variants give identical results:
// real part hr * xr - hi * xi, imaginary part hr * xi + hi * xr.
namespace spectrumproducts
{
// y = h x
void multiply (double* y, const double* h, const double* x, std::size_t size);

// y = y + h x
void multiplyAdd (double* y, const double* h, const double* x, std::size_t size);

// The portable SSE2 builds, always available; used by the tests to check the dispatched ones.
void multiplySse2 (double* y, const double* h, const double* x, std::size_t size);
void multiplyAddSse2 (double* y, const double* h, const double* x, std::size_t size);

namespace avx2
{
bool isCompiledIn();
void multiply (double* y, const double* h, const double* x, std::size_t size);
void multiplyAdd (double* y, const double* h, const double* x, std::size_t size);
} // namespace avx2
} // namespace spectrumproducts
