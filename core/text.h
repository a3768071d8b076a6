#pragma once

#include <QByteArray>
#include <QString>

// Every text the program keeps (tables, stores, reference files) is 8-bit
// Windows-1251. These are the only two doors between that and Qt's UTF-16.
namespace vantorel {

QString fromCp1251(const QByteArray& bytes);
QByteArray toCp1251(const QString& text);

// Shorthand for the Russian literals of the code, which are written in UTF-8.
inline QByteArray cp1251(const char* utf8) {
    return toCp1251(QString::fromUtf8(utf8));
}

} // namespace vantorel
