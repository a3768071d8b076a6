#include "text.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <array>
#include <cstring>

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

QByteArray cp1251ToUtf8(QByteArrayView bytes) {
    // Each byte is a character of its own in Windows-1251: its UTF-8 form
    // is taken from the decoder once.
    struct Forms {
        std::array<std::array<char, 3>, 256> utf8{};
        std::array<quint8, 256> size{};
        Forms() {
            for (int b = 0; b < 256; ++b) {
                const QByteArray form = fromCp1251(QByteArray(1, char(b))).toUtf8();
                std::memcpy(utf8[b].data(), form.constData(), std::size_t(form.size()));
                size[b] = quint8(form.size());
            }
        }
    };
    static const Forms forms;
    QByteArray out(bytes.size() * 3, Qt::Uninitialized);
    char* to = out.data();
    for (const char c : bytes) {
        const auto b = uchar(c);
        if (b < 0x80) {
            *to++ = c;
            continue;
        }
        std::memcpy(to, forms.utf8[b].data(), 3);
        to += forms.size[b];
    }
    out.truncate(to - out.constData());
    return out;
}

} // namespace vantorel
