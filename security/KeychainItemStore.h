#pragma once

#include "security/Bytes.h"
#include "security/DeviceIdentity.h"
#include "security/Result.h"
#include "security/SecurityError.h"

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vc {

// Why the storage behind an identity failed. The status uses the keychain's codes
// (securityStatus), so log lines read alike on every platform; a positive status is an errno.
// The detail names the item and what is wrong with it: for files the path, and its mode, its
// owner, or that it is missing.
struct KeychainItemError {
    std::int32_t status = securityStatus::parameterError;
    std::string detail;
};

// What the keychain identity algorithm asks of a store: P-256 private keys found by their
// application tag, certificates found by their label, and identities paired from the two by
// their public key. Written once over this, the algorithm stays as it is when the storage behind
// it changes (files today, a secret service later). "Nothing stored" is an empty answer, never
// an error.
class KeychainItemStore {
public:
    enum class Added { Stored, AlreadyStored };
    // A delete may remove only part of what matches; the caller repeats it until Nothing.
    enum class Deleted { Some, Nothing };

    virtual ~KeychainItemStore() = default;

    // The elliptic-curve private key under the tag; null when there is none (a key of another
    // type is none too).
    virtual Result<std::shared_ptr<EVP_PKEY>, KeychainItemError> findPrivateKey(const Bytes& applicationTag) = 0;
    // Each certificate under the label with the stored private key of its public key, in the
    // order stored; empty when none pairs with a key.
    virtual Result<std::vector<PlatformIdentity>, KeychainItemError> findIdentities(const std::string& label) = 0;
    // A new P-256 private key, kept under the tag and the label.
    virtual Result<std::shared_ptr<EVP_PKEY>, KeychainItemError> createPrivateKey(const Bytes& applicationTag,
                                                                                const std::string& label) = 0;
    // Keeps the certificate (DER) under the label.
    virtual Result<Added, KeychainItemError> addCertificate(const std::string& label, const Bytes& der) = 0;
    virtual Result<Deleted, KeychainItemError> deletePrivateKeys(const Bytes& applicationTag) = 0;
    virtual Result<Deleted, KeychainItemError> deleteCertificates(const std::string& label) = 0;
};

} // namespace vc
