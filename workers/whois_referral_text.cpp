/*
 * Turns the text of registry answers into servers to ask and blocks of addresses. valueOf picks
 * out a field, then whoisServerOf or blockOf parses it; text that does not fit gives nullopt, not
 * an exception. blockAddress reads both the ends of a block and the address in a query, so the two
 * compare directly. serverName goes the other way, from a server to text.
 */
#include "whois_referral_text.h"

#include <QByteArrayList>
#include <QByteArrayView>

#include <arpa/inet.h>

#include <algorithm>

namespace vantorel {
namespace {

// The value of the first line "key: value" whose key matches, any case.
std::optional<QByteArray> valueOf(const QByteArray& answer, QByteArrayView key) {
    for (const QByteArray& line : answer.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // A line without a colon gives -1, which equals no key size, so first() is never called
        // with it. Only the first colon splits, so an IPv6 value keeps its own; trimmed() also
        // drops the carriage return that the split leaves.
        if (colon == key.size() && line.first(colon).compare(key, Qt::CaseInsensitive) == 0)
            return line.sliced(colon + 1).trimmed();
    }
    return std::nullopt;
}

bool isDigits(QByteArrayView text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<qint32> portOf(QByteArrayView text) {
    // At most five digits keep toInt() far from overflow; signs and spaces already fail isDigits.
    if (!isDigits(text) || text.size() > 5)
        return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// Host name rules: dot-separated labels of letters, digits and inner hyphens,
// at most 63 each and 253 in all; a last label of digits alone would make it
// read as a shortened numeric address.
bool isHostName(QByteArrayView name) {
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QByteArrayList labels = name.toByteArray().split('.');
    for (const QByteArray& label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith('-') || label.endsWith('-'))
            return false;
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-'))
                return false;
    }
    return !isDigits(labels.last());
}

// INET_ADDRSTRLEN counts the terminating zero, so 15 characters are the most. inet_pton stops at a
// zero byte and would accept text on the part before it, hence the test for one.
bool isIPv4(QByteArrayView text) {
    in_addr a{};
    return text.size() < INET_ADDRSTRLEN && !text.contains('\0') &&
           inet_pton(AF_INET, text.toByteArray().constData(), &a) == 1;
}

bool isIPv6(QByteArrayView text) {
    in6_addr a{};
    return text.size() < INET6_ADDRSTRLEN && text.contains(':') && !text.contains('\0') &&
           inet_pton(AF_INET6, text.toByteArray().constData(), &a) == 1;
}

std::optional<AddressBlock> blockOf(QByteArrayView text) {
    if (const qsizetype dash = text.indexOf('-'); dash >= 0) {
        const auto first = blockAddress(text.first(dash).trimmed().toByteArray());
        const auto last = blockAddress(text.sliced(dash + 1).trimmed().toByteArray());
        // AddressBlock::contains() checks the family against first alone, so ends of different
        // families have to be refused here.
        if (!first || !last || first->v6 != last->v6 || *last < *first)
            return std::nullopt;
        return AddressBlock{*first, *last};
    }
    const qsizetype slash = text.indexOf('/');
    if (slash < 0)
        return std::nullopt;
    const auto address = blockAddress(text.first(slash).trimmed().toByteArray());
    const QByteArrayView length = text.sliced(slash + 1).trimmed();
    if (!address || !isDigits(length) || length.size() > 3)
        return std::nullopt;
    const int bits = length.toInt();
    const int width = address->v6 ? 128 : 32;
    if (bits > width)
        return std::nullopt;
    AddressBlock block{*address, *address};
    for (int bit = bits; bit < width; ++bit) {
        const uchar mask = uchar(0x80 >> (bit % 8));
        block.first.bytes[std::size_t(bit / 8)] &= uchar(~mask);
        block.last.bytes[std::size_t(bit / 8)] |= mask;
    }
    return block;
}

} // namespace

std::optional<BlockAddress> blockAddress(const QByteArray& text) {
    // For IPv4 the last twelve bytes stay zero; they must, as comparison covers all sixteen.
    BlockAddress a;
    if (isIPv4(text)) {
        inet_pton(AF_INET, text.constData(), a.bytes.data());
        return a;
    }
    if (isIPv6(text)) {
        a.v6 = true;
        inet_pton(AF_INET6, text.constData(), a.bytes.data());
        return a;
    }
    return std::nullopt;
}

std::optional<Settings::WhoisServer> whoisServerOf(const QByteArray& text) {
    QByteArrayView host = text;
    QByteArrayView port;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return std::nullopt;
        // "[2001:db8::1]:4343" gives host 2001:db8::1 and port 4343. "[::1]:" is refused below,
        // since a colon must bring a port.
        host = QByteArrayView(text).sliced(1, close - 1);
        const QByteArrayView rest = QByteArrayView(text).sliced(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(':'))
            return std::nullopt;
        port = rest.isEmpty() ? rest : rest.sliced(1);
        if (!isIPv6(host) || (!rest.isEmpty() && port.isEmpty()))
            return std::nullopt;
    } else if (!isIPv6(text)) {
        // A bare IPv6 address does not get here, or its first colon would be taken for the port's.
        if (const qsizetype colon = text.indexOf(':'); colon >= 0) {
            host = QByteArrayView(text).first(colon);
            port = QByteArrayView(text).sliced(colon + 1);
            if (port.isEmpty())
                return std::nullopt;
        }
        if (!isIPv4(host) && !isHostName(host))
            return std::nullopt;
    }
    Settings::WhoisServer server{host.toByteArray().toLower(), 43};
    if (!port.isEmpty()) {
        const auto number = portOf(port);
        if (!number)
            return std::nullopt;
        server.Port = *number;
    }
    return server;
}

std::optional<Settings::WhoisServer> rootReferral(const QByteArray& answer) {
    auto named = valueOf(answer, "refer");
    // Only a missing "refer" line leads to "whois"; one that is present but unusable means no
    // referral.
    if (!named)
        named = valueOf(answer, "whois");
    return named ? whoisServerOf(*named) : std::nullopt;
}

std::optional<Settings::WhoisServer> registryReferral(const QByteArray& answer) {
    const auto named = valueOf(answer, "ReferralServer");
    static constexpr QByteArrayView scheme = "whois://";
    if (!named || !named->startsWith(scheme))
        return std::nullopt;
    QByteArray rest = named->sliced(scheme.size());
    // One closing slash is dropped; a path after the host would fail the checks in whoisServerOf.
    if (rest.endsWith('/'))
        rest.chop(1);
    return whoisServerOf(rest);
}

std::optional<AddressBlock> rootBlock(const QByteArray& answer) {
    if (const auto text = valueOf(answer, "inetnum"))
        return blockOf(*text);
    if (const auto text = valueOf(answer, "inet6num"))
        return blockOf(*text);
    return std::nullopt;
}

QByteArray serverName(const Settings::WhoisServer& server) {
    if (server.Port == 43)
        return server.Host;
    // Brackets keep the port's colon apart from the address's own, as in [2001:db8::1]:4343.
    const QByteArray host = server.Host.contains(':') ? '[' + server.Host + ']' : server.Host;
    return host + ':' + QByteArray::number(server.Port);
}

} // namespace vantorel
