#pragma once

#include "security/Bytes.h"
#include "security/Fingerprint.h"
#include "security/Result.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vc {

using Timestamp = std::chrono::system_clock::time_point;

// The two kinds of pinned peers, receivers first wherever both are visited.
enum class TrustRole { Receivers, Senders };
inline constexpr TrustRole allTrustRoles[] = {TrustRole::Receivers, TrustRole::Senders};
std::string trustRoleName(TrustRole role);
std::optional<TrustRole> trustRoleFromName(std::string_view name);

struct TrustedPeer {
    std::string identifier;
    Fingerprint fingerprint;
    std::string displayName;
    Timestamp firstSeen;
    Timestamp lastSeen;

    bool operator==(const TrustedPeer&) const = default;
};

// The whole stored document: a version kept as read, and one table per role keyed by identifier.
struct TrustStoreContents {
    std::int64_t version = 1;
    std::map<std::string, TrustedPeer> receivers;
    std::map<std::string, TrustedPeer> senders;

    std::map<std::string, TrustedPeer>& table(TrustRole role) { return role == TrustRole::Receivers ? receivers : senders; }
    const std::map<std::string, TrustedPeer>& table(TrustRole role) const
    {
        return role == TrustRole::Receivers ? receivers : senders;
    }
    bool operator==(const TrustStoreContents&) const = default;
};

// The document as pretty-printed JSON with sorted member names. Fails on text that is not UTF-8
// and on a date outside the years 0 to 9999, which a reader could not take back.
Result<Bytes, std::string> encodeTrustStoreDocument(const TrustStoreContents& contents);
// The document, or why it is not one: every member present with its type, fingerprints of
// exactly 32 bytes, dates in whole seconds.
Result<TrustStoreContents, std::string> decodeTrustStoreDocument(std::span<const std::uint8_t> bytes);

// RFC 3339 in UTC with whole seconds ("2025-03-01T09:15:00Z"); none outside the years 0 to 9999.
std::optional<std::string> formatTrustStoreDate(Timestamp time);
// An RFC 3339 date-time without a fraction of a second, with "Z" or a numeric offset.
std::optional<Timestamp> parseTrustStoreDate(std::string_view text);

} // namespace vc
