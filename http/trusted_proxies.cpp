/*
 * Decides which address counts as the visitor's when proxies stand in front. parse turns the
 * operator's list into ranges of 128-bit addresses, and contains tests an address against them.
 * headerValues pulls a header's values out of a request; forwardedClient splits such values into
 * nodes and walks them from the right, going one node further only while the current one lies in a
 * range. The splitting helpers return views, so the text they were given must outlive the result.
 */
#include "trusted_proxies.h"

#include "http_request.h"

#include "core/whole_number.h"

#include <algorithm>

namespace vantorel {
namespace {

bool isPort(QByteArrayView digits) {
    return digits.size() <= 5 && readWholeNumber(digits, 0, 65535, NumberSign::Refused);
}

// The pieces of `text` between the separators, empty ones included.
QList<QByteArrayView> pieces(QByteArrayView text, char separator) {
    // An empty text still gives one empty piece, and a,,b gives three.
    QList<QByteArrayView> out;
    qsizetype from = 0;
    for (qsizetype at; (at = text.indexOf(separator, from)) >= 0; from = at + 1)
        out.append(text.sliced(from, at - from));
    out.append(text.sliced(from));
    return out;
}

// One node of a forwarding list: an address, IPv6 bracketed or not, with a
// port or without. Obfuscated names, "unknown" and the rest name none.
std::optional<NetAddress> nodeAddress(QByteArrayView node) {
    if (node.startsWith('[')) {
        const qsizetype close = node.indexOf(']');
        if (close < 0)
            return std::nullopt;
        const QByteArrayView rest = node.sliced(close + 1);
        if (!rest.isEmpty() && !(rest.front() == ':' && isPort(rest.sliced(1))))
            return std::nullopt;
        // In [2001:db8::1]:443 the bracket closes at index 12, so the 11 characters from index 1
        // are parsed. An IPv4 address in brackets is refused.
        const auto address = NetAddress::parse(node.sliced(1, close - 1));
        return address && !address->isV4() ? address : std::nullopt;
    }
    const qsizetype colon = node.indexOf(':');
    if (colon >= 0 && node.lastIndexOf(':') == colon) {
        // IPv4 with its port; a bare IPv6 address has two colons at least.
        if (!isPort(node.sliced(colon + 1)))
            return std::nullopt;
        const auto address = NetAddress::parse(node.first(colon));
        return address && address->isV4() ? address : std::nullopt;
    }
    return NetAddress::parse(node);
}

// Splits at the commas outside quoted strings.
QList<QByteArrayView> listItems(QByteArrayView value) {
    QList<QByteArrayView> items;
    bool quoted = false;
    qsizetype from = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // A backslash inside quotes takes the next character with it, so an escaped quote does not
        // end the string.
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            items.append(withoutBlanks(value.sliced(from, i - from)));
            from = i + 1;
        }
    }
    items.append(withoutBlanks(value.sliced(from)));
    return items;
}

// The for= node of one Forwarded element, unquoted; nothing when the element
// has none or is not made of pairs.
std::optional<QByteArray> forNode(QByteArrayView element) {
    std::optional<QByteArray> node;
    for (QByteArrayView pair : pieces(element, ';')) {
        pair = withoutBlanks(pair);
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        // A pair without an equals sign or without a name voids the whole element, even when a
        // for= came before it.
        if (equals <= 0)
            return std::nullopt;
        if (withoutBlanks(pair.first(equals)).compare("for", Qt::CaseInsensitive) != 0)
            continue;
        QByteArrayView value = withoutBlanks(pair.sliced(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            QByteArray unquoted;
            for (qsizetype i = 1; i + 1 < value.size(); ++i) {
                // The bound keeps the closing quote out: a backslash right before it has nothing
                // to escape and stays as it is.
                if (value[i] == '\\' && i + 2 < value.size())
                    ++i;
                unquoted += value[i];
            }
            node = unquoted;
        } else if (value.contains('"')) {
            return std::nullopt;
        } else {
            node = value.toByteArray();
        }
    }
    return node;
}

} // namespace

