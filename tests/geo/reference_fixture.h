#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>

// A small set of the nine reference files, written into a directory.
//   range 0  192.168.1.0/24           code 007    (city 7)
//   range 1  192.168.0.0/16           code RU     (overlaps range 0, comes later)
//   range 2  336397719 .. 336397720   code 12abc  (starts at 20.13.5.151)
//   range 3  16777217 .. 16777217     code US     (1.0.0.1 only)
namespace reference_fixture {

inline QMap<QString, QByteArray> files() {
    return {
        {QStringLiteral("BeginIP.txt"),
         "3232235776\r\n3232235520 home\r\n336397719\r\n16777217\r\n"},
        {QStringLiteral("EndIP.txt"), "3232236031\n3232301055\n336397720\n16777217\n"},
        {QStringLiteral("IDCiti.txt"), "007\nRU\n12abc\nUS\n"},
        // Line 7 is Tver, line 12 Moscow (Windows-1251).
        {QStringLiteral("RusName.txt"),
         "0\n1\n2\n3\n4\n5\n6\n\xd2\xe2\xe5\xf0\xfc\n8\n9\n10\n11\n\xcc\xee\xf1\xea\xe2\xe0\n"},
        // RU stands twice: the first one's name wins. US becomes USA, which is
        // itself a code whose name then replaces it.
        {QStringLiteral("CountryName.txt"), "\xd0\xee\xf1\xf1\xe8\xff\nUSA\n\xd1\xd8\xc0\nOther\n"},
        {QStringLiteral("Domain.txt"), "RU\nUS\nUSA\nRU\n"},
        {QStringLiteral("Data/Geo/X.txt"), "10\n20\n"},
        {QStringLiteral("Data/Geo/Y.txt"), "30\n40\n"},
        {QStringLiteral("Data/Geo/Value.txt"), "RU\n7\n"},
    };
}

// Writes the files, `changes` replacing some (a null text leaves a file out).
inline bool write(const QString& directory, const QMap<QString, QByteArray>& changes = {}) {
    QMap<QString, QByteArray> all = files();
    for (auto it = changes.begin(); it != changes.end(); ++it)
        all[it.key()] = it.value();
    if (!QDir(directory).mkpath(QStringLiteral("Data/Geo")))
        return false;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it.value().isNull())
            continue;
        QFile file(QDir(directory).filePath(it.key()));
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

} // namespace reference_fixture
