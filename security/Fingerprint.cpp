/*
 * Turns a public key, however it arrives, into a 32-byte SHA-256 value and renders that value as
 * text. Keys and certificates funnel into one path: a DER certificate is parsed, its key taken
 * out, the key written as canonical SubjectPublicKeyInfo, and those bytes hashed. Two entry points
 * skip the hashing and take finished digests, as raw bytes or Base64URL. The text forms are all
 * computed on demand from the stored bytes, so there is no second copy to keep in step.
 */
#include "security/Fingerprint.h"

#include "security/Base64URL.h"
#include "security/OpenSslHandles.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

namespace vc {

namespace {

std::array<std::uint8_t, Fingerprint::byteCount> sha256(std::span<const std::uint8_t> bytes)
{
    std::array<std::uint8_t, Fingerprint::byteCount> digest {};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// With a null output pointer OpenSSL allocates the buffer itself and the caller owns it, hence the
// copy into Bytes followed by OPENSSL_free.
std::optional<Bytes> encodePublicKey(const EVP_PKEY* key)
{
    unsigned char* out = nullptr;
    const int length = i2d_PUBKEY(key, &out);
    if (length <= 0 || !out)
        return std::nullopt;
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

// A null key answers false here, so fromKey reports it as unsupportedKey without a check of its
// own. The type is tested before the group name because only a key with a group can answer the
// second question.
bool isP256(const EVP_PKEY* key)
{
    if (!key || !EVP_PKEY_is_a(key, "EC"))
        return false;
    char group[64] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1)
        return false;
    // OpenSSL's own name for P-256; the comparison is exact, so an alias such as "P-256" would not
    // match.
    return std::string_view(group, length) == "prime256v1";
}

} // namespace

std::optional<Bytes> canonicalSubjectPublicKeyInfo(const EVP_PKEY* key)
{
    if (!key)
        return std::nullopt;
    // Point format and curve encoding are parameters of EC keys; other kinds have one standard
    // form and are written directly.
    if (!EVP_PKEY_is_a(key, "EC"))
        return encodePublicKey(key);
    // A key read from a compressed-point SubjectPublicKeyInfo keeps that form when written back;
    // force the standard form on a copy (the caller's key may be shared and must not change).
    openssl::KeyPtr copy(EVP_PKEY_dup(const_cast<EVP_PKEY*>(key)));
    if (!copy)
        return std::nullopt;
    if (EVP_PKEY_set_utf8_string_param(copy.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                       OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) != 1)
        return std::nullopt;
    // Writes the curve as its named identifier instead of spelling out its parameters. Both
    // settings must be in place before encoding: either one changes the DER bytes and with them
    // the fingerprint.
    if (EVP_PKEY_set_utf8_string_param(copy.get(), OSSL_PKEY_PARAM_EC_ENCODING,
                                       OSSL_PKEY_EC_ENCODING_GROUP) != 1)
        return std::nullopt;
    return encodePublicKey(copy.get());
}

std::optional<Fingerprint> Fingerprint::fromRawValue(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != byteCount)
        return std::nullopt;
    std::array<std::uint8_t, byteCount> raw {};
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    return Fingerprint(raw);
}

std::optional<Fingerprint> Fingerprint::fromBase64URL(std::string_view text)
{
    const auto bytes = Base64URL::decode(text);
    if (!bytes)
        return std::nullopt;
    // Decoding alone does not limit the length: valid Base64URL of 16 bytes, such as a key ID,
    // gets this far and is turned down by the size check.
    return fromRawValue(*bytes);
}

Fingerprint Fingerprint::fromSpkiDER(std::span<const std::uint8_t> spkiDER)
{
    return Fingerprint(sha256(spkiDER));
}

Result<Fingerprint, VellumcastSecurityError> Fingerprint::fromKey(const EVP_PKEY* key)
{
    if (!isP256(key))
        return VellumcastSecurityError::unsupportedKey();
    const auto spki = canonicalSubjectPublicKeyInfo(key);
    if (!spki) {
        // The returned error carries a fixed text, so OpenSSL's queued errors are dropped here;
        // left in the thread's queue, they could be taken for the failure of a later call.
        ERR_clear_error();
        return VellumcastSecurityError::keychain(securityStatus::parameterError, "cannot export public key");
    }
    return fromSpkiDER(*spki);
}

Result<Fingerprint, CertificateReadError> Fingerprint::fromCertificatePublicKey(const EVP_PKEY* key)
{
    if (!key)
        return CertificateReadError {"no public key"};
    const auto spki = canonicalSubjectPublicKeyInfo(key);
    if (!spki)
        return CertificateReadError {openssl::lastErrorText("cannot serialise the public key")};
    return fromSpkiDER(*spki);
}

Result<Fingerprint, CertificateReadError> Fingerprint::fromCertificateDER(std::span<const std::uint8_t> der)
{
    const unsigned char* cursor = der.data();
    openssl::CertificatePtr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate)
        return CertificateReadError {openssl::lastErrorText("not a DER certificate")};
    // d2i_X509 moves the cursor just past what it parsed. For a 500-byte certificate in a 503-byte
    // buffer it stops 3 bytes short of the end, and the input is refused.
    if (cursor != der.data() + der.size())
        return CertificateReadError {"trailing bytes after the certificate"};
    return fromCertificate(certificate.get());
}

