#pragma once

#include <QByteArrayView>

namespace vantorel {

// What the readings of a store file need to know of a line's bytes.

// The UTF-16 units Qt's stream reader makes of UTF-8 bytes.
qint64 utf16Length(QByteArrayView bytes);
// The character index of the first byte that is no part of well-formed
// UTF-8 in `line`, or -1.
qint64 badUtf8At(QByteArrayView line);
// The white space the line ends with, its line end included.
qint64 trailingSpace(QByteArrayView line);

} // namespace vantorel
