#include "dsp/FilterDesign.h"

#include "dsp/MinimumPhase.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr double pi = 3.14159265358979323846;

// I0, the modified Bessel function of the first kind of order 0, as a rational function of x^2.
// It agrees with the power series to about 15 digits up to x = 15, which covers every window
// shape that realistic attenuations give (beta is 12.8 at -125 dB).
double besselI0 (double x)
{
    if (x == 0.0)
        return 1.0;

    static constexpr double numerator[] = {
        2.10580722890567e-23, 3.80715242345326e-20, 4.794402575483e-17, 4.35125971262668e-14,
        3.0093112711296e-11,  1.60224679395361e-08, 6.54858370096785e-06, 0.00202591084143397,
        0.463076284721,       75.4337328948189,     8307.92541809429,     571661.130563785,
        21641557.2361227,     356644482.244025,     1440482982.27235
    };

    const auto y = x * x;
    auto p = numerator[0];
    for (std::size_t i = 1; i < std::size (numerator); ++i)
        p = p * y + numerator[i];

    const auto q = ((y - 3076.46912682801) * y + 3476263.32405882) * y - 1440482982.27235;
    return -p / q;
}

// Kaiser's window shape for a stopband attenuation A in dB (negative).
double kaiserBeta (double attenuation)
{
    if (attenuation >= -21.0)
        return 0.0;

    const auto excess = -21.0 - attenuation;
    if (attenuation >= -50.0)
        return 0.5842 * std::pow (excess, 0.4) + 0.07886 * excess;

    return 0.1102 * (-8.7 - attenuation);
}

// Kaiser's length for a stopband attenuation A in dB and a transition width in radians per sample.
std::uint64_t kaiserLength (double attenuation, double transitionWidthRadians)
{
    const auto spread = attenuation >= -21.0 ? 5.79 / transitionWidthRadians
                                             : (-7.95 - attenuation) / (2.285 * transitionWidthRadians);
    return static_cast<std::uint64_t> (std::ceil (spread)) + 1;
}

// Replaces taps by the minimum-phase filter of the same magnitude response, computed on a
// transform of size transformSize (a power of two, larger than the tap count for accuracy).
void makeMinimumPhase (std::vector<double>& taps, std::uint64_t transformSize)
{
    if (transformSize < 2)
        return;

    MPTransform transform;
    transform.Init (static_cast<int> (transformSize));
    std::fill (transform.data.begin(), transform.data.end(), 0.0);

    const auto copied = std::min (static_cast<std::uint64_t> (taps.size()), transformSize);
    std::copy (taps.begin(), taps.begin() + static_cast<std::ptrdiff_t> (copied), transform.data.begin());

    transform.Process();

    std::copy (transform.data.begin(), transform.data.begin() + static_cast<std::ptrdiff_t> (copied), taps.begin());
}
} // namespace

void DSPWindow::KaiserWindow (double* window, std::uint64_t length, double beta)
{
    if (length < 2)
    {
        std::fill (window, window + length, 1.0);
        return;
    }

    const auto scale = 1.0 / besselI0 (beta);
    const auto step = 1.0 / static_cast<double> (length - 1);

    // Both halves at once: the window is symmetric by construction.
    for (std::uint64_t i = 0; 2 * i <= length - 1; ++i)
    {
        const auto x = static_cast<double> (2 * i) * step - 1.0;
        const auto value = besselI0 (beta * std::sqrt (1.0 - x * x)) * scale;
        window[i] = value;
        window[length - 1 - i] = value;
    }
}

