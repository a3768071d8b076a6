#include "output.h"

#include "core/text.h"

namespace vantorel {

void writeBytes(FILE* out, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), out);
}

void writeCp1251Line(FILE* out, const QByteArray& text) {
    writeBytes(out, fromCp1251(text).toUtf8() + '\n');
}

} // namespace vantorel
