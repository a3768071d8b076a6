#pragma once

#include <QByteArray>

#include <cstdio>

namespace vantorel {

// Bytes to a standard stream, as they are.
void writeBytes(FILE* out, const QByteArray& bytes);
// A Windows-1251 text to a standard stream as one UTF-8 line.
void writeCp1251Line(FILE* out, const QByteArray& text);

} // namespace vantorel
