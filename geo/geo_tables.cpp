#include "geo_tables.h"

#include "core/failure.h"
#include "core/text.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <future>
#include <optional>

namespace vantorel {

namespace {

// Tables read on a thread of their own, counted once the rest is loaded.
template <class Tables> struct Aside {
    Tables tables;
    QList<QByteArray> notes;        // told once the rest is loaded
    std::optional<Failure> failure; // after what was read before it

    // The notes told, then the failure thrown.
    void tell() const {
        for (const QByteArray& note : notes)
            std::fputs(note.constData(), stderr);
        if (failure)
            throw *failure;
    }
};

template <class Tables, class Load> std::future<Aside<Tables>> readAside(Load load) {
    return std::async(std::launch::async, [load] {
        Aside<Tables> aside;
        try {
            load(aside.tables, &aside.notes);
        } catch (const Failure& failure) {
            aside.failure = failure;
        }
        return aside;
    });
}

} // namespace

struct GeoTables::Ipv6Part {
    Ranges<AddressValue> ranges;
    LineTable codes;
};

GeoTables::GeoTables() = default;

void GeoTables::LoadGeoTables(const QString& directoryPath, Parts parts) {
    *this = GeoTables(); // nothing of an earlier load may mix with this one
    const QDir directory(directoryPath);
    // The IPv6 tables and the networks' tables, the larger parts, are read
    // meanwhile on threads of their own; they count only once the rest is
    // loaded, as if read after it. (Leaving by a failure waits for them too.)
    std::future<Aside<Ipv6Part>> ipv6 =
        readAside<Ipv6Part>([directory](Ipv6Part& part, QList<QByteArray>* notes) {
            loadIpv6Ranges(directory, part, notes);
        });
    std::future<Aside<AsnTables>> networks =
        readAside<AsnTables>([directory](AsnTables& tables, QList<QByteArray>* notes) {
            tables.load(directory, notes);
        });
    readRanges(directory, RangeFiles<double>{"BeginIP.txt", "EndIP.txt", RangeCapacity, readReals},
               ipv4_);
    IDCiti_ = readFile(directory, "IDCiti.txt", RangeCapacity, readLines);
    RusName_ = readFile(directory, "RusName.txt", NameCapacity, readLineList).values;
    CountryName_ = readFile(directory, "CountryName.txt", NameCapacity, readLineList).values;
    Domain_ = readFile(directory, "Domain.txt", NameCapacity, readLineList).values;
    if (parts == Parts::WithMap)
        loadMapPoints(directory);

    // What a failure of the IPv6 tables leaves in place, and then the
    // networks' failure, is kept as if each had been read in turn.
    Aside<Ipv6Part> part = ipv6.get();
    Aside<AsnTables> read = networks.get();
    ipv6_ = std::move(part.tables.ranges);
    IDCiti6_ = std::move(part.tables.codes);
    part.tell();
    networks_ = std::move(read.tables);
    read.tell();
}

void GeoTables::loadMapPoints(const QDir& directory) {
    const Entries<qint32> x = readFile(directory, "Data/Geo/X.txt", GeoCapacity, readWholes);
    GeoPoints_.resize(x.values.size());
    for (qsizetype k = 0; k < x.values.size(); ++k)
        GeoPoints_[k].X = x.values[k];
    geoCount_ = int(x.values.size());
    throwIfInvalid(x, "Data/Geo/X.txt");

    const Entries<qint32> y = readFile(directory, "Data/Geo/Y.txt", GeoCapacity, readWholes);
    // Entries beyond the point count are read but never used.
    for (qsizetype k = 0; k < y.values.size() && k < GeoPoints_.size(); ++k)
        GeoPoints_[k].Y = y.values[k];
    throwIfInvalid(y, "Data/Geo/Y.txt");

    const QList<QByteArray> value =
        readFile(directory, "Data/Geo/Value.txt", GeoCapacity, readLineList).values;
    for (qsizetype k = 0; k < value.size() && k < GeoPoints_.size(); ++k)
        GeoPoints_[k].Value = value[k];
}

// Read as the IPv4 ranges are.
void GeoTables::loadIpv6Ranges(const QDir& directory, Ipv6Part& part, QList<QByteArray>* notes) {
    if (!QFile::exists(directory.filePath(QStringLiteral("BeginIP6.txt"))))
        return;
    readRanges(
        directory,
        RangeFiles<AddressValue>{"BeginIP6.txt", "EndIP6.txt", Ipv6RangeCapacity, readAddresses},
        part.ranges, notes);
    part.codes = readFile(directory, "IDCiti6.txt", Ipv6RangeCapacity, readLines, notes);
}

QByteArray GeoTables::LocateIP(const QByteArray& address) const {
    const LookupKey key = lookupKey(address);
    if (key.ipv6)
        return locationCode(ipv6_.index.firstRange(key.value), IDCiti6_);
    return locationCode(ipv4_.index.firstRange(key.value), IDCiti_);
}

quint32 GeoTables::LocateNetwork(const QByteArray& address) const {
    return networks_.number(lookupKey(address));
}

QByteArray GeoTables::notLocatedCode() {
    static const QByteArray code = cp1251("Не определено.");
    return code;
}

QByteArray GeoTables::locationCode(int range, const LineTable& codes) {
    if (range < 0)
        return notLocatedCode();
    const QByteArrayView entry = slot(codes, range);
    if (const std::optional<qint32> city = wholeNumber(entry))
        return QByteArray::number(*city);
    return entry.toByteArray();
}

QByteArray GeoTables::PlaceName(const QByteArray& code) const {
    if (code.isEmpty())
        return code;
    if (code[0] < 'A' || code[0] > 'Z') {
        const std::optional<qint32> city = wholeNumber(code);
        if (!city || *city < 0 || *city >= NameCapacity)
            return code;
        return RusName(*city);
    }
    // Each equal Domain entry replaces the text with its country's name, and
    // the later entries are compared with that name.
    QByteArray name = code;
    for (int k = 0; k < DomainCount(); ++k) {
        if (Domain_[k] == name)
            name = CountryName(k);
    }
    return name;
}

} // namespace vantorel
