/*
 * Runs the two decision functions of TrustDecision on plain values: preConnect picks a way to
 * connect from what is known beforehand, and verify compares a presented fingerprint with the
 * pinned one.
 */
#include "security/TrustDecision.h"

#include <gtest/gtest.h>

namespace vc {
namespace {

TEST(TrustDecision, PreConnectTable)
{
    using TrustDecision::PreConnect;
    const auto pin = *Fingerprint::fromRawValue(Bytes(32, 1));
    // Without an identifier the answer is legacy, even with a pin. An identifier with a pin but no
    // secure advertisement is refused whatever found says. With an identifier and a secure
    // advertisement, found alone chooses between secure and waiting.
    const struct {
        bool advertisesSecure, hasIdentifier;
        std::optional<Fingerprint> pinned;
        bool found;
        PreConnect expected;
    } cases[] = {
        {true, false, pin, true, PreConnect::legacy()},
        {false, true, std::nullopt, true, PreConnect::legacy()},
        {false, true, pin, true, PreConnect::refuseDowngrade(pin)},
        {false, true, pin, false, PreConnect::refuseDowngrade(pin)},
        {true, true, std::nullopt, false, PreConnect::waitForSecureService()},
        {true, true, std::nullopt, true, PreConnect::secure(std::nullopt)},
        {true, true, pin, true, PreConnect::secure(pin)},
        {true, true, pin, false, PreConnect::waitForSecureService()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrustDecision::preConnect(c.advertisesSecure, c.hasIdentifier, c.pinned, c.found), c.expected);
    EXPECT_DOUBLE_EQ(TrustDecision::secureServiceWait, 3.0);
}

TEST(TrustDecision, VerifyCarriesThePinnedFingerprintFirst)
{
    using TrustDecision::Verification;
    const auto pinned = *Fingerprint::fromRawValue(Bytes(32, 1));
    const auto presented = *Fingerprint::fromRawValue(Bytes(32, 2));
    EXPECT_EQ(TrustDecision::verify(std::nullopt, presented), Verification::pinNew());
    EXPECT_EQ(TrustDecision::verify(pinned, pinned), Verification::match());
    const auto mismatch = TrustDecision::verify(pinned, presented);
    EXPECT_EQ(mismatch, Verification::mismatch(pinned, presented));
    // Swapped arguments must compare unequal, or the old and the new fingerprint could be reported
    // in each other's place.
    EXPECT_NE(mismatch, Verification::mismatch(presented, pinned));
}

} // namespace
} // namespace vc
