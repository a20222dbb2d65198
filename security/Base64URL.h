#pragma once

#include "security/Bytes.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vc::Base64URL {

// RFC 4648 section 5 alphabet, without padding.
std::string encode(std::span<const std::uint8_t> bytes);

// Any collection of bytes gives the same text as its contiguous copy.
template <class Collection>
    requires(!std::is_convertible_v<const Collection&, std::span<const std::uint8_t>>)
std::string encode(const Collection& bytes)
{
    const Bytes copy(std::begin(bytes), std::end(bytes));
    return encode(std::span<const std::uint8_t>(copy));
}

// Strict: padding, "+", "/", whitespace, any other foreign character and a length of 4n+1
// give none. The empty text gives zero bytes.
std::optional<Bytes> decode(std::string_view text);

} // namespace vc::Base64URL
