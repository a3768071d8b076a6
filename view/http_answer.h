#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

namespace vantorel {

// A response of the view, with the headers every one of them carries: no
// script but the view's own files, no guessing of types, nothing cached.
struct HttpAnswer {
    int status = 200;
    QByteArray type;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;

    // The bytes to send; a HEAD request gets the head alone.
    QByteArray bytes(bool head) const;

    static HttpAnswer text(int status, const QByteArray& message);
};

} // namespace vantorel
