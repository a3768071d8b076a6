/*
 * Turns an answer of the view into the bytes of an HTTP/1.1 response: status line, fixed headers,
 * the answer's own headers, a blank line and the body. The connection closes after each answer.
 */
#include "http_answer.h"

namespace vantorel {
namespace {

// A status without a case here goes out with the phrase of 500, so a new one needs its line.
QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    default:
        return "Internal Server Error";
    }
}

} // namespace

QByteArray HttpAnswer::bytes(bool head) const {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) +
                     "\r\n"
                     "Server: Vantorel_lite\r\n"
                     "Content-Security-Policy: default-src 'self'\r\n"
                     "X-Content-Type-Options: nosniff\r\n"
                     "Referrer-Policy: no-referrer\r\n"
                     "Cache-Control: no-store\r\n"
                     "Connection: close\r\n";
    if (!type.isEmpty())
        out += "Content-Type: " + type + "\r\n";
    // Counted from the body even when only the head is sent, so HEAD reports the same length as
    // GET.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (!head)
        out += body;
    return out;
}

HttpAnswer HttpAnswer::text(int status, const QByteArray& message) {
    return {status, "text/plain; charset=utf-8", message + '\n', {}};
}

} // namespace vantorel
