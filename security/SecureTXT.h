#pragma once

#include "security/Bytes.h"
#include "security/Fingerprint.h"
#include "security/TxtRecord.h"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vc::SecureTXT {

inline constexpr const char* plainServiceType = "_vellumcast._tcp";
inline constexpr const char* secureServiceType = "_vellumcast-tls._tcp";
inline constexpr const char* alpnProtocol = "vellumcast/1";
inline constexpr const char* secureValue = "1";
inline constexpr const char* secureKey = "_vellumcast.secure";
inline constexpr const char* keyIDKey = "_vellumcast.keyID";
inline constexpr const char* identifierKey = "_vellumcast.identifier";
inline constexpr const char* typeKey = "_vellumcast.type";

using Entries = std::map<std::string, std::string>;

// What a receiver adds to its plain service's record while its secure service runs.
Entries plaintextEntries(const std::string& keyID);
// The record of the secure service itself.
Entries secureEntries(const std::string& identifier, const std::string& type, const std::string& keyID);

TxtRecord txtRecord(const Entries& entries);
// Sets every entry in the record, replacing a value already there; other keys stay.
void apply(const Entries& entries, TxtRecord& record);

// What a TXT record says about a device's secure side.
struct Advertisement {
    bool secure = false;
    std::optional<std::string> keyID;
    std::optional<std::string> identifier;
    std::optional<std::string> type;

    static Advertisement fromTxtRecord(const TxtRecord& record);
    // The form a resolved service's TXT record decodes to.
    static Advertisement fromTxtDictionary(const std::map<std::string, Bytes>& dictionary);

    bool plaintextOnly() const { return !secure; }
    // None without a key ID; else whether it is the fingerprint's key ID, exactly.
    std::optional<bool> keyIDMatches(const Fingerprint& fingerprint) const;

    bool operator==(const Advertisement&) const = default;
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::span<const std::uint8_t> bytes);
// The text without spaces and tabs at either end (every Unicode space separator counts, line
// breaks do not); none when nothing is left or the bytes are not UTF-8.
std::optional<std::string> trimmedValue(std::span<const std::uint8_t> bytes);

} // namespace vc::SecureTXT
