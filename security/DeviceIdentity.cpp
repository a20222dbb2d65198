#include "security/DeviceIdentity.h"

#include "security/CertificateFactory.h"
#include "security/KeyValueStore.h"
#include "security/OpenSslHandles.h"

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

namespace {

// The identifier the certificate was made for (its common name carries it).
std::optional<std::string> identifierOfCertificate(X509* certificate)
{
    const auto der = certificate ? openssl::certificateDER(certificate) : std::nullopt;
    auto identifier = der ? CertificateFactory::identifierFromCertificateDER(*der) : std::nullopt;
    if (identifier && identifier->empty())
        return std::nullopt;
    return identifier;
}

} // namespace

Result<std::shared_ptr<const DeviceIdentity>, VellumcastSecurityError>
DeviceIdentity::make(std::string identifier, PlatformIdentity identity, bool wasCreated)
{
    if (!identity.certificate)
        return VellumcastSecurityError::keychain(0, "SecIdentityCopyCertificate");
    auto der = openssl::certificateDER(identity.certificate.get());
    if (!der)
        return VellumcastSecurityError::certificate("the certificate cannot be serialised");
    auto fingerprint = Fingerprint::fromCertificateDER(*der);
    if (!fingerprint)
        return VellumcastSecurityError::certificate(fingerprint.error().reason);
    return std::shared_ptr<const DeviceIdentity>(
        new DeviceIdentity(std::move(identifier), std::move(identity), std::move(*der), *fingerprint, wasCreated));
}

Result<std::shared_ptr<const DeviceIdentity>, VellumcastSecurityError>
DeviceIdentity::load(DeviceIdentityStore& store, DeviceIdentifierStore& identifierStore)
{
    auto loaded = store.loadIdentity();
    if (!loaded)
        return std::move(loaded).error();
    if (!loaded->has_value())
        return std::shared_ptr<const DeviceIdentity>();
    auto identifier = identifierStore.identifier();
    if (!identifier)
        return std::move(identifier).error();
    if (!identifier->has_value())
        return std::shared_ptr<const DeviceIdentity>();
    return make(**identifier, std::move(**loaded), false);
}

Result<std::shared_ptr<const DeviceIdentity>, VellumcastSecurityError>
DeviceIdentity::loadOrCreate(DeviceIdentityStore& store, DeviceIdentifierStore& identifierStore,
                             IdentifierPolicy policy, const std::function<std::string()>& makeIdentifier)
{
    auto loaded = store.loadIdentity();
    if (!loaded)
        return std::move(loaded).error();
    // Both read before anything is decided: defaults that cannot be read must not pass for
    // defaults without an identifier.
    auto stored = identifierStore.identifier();
    if (!stored)
        return std::move(stored).error();
    const auto established = identifierStore.identityEstablished();
    if (!established)
        return established.error();

    if (loaded->has_value()) {
        std::optional<std::string> identifier = *stored;
        // The identifier was lost (a damaged or removed defaults file) when there is none, or
        // when the one stored was never established: an identity is only ever made under the
        // stored identifier, so one made after the loss (the print service stores a fresh one
        // first) is not this identity's. The certificate names the right one.
        if (!identifier || !*established) {
            if (auto certified = identifierOfCertificate((*loaded)->certificate.get()); certified && certified != identifier) {
                identifier = std::move(certified);
                identifierStore.setIdentifier(identifier);
            }
        }
        if (identifier) {
            if (!*established)
                identifierStore.setIdentityEstablished(true);
            return make(*identifier, std::move(**loaded), false);
        }
        // A key without any identifier cannot be presented under any name: replace it.
    } else {
        // The key may have outlived its certificate: certify it again, under the identifier it
        // has been known by, rather than replace it.
        std::optional<std::string> certifiedAs;
        auto recertified = store.recertifyIdentity([&](EVP_PKEY* key) {
            certifiedAs = *stored ? **stored : makeIdentifier();
            return CertificateFactory::makeSelfSignedCertificate(*certifiedAs, key);
        });
        if (!recertified)
            return std::move(recertified).error();
        if (recertified->has_value()) {
            if (certifiedAs != *stored)
                identifierStore.setIdentifier(certifiedAs);
            if (!*established)
                identifierStore.setIdentityEstablished(true);
            return make(*certifiedAs, std::move(**recertified), false);
        }
    }

    std::optional<std::string> chosen;
    if (policy == IdentifierPolicy::RegenerateOnlyWhenLost && *stored && !*established)
        chosen = *stored;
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

Result<std::optional<std::string>, VellumcastSecurityError> UserDefaultsIdentifierStore::identifier() const
{
    if (auto error = m_defaults->readError())
        return VellumcastSecurityError::identifierStore(std::move(*error));
    auto value = m_defaults->stringValue(m_identifierKey);
    if (!value || value->empty())
        return std::optional<std::string>();
    return value;
}

void UserDefaultsIdentifierStore::setIdentifier(const std::optional<std::string>& identifier)
{
    if (identifier)
        m_defaults->setString(m_identifierKey, *identifier);
    else
        m_defaults->remove(m_identifierKey);
}

Result<bool, VellumcastSecurityError> UserDefaultsIdentifierStore::identityEstablished() const
{
    if (auto error = m_defaults->readError())
        return VellumcastSecurityError::identifierStore(std::move(*error));
    return m_defaults->boolValue(m_establishedKey);
}

void UserDefaultsIdentifierStore::setIdentityEstablished(bool established)
{
    m_defaults->setBool(m_establishedKey, established);
}

} // namespace vc
