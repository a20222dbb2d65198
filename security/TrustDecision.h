#pragma once

#include "security/Fingerprint.h"

#include <optional>

namespace vc::TrustDecision {

// How long a sender may wait for a receiver's secure service to be found.
inline constexpr double secureServiceWait = 3.0;

// The route before connecting to a receiver.
struct PreConnect {
    enum class Kind { Secure, RefuseDowngrade, WaitForSecureService, Legacy };
    Kind kind;
    // Secure: the fingerprint the receiver must present (none: pin on first use).
    // RefuseDowngrade: the pinned fingerprint.
    std::optional<Fingerprint> fingerprint;

    static PreConnect secure(std::optional<Fingerprint> expected) { return {Kind::Secure, expected}; }
    static PreConnect refuseDowngrade(const Fingerprint& pinned) { return {Kind::RefuseDowngrade, pinned}; }
    static PreConnect waitForSecureService() { return {Kind::WaitForSecureService, std::nullopt}; }
    static PreConnect legacy() { return {Kind::Legacy, std::nullopt}; }
    bool operator==(const PreConnect&) const = default;
};

// A presented key compared with the pin.
struct Verification {
    enum class Kind { Mismatch, PinNew, Match };
    Kind kind;
    std::optional<Fingerprint> pinned;    // Mismatch only
    std::optional<Fingerprint> presented; // Mismatch only

    static Verification mismatch(const Fingerprint& pinned, const Fingerprint& presented)
    {
        return {Kind::Mismatch, pinned, presented};
    }
    static Verification pinNew() { return {Kind::PinNew, std::nullopt, std::nullopt}; }
    static Verification match() { return {Kind::Match, std::nullopt, std::nullopt}; }
    bool operator==(const Verification&) const = default;
};

PreConnect preConnect(bool advertisesSecure, bool hasIdentifier, const std::optional<Fingerprint>& pinned,
                      bool secureServiceFound);
Verification verify(const std::optional<Fingerprint>& pinned, const Fingerprint& presented);

} // namespace vc::TrustDecision
