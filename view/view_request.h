#pragma once

#include "http/http_request.h"

#include <QByteArray>
#include <QHash>

namespace vantorel {

// A request to the view, taken apart: the path, the query's parameters
// (percent-decoded, "+" a blank) and the header fields it reads.
struct ViewRequest {
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> query;
    QByteArray headerBlock;

    static ViewRequest from(const HttpRequest& request);

    // The value of the first field of that name (any case), trimmed; empty
    // when there is none.
    QByteArray header(const QByteArray& name) const;
    // The value of a cookie in the Cookie field; empty when there is none.
    QByteArray cookie(const QByteArray& name) const;
    QByteArray parameter(const QByteArray& name) const { return query.value(name); }
    // A whole number parameter; `fallback` when absent or no number.
    qint64 number(const QByteArray& name, qint64 fallback) const;
};

} // namespace vantorel
