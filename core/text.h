#pragma once

#include <QByteArray>
#include <QString>

// Every text the program keeps (tables, stores, reference files) is 8-bit
// Windows-1251. These are the only two doors between that and Qt's UTF-16.
namespace vantorel {

QString fromCp1251(const QByteArray& bytes);
QByteArray toCp1251(const QString& text);
// fromCp1251(bytes).toUtf8() without the UTF-16 text between: what goes out
// as a line for every status text and exported field.
QByteArray cp1251ToUtf8(QByteArrayView bytes);

// Shorthand for the Russian literals of the code, which are written in UTF-8.
inline QByteArray cp1251(const char* utf8) {
    return toCp1251(QString::fromUtf8(utf8));
}

} // namespace vantorel
