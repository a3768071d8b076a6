#pragma once

#include <QByteArray>

#include <cstdio>

namespace vantorel {

// Bytes to a standard stream, as they are.
void writeBytes(FILE* out, const QByteArray& bytes);
// The exit status of --export and --report when a store file had damaged
// lines: what could be read was printed, and stderr says what was skipped.
constexpr int DamagedStoreStatus = 3;

// A Windows-1251 text to a standard stream as one UTF-8 line.
void writeCp1251Line(FILE* out, const QByteArray& text);

} // namespace vantorel
