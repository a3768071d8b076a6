// Feeds arbitrary bytes, split at an arbitrary point, to the request reader
// and the document's form.
#include "http/http_request.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vantorel;
    if (size == 0)
        return 0;
    const auto* bytes = reinterpret_cast<const char*>(data + 1);
    const auto length = qsizetype(size - 1);
    const qsizetype split = length == 0 ? 0 : data[0] % (length + 1);
    RequestReader reader;
    reader.feed(bytes, split);
    reader.feed(bytes + split, length - split);
    if (reader.state() == RequestReader::State::Ready) {
        const QByteArray document = documentOf(reader.request().target);
        if (document != "*" && !document.startsWith('/'))
            __builtin_trap();
    }
    (void)documentOf(QByteArray(bytes, length));
    return 0;
}
