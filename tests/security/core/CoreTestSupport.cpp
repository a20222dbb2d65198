/*
 * Helpers here build keys, certificates, scratch folders and a key-value store for the tests.
 * Certificates pass through signedCertificate, which fills in the fields, signs last and hands
 * back DER; parseCertificate and toDer convert between that DER and OpenSSL's object. Raw OpenSSL
 * buffers are copied or parsed before they are freed, so callers only get owning values. The
 * in-memory store keeps one typed variant per key, and its getters treat a value of another type
 * like a missing one.
 */
#include "CoreTestSupport.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vc::test {

openssl::KeyPtr makeKey(const char* curve)
{
    return openssl::KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
}

openssl::KeyPtr makeRsaKey()
{
    // The key size travels through a variadic argument that OpenSSL reads as size_t, so a plain
    // int literal would have the wrong type.
    return openssl::KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
}

// Encodes the key as a SubjectPublicKeyInfo and parses it back. That format has no room for the
// private part, so the copy holds the public half alone.
openssl::KeyPtr publicOnly(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    // The parser advances the pointer it is given, so it gets a second one and der still points at
    // the start for the free.
    const unsigned char* cursor = der;
    openssl::KeyPtr copy(d2i_PUBKEY(nullptr, &cursor, length));
    OPENSSL_free(der);
    return copy;
}

// The subject key goes into the certificate and the signing key makes the signature. They are
// separate so that the embedded key can be encoded differently from the one that signs.
static Bytes signedCertificate(EVP_PKEY* subjectKey, EVP_PKEY* signingKey, const std::vector<std::string>& commonNames)
{
    openssl::CertificatePtr certificate(X509_new());
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 7);
    X509_NAME* name = X509_NAME_new();
    // Each name is appended as an entry of its own, so the order is kept; an empty list gives an
    // empty subject.
    for (const auto& commonName : commonNames)
        X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char*>(commonName.data()),
                                   static_cast<int>(commonName.size()), -1, 0);
    // Both setters copy the name, so one object serves as subject and issuer and is freed here.
    X509_set_subject_name(certificate.get(), name);
    X509_set_issuer_name(certificate.get(), name);
    X509_NAME_free(name);
    // Times count from the epoch, so validity covers only 1 January 1970. A check of the dates
    // would find this certificate expired.
    ASN1_TIME_set(X509_getm_notBefore(certificate.get()), 0);
    ASN1_TIME_set(X509_getm_notAfter(certificate.get()), 86400);
    X509_set_pubkey(certificate.get(), subjectKey);
    // The signature covers the fields set above, so it has to come last.
    if (X509_sign(certificate.get(), signingKey, EVP_sha256()) <= 0)
        throw std::runtime_error("cannot sign the test certificate");
    return toDer(certificate.get());
}

Bytes compressedPointCertificate(EVP_PKEY* key)
{
    // The point format is changed on a duplicate, so the caller's key keeps its own encoding. Both
    // hold the same key pair, so the certificate is still self-signed.
    openssl::KeyPtr compressed(EVP_PKEY_dup(key));
    EVP_PKEY_set_utf8_string_param(compressed.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                   OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_COMPRESSED);
    return signedCertificate(compressed.get(), key, {"compressed"});
}

Bytes certificateWithCommonNames(EVP_PKEY* key, const std::vector<std::string>& commonNames)
{
    return signedCertificate(key, key, commonNames);
}

openssl::CertificatePtr parseCertificate(const Bytes& der)
{
    const unsigned char* cursor = der.data();
    return openssl::CertificatePtr(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

Bytes toDer(X509* certificate)
{
    unsigned char* out = nullptr;
    const int length = i2d_X509(certificate, &out);
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

std::string hex(const Bytes& bytes)
{
    return lowercaseHex(bytes);
}

// Reads two digits at a time: "fbff" gives 0xfb, 0xff. A single digit left at the end is dropped,
// and a pair such as "zz" makes std::stoi throw.
Bytes fromHex(std::string_view text)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return bytes;
}

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
    // real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "vc-core-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // The overloads taking an error code do not throw on file system errors, which a destructor
    // must not let out. Owner rights are added back first, since a folder a test made read-only
    // could not be emptied.
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The read error is not consulted here: a value is still returned while one is set, so callers
// must ask readError first.
std::optional<std::string> InMemoryKeyValueStore::stringValue(const std::string& key) const
{
    const auto found = m_values.find(key);
    if (found == m_values.end() || !std::holds_alternative<std::string>(found->second))
        return std::nullopt;
    return std::get<std::string>(found->second);
}

// A missing key, a value of another type and a stored false give the same answer.
bool InMemoryKeyValueStore::boolValue(const std::string& key) const
{
    const auto found = m_values.find(key);
    return found != m_values.end() && std::holds_alternative<bool>(found->second) && std::get<bool>(found->second);
}

std::optional<Bytes> InMemoryKeyValueStore::dataValue(const std::string& key) const
{
    const auto found = m_values.find(key);
    if (found == m_values.end() || !std::holds_alternative<Bytes>(found->second))
        return std::nullopt;
    return std::get<Bytes>(found->second);
}

} // namespace vc::test
