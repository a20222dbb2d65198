/*
 * Turns storage status codes and the library's error kinds into the English text used in logs.
 * Each factory fills only the fields its kind uses, leaving the status 0 and the message empty
 * otherwise, and description() picks its wording by kind. For keychain errors it also looks up the
 * system text through securityStatusMessage.
 */
#include "security/SecurityError.h"

#include <cstring>

namespace vc {

std::optional<std::string> securityStatusMessage(std::int32_t status)
{
    switch (status) {
    case securityStatus::success:
        return std::string("No error.");
    case securityStatus::parameterError:
        return std::string("One or more parameters passed to a function were not valid.");
    case securityStatus::duplicateItem:
        return std::string("The specified item already exists in the keychain.");
    case securityStatus::itemNotFound:
        return std::string("The specified item could not be found in the keychain.");
    case securityStatus::missingEntitlement:
        return std::string("A required entitlement isn't present.");
    default:
        break;
    }
    if (status > 0) {
        // The file store reports file-system failures by their errno.
        char buffer[256];
        // The returned pointer is used rather than the buffer, since this form of strerror_r may
        // return a fixed string and leave the buffer untouched.
        const char* text = strerror_r(status, buffer, sizeof buffer);
        // An errno unknown to the system still yields text starting with Unknown error, which
        // counts as having none.
        if (text && *text && std::strncmp(text, "Unknown error", 13) != 0)
            return std::string(text);
    }
    return std::nullopt;
}

VellumcastSecurityError VellumcastSecurityError::keychain(std::int32_t status, std::string message)
{
    return VellumcastSecurityError(Kind::Keychain, status, std::move(message));
}

VellumcastSecurityError VellumcastSecurityError::certificate(std::string text)
{
    return VellumcastSecurityError(Kind::Certificate, 0, std::move(text));
}

VellumcastSecurityError VellumcastSecurityError::unsupportedKey()
{
    return VellumcastSecurityError(Kind::UnsupportedKey, 0, {});
}

VellumcastSecurityError VellumcastSecurityError::identityUnavailable()
{
    return VellumcastSecurityError(Kind::IdentityUnavailable, 0, {});
}

VellumcastSecurityError VellumcastSecurityError::identifierStore(std::string text)
{
    return VellumcastSecurityError(Kind::IdentifierStore, 0, std::move(text));
}

std::string VellumcastSecurityError::description() const
{
    switch (m_kind) {
    case Kind::Keychain:
        // Status -25300 with the message find key gives: Keychain error -25300 (The specified item
        // could not be found in the keychain.): find key. A status without text shows unknown.
        return "Keychain error " + std::to_string(m_status) + " ("
            + securityStatusMessage(m_status).value_or("unknown") + "): " + m_message;
    case Kind::Certificate:
        return "Certificate error: " + m_message;
    case Kind::UnsupportedKey:
        return "Unsupported key type (expected EC P-256)";
    case Kind::IdentityUnavailable:
        return "No SecIdentity available for the device key and certificate";
    case Kind::IdentifierStore:
        return "Identifier store error: " + m_message;
    }
    return {};
}

} // namespace vc
