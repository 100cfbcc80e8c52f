/*
 * Builds the minimum-phase counterpart of a tap sequence by the real-cepstrum method, working in
 * place in TRDFT's packed real spectrum. MakeMPT loads the zero-padded taps into an MPTransform,
 * whose Process runs four TRDFT passes, and keeps the first numTaps samples.
 */
#include "dsp/MinimumPhase.h"

#include "dsp/Convolution.h"

#include <cfloat>
#include <cmath>
#include <vector>

namespace
{
// log|v|, with 0 taken as the smallest normal double so that the logarithm stays finite.
double logMagnitude (double v)
{
    const auto magnitude = std::abs (v);
    return std::log (magnitude == 0.0 ? DBL_MIN : magnitude);
}
} // namespace

void MPTransform::Process()
{
    // With fewer than two points there are no bins to pair, and shorter data would be read past
    // its end; in both cases data is returned unchanged.
    if (n < 2 || data.size() < static_cast<std::size_t> (n))
        return;

    const auto half = static_cast<std::size_t> (n / 2);
    auto* d = data.data();

    TRDFT::Process (1);

    // Log-magnitude spectrum: real, so every imaginary part becomes 0.
    d[0] = logMagnitude (d[0]);
    d[1] = logMagnitude (d[1]);
    for (std::size_t k = 1; k < half; ++k)
    {
        const auto power = d[2 * k] * d[2 * k] + d[2 * k + 1] * d[2 * k + 1];
        // Half the log of the power is the log magnitude, without taking a square root.
        d[2 * k] = 0.5 * std::log (power == 0.0 ? DBL_MIN : power);
        d[2 * k + 1] = 0.0;
    }

    // Real cepstrum, folded onto its causal half.
    TRDFT::Process (-1);
    for (std::size_t i = 1; i < half; ++i)
        d[i] *= 2.0;
    // For n = 8: entries 1 to 3 are doubled, entries 0 and 4 are kept, and entries 5 to 7 are
    // zeroed.
    for (std::size_t i = half + 1; i < static_cast<std::size_t> (n); ++i)
        d[i] = 0.0;

    // Complex exponential of its spectrum, back to the time domain.
    TRDFT::Process (1);
    d[0] = std::exp (d[0]);
    d[1] = std::exp (d[1]);
    for (std::size_t k = 1; k < half; ++k)
    {
        const auto magnitude = std::exp (d[2 * k]);
        const auto phase = d[2 * k + 1];
        // This uses exp(a + ib) = e^a (cos b + i sin b).
        d[2 * k] = magnitude * std::cos (phase);
        d[2 * k + 1] = magnitude * std::sin (phase);
    }
    TRDFT::Process (-1);
}

template <typename TapContainer>
void MakeMPT (const TapContainer& in, TapContainer& out)
{
    using Tap = typename TapContainer::value_type;
    const auto numTaps = in.size();

    if (numTaps == 0)
    {
        out.clear();
        return;
    }

    MPTransform transform;
    // For example, 100 taps give 800, so the transform has 1024 points.
    transform.Init (static_cast<int> (nextpow2 (8 * static_cast<std::uint64_t> (numTaps))));

    // When in and out are the same container, it already has numTaps entries, and the taps are
    // copied into buffer before out is written.
    if (&out != &in)
        out.resize (numTaps);

    auto& buffer = transform.data;
    std::fill (buffer.begin(), buffer.end(), 0.0);
    for (std::size_t i = 0; i < numTaps; ++i)
        buffer[i] = static_cast<double> (in[i]);

    transform.Process();

    for (std::size_t i = 0; i < numTaps; ++i)
        out[i] = static_cast<Tap> (buffer[i]);
}

template void MakeMPT<std::vector<float>> (const std::vector<float>&, std::vector<float>&);
template void MakeMPT<std::vector<double>> (const std::vector<double>&, std::vector<double>&);
