#pragma once

#include "security/Bytes.h"
#include "security/Result.h"
#include "security/SecurityError.h"

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vc {

// Why a certificate or a certificate's key could not be read: OpenSSL's reason.
struct CertificateReadError {
    std::string reason;
    bool operator==(const CertificateReadError&) const = default;
};

// Names a key: SHA-256 of its DER SubjectPublicKeyInfo. Written as unpadded Base64URL
// (43 characters) wherever it is stored or sent.
class Fingerprint {
public:
    static constexpr std::size_t byteCount = 32;
    static constexpr std::size_t keyIDByteCount = 16;

    // Exactly 32 bytes, else none.
    static std::optional<Fingerprint> fromRawValue(std::span<const std::uint8_t> bytes);
    // Strict Base64URL of exactly 32 bytes, else none.
    static std::optional<Fingerprint> fromBase64URL(std::string_view text);
    // The bytes are hashed as they are, not parsed.
    static Fingerprint fromSpkiDER(std::span<const std::uint8_t> spkiDER);

    // A P-256 key, private or public: the hash of its 91-byte uncompressed-point
    // SubjectPublicKeyInfo. Any other kind of key is unsupportedKey.
    static Result<Fingerprint, VellumcastSecurityError> fromKey(const EVP_PKEY* key);

    // Any key a certificate can carry, in OpenSSL's standard SubjectPublicKeyInfo; elliptic-curve
    // keys are always serialised with the uncompressed point and the named curve, so a key gives
    // one fingerprint whichever way a peer encoded it.
    static Result<Fingerprint, CertificateReadError> fromCertificatePublicKey(const EVP_PKEY* key);
    // A DER certificate (every byte must belong to it): the fingerprint of its subject key.
    static Result<Fingerprint, CertificateReadError> fromCertificateDER(std::span<const std::uint8_t> der);
    static Result<Fingerprint, CertificateReadError> fromCertificate(const X509* certificate);

    const std::array<std::uint8_t, byteCount>& rawValue() const { return m_raw; }

    // Base64URL of the first 16 bytes, 22 characters.
    std::string keyID() const;
    // Exact text comparison: a padded or differently cased key ID never matches.
    bool matches(std::string_view keyID) const;
    // "BA78·16BF·8F01·CFEA·…" for four groups.
    std::string shortDisplay(int maxGroups) const;
    // 16 groups of 4 hexadecimal digits joined by spaces, 79 characters.
    std::string groupedHex() const;
    // The Base64URL text, 43 characters.
    std::string description() const;

    bool operator==(const Fingerprint& other) const = default;
    auto operator<=>(const Fingerprint& other) const = default;

private:
    explicit Fingerprint(const std::array<std::uint8_t, byteCount>& raw) : m_raw(raw) { }

    std::array<std::uint8_t, byteCount> m_raw {};
};

// The DER SubjectPublicKeyInfo that fingerprints are made of (uncompressed point and named curve
// for elliptic-curve keys), or none when OpenSSL cannot serialise the key.
std::optional<Bytes> canonicalSubjectPublicKeyInfo(const EVP_PKEY* key);

} // namespace vc

template <>
struct std::hash<vc::Fingerprint> {
    std::size_t operator()(const vc::Fingerprint& fingerprint) const noexcept;
};
