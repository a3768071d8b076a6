#include "output.h"

#include "core/text.h"

namespace vantorel {

void writeBytes(FILE* out, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), out);
}

void writeCp1251Line(FILE* out, const QByteArray& text) {
    QByteArray line = cp1251ToUtf8(text);
    line += '\n';
    writeBytes(out, line);
}

} // namespace vantorel
