#pragma once

#include <QByteArray>
#include <QString>

// Every text the program keeps (tables, stores, reference files) is 8-bit
// Windows-1251. These are the only two doors between that and Qt's UTF-16.
namespace vantorel {

QString fromCp1251(const QByteArray& bytes);
QByteArray toCp1251(const QString& text);
// fromCp1251(bytes).toUtf8() without the UTF-16 text between: how the
// program's own texts (status lines, place names) go out.
QByteArray cp1251ToUtf8(QByteArrayView bytes);
// The same written at `to`, which has room for three bytes a byte and one
// more; returns the end of what was written.
char* putCp1251AsUtf8(char* to, QByteArrayView bytes);
// What a visitor (or a whois server) sent, in UTF-8 for the exports and the
// view: a sender may write either encoding, header by header, so the text is
// walked a sequence at a time. A well-formed UTF-8 sequence (shortest form,
// no surrogate, at most U+10FFFF) is kept as it is; every other byte is its
// Windows-1251 character. Windows-1251 text seldom forms such a sequence by
// chance: its letters (C0..FF) would need one of the few punctuation marks
// and rare letters of 80..BF (Ё, ё, №, « », ...) right after them.
QByteArray visitorTextToUtf8(QByteArrayView bytes);
// The same for the texts Qt puts into JSON and pages.
inline QString fromVisitorText(QByteArrayView bytes) {
    return QString::fromUtf8(visitorTextToUtf8(bytes));
}

// Shorthand for the Russian literals of the code, which are written in UTF-8.
inline QByteArray cp1251(const char* utf8) {
    return toCp1251(QString::fromUtf8(utf8));
}

} // namespace vantorel
