#include "security/KeychainIdentityStore.h"

#include "security/Fingerprint.h"
#include "security/OpenSslHandles.h"

#include <openssl/err.h>
#include <openssl/x509.h>

namespace vc {

namespace keychain {

void merge(Attributes& target, const Attributes& additions)
{
    for (const auto& [name, value] : additions)
        target[name] = value;
}

std::optional<std::string> stringAttribute(const Attributes& attributes, const std::string& name)
{
    const auto found = attributes.find(name);
    if (found == attributes.end() || !std::holds_alternative<std::string>(found->second))
        return std::nullopt;
    return std::get<std::string>(found->second);
}

std::optional<Bytes> bytesAttribute(const Attributes& attributes, const std::string& name)
{
    const auto found = attributes.find(name);
    if (found == attributes.end() || !std::holds_alternative<Bytes>(found->second))
        return std::nullopt;
    return std::get<Bytes>(found->second);
}

std::optional<std::int64_t> integerAttribute(const Attributes& attributes, const std::string& name)
{
    const auto found = attributes.find(name);
    if (found == attributes.end() || !std::holds_alternative<std::int64_t>(found->second))
        return std::nullopt;
    return std::get<std::int64_t>(found->second);
}

bool boolAttribute(const Attributes& attributes, const std::string& name)
{
    const auto found = attributes.find(name);
    return found != attributes.end() && std::holds_alternative<bool>(found->second) && std::get<bool>(found->second);
}

} // namespace keychain

Bytes KeychainIdentityStore::defaultApplicationTag()
{
    static const std::string tag = "com.tamsel.vellumcast.device-identity";
    return Bytes(tag.begin(), tag.end());
}

KeychainIdentityStore::KeychainIdentityStore(std::shared_ptr<KeychainItemStore> items, Configuration configuration)
    : m_items(std::move(items)), m_configuration(std::move(configuration))
{
}

keychain::Attributes KeychainIdentityStore::baseQuery(const char* itemClass) const
{
    keychain::Attributes query {{keychain::itemClass, std::string(itemClass)}};
    if (m_configuration.accessGroup)
        query[keychain::accessGroup] = *m_configuration.accessGroup;
    if (m_configuration.useDataProtectionKeychain)
        query[keychain::useDataProtectionKeychain] = true;
    keychain::merge(query, m_configuration.additionalQueryAttributes);
    return query;
}

Result<std::shared_ptr<EVP_PKEY>, VellumcastSecurityError> KeychainIdentityStore::findPrivateKey()
{
    auto query = baseQuery(keychain::classKey);
    query[keychain::applicationTag] = m_configuration.applicationTag;
    query[keychain::keyType] = std::string(keychain::keyTypeECSECPrimeRandom);
    query[keychain::keyClass] = std::string(keychain::keyClassPrivate);
    query[keychain::returnRef] = true;
    query[keychain::matchLimit] = std::string(keychain::matchLimitOne);
    const auto match = m_items->copyMatching(query);
    if (match.status == securityStatus::itemNotFound)
        return std::shared_ptr<EVP_PKEY>();
    if (match.status == securityStatus::success && !match.items.empty()) {
        if (const auto* key = std::get_if<std::shared_ptr<EVP_PKEY>>(&match.items.front()); key && *key)
            return *key;
    }
    const std::int32_t status = match.status;
    return VellumcastSecurityError::keychain(status, "private key lookup");
}

Result<std::optional<PlatformIdentity>, VellumcastSecurityError> KeychainIdentityStore::loadIdentity()
{
    auto key = findPrivateKey();
    if (!key)
        return std::move(key).error();
    if (!*key)
        return std::optional<PlatformIdentity>();
    const auto keyFingerprint = Fingerprint::fromKey(key->get());
    if (!keyFingerprint)
        return keyFingerprint.error();

    auto query = baseQuery(keychain::classIdentity);
    query[keychain::label] = m_configuration.label;
    query[keychain::matchLimit] = std::string(keychain::matchLimitAll);
    query[keychain::returnRef] = true;
    const auto match = m_items->copyMatching(query);
    if (match.status == securityStatus::itemNotFound)
        return std::optional<PlatformIdentity>();
    if (match.status != securityStatus::success)
        return VellumcastSecurityError::keychain(match.status, "identity lookup");

    // Certificates of an earlier key may still carry the label; only the one with this key counts.
    for (const auto& item : match.items) {
        const auto* identity = std::get_if<PlatformIdentity>(&item);
        if (!identity || !identity->certificate)
            continue;
        const auto certificateFingerprint = Fingerprint::fromCertificate(identity->certificate.get());
        if (certificateFingerprint && *certificateFingerprint == *keyFingerprint)
            return std::optional<PlatformIdentity>(*identity);
    }
    ERR_clear_error();
    return std::optional<PlatformIdentity>();
}

Result<PlatformIdentity, VellumcastSecurityError> KeychainIdentityStore::createIdentity(const MakeCertificate& makeCertificate)
{
    if (auto deleted = deleteIdentity(); !deleted)
        return std::move(deleted).error();

    keychain::Attributes privateKeyAttributes {
        {keychain::isPermanent, true},
        {keychain::label, m_configuration.label},
        {keychain::applicationTag, m_configuration.applicationTag},
        {keychain::accessible, m_configuration.accessible},
    };
    if (m_configuration.accessGroup)
        privateKeyAttributes[keychain::accessGroup] = *m_configuration.accessGroup;
    keychain::Attributes parameters {
        {keychain::keyType, std::string(keychain::keyTypeECSECPrimeRandom)},
        {keychain::keySizeInBits, std::int64_t {256}},
    };
    if (m_configuration.useDataProtectionKeychain)
        parameters[keychain::useDataProtectionKeychain] = true;
    keychain::merge(parameters, m_configuration.additionalAddAttributes);

    const auto generated = m_items->createRandomKey(parameters, privateKeyAttributes);
    if (!generated.key) {
        const bool hasError = generated.errorDescription.has_value();
        return VellumcastSecurityError::keychain(hasError ? generated.errorCode : securityStatus::parameterError,
                                                 "SecKeyCreateRandomKey: " + generated.errorDescription.value_or("unknown"));
    }

    auto stored = storeCertificateAndLoad(generated.key.get(), makeCertificate);
    if (!stored) {
        // Leave no key behind that has no certificate; the first error is the one that matters.
        (void)deleteIdentity();
        return std::move(stored).error();
    }
    return stored;
}

Result<PlatformIdentity, VellumcastSecurityError>
KeychainIdentityStore::storeCertificateAndLoad(EVP_PKEY* key, const MakeCertificate& makeCertificate)
{
    auto der = makeCertificate(key);
    if (!der)
        return std::move(der).error();

    const unsigned char* cursor = der->data();
    openssl::CertificatePtr parsed(d2i_X509(nullptr, &cursor, static_cast<long>(der->size())));
    if (!parsed || cursor != der->data() + der->size()) {
        ERR_clear_error();
        return VellumcastSecurityError::certificate("SecCertificateCreateWithData rejected the DER");
    }

    keychain::Attributes attributes {
        {keychain::itemClass, std::string(keychain::classCertificate)},
        {keychain::valueRef, *der},
        {keychain::label, m_configuration.label},
        {keychain::accessible, m_configuration.accessible},
    };
    if (m_configuration.accessGroup)
        attributes[keychain::accessGroup] = *m_configuration.accessGroup;
    if (m_configuration.useDataProtectionKeychain)
        attributes[keychain::useDataProtectionKeychain] = true;
    keychain::merge(attributes, m_configuration.additionalAddAttributes);
    const std::int32_t status = m_items->add(attributes);
    if (status != securityStatus::success && status != securityStatus::duplicateItem)
        return VellumcastSecurityError::keychain(status, "store certificate");

    auto loaded = loadIdentity();
    if (!loaded)
        return std::move(loaded).error();
    if (!loaded->has_value())
        return VellumcastSecurityError::identityUnavailable();
    return std::move(**loaded);
}

Result<void, VellumcastSecurityError> KeychainIdentityStore::deleteIdentity()
{
    auto keyQuery = baseQuery(keychain::classKey);
    keyQuery[keychain::applicationTag] = m_configuration.applicationTag;
    keyQuery[keychain::keyType] = std::string(keychain::keyTypeECSECPrimeRandom);
    if (auto deleted = repeatedDelete(keyQuery, "key"); !deleted)
        return deleted;

    auto certificateQuery = baseQuery(keychain::classCertificate);
    certificateQuery[keychain::label] = m_configuration.label;
    return repeatedDelete(certificateQuery, "certificate");
}

Result<void, VellumcastSecurityError> KeychainIdentityStore::repeatedDelete(const keychain::Attributes& query,
                                                                           const std::string& word)
{
    for (int call = 0; call < maximumDeleteCalls; ++call) {
        const std::int32_t status = m_items->deleteItems(query);
        if (status == securityStatus::success)
            continue;
        if (status == securityStatus::itemNotFound)
            return {};
        return VellumcastSecurityError::keychain(status, "delete " + word);
    }
    return {};
}

} // namespace vc
