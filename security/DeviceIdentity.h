#pragma once

#include "security/Bytes.h"
#include "security/Fingerprint.h"
#include "security/Result.h"
#include "security/SecurityError.h"

#include <openssl/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vc {

class KeyValueStore;

// A private key with its certificate: what the TLS layer presents as the local identity.
struct PlatformIdentity {
    std::shared_ptr<EVP_PKEY> privateKey;
    std::shared_ptr<X509> certificate;
};

// Where the key material of an identity lives.
class DeviceIdentityStore {
public:
    // Makes the certificate DER for a freshly generated key.
    using MakeCertificate = std::function<Result<Bytes, VellumcastSecurityError>(EVP_PKEY* newKey)>;

    virtual ~DeviceIdentityStore() = default;
    // The stored identity, none when nothing is stored; an error when the storage cannot answer.
    virtual Result<std::optional<PlatformIdentity>, VellumcastSecurityError> loadIdentity() = 0;
    // Replaces whatever is stored by a new P-256 key and the certificate made for it.
    virtual Result<PlatformIdentity, VellumcastSecurityError> createIdentity(const MakeCertificate& makeCertificate) = 0;
    virtual Result<void, VellumcastSecurityError> deleteIdentity() = 0;
    // For a stored key that no certificate forms an identity with any more (a damaged or lost
    // certificate): keeps the key and stores the certificate made for it, so the key and every
    // pin of it survive. None when no key is stored. The key stays also when this fails.
    virtual Result<std::optional<PlatformIdentity>, VellumcastSecurityError>
    recertifyIdentity(const MakeCertificate& makeCertificate) = 0;
};

// Where the device identifier and its "established" flag live. A store that cannot be read
// answers with an error, never with "none": taken for none, it would give the device a new
// identifier, and its key a new name that no peer knows.
class DeviceIdentifierStore {
public:
    virtual ~DeviceIdentifierStore() = default;
    virtual Result<std::optional<std::string>, VellumcastSecurityError> identifier() const = 0;
    virtual void setIdentifier(const std::optional<std::string>& identifier) = 0;
    // True once an identity was created or loaded under the stored identifier.
    virtual Result<bool, VellumcastSecurityError> identityEstablished() const = 0;
    virtual void setIdentityEstablished(bool established) = 0;
};

// What a program presents on the secure path. Immutable; shared between threads.
class DeviceIdentity final {
public:
    enum class IdentifierPolicy {
        RegenerateWhenIdentityMissing = 0, // a new identity always gets a new identifier
        RegenerateOnlyWhenLost = 1,        // keep a stored identifier that never had an identity
    };

    static Result<std::shared_ptr<const DeviceIdentity>, VellumcastSecurityError>
    make(std::string identifier, PlatformIdentity identity, bool wasCreated);

    // The stored identity under the stored identifier; none when either is missing.
    static Result<std::shared_ptr<const DeviceIdentity>, VellumcastSecurityError>
    load(DeviceIdentityStore& store, DeviceIdentifierStore& identifierStore);

    // The stored identity, or a new one. A storage error while loading (of the identity or of the
    // identifier store) ends the call before anything is created or written. A stored identity
    // whose identifier was lost gets back the one its certificate names.
    static Result<std::shared_ptr<const DeviceIdentity>, VellumcastSecurityError>
    loadOrCreate(DeviceIdentityStore& store, DeviceIdentifierStore& identifierStore, IdentifierPolicy policy,
                 const std::function<std::string()>& makeIdentifier);

    const std::string& identifier() const { return m_identifier; }
    const PlatformIdentity& platformIdentity() const { return m_identity; }
    EVP_PKEY* privateKey() const { return m_identity.privateKey.get(); }
    X509* certificate() const { return m_identity.certificate.get(); }
    const Bytes& certificateDER() const { return m_certificateDER; }
    const Fingerprint& spkiFingerprint() const { return m_fingerprint; }
    bool wasCreated() const { return m_wasCreated; }
    std::string keyID() const { return m_fingerprint.keyID(); }

private:
    DeviceIdentity(std::string identifier, PlatformIdentity identity, Bytes certificateDER, Fingerprint fingerprint,
                   bool wasCreated);

    std::string m_identifier;
    PlatformIdentity m_identity;
    Bytes m_certificateDER;
    Fingerprint m_fingerprint;
    bool m_wasCreated;
};

// The identifier and flag in user defaults.
class UserDefaultsIdentifierStore final : public DeviceIdentifierStore {
public:
    static constexpr const char* defaultIdentifierKey = "serviceIdentifier";
    static constexpr const char* defaultEstablishedKey = "VellumcastSecurity.identityEstablished";

    UserDefaultsIdentifierStore(std::shared_ptr<KeyValueStore> defaults, std::string identifierKey = defaultIdentifierKey,
                                std::string establishedKey = defaultEstablishedKey);

    // The empty text reads as none; defaults that cannot be read are an error.
    Result<std::optional<std::string>, VellumcastSecurityError> identifier() const override;
    // None removes the key.
    void setIdentifier(const std::optional<std::string>& identifier) override;
    Result<bool, VellumcastSecurityError> identityEstablished() const override;
    void setIdentityEstablished(bool established) override;

    const std::string& identifierKey() const { return m_identifierKey; }
    const std::string& establishedKey() const { return m_establishedKey; }

private:
    std::shared_ptr<KeyValueStore> m_defaults;
    std::string m_identifierKey;
    std::string m_establishedKey;
};

// The identifier and flag in memory only; for one thread.
class InMemoryIdentifierStore final : public DeviceIdentifierStore {
public:
    explicit InMemoryIdentifierStore(std::optional<std::string> identifier = std::nullopt, bool identityEstablished = false)
        : m_identifier(std::move(identifier)), m_established(identityEstablished) { }

    Result<std::optional<std::string>, VellumcastSecurityError> identifier() const override { return m_identifier; }
    void setIdentifier(const std::optional<std::string>& identifier) override { m_identifier = identifier; }
    Result<bool, VellumcastSecurityError> identityEstablished() const override { return m_established; }
    void setIdentityEstablished(bool established) override { m_established = established; }

private:
    std::optional<std::string> m_identifier;
    bool m_established;
};

} // namespace vc
