#include "text.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace vantorel {

// Opening a converter is far dearer than converting a status line, so each
// thread keeps one of each; Windows-1251 carries no state between calls.
QString fromCp1251(const QByteArray& bytes) {
    thread_local QStringDecoder decoder("windows-1251", QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

QByteArray toCp1251(const QString& text) {
    thread_local QStringEncoder encoder("windows-1251", QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

} // namespace vantorel
