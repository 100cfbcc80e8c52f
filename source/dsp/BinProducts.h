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

// y = the sum over i = 0 .. numRows - 1 of kernelRows[i] x spectrumRows[(firstRow + i) mod numRows],
// partition 0 first and then in ascending order, as multiply and multiplyAdd would sum it.
// kernelSplitRows, when not null, holds the same rows in the split layout below, which the
// vector build multiplies without reordering the kernel.
void multiplyAccumulateRing (double* y, const double* const* kernelRows, const double* const* kernelSplitRows,
                             const double* const* spectrumRows, int numRows, int firstRow, std::size_t size);

// The split layout of a packed spectrum of size values (a multiple of 8; smaller sizes are
// copied as they are): per run of four complex entries, the real parts in the order 0, 2, 1, 3,
// then the imaginary parts in that order.
void splitForProducts (double* split, const double* packed, std::size_t size);

// The portable SSE2 builds, always available; used by the tests to check the dispatched ones.
void multiplySse2 (double* y, const double* h, const double* x, std::size_t size);
void multiplyAddSse2 (double* y, const double* h, const double* x, std::size_t size);
void multiplyAccumulateRingSse2 (double* y, const double* const* kernelRows, const double* const* spectrumRows,
                                 int numRows, int firstRow, std::size_t size);

namespace avx2
{
bool isCompiledIn();
void multiply (double* y, const double* h, const double* x, std::size_t size);
void multiplyAdd (double* y, const double* h, const double* x, std::size_t size);
void multiplyAccumulateRing (double* y, const double* const* kernelRows, const double* const* kernelSplitRows,
                             const double* const* spectrumRows, int numRows, int firstRow, std::size_t size);
} // namespace avx2
} // namespace spectrumproducts
