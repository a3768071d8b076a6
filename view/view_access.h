#pragma once

#include "view_request.h"

#include <QByteArray>
#include <QString>

namespace vantorel {

// Who may read the view. On loopback anyone on this machine may, but only
// under a loopback host name, so that a web page elsewhere cannot reach it
// by pointing a name of its own at 127.0.0.1. Off loopback a token made at
// start-up is required: given once in the address, then kept in a cookie.
class ViewAccess {
public:
    enum class Verdict {
        Allowed,
        TokenGiven, // a right token in the address: set the cookie, send to the bare path
        Refused,    // 401
        WrongHost,  // 403: a loopback view asked for under another name
    };

    // Open to this machine under a loopback name, alone or with `port`.
    static ViewAccess loopback(quint16 port) { return ViewAccess({}, port); }
    // `overTls`: the cookie goes only over HTTPS (Secure).
    static ViewAccess withToken(const QByteArray& token, bool overTls = false) {
        ViewAccess access(token, 0);
        access.secure_ = overTls;
        return access;
    }

    // 32 random bytes from the system's generator, in hex.
    static QByteArray newToken();
    // Writes the token to `path` with mode 0600 (made so before a byte is
    // written). False when it cannot.
    static bool writeTokenFile(const QString& path, const QByteArray& token);

    bool needsToken() const { return !token_.isEmpty(); }
    Verdict check(const ViewRequest& request) const;
    // The Set-Cookie value that keeps the token.
    QByteArray cookie() const;

    static constexpr const char* CookieName = "vantorel_view";

private:
    ViewAccess(QByteArray token, quint16 port) : token_(std::move(token)), port_(port) {}
    bool isToken(const QByteArray& given) const;

    QByteArray token_;
    quint16 port_; // the loopback view's
    bool secure_ = false;
};

} // namespace vantorel
