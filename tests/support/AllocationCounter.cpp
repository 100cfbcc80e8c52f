/*
 * Replaces every global operator new and delete so that each allocation on a thread goes through
 * one counter and an optional failure countdown, both kept in thread-local state. Allocation runs
 * countAndCheckFailure first, then malloc or aligned_alloc, and every delete form frees with
 * std::free. The scoped classes set this state when constructed and reset it when destroyed. The
 * nothrow forms turn the thrown bad_alloc into a null pointer.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingOnThisThread = false;
thread_local std::size_t allocationsOnThisThread = 0;
thread_local bool failingOnThisThread = false;
// Successful allocations left before failures begin, counted down by countAndCheckFailure.
thread_local std::size_t allocationsBeforeFailure = 0;
thread_local std::size_t failedOnThisThread = 0;

// Counts the allocation and tells whether it must fail.
bool countAndCheckFailure()
{
    // An allocation is counted even when it is about to fail.
    if (countingOnThisThread)
        ++allocationsOnThisThread;

    if (! failingOnThisThread)
        return false;

    // With 2 here, the first two calls count it down to 1 and then 0 and succeed; the third fails,
    // and so does every call after it.
    if (allocationsBeforeFailure > 0)
    {
        --allocationsBeforeFailure;
        return false;
    }

    ++failedOnThisThread;
    return true;
}

void* allocate(std::size_t size)
{
    if (countAndCheckFailure())
        throw std::bad_alloc();

    // malloc(0) may return null, which would be mistaken for running out of memory, so at least
    // one byte is asked for.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (countAndCheckFailure())
        throw std::bad_alloc();

    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc needs a size that is a multiple of the alignment: size 10 at alignment 16
    // gives (10 + 15) / 16 * 16 = 16, and size 0 also becomes 16.
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

    if (void* p = std::aligned_alloc(align, rounded))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
// The nothrow forms are replaced too: every form must come from the same allocator as the
// replaced operator delete that frees it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned(size, a); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned(size, a); } catch (...) { return nullptr; }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
// Memory from malloc and from aligned_alloc is released by std::free, so every delete form does
// the same thing.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace testsupport
{
// allocations() returns the difference from this snapshot, so nested scopes each report their own
// count. The destructor restores the earlier flag, so an outer scope keeps counting.
ScopedAllocationCount::ScopedAllocationCount()
    : startCount(allocationsOnThisThread), wasCounting(countingOnThisThread)
{
    countingOnThisThread = true;
}

ScopedAllocationCount::~ScopedAllocationCount() { countingOnThisThread = wasCounting; }

std::size_t ScopedAllocationCount::allocations() const { return allocationsOnThisThread - startCount; }

ScopedAllocationFailure::ScopedAllocationFailure(std::size_t allocationsThatSucceed)
{
    failingOnThisThread = true;
    allocationsBeforeFailure = allocationsThatSucceed;
    // failedAllocations counts only from this construction.
    failedOnThisThread = 0;
}

ScopedAllocationFailure::~ScopedAllocationFailure() { failingOnThisThread = false; }

std::size_t ScopedAllocationFailure::failedAllocations() const { return failedOnThisThread; }

// Only the flag is switched off, so while paused the countdown and the failure count stay as they
// are, and allocations are still counted.
ScopedAllocationFailure::Pause::Pause() : wasFailing(failingOnThisThread) { failingOnThisThread = false; }

ScopedAllocationFailure::Pause::~Pause() { failingOnThisThread = wasFailing; }
} // namespace testsupport