std::optional<TrustedProxies> TrustedProxies::parse(QByteArrayView list, QByteArray* error) {
    TrustedProxies proxies;
    for (QByteArrayView item : pieces(list, ',')) {
        item = withoutBlanks(item);
        const qsizetype slash = item.indexOf('/');
        const auto base = NetAddress::parse(slash < 0 ? item : item.first(slash));
        int prefix = base && base->isV4() ? 32 : 128;
        bool ok = base.has_value();
        if (ok && slash >= 0) {
            const QByteArrayView bits = item.sliced(slash + 1);
            const auto n = readWholeNumber(bits, 0, prefix, NumberSign::Refused);
            ok = n.has_value() && bits.size() <= 3;
            if (ok)
                prefix = int(*n);
        }
        if (!ok) {
            if (error)
                *error = "'" + item.toByteArray() + "' is no address range (CIDR, such as " +
                         "192.0.2.0/24 or 2001:db8::/32)";
            return std::nullopt;
        }
        Range range{*base, base->isV4() ? prefix + 96 : prefix};
        // The bits past the prefix are cleared, so that 10.1.2.3/8 means 10.0.0.0/8.
        auto bytes = range.base.bytes();
        // With prefix 104, bits 104 to 127 go, which are bytes 13 to 15. contains relies on this,
        // as it masks only the address it tests.
        for (int bit = range.prefix; bit < 128; ++bit)
            bytes[std::size_t(bit / 8)] &= quint8(~(0x80 >> (bit % 8)));
        unsigned char raw[16];
        std::copy(bytes.begin(), bytes.end(), raw);
        range.base = NetAddress::fromV6(raw);
        proxies.ranges_.push_back(range);
    }
    return proxies;
}

void TrustedProxies::add(const TrustedProxies& more) {
    ranges_.insert(ranges_.end(), more.ranges_.begin(), more.ranges_.end());
}

bool TrustedProxies::contains(const NetAddress& address) const {
    return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& range) {
        const auto& a = address.bytes();
        const auto& b = range.base.bytes();
        const int whole = range.prefix / 8;
        if (!std::equal(a.begin(), a.begin() + whole, b.begin()))
            return false;
        const int rest = range.prefix % 8;
        // Prefix 128 has to end here, since there is no byte 16 to compare.
        if (rest == 0)
            return true;
        const auto mask = quint8(0xFF << (8 - rest));
        return (a[std::size_t(whole)] & mask) == b[std::size_t(whole)];
    });
}

ForwardedClient forwardedClient(const NetAddress& nearest, const QList<QByteArray>& forwarded,
                                const QList<QByteArray>& xForwardedFor,
                                const TrustedProxies& trusted) {
    if (!trusted.contains(nearest))
        return {nearest, ClientNamedBy::Peer};
    // The nodes in order, the nearest proxy's own last; an empty optional
    // for an element that names no node at all.
    std::vector<std::optional<QByteArray>> nodes;
    // A Forwarded element without a usable for= keeps its place as an empty node, so the walk
    // stops at it instead of skipping a hop.
    if (!forwarded.isEmpty()) {
        for (const QByteArray& value : forwarded)
            for (const QByteArrayView element : listItems(value))
                nodes.push_back(forNode(element));
    } else {
        for (const QByteArray& value : xForwardedFor)
            for (const QByteArrayView item : listItems(value))
                if (!item.isEmpty()) // an empty list element counts for nothing
                    nodes.emplace_back(item.toByteArray());
    }
    if (nodes.empty())
        return {nearest, ClientNamedBy::HeaderMissing};
    std::optional<NetAddress> last;
    for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) {
        const auto address = *node ? nodeAddress(**node) : std::nullopt;
        // Proxies already passed are given up too: the result is the nearest address, not the last
        // good node.
        if (!address)
            return {nearest, ClientNamedBy::HeaderMalformed};
        if (!trusted.contains(*address))
            return {*address, ClientNamedBy::Header};
        last = address;
    }
    // Proxies all the way: the farthest one is the nearest to the visitor.
    return {*last, ClientNamedBy::Header};
}

QList<QByteArray> headerValues(const QByteArray& headerBlock, QByteArrayView name) {
    QList<QByteArray> values;
    for (QByteArrayView line : pieces(headerBlock, '\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // The colon's position must equal the name's length, which rules out longer names, a blank
        // before the colon and lines without one, where it is -1. The values are copied and do not
        // depend on the header block.
        if (colon == name.size() && line.first(colon).compare(name, Qt::CaseInsensitive) == 0)
            values.append(withoutBlanks(line.sliced(colon + 1)).toByteArray());
    }
    return values;
}

} // namespace vantorel
