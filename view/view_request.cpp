/*
 * Splits an HTTP request into a decoded path and query, keeping the header block raw. Header
 * lookups scan that block again at each call, and cookie lookups go through them, so only the
 * first Cookie field is read.
 */
#include "view_request.h"

#include <QList>

namespace vantorel {
namespace {

QByteArray formDecoded(QByteArray text) {
    // Before decoding, or a plus sent as %2B would turn into a blank as well.
    text.replace('+', ' ');
    return QByteArray::fromPercentEncoding(text);
}

} // namespace

ViewRequest ViewRequest::from(const HttpRequest& request) {
    ViewRequest out;
    out.method = request.method;
    out.headerBlock = request.headerBlock;
    QByteArray target = request.target;
    const qsizetype fragment = target.indexOf('#');
    if (fragment >= 0)
        target.truncate(fragment);
    const qsizetype q = target.indexOf('?');
    // Cut first, decoded after: an escaped %3F stays part of the path.
    out.path = QByteArray::fromPercentEncoding(q < 0 ? target : target.left(q));
    if (q < 0)
        return out;
    for (const QByteArray& pair : target.mid(q + 1).split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = formDecoded(eq < 0 ? pair : pair.left(eq));
        // The first of duplicates wins: "a=1&a=2" keeps 1. A name without "=" is still present,
        // with an empty value.
        if (!out.query.contains(name))
            out.query.insert(name, eq < 0 ? QByteArray() : formDecoded(pair.mid(eq + 1)));
    }
    return out;
}

QByteArray ViewRequest::header(const QByteArray& name) const {
    const QByteArray lower = name.toLower();
    for (const QByteArray& line : headerBlock.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // Trimming also takes off the carriage return left by the split at line feeds.
        if (colon > 0 && line.left(colon).trimmed().toLower() == lower)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

QByteArray ViewRequest::cookie(const QByteArray& name) const {
    for (const QByteArray& part : header("Cookie").split(';')) {
        const qsizetype eq = part.indexOf('=');
        if (eq > 0 && part.left(eq).trimmed() == name)
            return part.mid(eq + 1).trimmed();
    }
    return {};
}

qint64 ViewRequest::number(const QByteArray& name, qint64 fallback) const {
    bool ok = false;
    const qint64 value = query.value(name).toLongLong(&ok);
    return ok ? value : fallback;
}

} // namespace vantorel
