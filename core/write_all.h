#pragma once

#include <cstddef>
#include <sys/types.h>

// Free of Qt: getenv.exe uses it too, on a web server that may have no Qt.
namespace vantorel {

// Writes the `size` bytes at `data` to `fd` where the descriptor stands,
// going on after a signal and after a write that took a part. Returns how
// many bytes were written: fewer than `size` only when a write failed, errno
// saying why, or took nothing.
std::size_t writeAll(int fd, const char* data, std::size_t size);

// As writeAll, at `offset` of the file rather than where the descriptor
// stands.
std::size_t writeAllAt(int fd, const char* data, std::size_t size, off_t offset);

} // namespace vantorel
