/*
 * Generates a fresh key pair, puts its public half in an X.509 certificate signed with the private
 * half, and exports the result. make fills both owned pointers or throws, and the export methods
 * read them without changing them. The DER and digest exports let OpenSSL allocate a buffer, copy
 * or hash it, and free it again.
 */
#include "security/transfer/testing/TestCertificates.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <stdexcept>

namespace vc::testing {

TestIdentity TestIdentity::make(const std::string& commonName, long notBeforeOffsetSeconds,
                                long notAfterOffsetSeconds, KeyType keyType)
{
    TestIdentity identity;
    switch (keyType) {
    case KeyType::p256:
        identity.m_key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        break;
    case KeyType::p384:
        identity.m_key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
        break;
    case KeyType::rsa2048:
        identity.m_key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
        break;
    }
    if (!identity.m_key)
        throw std::runtime_error("key generation failed");

    identity.m_certificate.reset(X509_new());
    X509* x = identity.m_certificate.get();
    X509_set_version(x, X509_VERSION_3);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial within 16 DER bytes: a first byte of 0xff becomes
    // 0x7f, while 0x80 or more would need an extra zero byte in front to stay positive.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x));
    BN_free(number);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING,
                               reinterpret_cast<const unsigned char*>(commonName.data()),
                               static_cast<int>(commonName.size()), -1, 0);
    // The same name as subject and issuer marks the certificate as self-issued.
    X509_set_issuer_name(x, name);
    // Both offsets count from the current time, so -7200 and -3600 give a certificate that expired
    // an hour ago.
    X509_gmtime_adj(X509_getm_notBefore(x), notBeforeOffsetSeconds);
    X509_gmtime_adj(X509_getm_notAfter(x), notAfterOffsetSeconds);
    X509_set_pubkey(x, identity.m_key.get());
    // Signing comes last because the signature covers every field set above.
    if (X509_sign(x, identity.m_key.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("certificate signing failed");
    return identity;
}

Bytes TestIdentity::certificateDer() const
{
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself; a negative length means failure
    // and yields empty bytes.
    const int length = i2d_X509(m_certificate.get(), &der);
    Bytes bytes(der, der + std::max(length, 0));
    OPENSSL_free(der);
    return bytes;
}

std::array<std::uint8_t, 32> TestIdentity::fingerprint() const
{
    unsigned char* spki = nullptr;
    // The digest covers the public key and its algorithm identifier, not the certificate, so
    // certificates with different names or dates over one key would share it.
    const int length = i2d_PUBKEY(m_key.get(), &spki);
    std::array<std::uint8_t, 32> digest{};
    SHA256(spki, static_cast<size_t>(std::max(length, 0)), digest.data());
    OPENSSL_free(spki);
    return digest;
}

void TestIdentity::writePem(const std::string& certificatePath, const std::string& keyPath) const
{
    FILE* certificateFile = std::fopen(certificatePath.c_str(), "w");
    FILE* keyFile = std::fopen(keyPath.c_str(), "w");
    if (!certificateFile || !keyFile)
        throw std::runtime_error("cannot write PEM files");
    PEM_write_X509(certificateFile, m_certificate.get());
    // No cipher is passed, so the private key is written unencrypted and needs no passphrase to
    // load.
    PEM_write_PrivateKey(keyFile, m_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(certificateFile);
    std::fclose(keyFile);
}

} // namespace vc::testing
