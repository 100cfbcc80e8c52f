#pragma once

#include <cstddef>
#include <random>
#include <vector>

// Reproducible test signals for the engine tests: uniform in [-1, 1).
namespace enginetest
{
template <typename Sample = double>
std::vector<Sample> randomSignal (std::size_t count, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<Sample> distribution (Sample (-1), Sample (1));
    std::vector<Sample> values (count);
    for (auto& v : values)
        v = distribution (generator);
    return values;
}
} // namespace enginetest
