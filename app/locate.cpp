#include "locate.h"

#include "output.h"

#include "core/failure.h"
#include "core/text.h"
#include "geo/geo_tables.h"

#include <cstdio>
#include <cstdlib>

namespace vantorel {
namespace {

// One address as typed (local 8-bit bytes, echoed unchanged); false when its
// lookup failed.
bool locate(const GeoTables& tables, const QByteArray& typed) {
    try {
        const QByteArray code = tables.LocateIP(toCp1251(QString::fromLocal8Bit(typed)));
        writeBytes(stdout, typed + '\t' + fromCp1251(code).toUtf8() + '\t' +
                               fromCp1251(tables.PlaceName(code)).toUtf8() + '\n');
        return true;
    } catch (const Failure& failure) {
        std::fflush(stdout);
        writeCp1251Line(stderr, failure.text());
        return false;
    }
}

} // namespace

int runLocate(const QStringList& addresses) {
    int status = 0;
    GeoTables tables;
    try {
        tables.LoadGeoTables();
    } catch (const Failure& failure) {
        // Lookups go on with whatever was loaded before the failure.
        writeCp1251Line(stderr, failure.text() + '.');
        status = 1;
    }
    for (const QString& address : addresses) {
        if (address != u"-") {
            if (!locate(tables, address.toLocal8Bit()))
                status = 1;
            continue;
        }
        char* buffer = nullptr;
        std::size_t capacity = 0;
        for (ssize_t length; (length = ::getline(&buffer, &capacity, stdin)) >= 0;) {
            QByteArray line(buffer, length);
            if (line.endsWith('\n'))
                line.chop(line.endsWith("\r\n") ? 2 : 1);
            if (!locate(tables, line))
                status = 1;
        }
        std::free(buffer);
    }
    std::fflush(stdout);
    return status;
}

} // namespace vantorel
