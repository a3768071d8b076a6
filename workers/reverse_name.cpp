/*
 * Finds an address's PTR name and checks it by asking for that name's own addresses. One Resolver
 * serves both queries in turn: it sends a query, parses the reply and hands each record of the
 * wanted type to a callback. Two helpers stand apart from the lookup: one tells whether an address
 * may be asked about in public DNS, the other builds the PTR query name.
 */
#include "reverse_name.h"

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <array>
#include <cstring>

namespace vantorel {
namespace {

// The address's 4 or 16 bytes, in network order.
QByteArray bytesOf(const IpAddress& address) {
    sockaddr_storage storage{};
    address.socketAddress(storage);
    if (address.isIpv6()) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        return QByteArray(reinterpret_cast<const char*>(in6.sin6_addr.s6_addr), 16);
    }
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(storage);
    return QByteArray(reinterpret_cast<const char*>(&in4.sin_addr.s_addr), 4);
}

// One query's answer section: the records of `type`, as given to `take`.
class Resolver {
public:
    explicit Resolver(int timeoutSeconds) {
        ready_ = res_ninit(&state_) == 0;
        // Set after res_ninit, which fills the state with its defaults and would overwrite both
        // values.
        state_.retrans = timeoutSeconds;
        state_.retry = 1;
    }
    ~Resolver() {
        if (ready_)
            res_nclose(&state_);
    }
    // A copy would close the same resolver state a second time.
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // False when DNS gave no answer (no server answered in time, or one
    // failed); a name that does not exist, or has no such record, is an
    // answer with no records.
    template <typename Take> bool query(const QByteArray& name, ns_type type, Take take) {
        // A resolver that could not be set up counts as no answer, not as a missing name.
        if (!ready_)
            return false;
        std::array<unsigned char, NS_PACKETSZ * 4> answer{};
        const int size =
            res_nquery(&state_, name.constData(), ns_c_in, type, answer.data(), int(answer.size()));
        if (size < 0)
            return state_.res_h_errno == HOST_NOT_FOUND || state_.res_h_errno == NO_DATA;
        ns_msg message{};
        if (ns_initparse(answer.data(), size, &message) != 0)
            return false;
        // The answer section may also hold records of other types, such as the CNAME of an alias;
        // the type test passes over them, and a record that does not parse is skipped without
        // failing the query.
        for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
            ns_rr record{};
            if (ns_parserr(&message, ns_s_an, i, &record) == 0 && ns_rr_type(record) == type)
                take(message, record);
        }
        return true;
    }

private:
    struct __res_state state_ {};
    bool ready_ = false;
};

} // namespace

bool hasPublicReverseName(const IpAddress& address) {
    const QByteArray b = bytesOf(address);
    // Unsigned, because a plain char may be negative: 0xFE would compare as -2 and miss the IPv6
    // tests below.
    const auto at = [&](int i) { return quint8(b[i]); };
    // The masks pick ranges of the second byte: for 172, 31 & 0xF0 is 16 and matches while 32 &
    // 0xF0 is 32 and does not, so 16 to 31 are refused; for 100, 64 to 127 are. The prefixes carry
    // an explicit length because a zero byte inside would otherwise end them early.
    if (!address.isIpv6())
        return !(at(0) == 0 || at(0) == 10 || at(0) == 127 || (at(0) == 169 && at(1) == 254) ||
                 (at(0) == 172 && (at(1) & 0xF0) == 16) || (at(0) == 192 && at(1) == 168) ||
                 (at(0) == 100 && (at(1) & 0xC0) == 64) ||
                 b.startsWith(QByteArrayView("\xC0\x00\x02", 3)) ||
                 b.startsWith(QByteArrayView("\xC6\x33\x64", 3)) ||
                 b.startsWith(QByteArrayView("\xCB\x00\x71", 3)));
    const bool unspecifiedOrLoopback =
        b.first(15).count('\0') == 15 && (at(15) == 0 || at(15) == 1);
    // Masking with 0xFE takes 0xFC and 0xFD together; after 0xFE, a second byte from 0x80 to 0xBF
    // is link-local.
    return !(unspecifiedOrLoopback || (at(0) & 0xFE) == 0xFC ||
             (at(0) == 0xFE && (at(1) & 0xC0) == 0x80) ||
             b.startsWith(QByteArrayView("\x20\x01\x0D\xB8", 4)));
}

QByteArray reverseQueryName(const IpAddress& address) {
    const QByteArray bytes = bytesOf(address);
    QByteArray name;
    static const char hex[] = "0123456789abcdef";
    // DNS names run from the most specific part to the least, so the bytes go last to first, and
    // within an IPv6 byte the low nibble comes first: 0xB8 gives "8.b.".
    for (qsizetype i = bytes.size() - 1; i >= 0; --i) {
        const auto byte = quint8(bytes[i]);
        if (address.isIpv6())
            name.append(hex[byte & 15]).append('.').append(hex[byte >> 4]).append('.');
        else
            name += QByteArray::number(byte) + '.';
    }
    return name + (address.isIpv6() ? "ip6.arpa" : "in-addr.arpa");
}

ReverseName lookUpReverseName(const IpAddress& address, int timeoutSeconds) {
    Resolver resolver(timeoutSeconds);
    ReverseName found;
    // answered tells of the PTR query alone; the outcome of the confirming query is not recorded.
    found.answered = resolver.query(
        reverseQueryName(address), ns_t_ptr, [&](const ns_msg& message, const ns_rr& record) {
            char name[NS_MAXDNAME];
            // The first name that expands is taken and later PTR records are ignored. Expansion
            // needs the bounds of the whole message, since a compressed name may point back to an
            // earlier part of it.
            if (found.name.isEmpty() &&
                ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), ns_rr_rdata(record),
                                   name, sizeof name) > 0)
                found.name = QByteArray(name);
        });
    if (found.name.isEmpty())
        return found;
    const QByteArray own = bytesOf(address);
    resolver.query(
        found.name, address.isIpv6() ? ns_t_aaaa : ns_t_a, [&](const ns_msg&, const ns_rr& record) {
            // One matching address among several is enough, hence the |=. The length is compared
            // first, so that memcmp reads just the 4 or 16 bytes both sides have.
            found.confirmed |= ns_rr_rdlen(record) == own.size() &&
                               std::memcmp(ns_rr_rdata(record), own.constData(), own.size()) == 0;
        });
    return found;
}

} // namespace vantorel
