#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace vantorel {

// Store values are Windows-1251 bytes of any value (headers and whois answers
// come from strangers); the store files are UTF-8 XML, which cannot carry most
// control characters, and whose attribute values turn tab, CR and LF into
// spaces when read. So each printable byte travels as its Windows-1251
// character (the file stays readable), and every other byte (0x00-0x1F, 0x7F
// and 0x98, which the code page leaves undefined) travels as the private-use
// character U+E000 + byte. Decoding Windows-1251 never yields a private-use
// character, so the mapping is one-to-one and every byte comes back. The XML
// writer escapes the markup characters itself.
QString encodeStoreValue(QByteArrayView bytes);

// encodeStoreValue(bytes) in UTF-8, written at `to`: the form the store
// files hold, made without the UTF-16 text between (an append writes a row
// for every visit). With Markup::Escaped the characters < > & " go as the
// entities an XML attribute value needs. `to` has room for StoreUtf8Most
// bytes a byte; returns the end of what was written.
enum class Markup { Kept, Escaped };
constexpr int StoreUtf8Most = 6; // "&quot;"
char* writeStoreUtf8(char* to, QByteArrayView bytes, Markup markup);

// The inverse. A character that neither form produces (a hand-edited file)
// becomes '?'.
QByteArray decodeStoreValue(QStringView text);

// decodeStoreValue for text in UTF-8, without making UTF-16 of it first;
// none unless the text holds only printable ASCII and characters that
// encodeStoreValue produces (no control character, no other character, no
// broken or overlong form).
std::optional<QByteArray> decodeStoreUtf8(QByteArrayView utf8);
// The same into `out`, which has room for utf8.size() bytes: the count of
// bytes written, or -1 where decodeStoreUtf8 gives none.
qsizetype decodeStoreUtf8(QByteArrayView utf8, char* out);
// Whether decodeStoreUtf8 takes the text, without making its bytes.
bool isStoreUtf8(QByteArrayView utf8);

// A whole number in decimal, with an optional sign; nothing else.
std::optional<qint64> storeInteger(QByteArrayView text);

} // namespace vantorel