KaiserDesign computeKaiserDesign (std::uint64_t inputRate, std::uint64_t upFactor, std::uint64_t downFactor,
                                  const FilterParameters& parameters)
{
    KaiserDesign design;
    const auto upsampledRate = static_cast<double> (inputRate * upFactor);

    design.transitionWidthRadians = parameters.transitionWidth / upsampledRate * (2.0 * pi);
    design.length = kaiserLength (parameters.stopbandAttenuation, design.transitionWidthRadians);
    design.beta = kaiserBeta (parameters.stopbandAttenuation);
    design.numTaps = upFactor * nextpow2 (design.length / upFactor);
    design.cutoff = 2.0 * (0.5 / static_cast<double> (std::max (upFactor, downFactor)) + parameters.cutoffOffset / upsampledRate);

    // An oversampling of 0 would give a transform shorter than the filter.
    const auto oversampling = std::max<std::uint64_t> (parameters.minimumPhaseOversampling, 1);
    design.minimumPhaseSize = nextpow2 (design.numTaps * oversampling);
    return design;
}

void AntialiasingKernel::InitFilter (std::uint64_t newInputRate, std::uint64_t newUpFactor, std::uint64_t newDownFactor,
                                     const FilterParameters& parameters)
{
    inputRate = newInputRate;
    upFactor = newUpFactor;
    downFactor = newDownFactor;
    outputRate = inputRate * upFactor / downFactor;
    minimumPhase = parameters.minimumPhase;
    mode = upFactor == 1 ? decimating : (downFactor == 1 ? interpolating : rational);

    const auto design = computeKaiserDesign (inputRate, upFactor, downFactor, parameters);
    const auto numTaps = design.numTaps;

    std::vector<double> taps (static_cast<std::size_t> (numTaps));
    DSPWindow::KaiserWindow (taps.data(), numTaps, design.beta);

    // Windowed ideal lowpass. The sinc's argument is accumulated tap by tap, centred between the
    // two middle taps (on the middle tap for an odd count).
    const auto cutoff = design.cutoff;
    auto t = static_cast<double> (numTaps - 1) * (-pi / 2.0);
    for (auto& tap : taps)
    {
        const auto argument = cutoff * t;
        const auto ideal = argument == 0.0 ? cutoff : cutoff * std::sin (argument) / argument;
        tap = ideal * tap;
        t += pi;
    }

    if (minimumPhase)
        makeMinimumPhase (taps, design.minimumPhaseSize);

    // Zero stuffing leaves 1/L of the energy: the interpolator makes it up.
    if (mode != decimating)
        for (auto& tap : taps)
            tap *= static_cast<double> (upFactor);

    const auto numPhases = GetNumPhases();
    const auto tapsPerPhase = numTaps / numPhases;
    phases.resize (static_cast<std::size_t> (numPhases));
    for (std::uint64_t j = 0; j < numPhases; ++j)
    {
        auto& phase = phases[static_cast<std::size_t> (j)].kernel;
        phase.resize (static_cast<std::size_t> (tapsPerPhase));
        for (std::uint64_t a = 0; a < tapsPerPhase; ++a)
            phase[static_cast<std::size_t> (a)] = taps[static_cast<std::size_t> (a * numPhases + j)];
    }

    std::size_t largest = 0;
    for (std::size_t i = 1; i < taps.size(); ++i)
        if (std::abs (taps[i]) > std::abs (taps[largest]))
            largest = i;

    delay = static_cast<std::uint64_t> (largest) / downFactor;
}

std::vector<double> AntialiasingKernel::GetTaps() const
{
    const auto numPhases = phases.size();
    const auto tapsPerPhase = phases.empty() ? 0 : phases.front().kernel.size();
    std::vector<double> taps (numPhases * tapsPerPhase);
    for (std::size_t j = 0; j < numPhases; ++j)
        for (std::size_t a = 0; a < tapsPerPhase; ++a)
            taps[a * numPhases + j] = phases[j].kernel[a];
    return taps;
}

void AntialiasingKernel::InitKernels (std::uint64_t partitionSize, TRDFT* transform)
{
    for (auto& phase : phases)
    {
        phase.partitionSize = partitionSize == 0 ? static_cast<std::uint64_t> (phase.kernel.size()) : partitionSize;
        if (transform != nullptr)
            phase.transform = transform;
        phase.fftSize = phase.transform != nullptr ? static_cast<std::uint64_t> (phase.transform->n) : 0;
        phase.LoadKernel();
    }
}
