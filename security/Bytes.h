#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vc {

// Opaque binary data as the secure-transfer library passes it around: keys, DER, documents.
using Bytes = std::vector<std::uint8_t>;

// Two lowercase hexadecimal digits per byte, for file names and diagnostics.
inline std::string lowercaseHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

} // namespace vc
