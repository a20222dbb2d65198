#pragma once

#include "security/Bytes.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vc {

// The entries of a DNS-SD TXT record in their order. Keys compare without regard to ASCII case
// and only the first entry of a key counts (RFC 6763 section 6.4).
class TxtRecord {
public:
    struct Entry {
        std::string key;
        std::optional<Bytes> value; // none: the key stands without "="
        bool operator==(const Entry&) const = default;
    };

    TxtRecord() = default;

    // The record of DNS wire form: a sequence of length-prefixed strings. A string that runs past
    // the end makes the whole record none; empty strings and strings without a key are skipped.
    static std::optional<TxtRecord> fromWireFormat(std::span<const std::uint8_t> bytes);

    // Replaces the key's value, or adds the key at the end.
    void set(std::string_view key, std::string_view text);
    void setData(std::string_view key, const Bytes& value);
    void setWithoutValue(std::string_view key);
    void remove(std::string_view key);

    const Entry* find(std::string_view key) const;
    const std::vector<Entry>& entries() const { return m_entries; }

    bool operator==(const TxtRecord&) const = default;

private:
    Entry* findMutable(std::string_view key);
    std::vector<Entry> m_entries;
};

} // namespace vc
