#pragma once

#include <cstddef>

// Counts heap allocations made by the current thread while a ScopedAllocationCount is alive.
// The test binaries replace the global operator new to feed it, so a test can prove that a
// real-time path allocates nothing.
namespace testsupport
{
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    ScopedAllocationCount(const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator=(const ScopedAllocationCount&) = delete;

    std::size_t allocations() const;

private:
    std::size_t startCount;
    bool wasCounting;
};
} // namespace testsupport
