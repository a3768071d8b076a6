#pragma once

// The three store files a fuzz input is written into, in a folder kept for
// the whole run, and their reading.
#include "stores/data_packet.h"
#include "stores/store_reading.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace vantorel {

class FuzzStoreFiles {
public:
    // Each file: the header, rows(its layout) and the trailer.
    template <class Rows> void write(const Rows& rows) const {
        for (int i = 0; i < 3; ++i) {
            QFile file(path(i));
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(packetHeader(Layouts[i], 1) + rows(Layouts[i]) + packetTrailer()) < 0)
                std::abort();
        }
    }

    // `piece` bytes a piece; Whole for one piece a file.
    std::unique_ptr<StoreReads> read(qint64 piece,
                                     PacketReading reading = PacketReading::Fast) const {
        return std::make_unique<StoreReads>(path(0), path(1), path(2), StoreTextFile::Tell(), piece,
                                            reading);
    }
    static constexpr qint64 Whole = qint64(1) << 40;

private:
    static constexpr StoreLayout Layouts[] = {VisitStoreFields, RouteStoreFields, EnvStoreFields};
    QString path(int i) const {
        static const char* const names[] = {"info.xml", "inTrace.xml", "env.xml"};
        return dir_.filePath(QLatin1String(names[i]));
    }

    QTemporaryDir dir_;
};

} // namespace vantorel
