#pragma once

#include "geo/asn_tables.h"
#include "geo/range_index.h"
#include "geo/reference_cache.h"
#include "geo/reference_text.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>

#include <memory>

namespace vantorel {

// One point of the route map: the pixel of a location code on the map picture.
struct TGeoPoint {
    qint32 X = 0;
    qint32 Y = 0;
    QByteArray Value;
};

// The location reference tables, read once at start-up from nine text files
// and only read afterwards (main thread). Texts are Windows-1251 bytes.
// Three more files, where present, give IPv6 ranges: "BeginIP6.txt",
// "EndIP6.txt" (exact 128-bit decimal bounds) and "IDCiti6.txt" (their codes),
// and seven more the networks' AS numbers and organisations (AsnTables).
class GeoTables {
public:
    static constexpr int RangeCapacity = 150001;
    static constexpr int Ipv6RangeCapacity = 150001;
    static constexpr int NameCapacity = 1001;
    static constexpr int GeoCapacity = 301;

    GeoTables();

    // The map points are read for the map alone: lookups need none of them.
    enum class Parts { WithMap, LookupsOnly };

    // Reads the nine files relative to `directory` (the working directory by
    // default; the six of the lookups alone for LookupsOnly), in their fixed
    // order, then the IPv6 files if "BeginIP6.txt" is there (a directory
    // without them has no IPv6 ranges), then the networks' files if
    // "AsnBeginIP.txt" is there. Throws Failure naming the file after the
    // reason ("File not found (Domain.txt)", "Invalid numeric input
    // (EndIP.txt, line 7)", or the system's text for another read error) and
    // keeps everything read before it.
    void LoadGeoTables(const QString& directory = QStringLiteral("."),
                       Parts parts = Parts::WithMap);

    // The location code of the first range, in file order, that holds the
    // address; "Не определено." when none does. An address with a colon is
    // IPv6 and looked up in the IPv6 ranges, one that carries an IPv4 address
    // (embeddedIpv4) in the IPv4 ranges. Throws Failure "'%s' is not a valid
    // integer value" for a dotted part that is no whole number, "'%s' is not
    // a valid IPv6 address" for an IPv6 text that is none.
    QByteArray LocateIP(const QByteArray& address) const;
    // The code LocateIP gives an address that no range holds.
    static QByteArray notLocatedCode();

    // The AS number of the address's network, 0 when no range holds it;
    // throws as LocateIP does.
    quint32 LocateNetwork(const QByteArray& address) const;
    // The organisation of an AS number, UTF-8; empty when it has none.
    QByteArrayView NetworkName(quint32 number) const { return networks_.organisation(number); }

    // The display name of a location code: a city's name, a country's name,
    // or the code unchanged. Never throws.
    QByteArray PlaceName(const QByteArray& code) const;

    int RangeCount() const { return ipv4_.count; }
    int Ipv6RangeCount() const { return ipv6_.count; }
    const AsnTables& Networks() const { return networks_; }
    int DomainCount() const { return int(Domain_.size()); }
    int GeoCount() const { return geoCount_; }
    // Point k, 0 <= k < GeoCount().
    const TGeoPoint& GeoPoint(int k) const { return GeoPoints_.at(k); }

    // Slot k of each table; 0 or empty where the file gave no entry.
    double BeginIP(int k) const { return slot(ipv4_.begin, k); }
    double EndIP(int k) const { return slot(ipv4_.end, k); }
    QByteArray IDCiti(int k) const { return slot(IDCiti_, k).toByteArray(); }
    QByteArray RusName(int k) const { return slot(RusName_, k); }
    QByteArray CountryName(int k) const { return slot(CountryName_, k); }
    QByteArray Domain(int k) const { return slot(Domain_, k); }
    AddressValue BeginIP6(int k) const { return slot(ipv6_.begin, k); }
    AddressValue EndIP6(int k) const { return slot(ipv6_.end, k); }
    QByteArray IDCiti6(int k) const { return slot(IDCiti6_, k).toByteArray(); }

private:
    struct Ipv6Part;
    static void loadIpv6Ranges(const QDir& directory, Ipv6Part& part, QList<QByteArray>* notes);
    void loadMapPoints(const QDir& directory);
    // The names of the codes, and the map points for WithMap: small files,
    // read from their text at every start.
    void loadNames(const QDir& directory, Parts parts);
    // The range tables of both families and the networks' in the binary
    // form, and back from the one in `directory` made from `stamps` (false,
    // and nothing loaded, when there is none that fits).
    QByteArray image() const;
    bool restoreImage(const QDir& directory, const QList<qint64>& stamps);
    // The location code of a matching range (or -1) by its entry in `codes`:
    // a whole number in decimal, anything else unchanged.
    static QByteArray locationCode(int range, const LineTable& codes);

    template <class T> static T slot(const QList<T>& table, int k) {
        return k >= 0 && k < table.size() ? table[k] : T{};
    }
    static QByteArrayView slot(const LineTable& table, int k) {
        return k >= 0 && k < table.size() ? table.at(k) : QByteArrayView();
    }

    // Where the range tables stand when they came from the binary form;
    // first, so that it goes after them.
    std::shared_ptr<const CacheImage> image_;
    // Bounds are kept exact (not rounded to single precision), so that an
    // address next to a range's edge is never moved into its neighbour.
    Ranges<double> ipv4_;
    LineTable IDCiti_;
    QList<QByteArray> RusName_;
    QList<QByteArray> CountryName_;
    QList<QByteArray> Domain_; // its size is the domain count
    QList<TGeoPoint> GeoPoints_;
    int geoCount_ = 0;
    Ranges<AddressValue> ipv6_;
    LineTable IDCiti6_;
    AsnTables networks_;
};

} // namespace vantorel
