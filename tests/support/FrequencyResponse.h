#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace testsupport
{
/** |H| of a tap vector at a frequency given as a fraction of its sample rate, summed in long double. */
inline double magnitudeAt(const std::vector<double>& taps, double frequency)
{
    constexpr double pi = 3.14159265358979323846;
    long double re = 0, im = 0;
    for (std::size_t i = 0; i < taps.size(); ++i)
    {
        const auto angle = 2.0L * static_cast<long double>(pi) * frequency * static_cast<long double>(i);
        re += taps[i] * std::cos(angle);
        im -= taps[i] * std::sin(angle);
    }
    return static_cast<double>(std::sqrt(re * re + im * im));
}
} // namespace testsupport
