#include "name_lookup.h"

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>

namespace vantorel {

NameLookup lookUpIPv4(const QByteArray& host) {
    NameLookup result;
    if (host.contains('\0')) { // the C string would name another host
        result.rc = EAI_NONAME;
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    result.rc = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    result.systemError = errno;
    if (result.rc == 0) {
        result.address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        ::freeaddrinfo(found);
    }
    return result;
}

} // namespace vantorel
