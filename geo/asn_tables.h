#pragma once

#include "geo/address_value.h"
#include "geo/reference_cache.h"
#include "geo/reference_files.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QList>

namespace vantorel {

// The networks of addresses: the AS number of each range, exactly as the
// source gives them, and the organisation of each AS number. Read once at
// start-up and only read afterwards. Seven files: "AsnBeginIP.txt",
// "AsnEndIP.txt", "AsnNumber.txt" for IPv4 (decimal bounds and numbers),
// "AsnBeginIP6.txt", "AsnEndIP6.txt", "AsnNumber6.txt" for IPv6, and
// "AsnName.txt", "NUMBER<TAB>organisation" lines in UTF-8, by number.
class AsnTables {
public:
    static constexpr int RangeCapacity = 1000001;
    static constexpr int NameCapacity = 1000001;

    // Reads the files relative to `directory` when "AsnBeginIP.txt" is there
    // (a directory without it knows no networks). Files with more entries
    // than the tables hold are told in `notes`. Throws Failure as the other
    // reference tables do, keeping what was read before it.
    void load(const QDir& directory, QList<QByteArray>* notes);

    // The AS number of the first range, in file order, that holds the
    // address; 0 (never an AS of the data) when none does.
    quint32 number(const LookupKey& key) const;

    // The organisation of an AS number, UTF-8; empty when it has none.
    QByteArrayView organisation(quint32 number) const;

    // The tables in the binary form, and back from it (false when it does
    // not fit together; the tables are empty then).
    void store(CacheWriter& out) const;
    bool restore(CacheReader& in);

    int rangeCount() const { return ipv4_.count; }
    int ipv6RangeCount() const { return ipv6_.count; }

private:
    Ranges<double> ipv4_;
    QList<quint32> numbers4_; // of each IPv4 range, 0 where its line was no number
    Ranges<AddressValue> ipv6_;
    QList<quint32> numbers6_; // of each IPv6 range, likewise
    LineTable names_;
};

} // namespace vantorel
