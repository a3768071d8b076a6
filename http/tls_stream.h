#pragma once

#include "tls_context.h"

#include <QByteArray>
#include <QByteArrayView>

using SSL = struct ssl_st;
using BIO = struct bio_st;

namespace vantorel {

// The server end of one TLS connection over memory: the listener reads and
// writes the socket as for plain HTTP, and this turns what it reads into the
// request's bytes and the answer into what it writes. So the listener's
// event loop, time-outs and limits serve TLS unchanged, and a PROXY header
// can be taken off before the handshake sees a byte.
class TlsStream {
public:
    explicit TlsStream(const TlsContext& context);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // Bytes from the peer: the plain bytes they carry are appended to
    // `plain`. False when the session failed (a bad handshake, a broken
    // record); true also while the handshake wants more.
    bool takeIn(QByteArrayView cipher, QByteArray& plain);
    // The answer, sealed for the peer, appended to `cipher`; false on failure.
    bool putOut(QByteArrayView plain, QByteArray& cipher);
    // What the session has to send by itself (the handshake's messages,
    // alerts), taken.
    QByteArray takePending();
    bool isOpen() const; // the handshake is done
    // The peer ended its side with close_notify.
    bool peerClosed() const { return peerClosed_; }

private:
    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;  // owned by ssl_
    BIO* out_ = nullptr; // owned by ssl_
    bool peerClosed_ = false;
};

} // namespace vantorel
