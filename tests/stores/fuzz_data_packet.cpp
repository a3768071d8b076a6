// The store loader on arbitrary bytes, alone and as the rows of a store file:
// it must neither crash nor report a place for new rows outside the file.
#include "stores/data_packet.h"

#include <QBuffer>

#include <cstdlib>

using namespace vantorel;

namespace {

void check(QByteArray bytes, StoreLayout layout) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    qint64 rows = 0;
    const PacketScan scan = readPacket(buffer, layout, [&](PacketRow& row) {
        if (row.values.size() != qsizetype(layout.size()) - 1)
            std::abort();
        ++rows;
    });
    if (scan.rows != rows || scan.rowsEnd > bytes.size() || scan.nextKey < 1)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    check(input, VisitStoreFields);
    check(packetHeader(RouteStoreFields, 1) + input + packetTrailer(), RouteStoreFields);
    return 0;
}
