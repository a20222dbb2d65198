#include "security/DeviceIdentity.h"

#include "security/CertificateFactory.h"
#include "security/KeyValueStore.h"

#include <openssl/x509.h>

namespace vc {

DeviceIdentity::DeviceIdentity(std::string identifier, PlatformIdentity identity, Bytes certificateDER,
                               Fingerprint fingerprint, bool wasCreated)
    : m_identifier(std::move(identifier))
    , m_identity(std::move(identity))
    , m_certificateDER(std::move(certificateDER))
    , m_fingerprint(fingerprint)
    , m_wasCreated(wasCreated)
{
}

Result<std::shared_ptr<const DeviceIdentity>, VellumcastSecurityError>
DeviceIdentity::make(std::string identifier, PlatformIdentity identity, bool wasCreated)
{
    if (!identity.certificate)
        return VellumcastSecurityError::keychain(0, "SecIdentityCopyCertificate");
    unsigned char* out = nullptr;
    const int length = i2d_X509(identity.certificate.get(), &out);
    if (length <= 0 || !out)
        return VellumcastSecurityError::certificate("the certificate cannot be serialised");
    Bytes der(out, out + length);
    OPENSSL_free(out);
    auto fingerprint = Fingerprint::fromCertificateDER(der);
    if (!fingerprint)
        return VellumcastSecurityError::certificate(fingerprint.error().reason);
    return std::shared_ptr<const DeviceIdentity>(
        new DeviceIdentity(std::move(identifier), std::move(identity), std::move(der), *fingerprint, wasCreated));
}

Result<std::shared_ptr<const DeviceIdentity>, VellumcastSecurityError>
DeviceIdentity::load(DeviceIdentityStore& store, DeviceIdentifierStore& identifierStore)
{
    auto loaded = store.loadIdentity();
    if (!loaded)
        return std::move(loaded).error();
    if (!loaded->has_value())
        return std::shared_ptr<const DeviceIdentity>();
    const auto identifier = identifierStore.identifier();
    if (!identifier)
        return std::shared_ptr<const DeviceIdentity>();
    return make(*identifier, std::move(**loaded), false);
}

Result<std::shared_ptr<const DeviceIdentity>, VellumcastSecurityError>
DeviceIdentity::loadOrCreate(DeviceIdentityStore& store, DeviceIdentifierStore& identifierStore,
                             IdentifierPolicy policy, const std::function<std::string()>& makeIdentifier)
{
    auto loaded = store.loadIdentity();
    if (!loaded)
        return std::move(loaded).error();
    if (loaded->has_value()) {
        if (const auto identifier = identifierStore.identifier()) {
            if (!identifierStore.identityEstablished())
                identifierStore.setIdentityEstablished(true);
            return make(*identifier, std::move(**loaded), false);
        }
        // A key without its identifier cannot be presented under any name: replace it.
    }

    std::optional<std::string> chosen;
    if (policy == IdentifierPolicy::RegenerateOnlyWhenLost) {
        auto stored = identifierStore.identifier();
        if (stored && !identifierStore.identityEstablished())
            chosen = std::move(stored);
    }
    if (!chosen)
        chosen = makeIdentifier();

    const std::string identifier = *chosen;
    auto created = store.createIdentity([&identifier](EVP_PKEY* newKey) {
        return CertificateFactory::makeSelfSignedCertificate(identifier, newKey);
    });
    if (!created)
        return std::move(created).error();

    identifierStore.setIdentifier(identifier);
    identifierStore.setIdentityEstablished(true);
    return make(identifier, std::move(created).value(), true);
}

UserDefaultsIdentifierStore::UserDefaultsIdentifierStore(std::shared_ptr<KeyValueStore> defaults, std::string identifierKey,
                                                         std::string establishedKey)
    : m_defaults(std::move(defaults)), m_identifierKey(std::move(identifierKey)), m_establishedKey(std::move(establishedKey))
{
}

std::optional<std::string> UserDefaultsIdentifierStore::identifier() const
{
    auto value = m_defaults->stringValue(m_identifierKey);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

void UserDefaultsIdentifierStore::setIdentifier(const std::optional<std::string>& identifier)
{
    if (identifier)
        m_defaults->setString(m_identifierKey, *identifier);
    else
        m_defaults->remove(m_identifierKey);
}

bool UserDefaultsIdentifierStore::identityEstablished() const
{
    return m_defaults->boolValue(m_establishedKey);
}

void UserDefaultsIdentifierStore::setIdentityEstablished(bool established)
{
    m_defaults->setBool(m_establishedKey, established);
}

} // namespace vc
