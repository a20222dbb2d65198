#pragma once

#include "security/DeviceIdentity.h"
#include "security/KeychainItemStore.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vc {

// One device identity in a keychain: a P-256 private key found by its application tag and a
// self-signed certificate found by its label, paired into an identity by their public key.
class KeychainIdentityStore final : public DeviceIdentityStore {
public:
    struct Configuration {
        // The certificates are found by it.
        std::string label = defaultLabel;
        // The private key is found and deleted by it.
        Bytes applicationTag = defaultApplicationTag();
    };

    static constexpr const char* defaultLabel = "Vellumcast device identity";
    static Bytes defaultApplicationTag();

    KeychainIdentityStore(std::shared_ptr<KeychainItemStore> items, Configuration configuration);

    const Configuration& configuration() const { return m_configuration; }

    Result<std::optional<PlatformIdentity>, VellumcastSecurityError> loadIdentity() override;
    Result<PlatformIdentity, VellumcastSecurityError> createIdentity(const MakeCertificate& makeCertificate) override;
    Result<void, VellumcastSecurityError> deleteIdentity() override;
    Result<std::optional<PlatformIdentity>, VellumcastSecurityError>
    recertifyIdentity(const MakeCertificate& makeCertificate) override;

    // At most this many deletes per query: a store that keeps answering success cannot loop forever.
    static constexpr int maximumDeleteCalls = 16;

private:
    Result<std::shared_ptr<EVP_PKEY>, VellumcastSecurityError> findPrivateKey();
    Result<void, VellumcastSecurityError> repeatedDelete(
        const std::function<Result<KeychainItemStore::Deleted, KeychainItemError>()>& deleteOnce, const std::string& word);
    Result<PlatformIdentity, VellumcastSecurityError> storeCertificateAndLoad(EVP_PKEY* key,
                                                                              const MakeCertificate& makeCertificate);

    std::shared_ptr<KeychainItemStore> m_items;
    Configuration m_configuration;
};

} // namespace vc
