// The dump file's text rules on any bytes: no line end or Ctrl-Z survives,
// and a non-empty text ends with its line's CR.
#include "workers/my_get_env.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray text = vantorel::capturedText(file);
    if (text.contains('\n') || text.contains('\x1A') || text.size() > file.size() + 1)
        std::abort();
    if (!text.isEmpty() && !text.endsWith('\r'))
        std::abort();
    return 0;
}
