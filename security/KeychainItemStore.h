#pragma once

#include "security/Bytes.h"
#include "security/DeviceIdentity.h"

#include <openssl/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vc {

// A small keychain: items described by attribute dictionaries, answered with status codes
// (securityStatus). The identity algorithm is written once over it, so that the storage behind
// it (files today, a secret service later) can change without touching that algorithm.
namespace keychain {

using Value = std::variant<bool, std::int64_t, std::string, Bytes>;
using Attributes = std::map<std::string, Value>;

// Attribute names.
inline constexpr const char* itemClass = "class";
inline constexpr const char* label = "label";
inline constexpr const char* applicationTag = "applicationTag";
inline constexpr const char* accessGroup = "accessGroup";
inline constexpr const char* accessible = "accessible";
inline constexpr const char* useDataProtectionKeychain = "useDataProtectionKeychain";
inline constexpr const char* keyType = "keyType";
inline constexpr const char* keyClass = "keyClass";
inline constexpr const char* keySizeInBits = "keySizeInBits";
inline constexpr const char* isPermanent = "isPermanent";
inline constexpr const char* returnRef = "returnRef";
inline constexpr const char* matchLimit = "matchLimit";
inline constexpr const char* valueRef = "valueRef"; // a certificate's DER

// Attribute values.
inline constexpr const char* classKey = "key";
inline constexpr const char* classCertificate = "certificate";
inline constexpr const char* classIdentity = "identity";
inline constexpr const char* keyTypeECSECPrimeRandom = "ECSECPrimeRandom";
inline constexpr const char* keyClassPrivate = "private";
inline constexpr const char* matchLimitOne = "one";
inline constexpr const char* matchLimitAll = "all";
inline constexpr const char* accessibleAfterFirstUnlockThisDeviceOnly = "afterFirstUnlockThisDeviceOnly";

// Every entry of the additions is written into the target, replacing a value already there.
void merge(Attributes& target, const Attributes& additions);

std::optional<std::string> stringAttribute(const Attributes& attributes, const std::string& name);
std::optional<Bytes> bytesAttribute(const Attributes& attributes, const std::string& name);
std::optional<std::int64_t> integerAttribute(const Attributes& attributes, const std::string& name);
bool boolAttribute(const Attributes& attributes, const std::string& name);

} // namespace keychain

// One item a query returns: a private key or an identity.
using KeychainItem = std::variant<std::shared_ptr<EVP_PKEY>, PlatformIdentity>;

class KeychainItemStore {
public:
    struct Match {
        std::int32_t status = 0;
        std::vector<KeychainItem> items;
    };
    struct GeneratedKey {
        std::shared_ptr<EVP_PKEY> key; // null on failure
        std::int32_t errorCode = 0;    // the failure's code when an error came back
        std::optional<std::string> errorDescription; // none: no error object came back
    };

    virtual ~KeychainItemStore() = default;
    virtual Match copyMatching(const keychain::Attributes& query) = 0;
    // Adds a certificate (its DER under valueRef).
    virtual std::int32_t add(const keychain::Attributes& attributes) = 0;
    // Deletes what matches; itemNotFound when nothing did.
    virtual std::int32_t deleteItems(const keychain::Attributes& query) = 0;
    // Generates a key pair and keeps the private key when privateKeyAttributes say isPermanent.
    virtual GeneratedKey createRandomKey(const keychain::Attributes& parameters,
                                         const keychain::Attributes& privateKeyAttributes) = 0;
};

} // namespace vc
