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
// The heap grows by at least this much a step (glibc's default is 128 KiB).
constexpr int GrowthStep = 8 << 20;

// How far the heap has been offered huge pages; the main thread's alone.
char* advisedTo = nullptr;

void adviseHugePages(char* from, char* to) {
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    from =
        reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1));
    if (to > from)
        ::madvise(from, std::size_t(to - from), MADV_HUGEPAGE);
}

} // namespace
#endif

void tuneHeap() {
#ifndef VANTOREL_OWN_ALLOCATOR
    static std::once_flag tuned;
    std::call_once(tuned, [] {
        ::mallopt(M_ARENA_MAX, 1);
        ::mallopt(M_MMAP_THRESHOLD, MmapThreshold);
        ::mallopt(M_TOP_PAD, GrowthStep);
        advisedTo = static_cast<char*>(::sbrk(0));
    });
#endif
}

void adviseHeapGrowth() {
#ifndef VANTOREL_OWN_ALLOCATOR
    auto* const end = static_cast<char*>(::sbrk(0));
    if (advisedTo == nullptr || end == reinterpret_cast<char*>(-1))
        return;
    if (end > advisedTo)
        adviseHugePages(advisedTo, end);
    advisedTo = end;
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
    if (room && before != reinterpret_cast<char*>(-1) && after > before)
        adviseHugePages(before, after);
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
