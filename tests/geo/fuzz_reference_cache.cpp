// The reference tables' binary form forged past its checksum: the tables'
// part of a real one, changed byte by byte and cut where the input says,
// written whole (stamps and checksum right) and loaded. Nothing may crash or
// read outside the file; what cannot be used falls back to the text.
#include "tests/geo/fixture_tables.h"

#include "geo/reference_cache.h"

#include <QDateTime>
#include <QFile>

#include <cstdint>
#include <cstdlib>

using namespace vantorel;

namespace {

struct Made {
    QTemporaryDir dir;
    QList<qint64> stamps;
    QByteArray tables; // the tables' part of the form made from the fixture
};

// The fixture's text, settled two hours ago, and the binary form made of it.
const Made& made() {
    static Made m;
    static const bool ready = [] {
        if (!reference_fixture::write(m.dir.path()))
            std::abort();
        const QDateTime old = QDateTime::currentDateTime().addSecs(-7200);
        for (const QString& name : QDir(m.dir.path()).entryList(QDir::Files)) {
            QFile file(QDir(m.dir.path()).filePath(name));
            if (!file.open(QIODevice::ReadWrite) ||
                !file.setFileTime(old, QFileDevice::FileModificationTime))
                std::abort();
        }
        GeoTables tables;
        tables.LoadGeoTables(m.dir.path());
        QFile form(QDir(m.dir.path()).filePath(QString::fromLatin1(ReferenceCacheName)));
        if (!form.open(QIODevice::ReadOnly))
            std::abort();
        const QByteArray bytes = form.readAll();
        constexpr qsizetype HeaderSize = 32; // magic, version, checksum, length
        CacheReader reader(QByteArrayView(bytes).sliced(HeaderSize));
        if (!reader.take(m.stamps, 64))
            std::abort();
        m.stamps = QList<qint64>(m.stamps.cbegin(), m.stamps.cend()); // own copy
        m.tables = bytes.sliced(HeaderSize + reader.position());
        return true;
    }();
    Q_UNUSED(ready);
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Made& m = made();
    // The first two bytes cut the part; then each three bytes change one of
    // its bytes: two for where, one for what.
    QByteArray tables = m.tables;
    if (size >= 2) {
        const qsizetype cut = (data[0] << 8 | data[1]) % (tables.size() + 1);
        if (data[0] & 0x80)
            tables.truncate(cut);
    }
    for (size_t k = 2; k + 3 <= size && !tables.isEmpty(); k += 3)
        tables[(data[k] << 8 | data[k + 1]) % tables.size()] = char(data[k + 2]);
    if (!writeCache(QDir(m.dir.path()), m.stamps, tables))
        std::abort();

    GeoTables loaded;
    try {
        loaded.LoadGeoTables(m.dir.path());
    } catch (const Failure&) {
        return 0;
    }
    for (const char* address :
         {"8.8.8.8", "1.1.1.1", "16.0.0.1", "2001:4860::1", "2a00::1", "::"}) {
        try {
            loaded.PlaceName(loaded.LocateIP(address));
            loaded.NetworkName(loaded.LocateNetwork(address));
        } catch (const Failure&) {
        }
    }
    return 0;
}
