/*
 * Builds a server-side OpenSSL context from two PEM files and hands it out once the certificate
 * and key have passed their checks. The chain goes in first, since the key is compared with the
 * leaf already set and the dates are read from that leaf afterwards. Protocol limits, ciphers,
 * sessions and ALPN are set last. A failed step leaves its reason in the caller's error text, and
 * the context made so far is freed.
 */
#include "tls_context.h"

#include "core/regular_file.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace vantorel {
namespace {

// Mozilla's "intermediate" choice for TLS 1.2; TLS 1.3's own suites all pass.
constexpr char Ciphers[] = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                           "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                           "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                           "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:"
                           "DHE-RSA-CHACHA20-POLY1305";

// OpenSSL's last complaint, for the operator; its queue is emptied.
QByteArray lastError() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    const char* reason = ERR_reason_error_string(code);
    return reason ? QByteArray(reason) : QByteArray(text);
}

int selectHttp11(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                 unsigned int inLength, void*) {
    // The wire form is a length byte and then the name: 8 for the eight characters of http/1.1.
    // The list is static because the chosen pointer may lead into it and is read after this
    // function returns.
    static const unsigned char ours[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outLength, ours, sizeof ours, in, inLength) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL; // a client that speaks no HTTP/1.1
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

// The certificate's validity against now; empty when valid.
QByteArray validityProblem(SSL_CTX* context) {
    const X509* leaf = SSL_CTX_get0_certificate(context);
    if (!leaf)
        return "no certificate in it";
    // X509_cmp_current_time gives a negative number for a past time, a positive one for a future
    // time and 0 for a time it cannot read. Both comparisons include 0, so an unreadable date
    // refuses the certificate.
    if (X509_cmp_current_time(X509_get0_notBefore(leaf)) >= 0)
        return "the certificate is not valid yet";
    if (X509_cmp_current_time(X509_get0_notAfter(leaf)) <= 0)
        return "the certificate has expired";
    return {};
}

// A PEM file's bytes, read only from a regular file; none with the reason.
std::optional<QByteArray> readPem(const char* option, const QByteArray& path, QByteArray& error) {
    const RegularFile file = RegularFile::open(QString::fromLocal8Bit(path), O_RDONLY);
    std::optional<QByteArray> bytes;
    if (file.isOpen())
        bytes = file.readAll();
    if (!bytes) {
        // A file that did not open but has a kind is reported by that kind. Otherwise the reason
        // is the open's own error, or errno when the open worked and the read did not.
        const bool special = !file.isOpen() && !file.kind().isEmpty();
        error = QByteArray(option) + ' ' + path + ": " +
                (special ? QByteArray("not a regular file")
                         : QByteArray(std::strerror(file.isOpen() ? errno : file.error())));
    }
    return bytes;
}

struct FreeBio {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, FreeBio>;

// The BIO reads the array's own memory without a copy, so the bytes must outlive it unchanged.
Bio memoryBio(const QByteArray& bytes) {
    return Bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// The leaf and the rest of its chain, in the file's order.
bool useChain(SSL_CTX* context, const QByteArray& pem) {
    const Bio bio = memoryBio(pem);
    X509* leaf = PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr);
    if (!leaf)
        return false;
    // The context takes its own reference, so ours is released whether or not the call worked. The
    // leaf must come before the links, which attach to the certificate currently set.
    const bool used = SSL_CTX_use_certificate(context, leaf) == 1;
    X509_free(leaf);
    if (!used)
        return false;
    while (X509* link = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        // add0 takes the link over when it succeeds; only a refused link is still ours to free.
        if (SSL_CTX_add0_chain_cert(context, link) != 1) {
            X509_free(link);
            return false;
        }
    }
    ERR_clear_error(); // the end of the file is met as an error
    return true;
}

// The key set beside the certificate; empty when it was, else why not.
QByteArray useKey(SSL_CTX* context, const QByteArray& pem, const QByteArray& certFile) {
    const Bio bio = memoryBio(pem);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (!key)
        return "no PEM private key (" + lastError() + ')';
    // The second call compares the key with the leaf, so useChain must have run on this context
    // before.
    const bool used =
        SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
    EVP_PKEY_free(key);
    if (used)
        return {};
    ERR_clear_error();
    return "not the key of the certificate in " + certFile;
}

} // namespace

// shared_ptr runs its deleter even for a null pointer, as after a failed SSL_CTX_new; SSL_CTX_free
// accepts null.
void TlsContext::Free::operator()(SSL_CTX* context) const {
    SSL_CTX_free(context);
}

std::optional<TlsContext> TlsContext::load(const QByteArray& certFile, const QByteArray& keyFile,
                                           QByteArray& error) {
    // An error left on this thread by earlier TLS work could otherwise be told as the cause here.
    ERR_clear_error();
    TlsContext tls;
    tls.context_.reset(SSL_CTX_new(TLS_server_method()), Free());
    SSL_CTX* context = tls.context_.get();
    if (!context) {
        error = "TLS: " + lastError();
        return std::nullopt;
    }
    const auto cert = readPem("--tls-cert", certFile, error);
    if (!cert)
        return std::nullopt;
    if (!useChain(context, *cert)) {
        error = "--tls-cert " + certFile + ": no PEM certificate (" + lastError() + ')';
        return std::nullopt;
    }
    const auto key = readPem("--tls-key", keyFile, error);
    if (!key)
        return std::nullopt;
    if (const QByteArray problem = useKey(context, *key, certFile); !problem.isEmpty()) {
        error = "--tls-key " + keyFile + ": " + problem;
        return std::nullopt;
    }
    if (const QByteArray problem = validityProblem(context); !problem.isEmpty()) {
        error = "--tls-cert " + certFile + ": " + problem;
        return std::nullopt;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_cipher_list(context, Ciphers);
    SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION |
                                     SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
    // A session is resumed only under the id context it was made with. The length leaves out the
    // terminating zero.
    static const unsigned char sessionContext[] = "Vantorel_lite";
    SSL_CTX_set_session_id_context(context, sessionContext, sizeof sessionContext - 1);
    SSL_CTX_set_alpn_select_cb(context, selectHttp11, nullptr);
    return tls;
}

} // namespace vantorel
