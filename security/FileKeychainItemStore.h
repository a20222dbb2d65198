#pragma once

#include "security/KeychainItemStore.h"

#include <string>

namespace vc {

// Identities as files: one PEM bundle per application tag (the private key, its label, its
// certificates) in a folder only the user can enter. Every bundle is written to a temporary
// file and renamed over the old one, so a reader finds the old bundle or the new one. A bundle or
// folder that others could read or change is refused rather than used: the key is in the clear.
// Failures are answered with the errno as status.
class FileKeychainItemStore final : public KeychainItemStore {
public:
    explicit FileKeychainItemStore(std::string folder);

    const std::string& folder() const { return m_folder; }
    // The bundle of an application tag.
    std::string bundlePath(const Bytes& applicationTag) const;

    Match copyMatching(const keychain::Attributes& query) override;
    std::int32_t add(const keychain::Attributes& attributes) override;
    std::int32_t deleteItems(const keychain::Attributes& query) override;
    GeneratedKey createRandomKey(const keychain::Attributes& parameters,
                                 const keychain::Attributes& privateKeyAttributes) override;

private:
    std::string m_folder;
};

} // namespace vc
