// Feeds any bytes to the reference-file readers and to the address lookup:
// nothing may crash, read outside its input or write beyond a table.
#include "core/failure.h"
#include "geo/address_value.h"
#include "geo/range_index.h"
#include "geo/reference_text.h"

#include <cstdint>
#include <cstdlib>

using namespace vantorel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray file(reinterpret_cast<const char*>(data), qsizetype(size));
    constexpr qsizetype capacity = 301;
    const Entries<QByteArray> lines = readLineEntries(file, capacity);
    const Entries<double> reals = readRealEntries(file, capacity);
    const Entries<qint32> wholes = readWholeEntries(file, capacity);
    const Entries<AddressValue> bounds6 = readAddressEntries(file, capacity);
    if (lines.values.size() > capacity || reals.values.size() > capacity ||
        wholes.values.size() > capacity || bounds6.values.size() > capacity)
        std::abort();

    // The same bytes as bounds and as addresses: the index must agree with
    // the scan, and a lookup either gives a value or fails with a Failure.
    RangeIndex index;
    const QList<double>& bounds = reals.values;
    const int count = int(bounds.size() / 2);
    index.build(bounds, bounds.mid(count), count);
    Ipv6RangeIndex index6;
    const int count6 = int(bounds6.values.size() / 2);
    index6.build(bounds6.values, bounds6.values.mid(count6), count6);
    for (const QByteArray& line : lines.values) {
        if (const std::optional<AddressValue> value = ipv6Value(line)) {
            if (index6.firstRange(*value) !=
                Ipv6RangeIndex::firstRangeLinear(bounds6.values, bounds6.values.mid(count6), count6,
                                                 *value))
                std::abort();
        }
        try {
            const AddressValue value = addressValue(line);
            if (index.firstRange(value) !=
                RangeIndex::firstRangeLinear(bounds, bounds.mid(count), count, value))
                std::abort();
        } catch (const Failure&) {
        }
    }
    return 0;
}
