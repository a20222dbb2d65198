/*
 * Builds the TXT entries that advertise a device's secure side and reads them back into an
 * Advertisement. Reading takes two forms of record, but both pass each value through trimmedValue
 * and then fromValues, so they agree on what counts as absent. Trimming checks the UTF-8 first,
 * because the helpers that step over code points do no bounds or format checks of their own.
 */
#include "security/SecureTXT.h"

namespace vc::SecureTXT {

namespace {

// Decodes the code point at offset in valid UTF-8 and its length.
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t offset)
{
    // The cast matters where char is signed: a byte such as 0xC2 would turn negative and could not
    // be compared with the lead-byte limits below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    const unsigned char first = byte(0);
    if (first < 0x80)
        return {first, 1};
    if (first < 0xE0)
        return {char32_t((first & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
    // U+3000 is E3 80 80: 0x03 shifted left by 12 gives 0x3000, and both continuation bytes add
    // nothing.
    if (first < 0xF0)
        return {char32_t((first & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F)), 3};
    return {char32_t((first & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F)), 4};
}

// Tab and the space separators (general category Zs).
bool isBlank(char32_t c)
{
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F
        || c == 0x205F || c == 0x3000;
}

std::size_t startOfLastCodePoint(std::string_view text)
{
    // The text must not be empty, or the subtraction wraps around. Stepping back over bytes of the
    // form 10xxxxxx ends on the lead byte.
    std::size_t i = text.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
        --i;
    return i;
}

Advertisement fromValues(const std::optional<std::string>& secureText, std::optional<std::string> keyID,
                         std::optional<std::string> identifier, std::optional<std::string> type)
{
    Advertisement advertisement;
    // Only the exact text 1 counts as secure; a missing value or another one, such as true, does
    // not.
    advertisement.secure = secureText && *secureText == secureValue;
    advertisement.keyID = std::move(keyID);
    advertisement.identifier = std::move(identifier);
    advertisement.type = std::move(type);
    return advertisement;
}

} // namespace

bool isValidUTF8(std::span<const std::uint8_t> bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t first = bytes[i];
        std::size_t length = 0;
        char32_t minimum = 0;
        char32_t value = 0;
        if (first < 0x80) {
            ++i;
            continue;
        } else if ((first & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80, value = first & 0x1F;
        } else if ((first & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, value = first & 0x0F;
        } else if ((first & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, value = first & 0x07;
        } else {
            return false;
        }
        // i is below the size here, so the subtraction cannot wrap; a sequence cut off at the end
        // is refused before its bytes are read.
        if (bytes.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (bytes[i + k] & 0x3F);
        }
        // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80. F4 90 80 80 gives
        // 0x110000, just past the last code point.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::optional<std::string> trimmedValue(std::span<const std::uint8_t> bytes)
{
    if (!isValidUTF8(bytes))
        return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty()) {
        const auto [c, length] = codePointAt(text, 0);
        if (!isBlank(c))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        const std::size_t start = startOfLastCodePoint(text);
        if (!isBlank(codePointAt(text, start).first))
            break;
        text = text.substr(0, start);
    }
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

Entries plaintextEntries(const std::string& keyID)
{
    return {{secureKey, secureValue}, {keyIDKey, keyID}};
}

Entries secureEntries(const std::string& identifier, const std::string& type, const std::string& keyID)
{
    return {{identifierKey, identifier}, {typeKey, type}, {keyIDKey, keyID}};
}

TxtRecord txtRecord(const Entries& entries)
{
    TxtRecord record;
    apply(entries, record);
    return record;
}

void apply(const Entries& entries, TxtRecord& record)
{
    for (const auto& [key, value] : entries)
        record.set(key, value);
}

Advertisement Advertisement::fromTxtRecord(const TxtRecord& record)
{
    const auto value = [&record](const char* key) -> std::optional<std::string> {
        const auto* entry = record.find(key);
        // A key present without a value is treated like a missing key.
        if (!entry || !entry->value)
            return std::nullopt;
        return trimmedValue(*entry->value);
    };
    return fromValues(value(secureKey), value(keyIDKey), value(identifierKey), value(typeKey));
}

Advertisement Advertisement::fromTxtDictionary(const std::map<std::string, Bytes>& dictionary)
{
    const auto value = [&dictionary](const char* key) -> std::optional<std::string> {
        const auto found = dictionary.find(key);
        if (found == dictionary.end())
            return std::nullopt;
        return trimmedValue(found->second);
    };
    return fromValues(value(secureKey), value(keyIDKey), value(identifierKey), value(typeKey));
}

std::optional<bool> Advertisement::keyIDMatches(const Fingerprint& fingerprint) const
{
    // No key ID is kept apart from a wrong one, so the caller can tell silence from a mismatch.
    if (!keyID)
        return std::nullopt;
    return *keyID == fingerprint.keyID();
}

} // namespace vc::SecureTXT
