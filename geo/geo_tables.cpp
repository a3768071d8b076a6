#include "geo_tables.h"

#include "core/failure.h"
#include "core/regular_file.h"
#include "core/text.h"
#include "geo/reference_text.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorel {
namespace {

// A file that could not be opened or read; readFile names the file after
// its reason. (A file of another kind is named by its own text.)
class ReadFailure : public Failure {
public:
    using Failure::Failure;
};

RegularFile openFile(const QString& path) {
    RegularFile file = RegularFile::open(path, O_RDONLY);
    if (!file.kind().isEmpty())
        throw Failure(file.notRegular());
    if (!file.isOpen()) {
        if (!QFile::exists(path))
            throw ReadFailure("File not found");
        throw ReadFailure(toCp1251(qt_error_string(file.error())));
    }
    return file;
}

ReadFailure readFailure() {
    return ReadFailure(toCp1251(qt_error_string(errno)));
}

// The failure's text, then the file it is about: "File not found
// (Domain.txt)", "Invalid numeric input (EndIP.txt, line 7)"; the operator
// mends that file.
Failure aboutFile(const QByteArray& text, const QByteArray& where) {
    return Failure(text + " (" + where + ')');
}

// A table of lines, kept with the file's text.
LineTable readLines(const QString& path, qsizetype capacity) {
    std::optional<QByteArray> bytes = openFile(path).readAll();
    if (!bytes)
        throw readFailure();
    return readLineTable(*bytes, capacity);
}

// A table of numbers, read through a block at a time.
template <class T>
Entries<T> readNumbers(const QString& path, qsizetype capacity,
                       Entries<T> (*reader)(const TextSource&, qsizetype, qsizetype)) {
    const RegularFile file = openFile(path);
    struct stat st {};
    const qsizetype size = ::fstat(file.fd(), &st) == 0 ? qsizetype(st.st_size) : 0;
    off_t at = 0;
    const TextSource source{[&file, &at](char* into, qsizetype room) {
                                while (true) {
                                    const ssize_t n =
                                        ::pread(file.fd(), into, std::size_t(room), at);
                                    if (n < 0 && errno == EINTR)
                                        continue;
                                    if (n < 0)
                                        throw readFailure();
                                    at += n;
                                    return qsizetype(n);
                                }
                            },
                            size};
    return reader(source, capacity, TextBlockSize);
}

Entries<double> readReals(const QString& path, qsizetype capacity) {
    return readNumbers(path, capacity, readRealEntries);
}
Entries<qint32> readWholes(const QString& path, qsizetype capacity) {
    return readNumbers(path, capacity, readWholeEntries);
}
Entries<AddressValue> readAddresses(const QString& path, qsizetype capacity) {
    return readNumbers(path, capacity, readAddressEntries);
}
Entries<QByteArray> readLineList(const QString& path, qsizetype capacity) {
    std::optional<QByteArray> bytes = openFile(path).readAll();
    if (!bytes)
        throw readFailure();
    return readLineEntries(*bytes, capacity);
}

ReadStop stopOf(const LineTable& table) {
    return table.stop();
}
template <class T> ReadStop stopOf(const Entries<T>& entries) {
    return entries.stop;
}

// The entries read are kept even when the file fails part-way. A file with
// more entries than its table holds is told on stderr, or in `notes` to be
// told later.
template <class Read>
auto readFile(const QDir& directory, const char* name, qsizetype capacity, Read reader,
              QList<QByteArray>* notes = nullptr) {
    auto entries = [&] {
        try {
            return reader(directory.filePath(QString::fromLatin1(name)), capacity);
        } catch (const ReadFailure& failure) {
            throw aboutFile(failure.text(), name);
        }
    }();
    if (stopOf(entries) == ReadStop::Capacity) {
        const QByteArray note = "Vantorel_lite: " + QByteArray(name) + " holds more than " +
                                QByteArray::number(capacity) + " entries; the rest is not read\n";
        if (notes)
            notes->append(note);
        else
            std::fputs(note.constData(), stderr);
    }
    return entries;
}

// Throws the failure of a number file's first entry that is no number,
// naming the file and its line.
template <class T> void throwIfInvalid(const Entries<T>& entries, const char* name) {
    if (entries.stop == ReadStop::Invalid)
        throw aboutFile("Invalid numeric input",
                        name + (", line " + QByteArray::number(entries.invalidLine)));
}

// A family's range files: their names, how many entries they hold, how a
// bound is read.
template <class Bound> struct RangeFiles {
    const char* begin;
    const char* end;
    qsizetype capacity;
    Entries<Bound> (*reader)(const QString&, qsizetype);
};

// Reads a family's bounds and indexes them. What was read before a failure
// stays, and the ranges are there even when their upper bounds fail (they
// are 0 then).
template <class Bound>
void readRanges(const QDir& directory, const RangeFiles<Bound>& files, QList<Bound>& begin,
                QList<Bound>& end, int& count, BasicRangeIndex<Bound>& index,
                QList<QByteArray>* notes = nullptr) {
    const Entries<Bound> begins =
        readFile(directory, files.begin, files.capacity, files.reader, notes);
    begin = begins.values;
    throwIfInvalid(begins, files.begin);
    count = int(begin.size());
    try {
        const Entries<Bound> ends =
            readFile(directory, files.end, files.capacity, files.reader, notes);
        end = ends.values;
        throwIfInvalid(ends, files.end);
    } catch (const Failure&) {
        index.build(begin, end, count);
        throw;
    }
    index.build(begin, end, count);
}

} // namespace

