/*
 * These tests fix the text forms of a key's fingerprint and the rule that one key has one
 * fingerprint. The Base64URL cases come first because descriptions and key IDs are written in that
 * alphabet. A known digest then checks the display forms, and freshly made keys check hashing by
 * comparing the routes from a private key, a public key and a certificate with each other. The
 * last cases cover refusals: other kinds of key, a null key and bytes that are not exactly one
 * certificate.
 */
#include "CoreTestSupport.h"

#include "security/Base64URL.h"
#include "security/Fingerprint.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <list>

namespace vc {
namespace {

// SHA-256 of "abc", the digest every display form is checked against.
const Bytes abcDigest = test::fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

TEST(Base64URL, DecodesOnlyTheStrictUnpaddedForm)
{
    struct Case {
        const char* text;
        std::optional<std::string> hex; // none: refused
    };
    // Each character carries six bits. "-_8" is 62, 63, 60, which makes 18 bits: fb, ff and two
    // spare zero bits. One character beyond a group of four, as in "A" or "AAAAA", cannot fill a
    // byte and is refused. So are padding, white space and the "+" and "/" of ordinary Base64.
    const Case cases[] = {
        {"", ""},
        {"A", std::nullopt}, // one character over a multiple of four
        {"AA", "00"},
        {"AA==", std::nullopt},
        {"-_8", "fbff"},
        {"-_-_", "fbffbf"},
        {"AA A", std::nullopt},
        {"AAA\n", std::nullopt},
        {"ab+c", std::nullopt},
        {"ab/c", std::nullopt},
        {"AAAAA", std::nullopt},
        {"ungWv48Bz-pBQUDeXa4iIw", "ba7816bf8f01cfea414140de5dae2223"},
    };
    for (const auto& c : cases) {
        const auto decoded = Base64URL::decode(c.text);
        if (!c.hex) {
            EXPECT_FALSE(decoded.has_value()) << '"' << c.text << '"';
        } else {
            ASSERT_TRUE(decoded.has_value()) << '"' << c.text << '"';
            EXPECT_EQ(test::hex(*decoded), *c.hex) << '"' << c.text << '"';
        }
    }
}

TEST(Base64URL, EncodesWithoutPaddingAndRoundTripsEveryLength)
{
    for (std::size_t length = 0; length <= 40; ++length) {
        Bytes bytes(length);
        // The cast wraps at 256, giving 240, 21, 58 and so on, so that the bytes vary.
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<std::uint8_t>(0xF0 + i * 37);
        const std::string text = Base64URL::encode(bytes);
        EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
        // Four characters for three bytes, rounded up: 1 byte gives 2 characters, 2 give 3, 3 give
        // 4 and 40 give 54.
        EXPECT_EQ(text.size(), (length * 4 + 2) / 3);
        EXPECT_EQ(Base64URL::decode(text), bytes) << length;
    }
    const std::vector<std::uint8_t> list {0xfb, 0xff};
    const std::array<std::uint8_t, 2> array {0xfb, 0xff};
    EXPECT_EQ(Base64URL::encode(array), "-_8");
    // A std::list has no contiguous storage, so this shows that the encoder does not need any.
    EXPECT_EQ(Base64URL::encode(std::list<std::uint8_t>(list.begin(), list.end())), "-_8");
}

TEST(Fingerprint, TextAndDisplayFormsOfAKnownDigest)
{
    const auto fingerprint = Fingerprint::fromRawValue(abcDigest);
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(fingerprint->description(), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    EXPECT_EQ(fingerprint->keyID(), "ungWv48Bz-pBQUDeXa4iIw");
    EXPECT_EQ(fingerprint->groupedHex(),
              "BA78 16BF 8F01 CFEA 4141 40DE 5DAE 2223 B003 61A3 9617 7A9C B410 FF61 F200 15AD");
    // Shows that many groups of four hex digits and an ellipsis for the rest. Counts below one are
    // raised to one; from 16 up the whole digest is shown, so there is no ellipsis.
    EXPECT_EQ(fingerprint->shortDisplay(4), "BA78\u00B716BF\u00B78F01\u00B7CFEA\u00B7\u2026");
    EXPECT_EQ(fingerprint->shortDisplay(0), "BA78\u00B7\u2026");
    EXPECT_EQ(fingerprint->shortDisplay(-3), "BA78\u00B7\u2026");
    EXPECT_EQ(fingerprint->shortDisplay(16).find("\u2026"), std::string::npos);
    EXPECT_EQ(fingerprint->shortDisplay(99), fingerprint->shortDisplay(16));
    EXPECT_EQ(fingerprint->shortDisplay(16).size(), 64 + 15 * 2); // 15 two-byte dots
    EXPECT_EQ(Fingerprint::fromBase64URL(fingerprint->description()), fingerprint);
}

TEST(Fingerprint, OnlyExactly32BytesMakeOne)
{
    EXPECT_FALSE(Fingerprint::fromRawValue(Bytes(31)));
    EXPECT_FALSE(Fingerprint::fromRawValue(Bytes(33)));
    const auto exact = Fingerprint::fromRawValue(abcDigest);
    ASSERT_TRUE(exact);
    EXPECT_EQ(Bytes(exact->rawValue().begin(), exact->rawValue().end()), abcDigest);
    EXPECT_FALSE(Fingerprint::fromBase64URL(""));
    EXPECT_FALSE(Fingerprint::fromBase64URL("ungWv48Bz-pBQUDeXa4iIw")); // a key ID is 16 bytes
    // The right digest, but with padding: only the form that description writes is read back.
    EXPECT_FALSE(Fingerprint::fromBase64URL("ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0="));
}

TEST(Fingerprint, KeyIDMatchIsExactText)
{
    const auto fingerprint = *Fingerprint::fromRawValue(abcDigest);
    EXPECT_TRUE(fingerprint.matches("ungWv48Bz-pBQUDeXa4iIw"));
    // Case carries meaning in Base64, so ignoring it would let different key IDs match.
    EXPECT_FALSE(fingerprint.matches("UNGWV48BZ-PBQUDEXA4IIW"));
    EXPECT_FALSE(fingerprint.matches("ungWv48Bz-pBQUDeXa4iIw=="));
    EXPECT_FALSE(fingerprint.matches(""));
}

TEST(Fingerprint, HashesTheNinetyOneByteSubjectPublicKeyInfoOfAP256Key)
{
    auto key = test::makeKey();
    const auto spki = canonicalSubjectPublicKeyInfo(key.get());
    ASSERT_TRUE(spki);
    ASSERT_EQ(spki->size(), 91u);
    // The fixed header ends in 04, the mark of an uncompressed point. After these 27 bytes come
    // two coordinates of 32 bytes each, which makes 91.
    EXPECT_EQ(test::hex(Bytes(spki->begin(), spki->begin() + 27)),
              "3059301306072a8648ce3d020106082a8648ce3d03010703420004");
    EXPECT_EQ(*Fingerprint::fromKey(key.get()), Fingerprint::fromSpkiDER(*spki));
}

// One key must give one fingerprint whatever form it reaches us in, or a pinned peer would
// look like a changed key.
TEST(Fingerprint, SameKeyGivesSameFingerprintInEveryForm)
{
    auto key = test::makeKey();
    const auto fromPrivate = Fingerprint::fromKey(key.get());
    ASSERT_TRUE(fromPrivate);
    auto publicKey = test::publicOnly(key.get());
    EXPECT_EQ(*Fingerprint::fromKey(publicKey.get()), *fromPrivate);

    const Bytes plain = test::certificateWithCommonNames(key.get(), {"plain"});
    EXPECT_EQ(*Fingerprint::fromCertificateDER(plain), *fromPrivate);

    // This certificate stores only one coordinate, so hashing its key bytes as they stand would
    // give another fingerprint. They have to be brought to the canonical form first.
    const Bytes compressed = test::compressedPointCertificate(key.get());
    auto parsed = test::parseCertificate(compressed);
    ASSERT_TRUE(parsed);
    unsigned char* copied = nullptr;
    // Encodes the key as the certificate carries it. Only the length matters, so the buffer is
    // freed at once. A compressed point lacks the 32 bytes of the second coordinate: 91 - 32 = 59.
    const int copiedLength = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(parsed.get()), &copied);
    OPENSSL_free(copied);
    ASSERT_EQ(copiedLength, 59) << "the fixture must really carry the compressed point";
    EXPECT_EQ(*Fingerprint::fromCertificateDER(compressed), *fromPrivate);
    EXPECT_EQ(*Fingerprint::fromCertificate(parsed.get()), *fromPrivate);

    // The compressed certificate's key read back as a key, too.
    EXPECT_EQ(*Fingerprint::fromKey(X509_get0_pubkey(parsed.get())), *fromPrivate);
}

// Fingerprint::fromKey takes only P-256 keys, but a certificate over another kind still gets the
// hash of its key's canonical encoding.
TEST(Fingerprint, KeysOfOtherKindsAreRefusedButTheirCertificatesStillHaveFingerprints)
{
    std::vector<openssl::KeyPtr> keys;
    keys.push_back(test::makeKey("P-384"));
    keys.push_back(test::makeRsaKey());
    // Also a 256-bit curve, so checking the key size alone would not be enough to refuse it.
    keys.push_back(test::makeKey("secp256k1"));
    for (const auto& key : keys) {
        ASSERT_TRUE(key);
        const auto fromKey = Fingerprint::fromKey(key.get());
        ASSERT_FALSE(fromKey);
        EXPECT_EQ(fromKey.error(), VellumcastSecurityError::unsupportedKey());
        const Bytes certificate = test::certificateWithCommonNames(key.get(), {"other"});
        const auto fromCertificate = Fingerprint::fromCertificateDER(certificate);
        ASSERT_TRUE(fromCertificate);
        EXPECT_EQ(*fromCertificate, Fingerprint::fromSpkiDER(*canonicalSubjectPublicKeyInfo(key.get())));
    }
    EXPECT_FALSE(Fingerprint::fromKey(nullptr));
}

TEST(Fingerprint, BytesThatAreNoCertificateGiveAnError)
{
    auto key = test::makeKey();
    Bytes certificate = test::certificateWithCommonNames(key.get(), {"x"});
    const Bytes truncated(certificate.begin(), certificate.end() - 1);
    // OpenSSL's parser stops at the end of the certificate and would accept this, so the leftover
    // byte has to be noticed separately.
    Bytes trailing = certificate;
    trailing.push_back(0);
    // The second entry is well-formed DER, a sequence holding the integer 1, but not a
    // certificate.
    for (const Bytes& bytes : {Bytes(), Bytes {0x30, 0x03, 0x02, 0x01, 0x01}, truncated, trailing}) {
        const auto fingerprint = Fingerprint::fromCertificateDER(bytes);
        ASSERT_FALSE(fingerprint);
        EXPECT_FALSE(fingerprint.error().reason.empty());
    }
}

} // namespace
} // namespace vc
