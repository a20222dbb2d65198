/*
 * Builds errors through the factory functions of VellumcastSecurityError and compares
 * description() with the exact text, then checks which parts of an error count towards equality.
 */
#include "security/SecurityError.h"

#include <gtest/gtest.h>

namespace vc {
namespace {

TEST(SecurityError, TextsReachingTheLogsAreFixed)
{
    // The negative statuses -25300 and -34018 find a keychain text, 13 finds the errno text, and
    // -99999 finds neither and reads "unknown". The caller's own words come last, after the colon.
    const struct {
        VellumcastSecurityError error;
        const char* text;
    } cases[] = {
        {VellumcastSecurityError::keychain(-25300, "identity lookup"),
         "Keychain error -25300 (The specified item could not be found in the keychain.): identity lookup"},
        {VellumcastSecurityError::keychain(-34018, "store certificate"),
         "Keychain error -34018 (A required entitlement isn't present.): store certificate"},
        {VellumcastSecurityError::keychain(-99999, "delete key"), "Keychain error -99999 (unknown): delete key"},
        {VellumcastSecurityError::keychain(13, "private key lookup"),
         "Keychain error 13 (Permission denied): private key lookup"},
        {VellumcastSecurityError::certificate("SecCertificateCreateWithData rejected the DER"),
         "Certificate error: SecCertificateCreateWithData rejected the DER"},
        {VellumcastSecurityError::unsupportedKey(), "Unsupported key type (expected EC P-256)"},
        {VellumcastSecurityError::identityUnavailable(), "No SecIdentity available for the device key and certificate"},
        {VellumcastSecurityError::identifierStore("~/x.plist holds no dictionary"),
         "Identifier store error: ~/x.plist holds no dictionary"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.description(), c.text);
}

TEST(SecurityError, EqualityComparesStatusAndMessage)
{
    // Same status, different message: comparing statuses alone would call these two equal.
    EXPECT_NE(VellumcastSecurityError::keychain(-50, "cannot export public key"),
              VellumcastSecurityError::keychain(-50, "identity lookup"));
    // Same message, different status: the other half of the comparison.
    EXPECT_NE(VellumcastSecurityError::keychain(-50, "x"), VellumcastSecurityError::keychain(-51, "x"));
    EXPECT_EQ(VellumcastSecurityError::unsupportedKey(), VellumcastSecurityError::unsupportedKey());
    // Neither factory takes an argument, so only the kind of error tells these apart.
    EXPECT_NE(VellumcastSecurityError::unsupportedKey(), VellumcastSecurityError::identityUnavailable());
    EXPECT_NE(VellumcastSecurityError::certificate("a"), VellumcastSecurityError::certificate("b"));
}

} // namespace
} // namespace vc
