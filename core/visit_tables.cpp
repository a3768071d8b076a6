/*
 * Converts a DNS answer to and from a visit's stored fields, gives the failed-capture marker, and
 * maps the aligned blocks that hold a PositionTable's records.
 */
#include "visit_tables.h"

#include <cstdint>
#include <sys/mman.h>

namespace vantorel {

void setReverseName(TVisitRecord& visit, const ReverseName& found) {
    visit.ReverseName = found.answered ? found.name : QByteArray();
    visit.ReverseNameConfirmed = !found.answered ? QByteArray() : found.confirmed ? "1" : "0";
}

ReverseName reverseNameOf(const TVisitRecord& visit) {
    // Emptiness alone means unanswered, so an unconfirmed answer, stored as "0", still reads back
    // as answered.
    return {!visit.ReverseNameConfirmed.isEmpty(), visit.ReverseName,
            visit.ReverseNameConfirmed == "1"};
}

QByteArray captureFailureText() {
    return QByteArrayLiteral("Error. FUCK!!. AS!!!");
}

void* recordBlock() {
    // Mapped with room to spare and trimmed to a block-aligned range, since
    // the kernel backs only aligned ranges with huge pages.
    const std::size_t spare = RecordBlockBytes;
    void* mapped = ::mmap(nullptr, RecordBlockBytes + spare, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    // Rounds up: a start at 5 MiB gives 6 MiB, leaving 1 MiB to unmap on each side.
    const std::uintptr_t aligned = (start + RecordBlockBytes - 1) & ~(RecordBlockBytes - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::uintptr_t tail = start + RecordBlockBytes + spare - aligned - RecordBlockBytes)
        ::munmap(reinterpret_cast<void*>(aligned + RecordBlockBytes), tail);
    void* block = reinterpret_cast<void*>(aligned);
    ::madvise(block, RecordBlockBytes, MADV_HUGEPAGE);
    // The madvise result is ignored because it is only a hint: without huge pages, ordinary ones
    // back the block.
    return block;
}

// The records must be destroyed first, as unmapping runs no destructors.
void releaseRecordBlock(void* block) {
    ::munmap(block, RecordBlockBytes);
}

} // namespace vantorel
