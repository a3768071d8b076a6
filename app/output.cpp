#include "output.h"

#include "core/text.h"

namespace vantorel {

void writeBytes(FILE* out, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), out);
}

void writeCp1251Line(FILE* out, const QByteArray& text) {
    // Made in room kept between lines: a busy site's status makes two lines
    // a visit.
    thread_local QByteArray line;
    line.resize(text.size() * 3 + 2);
    char* end = putCp1251AsUtf8(line.data(), text);
    *end++ = '\n';
    std::fwrite(line.constData(), 1, std::size_t(end - line.constData()), out);
}

} // namespace vantorel
