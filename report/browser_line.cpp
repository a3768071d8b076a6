#include "browser_line.h"

#include "core/text.h"

namespace vantorel {
namespace {

// A piece of `text` counted from 1: a start below 1 counts as 1, a length of
// 0 or less or a start past the end gives nothing, a length past the end
// stops at the end.
QByteArray piece(const QByteArray& text, qsizetype start, qsizetype length) {
    if (start < 1)
        start = 1;
    if (length <= 0 || start > text.size())
        return {};
    return text.mid(start - 1, qMin(length, text.size() - start + 1));
}

// 1-based position of the first occurrence, 0 when there is none.
qsizetype position(const QByteArray& text, const char* what) {
    return text.indexOf(what) + 1;
}

} // namespace

QByteArray browserLine(const QByteArray& headers) {
    const qsizetype p = position(headers, "User-Agent");
    const qsizetype c = position(headers, "\r");
    const qsizetype q = position(headers, ")");
    QByteArray t = piece(headers, p - 1, c - p + 1);
    if (t.isEmpty())
        t = piece(headers, p - 1, q - p + 1);
    return cp1251("Браузер пользователя ") + t;
}

QByteArrayView userAgentOf(const QByteArray& headers) {
    return headerValueOf(headers, "user-agent:");
}

QByteArrayView headerValueOf(const QByteArray& headers, QByteArrayView name) {
    const QByteArrayView all(headers);
    for (qsizetype start = 0; start < all.size();) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        const QByteArrayView line = all.sliced(start, end - start);
        if (line.size() > name.size() &&
            line.first(name.size()).compare(name, Qt::CaseInsensitive) == 0)
            return line.sliced(name.size()).trimmed();
        start = end + 1;
    }
    return {};
}

} // namespace vantorel
