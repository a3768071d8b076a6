#include "referrer.h"

#include "browser_line.h"

namespace vantorel {
namespace {

// "https://www.Example.org:8443/path?q" → "example.org"; a text that names
// no host gives itself, cut short.
QByteArray hostOf(QByteArrayView url) {
    if (const qsizetype scheme = url.indexOf("://"); scheme >= 0)
        url = url.sliced(scheme + 3);
    qsizetype end = 0;
    while (end < url.size() && url[end] != '/' && url[end] != '?' && url[end] != '#')
        ++end;
    QByteArray host = url.first(end).toByteArray().toLower();
    if (const qsizetype at = host.lastIndexOf('@'); at >= 0) // user:password@ is no host
        host.remove(0, at + 1);
    // A port goes; a bracketed IPv6 address keeps its colons.
    if (host.startsWith('[')) {
        if (const qsizetype close = host.indexOf(']'); close >= 0)
            host.truncate(close + 1);
    } else if (const qsizetype colon = host.indexOf(':'); colon >= 0)
        host.truncate(colon);
    if (host.startsWith("www."))
        host.remove(0, 4);
    return host.left(253);
}

} // namespace

QByteArray referrerOf(const QByteArray& headers) {
    const QByteArrayView referer = headerValueOf(headers, "referer:");
    if (referer.isEmpty())
        return DirectReferrer;
    const QByteArray host = hostOf(referer);
    const QByteArray own = hostOf(headerValueOf(headers, "host:"));
    return !own.isEmpty() && host == own ? QByteArray(OwnSiteReferrer) : host;
}

} // namespace vantorel
