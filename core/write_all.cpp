/*
 * Repeats write or pwrite until the whole buffer is taken, or a call fails or takes nothing.
 */
#include "write_all.h"

#include <cerrno>
#include <unistd.h>

namespace vantorel {
namespace {

// The one loop of both: `offset` below 0 writes where the descriptor stands.
std::size_t writeLoop(int fd, const char* data, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        // After 300 of 1000 bytes at offset 50, the next pwrite is given 700 at 350.
        const ssize_t n = offset < 0 ? ::write(fd, data + done, size - done)
                                     : ::pwrite(fd, data + done, size - done, offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

} // namespace

std::size_t writeAll(int fd, const char* data, std::size_t size) {
    return writeLoop(fd, data, size, -1);
}

// `offset` must be 0 or more; a negative one would select plain write in writeLoop.
std::size_t writeAllAt(int fd, const char* data, std::size_t size, off_t offset) {
    return writeLoop(fd, data, size, offset);
}

} // namespace vantorel
