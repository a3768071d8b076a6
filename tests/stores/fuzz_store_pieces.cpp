// Arbitrary bytes as the rows of the three store files: read in pieces of a
// row line each, every store must give what reading its file whole gives.
#include "core/data_packet.h"
#include "core/store_reading.h"
#include "store_read_text.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QTemporaryDir dir;
    const QByteArray rows(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString paths[] = {dir.filePath(QStringLiteral("info.xml")),
                             dir.filePath(QStringLiteral("inTrace.xml")),
                             dir.filePath(QStringLiteral("env.xml"))};
    const StoreLayout layouts[] = {VisitStoreFields, RouteStoreFields, EnvStoreFields};
    for (int i = 0; i < 3; ++i) {
        QFile file(paths[i]);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(packetHeader(layouts[i], 1) + rows + packetTrailer()) < 0)
            std::abort();
    }
    StoreReads whole(paths[0], paths[1], paths[2], qint64(1) << 40);
    StoreReads pieces(paths[0], paths[1], paths[2], 1);
    if (described(whole.visits.get()) != described(pieces.visits.get()) ||
        described(whole.routes.get()) != described(pieces.routes.get()) ||
        described(whole.envs.get()) != described(pieces.envs.get()))
        std::abort();
    return 0;
}
