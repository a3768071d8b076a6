#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

using SSL_CTX = struct ssl_ctx_st;

namespace vantorel {

// The server side of TLS for a listener: the certificate chain and key read
// from PEM files, TLS 1.2 and 1.3 only with the Mozilla "intermediate"
// ciphers in the server's order, ALPN http/1.1, sessions resumed, no
// renegotiation, no compression. Connections hold the context they began
// with, so that a reload serves the new pair to new connections only.
class TlsContext {
public:
    // The pair at `certFile` (the chain, leaf first) and `keyFile`; none when
    // either cannot be read, they do not belong together or the certificate
    // is not valid now: `error` then names the file and the reason.
    static std::optional<TlsContext> load(const QByteArray& certFile, const QByteArray& keyFile,
                                          QByteArray& error);

    SSL_CTX* get() const { return context_.get(); }

private:
    struct Free {
        void operator()(SSL_CTX* context) const;
    };
    std::shared_ptr<SSL_CTX> context_;
};

} // namespace vantorel
