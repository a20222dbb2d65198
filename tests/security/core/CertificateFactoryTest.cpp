/*
 * Makes self-signed certificates with CertificateFactory, parses them back with OpenSSL and holds
 * them to an exact shape: fields, encoded bytes, serial number and the identifier in the common
 * name. Each test gets a new key from the fixture; a test that needs a known serial passes the
 * random bytes itself. The helpers return DER as copied Bytes, so that encodings can be compared
 * where OpenSSL's accessors would hide a difference. The last tests turn to foreign names, damaged
 * bytes and other keys, where the answer may be no identifier or an error.
 */
#include "CoreTestSupport.h"

#include "security/CertificateFactory.h"
#include "security/Fingerprint.h"

#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace vc {
namespace {

using CertificateFactory::SerialBytes;

// Fills the rest with 0x11, which is neither zero nor has its top bit set, so that only the prefix
// decides how the number is encoded. The prefix must fit into SerialBytes.
SerialBytes serialStartingWith(std::initializer_list<std::uint8_t> prefix)
{
    SerialBytes bytes {};
    std::fill(bytes.begin(), bytes.end(), 0x11);
    std::copy(prefix.begin(), prefix.end(), bytes.begin());
    return bytes;
}

// Gives the whole DER integer, tag and length included. With out null, OpenSSL allocates the
// buffer, so it is copied and then released with OPENSSL_free.
Bytes serialDer(X509* certificate)
{
    unsigned char* out = nullptr;
    const int length = i2d_ASN1_INTEGER(X509_get0_serialNumber(certificate), &out);
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

bool contains(const Bytes& haystack, const Bytes& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class DeviceCertificate : public ::testing::Test {
protected:
    openssl::KeyPtr key = test::makeKey();
};

TEST_F(DeviceCertificate, CarriesExactlyTheFieldsPeersRelyOn)
{
    const auto der = CertificateFactory::makeSelfSignedCertificate("0F1E2D3C-4B5A-4C7D-8E9F-A4B3C2D1E0F9", key.get());
    ASSERT_TRUE(der) << der.error().description();
    auto certificate = test::parseCertificate(*der);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(X509_get_version(certificate.get()), X509_VERSION_3);
    // Compared with 1, since an error can come back as a negative value, which a plain truth test
    // would accept.
    EXPECT_EQ(X509_verify(certificate.get(), key.get()), 1);

    // ecdsa-with-SHA256 without parameters, inside and outside the signed part.
    for (const X509_ALGOR* algorithm : {X509_get0_tbs_sigalg(certificate.get()), [&] {
             // The accessor answers through a pointer argument; the lambda turns that into a value
             // for the list.
             const X509_ALGOR* outer = nullptr;
             X509_get0_signature(nullptr, &outer, certificate.get());
             return outer;
         }()}) {
        const ASN1_OBJECT* object = nullptr;
        int parameterType = 0;
        X509_ALGOR_get0(&object, &parameterType, nullptr, algorithm);
        EXPECT_EQ(OBJ_obj2nid(object), NID_ecdsa_with_SHA256);
        // Means the parameters are absent, which differs from an explicit NULL (V_ASN1_NULL).
        EXPECT_EQ(parameterType, V_ASN1_UNDEF);
    }

    // One RDN with one UTF8String common name, the same name as issuer and subject.
    const X509_NAME* subject = X509_get_subject_name(certificate.get());
    ASSERT_EQ(X509_NAME_entry_count(subject), 1);
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, 0);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), NID_commonName);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    EXPECT_EQ(ASN1_STRING_type(value), V_ASN1_UTF8STRING);
    // Built with its length, as an ASN.1 string need not end in a zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), ASN1_STRING_length(value)),
              "Vellumcast 0F1E2D3C-4B5A-4C7D-8E9F-A4B3C2D1E0F9");
    EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(certificate.get())), 0);

    // UTCTime 260101000000Z and GeneralizedTime 21260101000000Z.
    EXPECT_TRUE(contains(*der, test::fromHex("170d3236303130313030303030305a")));
    // The end date needs the four-digit year: in X.509, UTCTime reaches only to 2049.
    EXPECT_TRUE(contains(*der, test::fromHex("180f32313236303130313030303030305a")));

    // The 91-byte uncompressed-point key, so the certificate and the key have one fingerprint.
    EXPECT_EQ(*Fingerprint::fromCertificateDER(*der), *Fingerprint::fromKey(key.get()));

    // Basic constraints, key usage, extended key usage; in this order, none critical.
    ASSERT_EQ(X509_get_ext_count(certificate.get()), 3);
    const struct {
        int nid;
        const char* encoded; // the whole extension: no critical BOOLEAN inside
    } expected[] = {
        {NID_basic_constraints, "30090603551d1304023000"},
        {NID_key_usage, "300b0603551d0f0404030207 80"},
        {NID_ext_key_usage, "301d0603551d250416301406082b0601050507030106082b06010505070302"},
    };
    // The index ties the certificate's order to the table's, so the same extensions in another
    // order fail.
    for (int i = 0; i < 3; ++i) {
        X509_EXTENSION* extension = X509_get_ext(certificate.get(), i);
        EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(extension)), expected[i].nid) << i;
        EXPECT_EQ(X509_EXTENSION_get_critical(extension), 0) << i;
        unsigned char* out = nullptr;
        const int length = i2d_X509_EXTENSION(extension, &out);
        std::string wanted = expected[i].encoded;
        std::erase(wanted, ' ');
        // Compares the whole encoding: a FALSE written out for critical would pass the check above
        // and still be caught here.
        EXPECT_EQ(test::hex(Bytes(out, out + length)), wanted) << i;
        OPENSSL_free(out);
    }
}

