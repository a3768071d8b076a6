/*
 * Runs one TLS session between two memory BIOs, one fed with the peer's bytes and one collecting
 * what must be sent. takeIn drives the handshake and then decrypts; putOut encrypts the one answer
 * and closes. After takeIn, even a failed one, takePending yields any handshake messages and
 * alerts.
 */
#include "tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace vantorel {

TlsStream::TlsStream(const TlsContext& context)
    : ssl_(SSL_new(context.get())), in_(BIO_new(BIO_s_mem())), out_(BIO_new(BIO_s_mem())) {
    // A memory BIO reports "retry" when empty instead of the end of input.
    BIO_set_mem_eof_return(in_, -1);
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
}

TlsStream::~TlsStream() {
    SSL_free(ssl_);
}

bool TlsStream::isOpen() const {
    return SSL_is_init_finished(ssl_) == 1;
}

bool TlsStream::takeIn(QByteArrayView cipher, QByteArray& plain) {
    if (!cipher.isEmpty() && BIO_write(in_, cipher.data(), int(cipher.size())) != cipher.size())
        return false;
    if (!isOpen()) {
        const int done = SSL_do_handshake(ssl_);
        if (done != 1) {
            // SSL_get_error also looks at the thread's error queue, so it must run before the
            // clearing; an entry left behind could spoil the verdict on another session.
            const int why = SSL_get_error(ssl_, done);
            ERR_clear_error();
            return why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE;
        }
    }
    // A finished handshake falls through to here, since the same bytes may already carry the
    // request. 16384 bytes is the largest plaintext of one TLS record.
    char buffer[1 << 14];
    for (;;) {
        const int n = SSL_read(ssl_, buffer, sizeof buffer);
        if (n > 0) {
            plain.append(buffer, n);
            continue;
        }
        const int why = SSL_get_error(ssl_, n);
        ERR_clear_error();
        if (why == SSL_ERROR_ZERO_RETURN)
            peerClosed_ = true;
        return why == SSL_ERROR_WANT_READ || why == SSL_ERROR_ZERO_RETURN;
    }
}

bool TlsStream::putOut(QByteArrayView plain, QByteArray& cipher) {
    // An empty answer skips SSL_write, whose behaviour for zero bytes is undefined, and still
    // sends close_notify.
    if (!plain.isEmpty() && SSL_write(ssl_, plain.data(), int(plain.size())) != plain.size()) {
        ERR_clear_error();
        return false;
    }
    // The answer ends the connection: close_notify follows it, so the client
    // knows the answer is whole.
    SSL_shutdown(ssl_);
    ERR_clear_error();
    cipher += takePending();
    return true;
}

QByteArray TlsStream::takePending() {
    QByteArray out;
    const auto waiting = qsizetype(BIO_ctrl_pending(out_));
    if (waiting > 0) {
        out.resize(waiting);
        const int n = BIO_read(out_, out.data(), int(waiting));
        out.resize(n > 0 ? n : 0);
    }
    return out;
}

} // namespace vantorel
