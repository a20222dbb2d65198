/*
 * Encodes and decodes the fixed header in front of a payload and maps status bytes to names.
 * framed() joins header() and the payload, and parseHeader() reverses header(), checking the fixed
 * fields before it reads the length.
 */
#include "security/transfer/SecureFrame.h"

#include <algorithm>

namespace vc::SecureFrame {

std::optional<Status> statusFromRaw(std::uint8_t raw)
{
    // busy is the highest valid value, so a status added after it must move this bound: 3 gives
    // busy, 4 gives nullopt.
    if (raw > static_cast<std::uint8_t>(Status::busy))
        return std::nullopt;
    return static_cast<Status>(raw);
}

std::string statusName(Status status)
{
    switch (status) {
    case Status::accepted:
        return "accepted";
    case Status::tooLarge:
        return "tooLarge";
    case Status::invalid:
        return "invalid";
    case Status::busy:
        return "busy";
    }
    return "unknown";
}

Bytes header(std::uint64_t payloadLength)
{
    // The zero fill also sets reserved bytes 5 to 7, which parseHeader() requires to be zero.
    Bytes bytes(headerLength, 0);
    std::copy(magic.begin(), magic.end(), bytes.begin());
    bytes[4] = version;
    // Big-endian, lowest byte last: a length of 0x0102 gives bytes[14] = 1 and bytes[15] = 2.
    for (int i = 0; i < 8; ++i)
        bytes[15 - i] = static_cast<std::uint8_t>(payloadLength >> (8 * i));
    return bytes;
}

Bytes framed(std::span<const std::uint8_t> payload)
{
    Bytes bytes = header(payload.size());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::variant<std::uint64_t, HeaderError> parseHeader(std::span<const std::uint8_t> bytes)
{
    using Kind = HeaderError::Kind;
    // Must come first, because the checks below index up to byte 15 without testing the size
    // again.
    if (bytes.size() < static_cast<std::size_t>(headerLength))
        return HeaderError::of(Kind::tooShort);
    if (!std::equal(magic.begin(), magic.end(), bytes.begin()))
        return HeaderError::of(Kind::badMagic);
    if (bytes[4] != version)
        return HeaderError::unsupportedVersion(bytes[4]);
    if (bytes[5] != 0 || bytes[6] != 0 || bytes[7] != 0)
        return HeaderError::of(Kind::reservedBytesNotZero);
    std::uint64_t length = 0;
    for (int i = 8; i < 16; ++i)
        length = (length << 8) | bytes[i];
    // header(0) builds such a header without complaint; it is refused only here.
    if (length == 0)
        return HeaderError::of(Kind::zeroLength);
    return length;
}

} // namespace vc::SecureFrame