struct GeoTables::Ipv6Part {
    QList<AddressValue> begin;
    QList<AddressValue> end;
    int count = 0;
    Ipv6RangeIndex index;
    LineTable codes;
    QList<QByteArray> notes;        // told once the rest is loaded
    std::optional<Failure> failure; // after what was read before it
};

GeoTables::GeoTables() = default;

void GeoTables::LoadGeoTables(const QString& directoryPath, Parts parts) {
    *this = GeoTables(); // nothing of an earlier load may mix with this one
    const QDir directory(directoryPath);
    // The IPv6 tables, the larger part, are read meanwhile on a thread of
    // their own; they count only once the rest is loaded, as if read after
    // it. (Leaving by a failure waits for that thread too.)
    std::future<Ipv6Part> ipv6 =
        std::async(std::launch::async, [directory] { return loadIpv6Ranges(directory); });
    readRanges(directory, RangeFiles<double>{"BeginIP.txt", "EndIP.txt", RangeCapacity, readReals},
               BeginIP_, EndIP_, rangeCount_, index_);
    IDCiti_ = readFile(directory, "IDCiti.txt", RangeCapacity, readLines);
    RusName_ = readFile(directory, "RusName.txt", NameCapacity, readLineList).values;
    CountryName_ = readFile(directory, "CountryName.txt", NameCapacity, readLineList).values;
    Domain_ = readFile(directory, "Domain.txt", NameCapacity, readLineList).values;
    if (parts == Parts::WithMap)
        loadMapPoints(directory);

    Ipv6Part part = ipv6.get();
    for (const QByteArray& note : std::as_const(part.notes))
        std::fputs(note.constData(), stderr);
    BeginIP6_ = std::move(part.begin);
    EndIP6_ = std::move(part.end);
    ipv6RangeCount_ = part.count;
    index6_ = std::move(part.index);
    IDCiti6_ = std::move(part.codes);
    if (part.failure)
        throw *part.failure;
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
GeoTables::Ipv6Part GeoTables::loadIpv6Ranges(const QDir& directory) {
    Ipv6Part part;
    if (!QFile::exists(directory.filePath(QStringLiteral("BeginIP6.txt"))))
        return part;
    try {
        readRanges(directory,
                   RangeFiles<AddressValue>{"BeginIP6.txt", "EndIP6.txt", Ipv6RangeCapacity,
                                            readAddresses},
                   part.begin, part.end, part.count, part.index, &part.notes);
        part.codes = readFile(directory, "IDCiti6.txt", Ipv6RangeCapacity, readLines, &part.notes);
    } catch (const Failure& failure) {
        part.failure = failure;
    }
    return part;
}

QByteArray GeoTables::LocateIP(const QByteArray& address) const {
    if (!address.contains(':'))
        return locationCode(index_.firstRange(addressValue(address)), IDCiti_);
    const std::optional<AddressValue> value = ipv6Value(address);
    if (!value)
        throw notAnIpv6Address(address);
    if (const std::optional<quint32> ipv4 = embeddedIpv4(*value))
        return locationCode(index_.firstRange(*ipv4), IDCiti_);
    return locationCode(index6_.firstRange(*value), IDCiti6_);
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
