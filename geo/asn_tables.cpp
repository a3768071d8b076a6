#include "asn_tables.h"

#include "geo/table_image.h"

#include <QFile>

#include <algorithm>
#include <optional>

namespace vantorel {
namespace {

// An AS number entry: decimal digits within 32 bits, else nothing.
std::optional<quint32> asNumber(QByteArrayView text) {
    const std::optional<AddressValue> value = addressNumber(text);
    if (!value || *value > 0xFFFFFFFFu)
        return std::nullopt;
    return quint32(*value);
}

quint32 numberOf(int range, const QList<quint32>& numbers) {
    return range >= 0 && range < numbers.size() ? numbers[range] : 0;
}

// The AS number of each line, 0 for one that is none (never an AS of the
// data): read once, not at every lookup.
QList<quint32> asNumbers(const LineTable& lines) {
    QList<quint32> numbers(lines.size());
    for (qsizetype k = 0; k < lines.size(); ++k)
        numbers[k] = asNumber(lines.at(k)).value_or(0);
    return numbers;
}

// A name line's number, the text before its tab.
std::optional<quint32> nameNumber(QByteArrayView line) {
    const qsizetype tab = line.indexOf('\t');
    return asNumber(tab < 0 ? line : line.first(tab));
}

} // namespace

void AsnTables::load(const QDir& directory, QList<QByteArray>* notes) {
    if (!QFile::exists(directory.filePath(QStringLiteral("AsnBeginIP.txt"))))
        return;
    readRanges(directory,
               RangeFiles<double>{"AsnBeginIP.txt", "AsnEndIP.txt", RangeCapacity, readReals},
               ipv4_, notes);
    numbers4_ = asNumbers(readFile(directory, "AsnNumber.txt", RangeCapacity, readLines, notes));
    readRanges(
        directory,
        RangeFiles<AddressValue>{"AsnBeginIP6.txt", "AsnEndIP6.txt", RangeCapacity, readAddresses},
        ipv6_, notes);
    numbers6_ = asNumbers(readFile(directory, "AsnNumber6.txt", RangeCapacity, readLines, notes));
    names_ = readFile(directory, "AsnName.txt", NameCapacity, readLines, notes);
}

void AsnTables::store(CacheWriter& out) const {
    storeRanges(out, ipv4_, KeptBounds::No);
    out.put(numbers4_);
    storeRanges(out, ipv6_, KeptBounds::No);
    out.put(numbers6_);
    storeLines(out, names_);
}

bool AsnTables::restore(CacheReader& in) {
    const bool whole = restoreRanges(in, ipv4_, RangeCapacity, KeptBounds::No) &&
                       in.take(numbers4_, RangeCapacity) &&
                       restoreRanges(in, ipv6_, RangeCapacity, KeptBounds::No) &&
                       in.take(numbers6_, RangeCapacity) && restoreLines(in, names_, NameCapacity);
    if (!whole)
        *this = AsnTables();
    return whole;
}

quint32 AsnTables::number(const LookupKey& key) const {
    if (key.ipv6)
        return numberOf(ipv6_.index.firstRange(key.value), numbers6_);
    return numberOf(ipv4_.index.firstRange(key.value), numbers4_);
}

QByteArrayView AsnTables::organisation(quint32 number) const {
    // The lines are in number order; one that is no number counts as below
    // every number and is never found.
    qsizetype low = 0;
    qsizetype high = names_.size();
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (nameNumber(names_.at(middle)).value_or(0) < number)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == names_.size() || nameNumber(names_.at(low)) != number)
        return {};
    const QByteArrayView line = names_.at(low);
    const qsizetype tab = line.indexOf('\t');
    return tab < 0 ? QByteArrayView() : line.sliced(tab + 1);
}

} // namespace vantorel
