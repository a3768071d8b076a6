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
// and IPv6 ranges:
//   range 0  2a00:1450::/32           code 007    (city 7)
//   range 1  2a00::/12                code RU     (overlaps range 0, comes later)
//   range 2  2001:db8::1 only         code US
//   range 3  ffff:...:fff0/124        code DE     (the top of the line)
// and the networks' ranges:
//   range 0  8.8.8.0/24               AS15169     (Google LLC)
//   range 1  8.8.0.0/16               AS3356      (overlaps range 0, comes later)
//   range 2  1.0.0.1 only             AS13335
//   range 3  1.0.0.3 .. 1.0.0.4       AS4294967294 (no name)
//   IPv6 range 0  2001:4860::/32      AS15169
//   IPv6 range 1  ffff:...:fff0/124   AS64512     (a name in Cyrillic, UTF-8)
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
        {QStringLiteral("BeginIP6.txt"),
         "55827987809411540836515382960316219392\r\n55827575822966466661959896531774472192 "
         "2a00::\r\n42540766411282592856903984951653826561\r\n"
         "340282366920938463463374607431768211440\r\n"},
        {QStringLiteral("EndIP6.txt"),
         "55827987888639703350779720553860169727\n55910652572703023904016384473041993727\n"
         "42540766411282592856903984951653826561\n340282366920938463463374607431768211455\n"},
        {QStringLiteral("IDCiti6.txt"), "007\nRU\nUS\nDE\n"},
        {QStringLiteral("AsnBeginIP.txt"), "134744064\n134742016\n16777217\n16777219\n"},
        {QStringLiteral("AsnEndIP.txt"), "134744319\n134807551\n16777217\n16777220\n"},
        {QStringLiteral("AsnNumber.txt"), "15169\n3356\n13335\n4294967294\n"},
        {QStringLiteral("AsnBeginIP6.txt"), "42541956101370907050197289607612071936\n"
                                            "340282366920938463463374607431768211440\n"},
        {QStringLiteral("AsnEndIP6.txt"), "42541956180599069564461627201156022271\n"
                                          "340282366920938463463374607431768211455\n"},
        {QStringLiteral("AsnNumber6.txt"), "15169\n64512\n"},
        {QStringLiteral("AsnName.txt"), "3356\tLevel 3 Parent, LLC\n13335\tCloudflare, Inc.\n"
                                        "15169\tGoogle LLC\n"
                                        "64512\t\xd0\xa1\xd0\xb5\xd1\x82\xd1\x8c 1\n"},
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
