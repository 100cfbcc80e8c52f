#pragma once

#include <cstddef>

// Counts heap allocations made by the current thread while a ScopedAllocationCount is alive, and
// makes them fail on demand. The test binaries replace the global operator new to feed it, so a
// test can prove that a real-time path allocates nothing, or see how code copes without memory.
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

// While alive, the current thread's allocations succeed `allocationsThatSucceed` times and then
// fail (std::bad_alloc, or a null pointer from the nothrow forms) until the object goes: memory
// that runs out in the middle of an operation.
class ScopedAllocationFailure
{
public:
    explicit ScopedAllocationFailure(std::size_t allocationsThatSucceed);
    ~ScopedAllocationFailure();

    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;

    std::size_t failedAllocations() const;

    // Lets the current thread allocate while alive, inside a ScopedAllocationFailure: for the
    // test's own bookkeeping in the middle of the code under test.
    class Pause
    {
    public:
        Pause();
        ~Pause();

        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        bool wasFailing;
    };
};
} // namespace testsupport