TEST_F(DeviceCertificate, SerialNumberIsTheRandomBytesWithoutLeadingZerosAsAPositiveInteger)
{
    const struct {
        SerialBytes random;
        // Bytes of the integer's content, from 20 random ones: 00 34 loses its leading zero,
        // leaving 19; 80 has its top bit set and gets a zero in front, making 21; 00 ff loses one
        // zero and gains one, staying at 20.
        std::size_t contentLength;
        std::uint8_t firstContentByte;
    } cases[] = {
        {serialStartingWith({0x12}), 20, 0x12},
        {serialStartingWith({0x00, 0x34}), 19, 0x34},
        {serialStartingWith({0x00, 0x00, 0x00, 0x56}), 17, 0x56},
        {serialStartingWith({0x80}), 21, 0x00},
        {serialStartingWith({0x00, 0xff}), 20, 0x00},
    };
    for (const auto& c : cases) {
        const auto der = CertificateFactory::makeSelfSignedCertificate("X", key.get(), c.random);
        ASSERT_TRUE(der);
        auto certificate = test::parseCertificate(*der);
        const Bytes serial = serialDer(certificate.get());
        ASSERT_GE(serial.size(), 3u);
        EXPECT_EQ(serial[0], 0x02);
        // One length byte is enough here, since DER uses the short form for contents below 128
        // bytes.
        EXPECT_EQ(serial[1], c.contentLength);
        EXPECT_EQ(serial[2], c.firstContentByte);
        EXPECT_EQ(ASN1_STRING_type(X509_get0_serialNumber(certificate.get())), V_ASN1_INTEGER) << "not negative";
    }
}

TEST_F(DeviceCertificate, TwoCertificatesOfOneKeyDifferOnlyInSerialAndSignature)
{
    const auto random = serialStartingWith({0x42});
    const auto first = CertificateFactory::makeSelfSignedCertificate("same", key.get(), random);
    const auto second = CertificateFactory::makeSelfSignedCertificate("same", key.get(), random);
    const auto fresh = CertificateFactory::makeSelfSignedCertificate("same", key.get());
    ASSERT_TRUE(first && second && fresh);
    // Encodes just the part that is signed. ECDSA signatures normally use a fresh random value, so
    // two whole certificates with equal content could still differ.
    const auto signedPart = [](const Bytes& der) {
        auto certificate = test::parseCertificate(der);
        unsigned char* out = nullptr;
        const int length = i2d_re_X509_tbs(certificate.get(), &out);
        Bytes tbs(out, out + length);
        OPENSSL_free(out);
        return tbs;
    };
    // Equal only because the validity dates are fixed as well; dates taken from the clock could
    // break this.
    EXPECT_EQ(signedPart(*first), signedPart(*second));
    EXPECT_NE(serialDer(test::parseCertificate(*first).get()), serialDer(test::parseCertificate(*fresh).get()));
}

TEST_F(DeviceCertificate, IdentifierIsReadBackFromTheFirstPrefixedCommonName)
{
    const struct {
        std::vector<std::string> commonNames;
        // The prefix is "Vellumcast " with its capital and its space: nothing after it gives an
        // empty identifier, while a name without the space gives none at all.
        std::optional<std::string> identifier;
    } cases[] = {
        {{"Vellumcast 0F1E2D3C-4B5A"}, "0F1E2D3C-4B5A"},
        {{"Vellumcast "}, ""},
        {{"Vellumcast"}, std::nullopt},
        {{"vellumcast abc"}, std::nullopt},
        {{"Other", "Vellumcast second"}, "second"},
        {{"Vellumcast first", "Vellumcast second"}, "first"},
        {{"Vellumcast a,b+c"}, "a\\,b\\+c"}, // the RFC 4514 text form
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const Bytes der = test::certificateWithCommonNames(key.get(), c.commonNames);
        EXPECT_EQ(CertificateFactory::identifierFromCertificateDER(der), c.identifier)
            << (c.commonNames.empty() ? "" : c.commonNames.back());
    }
    // The round trip: what the factory writes into the name, it must also read back.
    const auto made = CertificateFactory::makeSelfSignedCertificate("ID-1", key.get());
    EXPECT_EQ(CertificateFactory::identifierFromCertificateDER(*made), "ID-1");
}

TEST_F(DeviceCertificate, BytesThatAreNoCertificateHaveNoIdentifier)
{
    const auto made = CertificateFactory::makeSelfSignedCertificate("ID", key.get());
    // A complete certificate with one byte after it must give no identifier either, so a parse
    // that merely succeeds at the start is not enough.
    Bytes trailing = *made;
    trailing.push_back(0x00);
    for (const Bytes& bytes : {Bytes(), Bytes {0x30, 0x00}, Bytes(made->begin(), made->begin() + 40), trailing})
        EXPECT_EQ(CertificateFactory::identifierFromCertificateDER(bytes), std::nullopt);
}

TEST_F(DeviceCertificate, KeysOfAnyCurveSignButNoKeyIsAnError)
{
    auto p384 = test::makeKey("P-384");
    EXPECT_TRUE(CertificateFactory::makeSelfSignedCertificate("X", p384.get()));
    // A null key has to come back as an error value of kind Certificate, not as a crash.
    const auto missing = CertificateFactory::makeSelfSignedCertificate("X", nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), VellumcastSecurityError::Kind::Certificate);
}

} // namespace
} // namespace vc
