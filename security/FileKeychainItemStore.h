#pragma once

#include "security/KeychainItemStore.h"

#include <string>

namespace vc {

// Identities as files: one PEM bundle per application tag (the private key, its label, its
// certificates) in a folder only the user can enter. Every bundle is written to a temporary
// file and renamed over the old one, so a reader finds the old bundle or the new one. A bundle or
// folder that others could read or change is refused rather than used: the key is in the clear.
// Failures carry the errno as status and name the file and what is wrong with it.
class FileKeychainItemStore final : public KeychainItemStore {
public:
    explicit FileKeychainItemStore(std::string folder);

    const std::string& folder() const { return m_folder; }
    // The bundle of an application tag.
    std::string bundlePath(const Bytes& applicationTag) const;

    Result<std::shared_ptr<EVP_PKEY>, KeychainItemError> findPrivateKey(const Bytes& applicationTag) override;
    Result<std::vector<PlatformIdentity>, KeychainItemError> findIdentities(const std::string& label) override;
    Result<std::shared_ptr<EVP_PKEY>, KeychainItemError> createPrivateKey(const Bytes& applicationTag,
                                                                        const std::string& label) override;
    Result<Added, KeychainItemError> addCertificate(const std::string& label, const Bytes& der) override;
    Result<Deleted, KeychainItemError> deletePrivateKeys(const Bytes& applicationTag) override;
    Result<Deleted, KeychainItemError> deleteCertificates(const std::string& label) override;

private:
    std::string m_folder;
};

} // namespace vc
