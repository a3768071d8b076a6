#include "locate.h"

#include "input_lines.h"
#include "output.h"

#include "core/failure.h"
#include "core/text.h"
#include "geo/geo_tables.h"

#include <QHash>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace vantorel {
namespace {

// The lines of --locate, written through a buffer of their own: a stream of
// addresses costs a lookup a line, and little around it.
class Locator {
public:
    explicit Locator(const GeoTables& tables)
        : tables_(tables), lineByLine_(::isatty(STDOUT_FILENO) == 1) {
        out_.reserve(bufferSize);
    }
    ~Locator() { flush(); }

    // One address as typed (local 8-bit bytes, echoed unchanged); false when
    // its lookup failed.
    bool locate(const QByteArray& typed) {
        try {
            const QByteArray address = cp1251Address(typed);
            const QByteArray code = tables_.LocateIP(address);
            const quint32 network = tables_.LocateNetwork(address);
            out_ += typed;
            out_ += place(code);
            out_ += networkTail(network);
            // Someone typing at a terminal sees each answer at once.
            if (lineByLine_ || out_.size() >= bufferSize)
                flush();
            return true;
        } catch (const Failure&) {
            // The lookup's own text names the first part it could not read
            // ("'' is not a valid integer value" for "1..2"); the operator
            // wants to know which line was no address.
            flush();
            writeBytes(stderr, '\'' + typed + "' is not an IPv4 or IPv6 address\n");
            return false;
        }
    }

    void flush() {
        writeBytes(stdout, out_);
        out_.clear();
        std::fflush(stdout);
    }

private:
    static constexpr qsizetype bufferSize = 64 * 1024;

    // An address in ASCII, as addresses are, reads the same in both
    // encodings; only another text needs converting.
    static QByteArray cp1251Address(const QByteArray& typed) {
        const bool ascii =
            std::all_of(typed.begin(), typed.end(), [](char c) { return uchar(c) < 0x80; });
        return ascii ? typed : toCp1251(QString::fromLocal8Bit(typed));
    }

    // What follows the address on its line: the code and its place in UTF-8,
    // then the AS number and its organisation (UTF-8 already), both empty
    // when no network is known. Codes and networks are few, lines many: each
    // part is made once.
    const QByteArray& place(const QByteArray& code) {
        auto known = places_.constFind(code);
        if (known == places_.cend()) {
            known = places_.insert(code, '\t' + fromCp1251(code).toUtf8() + '\t' +
                                             fromCp1251(tables_.PlaceName(code)).toUtf8());
        }
        return *known;
    }
    const QByteArray& networkTail(quint32 number) {
        auto known = networks_.constFind(number);
        if (known == networks_.cend()) {
            const QByteArray tail = number == 0
                                        ? QByteArray("\t\t\n")
                                        : '\t' + QByteArray::number(number) + '\t' +
                                              tables_.NetworkName(number).toByteArray() + '\n';
            known = networks_.insert(number, tail);
        }
        return *known;
    }

    const GeoTables& tables_;
    const bool lineByLine_;
    QHash<QByteArray, QByteArray> places_;
    QHash<quint32, QByteArray> networks_;
    QByteArray out_;
};

} // namespace

int runLocate(const QStringList& addresses) {
    GeoTables tables;
    try {
        tables.LoadGeoTables(QStringLiteral("."), GeoTables::Parts::LookupsOnly);
    } catch (const Failure& failure) {
        // Tables cut short would answer "Не определено." or a bare code for
        // addresses they do place: no answer is better than a made-up one.
        writeCp1251Line(stderr, failure.text() + '.');
        return 1;
    }
    Locator locator(tables);
    const bool allLocated =
        forEachInput(addresses, [&](const QByteArray& address) { return locator.locate(address); });
    locator.flush();
    return allLocated ? 0 : 1;
}

} // namespace vantorel
