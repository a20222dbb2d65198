/*
 * Builds the OpenSSL context that TLS connections are made from. Both factories go through make(),
 * which obtains the SSL_CTX and gives it to the constructor to configure; the object then owns it
 * until destruction. During a handshake OpenSSL calls back into the static functions here:
 * verifyPeer() turns the leaf certificate into a fingerprint and asks the caller's Verify, and on
 * a server selectProtocol() settles ALPN.
 */
#include "security/tls/TlsContext.h"

#include "security/OpenSslHandles.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstring>

namespace vc {

namespace {

// The ALPN list on the wire: one length byte, then the name.
const unsigned char wireProtocols[] = {12, 'v', 'e', 'l', 'l', 'u', 'm', 'c', 'a', 's', 't', '/', '1'};

} // namespace

TlsContext::Made TlsContext::server(EVP_PKEY* key, X509* certificate, Verify verify)
{
    return make(true, key, certificate, std::move(verify));
}

TlsContext::Made TlsContext::client(EVP_PKEY* key, X509* certificate, Verify verify)
{
    return make(false, key, certificate, std::move(verify));
}

TlsContext::Made TlsContext::make(bool server, EVP_PKEY* key, X509* certificate, Verify verify)
{
    SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!context) {
        // Peeking leaves the error on OpenSSL's queue, so it is still there when lastErrorText
        // runs.
        const int reason = ERR_GET_REASON(ERR_peek_last_error());
        return NetError::tls(reason, openssl::lastErrorText("cannot make a TLS context"));
    }
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<TlsContext>(new TlsContext(server, context, key, certificate, std::move(verify)));
}

TlsContext::TlsContext(bool server, SSL_CTX* context, EVP_PKEY* key, X509* certificate, Verify verify)
    : m_server(server), m_verify(std::move(verify)), m_context(context)
{
    SSL_CTX_set_min_proto_version(m_context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(m_context, TLS1_3_VERSION);

    // The certificate goes in before the key, and the last call confirms that the two match.
    // OpenSSL takes its own references, so the caller keeps its own. A failure here is reported
    // through hasLocalIdentity(), not as an error.
    if (key && certificate && SSL_CTX_use_certificate(m_context, certificate) == 1 &&
        SSL_CTX_use_PrivateKey(m_context, key) == 1 && SSL_CTX_check_private_key(m_context) == 1) {
        m_hasIdentity = true;
    }

    // The verify callback replaces OpenSSL's chain check as a whole; it runs once per handshake.
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER | (server ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0), nullptr);
    // OpenSSL stores this as a bare pointer, so the object must outlive every handshake run on its
    // SSL_CTX.
    SSL_CTX_set_cert_verify_callback(m_context, &TlsContext::verifyPeer, this);

    SSL_CTX_set_session_cache_mode(m_context, SSL_SESS_CACHE_OFF);
    // With the EOF option, a peer that drops TCP without a close_notify reads as an ordinary end
    // of stream.
    SSL_CTX_set_options(m_context, SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (server) {
        // In TLS 1.3, SSL_OP_NO_TICKET alone still lets a server send stateful tickets; a count of
        // zero stops those too.
        SSL_CTX_set_num_tickets(m_context, 0);
        SSL_CTX_set_alpn_select_cb(m_context, &TlsContext::selectProtocol, this);
    } else {
        SSL_CTX_set_alpn_protos(m_context, wireProtocols, sizeof wireProtocols); // 0 on success
    }
    // A write may finish after part of the data, and a retry may pass the same bytes from another
    // address.
    SSL_CTX_set_mode(m_context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Read whole socket buffers rather than one record header at a time.
    SSL_CTX_set_read_ahead(m_context, 1);
    SSL_CTX_set_default_read_buffer_len(m_context, 65536);
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(m_context);
}

int TlsContext::verifyPeer(X509_STORE_CTX* store, void* self)
{
    auto* context = static_cast<TlsContext*>(self);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (!leaf) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
        return 0;
    }
    const auto fingerprint = Fingerprint::fromCertificate(leaf);
    // An empty Verify refuses every peer; calling it would throw through OpenSSL's C frames.
    if (!fingerprint.ok() || !context->m_verify || !context->m_verify(*fingerprint)) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return 1;
}

int TlsContext::selectProtocol(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                               unsigned int inLength, void*)
{
    unsigned char* selected = nullptr;
    unsigned char selectedLength = 0;
    // Without a common protocol OpenSSL still fills in selected with a fallback, so the return
    // value has to decide.
    if (SSL_select_next_proto(&selected, &selectedLength, wireProtocols, sizeof wireProtocols, in, inLength) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = selected;
    *outLength = selectedLength;
    return SSL_TLSEXT_ERR_OK;
}

} // namespace vc
