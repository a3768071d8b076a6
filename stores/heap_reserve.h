#pragma once

#include <QtGlobal>

namespace vantorel {

// The heap of a big load. Grown page by page as the rows come, it costs a
// load a third of its time: a page fault, and in a thread's own arena a
// system call, every few rows. So every thread allocates from the main
// heap, which can be grown in one step and offered to the kernel for huge
// pages.

// Sets the allocator up for that; first thing in main(), before any thread
// is started (glibc fixes the number of arenas when a thread first needs
// one). Reserving calls it too.
void tuneHeap();

// Offers the kernel huge pages for what the heap has grown by since the
// last call: a running log grows by most of a kilobyte a visit, page by
// page a fault every few visits. tuneHeap has the heap grow in steps of
// several megabytes, so that a step is mostly untouched when this is
// called after it. Reads the heap's end without a system call.
void adviseHeapGrowth();

// While alive, `bytes` more of the main heap are grown at once, advised for
// huge pages and kept when freed, for a load to fill; afterwards the heap
// is trimmed as usual again (the load's end gives back what it left free).
class HeapReserve {
public:
    explicit HeapReserve(qint64 bytes);
    ~HeapReserve();
    HeapReserve(const HeapReserve&) = delete;
    HeapReserve& operator=(const HeapReserve&) = delete;
};

// Ends the process with `status` at once, stdio flushed, its memory left to
// the kernel: a big log's records take a tenth of a second to free one by
// one. Returns instead under the sanitizers, whose leak check wants every
// block freed.
void exitUnfreed(int status);

} // namespace vantorel
