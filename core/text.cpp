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

namespace {

// Each byte is a character of its own in Windows-1251: its UTF-8 form is
// taken from the decoder once.
struct Cp1251Forms {
    // Four bytes a form, so that one move writes it; the last is spare.
    std::array<std::array<char, 4>, 256> utf8{};
    std::array<quint8, 256> size{};
    // Out of line: cp1251Forms(), called for every text, stays a test and a load.
    [[gnu::noinline]] Cp1251Forms() {
        for (int b = 0; b < 256; ++b) {
            const QByteArray form = fromCp1251(QByteArray(1, char(b))).toUtf8();
            std::memcpy(utf8[b].data(), form.constData(), std::size_t(form.size()));
            size[b] = quint8(form.size());
        }
    }
    // Writes up to four bytes at `to`, of which the form's are kept.
    char* put(char* to, uchar b) const {
        std::memcpy(to, utf8[b].data(), 4);
        return to + size[b];
    }
};

const Cp1251Forms& cp1251Forms() {
    static const Cp1251Forms forms;
    return forms;
}

bool continuation(uchar b) {
    return (b & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence that starts at `at` (whose
// byte is 80..FF), 0 when none does. The second byte's range is what rules
// out overlong forms (E0, F0), surrogates (ED) and code points past U+10FFFF
// (F4).
qsizetype sequenceAt(const uchar* at, const uchar* end) {
    const uchar lead = *at;
    qsizetype length = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (end - at < length || at[1] < low || at[1] > high)
        return 0;
    for (qsizetype k = 2; k < length; ++k)
        if (!continuation(at[k]))
            return 0;
    return length;
}

// Bytes below 80 are themselves in both encodings: a run of them is found
// eight bytes at a time.
const uchar* asciiRunEnd(const uchar* at, const uchar* end) {
    constexpr quint64 HighBits = 0x8080808080808080ULL;
    for (quint64 word = 0; end - at >= 8; at += 8) {
        std::memcpy(&word, at, 8);
        if ((word & HighBits) != 0)
            break;
    }
    while (at != end && *at < 0x80)
        ++at;
    return at;
}

} // namespace

char* putCp1251AsUtf8(char* to, QByteArrayView bytes) {
    const Cp1251Forms& forms = cp1251Forms();
    const auto* at = reinterpret_cast<const uchar*>(bytes.data());
    const uchar* const end = at + bytes.size();
    while (at != end) {
        if (*at >= 0x80) {
            to = forms.put(to, *at++);
            continue;
        }
        const uchar* const run = asciiRunEnd(at, end);
        std::memcpy(to, at, std::size_t(run - at));
        to += run - at;
        at = run;
    }
    return to;
}

QByteArray cp1251ToUtf8(QByteArrayView bytes) {
    QByteArray out(bytes.size() * 3 + 1, Qt::Uninitialized);
    out.truncate(putCp1251AsUtf8(out.data(), bytes) - out.constData());
    return out;
}

QByteArray visitorTextToUtf8(QByteArrayView bytes) {
    const Cp1251Forms& forms = cp1251Forms();
    // A byte grows to at most three; a sequence kept stays its size. One
    // more for the last form's spare byte.
    QByteArray out(bytes.size() * 3 + 1, Qt::Uninitialized);
    char* to = out.data();
    const auto* at = reinterpret_cast<const uchar*>(bytes.data());
    const uchar* const end = at + bytes.size();
    while (at != end) {
        const uchar* const run = asciiRunEnd(at, end);
        std::memcpy(to, at, std::size_t(run - at));
        to += run - at;
        at = run;
        if (at == end)
            break;
        if (const qsizetype length = sequenceAt(at, end)) {
            std::memcpy(to, at, std::size_t(length));
            to += length;
            at += length;
        } else {
            to = forms.put(to, *at++);
        }
    }
    out.truncate(to - out.constData());
    return out;
}

} // namespace vantorel
