#pragma once

#include "security/Bytes.h"
#include "security/Result.h"
#include "security/SecurityError.h"

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vc::CertificateFactory {

inline constexpr std::string_view commonNamePrefix = "Vellumcast ";
// Every device certificate carries exactly these dates, whenever it is made, so a peer never
// sees two certificates of one key differ in anything but serial number and signature.
inline constexpr std::int64_t notValidBefore = 1767225600; // 2026-01-01T00:00:00Z
inline constexpr std::int64_t notValidAfter = 4922899200;  // 2126-01-01T00:00:00Z

inline constexpr std::size_t serialByteCount = 20;
using SerialBytes = std::array<std::uint8_t, serialByteCount>;

// The self-signed device certificate for the identifier, signed with the private key (ECDSA
// over SHA-256), as DER. Its serial number is 20 fresh random bytes.
Result<Bytes, VellumcastSecurityError> makeSelfSignedCertificate(const std::string& identifier, EVP_PKEY* privateKey);
// The same with the serial number's random bytes given (leading zero bytes are dropped).
Result<Bytes, VellumcastSecurityError> makeSelfSignedCertificate(const std::string& identifier, EVP_PKEY* privateKey,
                                                                 const SerialBytes& serialRandom);

// The identifier in the first subject common name that starts with the prefix (in its RFC 4514
// text form), or none when the bytes are no certificate or no common name has the prefix.
std::optional<std::string> identifierFromCertificateDER(std::span<const std::uint8_t> der);

} // namespace vc::CertificateFactory
