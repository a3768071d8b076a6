// Arbitrary row lines in the three store files, read by Qt's stream reader
// alone and by the fast reading, whole and in pieces of a row line each:
// every store must come out the same (rows, marks, keys, next key,
// failures, damaged lines and what is said of them). Each input line is put
// in a row as the first byte chooses, so that most lines come near the form
// the program writes, where the two readers part. Long memo texts, which
// the fast reading leaves in the file, are compared as read back from it.
#include "fuzz_store_files.h"
#include "store_read_text.h"
#include "stores/data_packet.h"
#include "stores/store_reading.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace vantorel;

namespace {

QByteArray rowLine(QByteArrayView input, StoreLayout layout) {
    if (input.isEmpty())
        return "\n";
    const QByteArray rest = input.sliced(1).toByteArray();
    switch (uchar(input[0]) % 7) {
    case 0:
        return rest + '\n';
    case 1: // among the row's attributes
        return "<ROW visit=\"r-1\" key1=\"2\" " + rest + "/>\n";
    case 2: // an attribute's value
        return "<ROW visit=\"r-" + QByteArray::number(rest.size() % 3) + "\" key1=\"3\" Nom=\"" +
               rest + "\" Ip=\"" + rest + "\"/>\n";
    case 3: // a memo's CDATA
        return "<ROW visit=\"r-2\" key1=\"4\"><whois><![CDATA[" + rest +
               "]]></whois><KeyValue><![CDATA[x]]></KeyValue></ROW>\n";
    case 4: { // a memo long enough to be left in the file, read back from there
        QByteArray text = rest;
        while (!text.isEmpty() && text.size() < LongTextBytes)
            text += rest;
        return "<ROW visit=\"r-4\" key1=\"6\"><whois><![CDATA[" + text +
               "]]></whois><KeyValue><![CDATA[" + text + "]]></KeyValue></ROW>\n";
    }
    case 5: // among the field elements
        return "<ROW visit=\"r-3\" key1=\"5\" nom=\"1\">" + rest + "</ROW>\n";
    default: { // a row as the program writes it, its values from the bytes
        PacketRow row{rest.size(), "r-" + rest.left(2), {}};
        for (std::size_t f = 1; f < layout.size(); ++f)
            row.values << rest.mid(qsizetype(f) * 3, qsizetype(f) * 5);
        return packetRow(layout, row);
    }
    }
}

// Whether a reading differs from the reference; says where on stderr.
bool differs(const char* name, const QList<QByteArray>& reading,
             const QList<QByteArray>& reference) {
    if (reading == reference)
        return false;
    for (qsizetype i = 0; i < std::max(reading.size(), reference.size()); ++i)
        if (reading.value(i) != reference.value(i)) {
            std::fprintf(stderr, "%s, line %lld:\n  read      %s\n  reference %s\n", name,
                         qlonglong(i), reading.value(i).constData(),
                         reference.value(i).constData());
            break;
        }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzStoreFiles files;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    files.write([&](StoreLayout layout) {
        QByteArray rows;
        for (const QByteArray& line : input.split('\n'))
            rows += rowLine(line, layout);
        return rows;
    });
    const auto reference = files.read(FuzzStoreFiles::Whole, PacketReading::Reference);
    const auto fast = files.read(FuzzStoreFiles::Whole);
    const auto pieces = files.read(1);
    const auto visits = described(reference->visits.get());
    const auto routes = described(reference->routes.get());
    const auto envs = described(reference->envs.get());
    if (differs("visits", described(fast->visits.get()), visits) ||
        differs("routes", described(fast->routes.get()), routes) ||
        differs("environment", described(fast->envs.get()), envs) ||
        differs("visits in pieces", described(pieces->visits.get()), visits) ||
        differs("routes in pieces", described(pieces->routes.get()), routes) ||
        differs("environment in pieces", described(pieces->envs.get()), envs))
        std::abort();
    return 0;
}
