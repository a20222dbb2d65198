#pragma once

#include "security/Bytes.h"

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vc {

// The entries of a DNS-SD TXT record in their order: what both programs publish and what they
// read from the network. Keys compare without regard to ASCII case and only the first entry of a
// key counts (RFC 6763 section 6.4). Values may hold any bytes (a binary property list, say).
class TxtRecord {
public:
    struct Entry {
        std::string key;
        std::optional<Bytes> value; // none: the key stands without "="
        bool operator==(const Entry&) const = default;
    };

    // The most one "key=value" string can carry: its length is one byte on the wire.
    static constexpr std::size_t maximumEntryLength = 255;

    TxtRecord() = default;
    // Entries with text values, each set in turn.
    TxtRecord(std::initializer_list<std::pair<std::string_view, std::string_view>> entries);

    // The record of DNS wire form: a sequence of length-prefixed strings. A string that runs past
    // the end makes the whole record none; the strings are read as appendReceived() reads them.
    static std::optional<TxtRecord> fromWireFormat(std::span<const std::uint8_t> bytes);
    // Adds one "key=value" string as it came from the network: an empty string, one without a
    // key, one longer than a TXT string can be, and a later string of a key already present
    // are skipped; a string without "=" is the key with no value.
    void appendReceived(std::span<const std::uint8_t> string);

    // Replaces the key's value, or adds the key at the end.
    void set(std::string_view key, std::string_view text);
    void setData(std::string_view key, const Bytes& value);
    void setWithoutValue(std::string_view key);
    // Takes over another record's entry, with its value or without one.
    void set(const Entry& entry);
    void remove(std::string_view key);

    const Entry* find(std::string_view key) const;
    const std::vector<Entry>& entries() const { return m_entries; }

    bool operator==(const TxtRecord&) const = default;

private:
    Entry* findMutable(std::string_view key);
    std::vector<Entry> m_entries;
};

} // namespace vc
