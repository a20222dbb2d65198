#pragma once

#include "security/transfer/Bytes.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
#include <string>

namespace vc::testing {

struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// A self-signed device-like certificate made on the spot, so that tests never depend on a
// stored key. Validity is given relative to now, to make expired and not-yet-valid ones.
class TestIdentity {
public:
    enum class KeyType { p256, p384, rsa2048 };

    static TestIdentity make(const std::string& commonName, long notBeforeOffsetSeconds = -3600,
                             long notAfterOffsetSeconds = 10L * 365 * 86400, KeyType keyType = KeyType::p256);

    EVP_PKEY* key() const { return m_key.get(); }
    X509* certificate() const { return m_certificate.get(); }
    Bytes certificateDer() const;
    // SHA-256 of the public key's SubjectPublicKeyInfo DER, computed independently of the
    // code under test.
    std::array<std::uint8_t, 32> fingerprint() const;

    // PEM files for the openssl command-line tools.
    void writePem(const std::string& certificatePath, const std::string& keyPath) const;

private:
    std::unique_ptr<EVP_PKEY, EvpPkeyFree> m_key;
    std::unique_ptr<X509, X509Free> m_certificate;
};

} // namespace vc::testing
