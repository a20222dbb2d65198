/*
 * Keeps an ordered list of keys with optional byte values in which no key stands twice. Wire bytes
 * go through fromWireFormat() to appendReceived(), which keeps a key's first entry, while the
 * setters overwrite the value in place. Both paths look the key up with findMutable() before they
 * append, and that lookup is what keeps keys unique.
 */
#include "security/TxtRecord.h"

#include <algorithm>

namespace vc {

namespace {

bool sameKey(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

} // namespace

TxtRecord::TxtRecord(std::initializer_list<std::pair<std::string_view, std::string_view>> entries)
{
    for (const auto& [key, text] : entries)
        set(key, text);
}

std::optional<TxtRecord> TxtRecord::fromWireFormat(std::span<const std::uint8_t> bytes)
{
    TxtRecord record;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const std::size_t length = bytes[offset++];
        // The length byte is already consumed, so offset is at most bytes.size() and the
        // subtraction cannot wrap. In the bytes 03 61 3D the length is 3 but 2 remain, so there is
        // no record.
        if (length > bytes.size() - offset)
            return std::nullopt;
        record.appendReceived(bytes.subspan(offset, length));
        offset += length;
    }
    return record;
}

void TxtRecord::appendReceived(std::span<const std::uint8_t> string)
{
    if (string.size() > maximumEntryLength)
        return;
    // The first equals sign separates: "a=b=c" is key "a" with value "b=c", and "a=" has an empty
    // value, which differs from none.
    const auto equals = std::find(string.begin(), string.end(), std::uint8_t('='));
    const std::string key(string.begin(), equals);
    if (key.empty() || find(key))
        return;
    Entry entry {key, std::nullopt};
    if (equals != string.end())
        entry.value = Bytes(equals + 1, string.end());
    m_entries.push_back(std::move(entry));
}

TxtRecord::Entry* TxtRecord::findMutable(std::string_view key)
{
    for (auto& entry : m_entries) {
        if (sameKey(entry.key, key))
            return &entry;
    }
    return nullptr;
}

const TxtRecord::Entry* TxtRecord::find(std::string_view key) const
{
    return const_cast<TxtRecord*>(this)->findMutable(key);
}

void TxtRecord::set(std::string_view key, std::string_view text)
{
    setData(key, Bytes(text.begin(), text.end()));
}

void TxtRecord::setData(std::string_view key, const Bytes& value)
{
    // An existing entry keeps its position and the spelling of its key.
    if (auto* entry = findMutable(key))
        entry->value = value;
    else
        m_entries.push_back({std::string(key), value});
}

void TxtRecord::setWithoutValue(std::string_view key)
{
    if (auto* entry = findMutable(key))
        entry->value.reset();
    else
        m_entries.push_back({std::string(key), std::nullopt});
}

void TxtRecord::set(const Entry& entry)
{
    if (entry.value)
        setData(entry.key, *entry.value);
    else
        setWithoutValue(entry.key);
}

void TxtRecord::remove(std::string_view key)
{
    std::erase_if(m_entries, [key](const Entry& entry) { return sameKey(entry.key, key); });
}

} // namespace vc
