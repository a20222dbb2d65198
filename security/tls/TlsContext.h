#pragma once

#include "security/Fingerprint.h"
#include "security/Result.h"
#include "security/transfer/NetError.h"

#include <openssl/ssl.h>

#include <functional>
#include <memory>

namespace vc {

// The TLS set-up both ends share: TLS 1.3 only, the one application protocol "vellumcast/1",
// our device certificate, and a peer decided on by its key's fingerprint alone. Device
// certificates are self-signed and may not be valid yet, so no chain, issuer, name or date is
// checked. Every connection runs a full handshake (no tickets, no resumption), so every peer
// presents its certificate and is asked about.
class TlsContext {
public:
    // Called once per handshake, on the connection's thread, while the handshake runs: it must
    // be safe to call from there and must not block.
    using Verify = std::function<bool(const Fingerprint& peer)>;

    static constexpr const char* applicationProtocol = "vellumcast/1";
    static constexpr int tlsVersion = TLS1_3_VERSION;

    using Made = Result<std::shared_ptr<TlsContext>, NetError>;

    // A server requires a client certificate. Without a usable key and certificate the context
    // has no local identity (a server then fails every handshake). An error only when OpenSSL
    // cannot make a context at all (no memory, no cipher its configuration allows).
    static Made server(EVP_PKEY* key, X509* certificate, Verify verify);
    static Made client(EVP_PKEY* key, X509* certificate, Verify verify);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    bool isServer() const { return m_server; }
    bool hasLocalIdentity() const { return m_hasIdentity; }
    SSL_CTX* native() const { return m_context; }

private:
    static Made make(bool server, EVP_PKEY* key, X509* certificate, Verify verify);
    TlsContext(bool server, SSL_CTX* context, EVP_PKEY* key, X509* certificate, Verify verify);
    static int verifyPeer(X509_STORE_CTX* store, void* self);
    static int selectProtocol(SSL* ssl, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                              unsigned int inLength, void* self);

    bool m_server;
    bool m_hasIdentity = false;
    Verify m_verify;
    SSL_CTX* m_context;
};

} // namespace vc
