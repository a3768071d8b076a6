#include "heap_reserve.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VANTOREL_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTOREL_OWN_ALLOCATOR 1
#endif
#endif

namespace vantorel {
#ifndef VANTOREL_OWN_ALLOCATOR
namespace {

// glibc's defaults, given back after a reserve.
constexpr int DefaultTrimThreshold = 128 * 1024;
constexpr int DefaultMmapMax = 65536;
// The largest buffer glibc lets come from the heap: a load's megabyte
// buffers then use the reserved room instead of a mapping of their own,
// faulted in anew for every piece of a file.
constexpr int MmapThreshold = 32 << 20;
// A reserve beyond this is not made: mallopt's thresholds are ints.
constexpr qint64 MostReserved = qint64(1) << 30;

} // namespace
#endif

void tuneHeap() {
#ifndef VANTOREL_OWN_ALLOCATOR
    static std::once_flag tuned;
    std::call_once(tuned, [] {
        ::mallopt(M_ARENA_MAX, 1);
        ::mallopt(M_MMAP_THRESHOLD, MmapThreshold);
    });
#endif
}

HeapReserve::HeapReserve(qint64 bytes) {
#ifdef VANTOREL_OWN_ALLOCATOR
    Q_UNUSED(bytes); // the sanitizers' allocator is not glibc's
#else
    tuneHeap();
    bytes = std::min(bytes, MostReserved);
    if (bytes <= 0)
        return;
    // Freed room stays: the top of the heap is trimmed only beyond this.
    ::mallopt(M_TRIM_THRESHOLD, int(bytes) + MmapThreshold);
    // One block that the heap must grow for, never a mapping; freed at once,
    // it leaves the room at the heap's top.
    auto* const before = static_cast<char*>(::sbrk(0));
    ::mallopt(M_MMAP_MAX, 0);
    void* const room = std::malloc(std::size_t(bytes));
    ::mallopt(M_MMAP_MAX, DefaultMmapMax);
    auto* const after = static_cast<char*>(::sbrk(0));
    std::free(room);
    if (room && before != reinterpret_cast<char*>(-1) && after > before) {
        const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        auto* const from = reinterpret_cast<char*>(
            (reinterpret_cast<std::uintptr_t>(before) + page - 1) & ~(page - 1));
        if (after > from)
            ::madvise(from, std::size_t(after - from), MADV_HUGEPAGE);
    }
#endif
}

void exitUnfreed(int status) {
#ifdef VANTOREL_OWN_ALLOCATOR
    Q_UNUSED(status);
#else
    std::fflush(nullptr);
    std::_Exit(status);
#endif
}

HeapReserve::~HeapReserve() {
#ifndef VANTOREL_OWN_ALLOCATOR
    ::mallopt(M_TRIM_THRESHOLD, DefaultTrimThreshold);
#endif
}

} // namespace vantorel
