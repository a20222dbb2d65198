/*
 * Keeps a device identity, a private key plus a certificate for it, on top of an item store that
 * handles keys and certificates separately. The key is found by application tag and the
 * certificates by label; what joins them is an equal public-key fingerprint. Creating and
 * recertifying share one tail: make the certificate, check it, store it, then load the identity
 * back through the normal lookup. Both clear old items first, but creation replaces the key while
 * recertification keeps it.
 */
#include "security/KeychainIdentityStore.h"

#include "security/Fingerprint.h"
#include "security/OpenSslHandles.h"

#include <openssl/err.h>
#include <openssl/x509.h>

namespace vc {

namespace {

// The failed step, then what the store says was wrong ("private key lookup: <file>: ...").
VellumcastSecurityError storageError(const std::string& step, const KeychainItemError& error)
{
    return VellumcastSecurityError::keychain(error.status, error.detail.empty() ? step : step + ": " + error.detail);
}

} // namespace

Bytes KeychainIdentityStore::defaultApplicationTag()
{
    // Keys are looked up by these exact bytes, without a terminating zero. With another text, keys
    // stored under this tag would no longer be found.
    static const std::string tag = "com.tamsel.vellumcast.device-identity";
    return Bytes(tag.begin(), tag.end());
}

KeychainIdentityStore::KeychainIdentityStore(std::shared_ptr<KeychainItemStore> items, Configuration configuration)
    : m_items(std::move(items)), m_configuration(std::move(configuration))
{
}

// Success with a null pointer means that no key is stored, so callers test twice: first for an
// error, then for null.
Result<std::shared_ptr<EVP_PKEY>, VellumcastSecurityError> KeychainIdentityStore::findPrivateKey()
{
    auto key = m_items->findPrivateKey(m_configuration.applicationTag);
    if (!key)
        return storageError("private key lookup", key.error());
    return *key;
}

// There are three outcomes: an error, an empty optional, or the identity. Empty covers both a
// missing key and a key without a matching certificate; recertifyIdentity can repair the second
// case.
Result<std::optional<PlatformIdentity>, VellumcastSecurityError> KeychainIdentityStore::loadIdentity()
{
    auto key = findPrivateKey();
    if (!key)
        return std::move(key).error();
    if (!*key)
        return std::optional<PlatformIdentity>();
    // Accepts P-256 keys only, so a key of another kind under the tag is reported as an error and
    // not as a missing identity.
    const auto keyFingerprint = Fingerprint::fromKey(key->get());
    if (!keyFingerprint)
        return keyFingerprint.error();

    const auto identities = m_items->findIdentities(m_configuration.label);
    if (!identities)
        return storageError("identity lookup", identities.error());

    // Certificates of an earlier key may still carry the label; only the one with this key counts.
    for (const auto& identity : *identities) {
        if (!identity.certificate)
            continue;
        // A certificate that cannot be read is passed over like one for another key, so a single
        // bad entry does not hide a good one further on.
        const auto certificateFingerprint = Fingerprint::fromCertificate(identity.certificate.get());
        if (certificateFingerprint && *certificateFingerprint == *keyFingerprint)
            return std::optional<PlatformIdentity>(identity);
    }
    // Unreadable certificates passed over above may have left entries in OpenSSL's error queue;
    // they must not surface in a later call's message.
    ERR_clear_error();
    return std::optional<PlatformIdentity>();
}

Result<PlatformIdentity, VellumcastSecurityError> KeychainIdentityStore::createIdentity(const MakeCertificate& makeCertificate)
{
    // Runs before the new key exists, because deletion goes by tag and label and would take the
    // new items too. The previous identity is gone from here on, even if a later step fails.
    if (auto deleted = deleteIdentity(); !deleted)
        return std::move(deleted).error();

    const auto key = m_items->createPrivateKey(m_configuration.applicationTag, m_configuration.label);
    if (!key)
        return storageError("create key", key.error());

    auto stored = storeCertificateAndLoad(key->get(), makeCertificate);
    if (!stored) {
        // Leave no key behind that has no certificate; the first error is the one that matters.
        (void)deleteIdentity();
        return std::move(stored).error();
    }
    return stored;
}

Result<std::optional<PlatformIdentity>, VellumcastSecurityError>
KeychainIdentityStore::recertifyIdentity(const MakeCertificate& makeCertificate)
{
    auto key = findPrivateKey();
    if (!key)
        return std::move(key).error();
    if (!*key)
        return std::optional<PlatformIdentity>();
    // Whatever is left under the label formed no identity with this key; it would only pile up.
    const auto deleteCertificates = [this] { return m_items->deleteCertificates(m_configuration.label); };
    if (auto deleted = repeatedDelete(deleteCertificates, "certificate"); !deleted)
        return std::move(deleted).error();
    // Unlike createIdentity, a failure here leaves the key in place, so the device keeps its
    // fingerprint and the call can be repeated.
    auto stored = storeCertificateAndLoad(key->get(), makeCertificate);
    if (!stored)
        return std::move(stored).error();
    return std::optional<PlatformIdentity>(std::move(stored).value());
}

Result<PlatformIdentity, VellumcastSecurityError>
KeychainIdentityStore::storeCertificateAndLoad(EVP_PKEY* key, const MakeCertificate& makeCertificate)
{
    auto der = makeCertificate(key);
    if (!der)
        return std::move(der).error();

    // The parsed object serves only as a check, made before anything is stored; the store receives
    // the original bytes. Trailing data is refused as well as malformed DER.
    const unsigned char* cursor = der->data();
    openssl::CertificatePtr parsed(d2i_X509(nullptr, &cursor, static_cast<long>(der->size())));
    if (!parsed || cursor != der->data() + der->size()) {
        ERR_clear_error();
        return VellumcastSecurityError::certificate("SecCertificateCreateWithData rejected the DER");
    }

    // A certificate already stored counts as stored: the identity lookup decides.
    if (const auto added = m_items->addCertificate(m_configuration.label, *der); !added)
        return storageError("store certificate", added.error());

    // Reading the identity back tests the whole chain. If makeCertificate returned a certificate
    // for a different key, the fingerprints differ, the lookup comes back empty and the result is
    // identityUnavailable.
    auto loaded = loadIdentity();
    if (!loaded)
        return std::move(loaded).error();
    if (!loaded->has_value())
        return VellumcastSecurityError::identityUnavailable();
    return std::move(**loaded);
}

// Keys go first; if that fails, the certificates are left untouched and the error is returned.
Result<void, VellumcastSecurityError> KeychainIdentityStore::deleteIdentity()
{
    const auto deleteKeys = [this] { return m_items->deletePrivateKeys(m_configuration.applicationTag); };
    if (auto deleted = repeatedDelete(deleteKeys, "key"); !deleted)
        return deleted;
    const auto deleteCertificates = [this] { return m_items->deleteCertificates(m_configuration.label); };
    return repeatedDelete(deleteCertificates, "certificate");
}

// One call may remove only some of the matching items, so deletion repeats until the store answers
// Nothing. With two items removed one at a time, the third call ends the loop. An error stops it
// at once, and earlier deletions are not undone. The cap on calls keeps a store that never answers
// Nothing from looping forever.
Result<void, VellumcastSecurityError> KeychainIdentityStore::repeatedDelete(
    const std::function<Result<KeychainItemStore::Deleted, KeychainItemError>()>& deleteOnce, const std::string& word)
{
    for (int call = 0; call < maximumDeleteCalls; ++call) {
        const auto deleted = deleteOnce();
        if (!deleted)
            return storageError("delete " + word, deleted.error());
        if (*deleted == KeychainItemStore::Deleted::Nothing)
            return {};
    }
    return {};
}

} // namespace vc
