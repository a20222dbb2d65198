/*
 * Decides how to connect to a receiver and judges the key it presents, purely from the arguments,
 * without I/O or stored state.
 */
#include "security/TrustDecision.h"

namespace vc::TrustDecision {

PreConnect preConnect(bool advertisesSecure, bool hasIdentifier, const std::optional<Fingerprint>& pinned,
                      bool secureServiceFound)
{
    if (!hasIdentifier)
        return PreConnect::legacy();
    // With a pin on record, a missing secure advertisement is refused rather than answered with
    // Legacy.
    if (!advertisesSecure)
        return pinned ? PreConnect::refuseDowngrade(*pinned) : PreConnect::legacy();
    return secureServiceFound ? PreConnect::secure(pinned) : PreConnect::waitForSecureService();
}

Verification verify(const std::optional<Fingerprint>& pinned, const Fingerprint& presented)
{
    if (!pinned)
        return Verification::pinNew();
    if (*pinned == presented)
        return Verification::match();
    return Verification::mismatch(*pinned, presented);
}

} // namespace vc::TrustDecision
