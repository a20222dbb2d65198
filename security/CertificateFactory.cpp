/*
 * Builds a self-signed X.509 certificate around a given key and reads the identifier back out of
 * such a certificate. The identifier travels in the subject's common name behind a fixed prefix,
 * so the writing and the reading side must agree on that prefix. Building fills in version, serial
 * number, names, dates, key and extensions first and signs last; a step that fails ends the call
 * with an error naming it. Reading answers with none instead of an error and clears what OpenSSL
 * queued on the way.
 */
#include "security/CertificateFactory.h"

#include "security/OpenSslHandles.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace vc::CertificateFactory {

namespace {

// Deleters for std::unique_ptr, so that an early return from a failed step frees the OpenSSL
// object.
struct BignumFree { void operator()(BIGNUM* number) const { BN_free(number); } };
struct IntegerFree { void operator()(ASN1_INTEGER* number) const { ASN1_INTEGER_free(number); } };
struct NameFree { void operator()(X509_NAME* name) const { X509_NAME_free(name); } };
struct ExtensionFree { void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); } };

// Takes the text of OpenSSL's last error, so call it right after the failed step, before another
// OpenSSL call can change the queue.
VellumcastSecurityError failure(const std::string& step)
{
    return VellumcastSecurityError::certificate(step + ": " + openssl::lastErrorText());
}

bool addExtension(X509* certificate, int nid, const char* value)
{
    // The certificate stands as both issuer and subject, since it signs itself. There is no
    // configuration database, so the value must be complete in itself, such as "CA:FALSE".
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // X509_add_ext appends (-1) a copy, so the extension made here is still ours to free.
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// RFC 4514 escapes of an attribute value's text form. A trailing space stays as it is: the common
// name of an empty identifier ends in the prefix's own space and must still read as that identifier.
std::string escapedAttributeText(const std::string& value)
{
    // For example, a,b becomes a\,b and #a becomes \#a, while a# stays as it is because the
    // position matters there.
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';';
        const bool leading = i == 0 && (c == '#' || c == ' ');
        if (special || leading)
            text += '\\';
        text += c;
    }
    return text;
}

} // namespace

Result<Bytes, VellumcastSecurityError> makeSelfSignedCertificate(const std::string& identifier, EVP_PKEY* privateKey)
{
    SerialBytes random {};
    // Only the return value 1 means that the array was filled; without this check the serial
    // number would be all zeros.
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
        return failure("random serial number");
    return makeSelfSignedCertificate(identifier, privateKey, random);
}

Result<Bytes, VellumcastSecurityError> makeSelfSignedCertificate(const std::string& identifier, EVP_PKEY* privateKey,
                                                                 const SerialBytes& serialRandom)
{
    if (!privateKey)
        return VellumcastSecurityError::certificate("no private key");
    openssl::CertificatePtr certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1)
        return failure("version");

    // With random bytes 00 00 7F ... the number starts at 7F. If all of them are zero, the length
    // passed on is 0 and the serial number is 0.
    std::size_t firstNonZero = 0;
    while (firstNonZero < serialRandom.size() && serialRandom[firstNonZero] == 0)
        ++firstNonZero;
    // BN_to_ASN1_INTEGER writes the minimal positive form, with a 00 octet before a high bit.
    std::unique_ptr<BIGNUM, BignumFree> serialNumber(
        BN_bin2bn(serialRandom.data() + firstNonZero, static_cast<int>(serialRandom.size() - firstNonZero), nullptr));
    // A failed BN_bin2bn passes on as a null serial, so the one check below covers both
    // conversions.
    std::unique_ptr<ASN1_INTEGER, IntegerFree> serial(serialNumber ? BN_to_ASN1_INTEGER(serialNumber.get(), nullptr) : nullptr);
    if (!serial || X509_set_serialNumber(certificate.get(), serial.get()) != 1)
        return failure("serial number");

    const std::string commonName = std::string(commonNamePrefix) + identifier;
    std::unique_ptr<X509_NAME, NameFree> name(X509_NAME_new());
    // V_ASN1_UTF8STRING keeps the UTF8String tag whatever OpenSSL's string mask prefers.
    if (!name
        || X509_NAME_add_entry_by_NID(name.get(), NID_commonName, V_ASN1_UTF8STRING,
                                      reinterpret_cast<const unsigned char*>(commonName.data()),
                                      static_cast<int>(commonName.size()), -1, 0) != 1)
        return failure("name");
    // Issuer and subject are the same name, as a self-signed certificate needs. Both calls copy
    // it, so it is freed here afterwards.
    if (X509_set_issuer_name(certificate.get(), name.get()) != 1 || X509_set_subject_name(certificate.get(), name.get()) != 1)
        return failure("name");

    // ASN1_TIME_set chooses UTCTime for 1950 to 2049 and GeneralizedTime otherwise.
    if (!ASN1_TIME_set(X509_getm_notBefore(certificate.get()), static_cast<time_t>(notValidBefore))
        || !ASN1_TIME_set(X509_getm_notAfter(certificate.get()), static_cast<time_t>(notValidAfter)))
        return failure("validity");

    if (X509_set_pubkey(certificate.get(), privateKey) != 1)
        return failure("public key");

    if (!addExtension(certificate.get(), NID_basic_constraints, "CA:FALSE")
        || !addExtension(certificate.get(), NID_key_usage, "digitalSignature")
        || !addExtension(certificate.get(), NID_ext_key_usage, "serverAuth,clientAuth"))
        return failure("extensions");

    // The signature covers everything set above, so a field changed after this line would make it
    // invalid. X509_sign returns the signature's length, hence the test for zero or less.
    if (X509_sign(certificate.get(), privateKey, EVP_sha256()) <= 0)
        return failure("signature");

    auto der = openssl::certificateDER(certificate.get());
    if (!der)
        return failure("serialisation");
    return std::move(*der);
}

std::optional<std::string> identifierFromCertificateDER(std::span<const std::uint8_t> der)
{
    // d2i_X509 moves the cursor past what it parsed. A cursor short of the end means bytes follow
    // the certificate, and such input is refused as well.
    const unsigned char* cursor = der.data();
    openssl::CertificatePtr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate || cursor != der.data() + der.size()) {
        ERR_clear_error();
        return std::nullopt;
    }
    const X509_NAME* subject = X509_get_subject_name(certificate.get());
    const int count = subject ? X509_NAME_entry_count(subject) : 0;
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
        if (!entry || OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != NID_commonName)
            continue;
        unsigned char* utf8 = nullptr;
        // OpenSSL converts whatever string type the entry has to UTF-8 in a buffer of its own,
        // which must be freed with OPENSSL_free. A negative length means there is no buffer, and
        // the search goes on with the next entry.
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        if (length < 0) {
            ERR_clear_error();
            continue;
        }
        const std::string value(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
        OPENSSL_free(utf8);
        // The prefix holds no character that is escaped, so it matches here just as in the raw
        // value. The identifier after it is returned escaped: one made as a,b comes back as a\,b.
        const std::string text = escapedAttributeText(value);
        if (text.starts_with(commonNamePrefix))
            return text.substr(commonNamePrefix.size());
    }
    return std::nullopt;
}

} // namespace vc::CertificateFactory
