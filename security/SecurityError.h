#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vc {

// Status codes of identity storage. The values are those the keychain uses, so that log lines
// and stored diagnostics read the same on every platform; a positive value is an errno.
namespace securityStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t parameterError = -50;
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t missingEntitlement = -34018;
} // namespace securityStatus

// The system's text for a status, or none when it has no text for it.
std::optional<std::string> securityStatusMessage(std::int32_t status);

// Why an identity, fingerprint, certificate or key-storage operation failed.
class VellumcastSecurityError {
public:
    enum class Kind { Keychain, Certificate, UnsupportedKey, IdentityUnavailable, IdentifierStore };

    static VellumcastSecurityError keychain(std::int32_t status, std::string message);
    static VellumcastSecurityError certificate(std::string text);
    static VellumcastSecurityError unsupportedKey();
    static VellumcastSecurityError identityUnavailable();
    // The device identifier could not be read (its defaults file is damaged, say); the text says
    // which file and why.
    static VellumcastSecurityError identifierStore(std::string text);

    Kind kind() const { return m_kind; }
    // Meaningful for Keychain only.
    std::int32_t status() const { return m_status; }
    // The failed step (Keychain), the refusal (Certificate) or what could not be read
    // (IdentifierStore); empty for the other kinds.
    const std::string& message() const { return m_message; }

    // The fixed English text that reaches the logs.
    std::string description() const;

    bool operator==(const VellumcastSecurityError& other) const = default;

private:
    VellumcastSecurityError(Kind kind, std::int32_t status, std::string message)
        : m_kind(kind), m_status(status), m_message(std::move(message)) { }

    Kind m_kind;
    std::int32_t m_status = 0;
    std::string m_message;
};

} // namespace vc
