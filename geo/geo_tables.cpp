#include "geo_tables.h"

#include "core/failure.h"
#include "core/text.h"
#include "geo/reference_cache.h"
#include "geo/table_image.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <future>
#include <optional>

namespace vantorel {

namespace {

// What reading some tables had to tell, kept to be told when they count.
struct Told {
    QList<QByteArray> notes;        // files with more entries than their table holds
    std::optional<Failure> failure; // after what was read before it

    // The notes told, then the failure thrown.
    void tell() const {
        for (const QByteArray& note : notes)
            std::fputs(note.constData(), stderr);
        if (failure)
            throw *failure;
    }
};

// Tables read on a thread of their own, counted once the rest is loaded.
template <class Tables> struct Aside : Told { Tables tables; };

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

// The text files the binary form is made from: the ranges of both families,
// their codes, and the networks'.
const QList<const char*> RangeFileNames = {
    "BeginIP.txt",   "EndIP.txt",      "IDCiti.txt",   "BeginIP6.txt",  "EndIP6.txt",
    "IDCiti6.txt",   "AsnBeginIP.txt", "AsnEndIP.txt", "AsnNumber.txt", "AsnBeginIP6.txt",
    "AsnEndIP6.txt", "AsnNumber6.txt", "AsnName.txt"};

} // namespace

struct GeoTables::Ipv6Part {
    Ranges<AddressValue> ranges;
    LineTable codes;
};

GeoTables::GeoTables() = default;

void GeoTables::LoadGeoTables(const QString& directoryPath, Parts parts) {
    *this = GeoTables(); // nothing of an earlier load may mix with this one
    const QDir directory(directoryPath);
    // Taken before the text is read: a file changed meanwhile makes the
    // binary form stale at once.
    const QList<qint64> stamps = sourceStamps(directory, RangeFileNames);
    if (restoreImage(directory, stamps)) {
        loadNames(directory, parts);
        return;
    }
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
    Told ipv4;
    try {
        readRanges(directory,
                   RangeFiles<double>{"BeginIP.txt", "EndIP.txt", RangeCapacity, readReals}, ipv4_,
                   &ipv4.notes);
        IDCiti_ = readFile(directory, "IDCiti.txt", RangeCapacity, readLines, &ipv4.notes);
    } catch (const Failure& failure) {
        ipv4.failure = failure;
    }
    ipv4.tell();
    loadNames(directory, parts);

    // What a failure of the IPv6 tables leaves in place, and then the
    // networks' failure, is kept as if each had been read in turn.
    Aside<Ipv6Part> part = ipv6.get();
    Aside<AsnTables> read = networks.get();
    ipv6_ = std::move(part.tables.ranges);
    IDCiti6_ = std::move(part.tables.codes);
    part.tell();
    networks_ = std::move(read.tables);
    read.tell();
    // Tables cut at their capacity are told at every start, from the text.
    if (ipv4.notes.isEmpty() && part.notes.isEmpty() && read.notes.isEmpty())
        writeCache(directory, stamps, image());
}

void GeoTables::loadNames(const QDir& directory, Parts parts) {
    RusName_ = readFile(directory, "RusName.txt", NameCapacity, readLineList).values;
    CountryName_ = readFile(directory, "CountryName.txt", NameCapacity, readLineList).values;
    Domain_ = readFile(directory, "Domain.txt", NameCapacity, readLineList).values;
    if (parts == Parts::WithMap)
        loadMapPoints(directory);
}

QByteArray GeoTables::image() const {
    CacheWriter out;
    storeRanges(out, ipv4_, KeptBounds::Yes);
    storeLines(out, IDCiti_);
    storeRanges(out, ipv6_, KeptBounds::Yes);
    storeLines(out, IDCiti6_);
    networks_.store(out);
    return out.bytes();
}

bool GeoTables::restoreImage(const QDir& directory, const QList<qint64>& stamps) {
    std::shared_ptr<const CacheImage> image = CacheImage::open(directory, stamps);
    if (!image)
        return false;
    CacheReader in(image->tables());
    const bool whole = restoreRanges(in, ipv4_, RangeCapacity, KeptBounds::Yes) &&
                       restoreLines(in, IDCiti_, RangeCapacity) &&
                       restoreRanges(in, ipv6_, Ipv6RangeCapacity, KeptBounds::Yes) &&
                       restoreLines(in, IDCiti6_, Ipv6RangeCapacity) && networks_.restore(in) &&
                       in.atEnd();
    if (!whole) {
        *this = GeoTables();
        return false;
    }
    image_ = std::move(image);
    return true;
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