Result<Fingerprint, CertificateReadError> Fingerprint::fromCertificate(const X509* certificate)
{
    if (!certificate)
        return CertificateReadError {"no certificate"};
    // The get0 call lends the key: it still belongs to the certificate and must not be freed here.
    const EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (!key)
        return CertificateReadError {openssl::lastErrorText("the certificate's public key cannot be read")};
    return fromCertificatePublicKey(key);
}

std::string Fingerprint::keyID() const
{
    return Base64URL::encode(std::span<const std::uint8_t>(m_raw.data(), keyIDByteCount));
}

bool Fingerprint::matches(std::string_view keyIDText) const
{
    return keyIDText == keyID();
}

static std::string hexDigits(const std::array<std::uint8_t, Fingerprint::byteCount>& raw)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(raw.size() * 2);
    for (const auto byte : raw) {
        // High half first: byte 0xBA gives "B", then "A".
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The 64 digits make 16 groups, and the request is clamped to 1 through 16: 0 or a negative number
// shows one group, 20 shows all of them. The ellipsis follows only when digits were left out, so 4
// groups (16 of 64 digits) end with it and 16 groups do not.
std::string Fingerprint::shortDisplay(int maxGroups) const
{
    static constexpr std::string_view middleDot = "\u00B7";
    static constexpr std::string_view ellipsis = "\u2026";
    const std::string hex = hexDigits(m_raw);
    const int available = static_cast<int>(hex.size() / 4);
    const int groups = std::max(1, std::min(available, maxGroups));
    std::string text;
    for (int i = 0; i < groups; ++i) {
        if (i > 0)
            text += middleDot;
        text += hex.substr(static_cast<std::size_t>(i) * 4, 4);
    }
    if (static_cast<std::size_t>(groups) * 4 < hex.size()) {
        text += middleDot;
        text += ellipsis;
    }
    return text;
}

std::string Fingerprint::groupedHex() const
{
    const std::string hex = hexDigits(m_raw);
    std::string text;
    for (std::size_t i = 0; i < hex.size(); i += 4) {
        if (i > 0)
            text += ' ';
        text += hex.substr(i, 4);
    }
    return text;
}

std::string Fingerprint::description() const
{
    return Base64URL::encode(std::span<const std::uint8_t>(m_raw));
}

} // namespace vc

// Takes the leading bytes of the digest as the hash, since SHA-256 output is already evenly
// spread. Equal fingerprints give equal values, as unordered containers require. The number
// depends on the machine's byte order and the size of size_t, so it should not be stored or sent.
std::size_t std::hash<vc::Fingerprint>::operator()(const vc::Fingerprint& fingerprint) const noexcept
{
    std::size_t value = 0;
    std::memcpy(&value, fingerprint.rawValue().data(), sizeof value);
    return value;
}
