#pragma once

#include "security/transfer/Bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

// The one frame of a secure transfer: a 16-byte header announcing the payload's length, then
// the payload itself. The receiver answers with a single status byte.
namespace vc::SecureFrame {

inline constexpr std::array<std::uint8_t, 4> magic{0x56, 0x4C, 0x4D, 0x43}; // "VLMC"
inline constexpr std::uint8_t version = 1;
inline constexpr std::int64_t headerLength = 16;
// 256 MiB: the largest printout the helper takes on either path, plain or secure.
inline constexpr std::int64_t defaultMaximumPayloadLength = 268435456;

enum class Status : std::uint8_t {
    accepted = 0,
    tooLarge = 1,
    invalid = 2,
    busy = 3,
};

// No status for a raw value of 4 or more.
std::optional<Status> statusFromRaw(std::uint8_t raw);
std::string statusName(Status status);

struct HeaderError {
    enum class Kind { unsupportedVersion, tooShort, badMagic, reservedBytesNotZero, zeroLength };

    Kind kind;
    std::uint8_t versionFound = 0; // only meaningful for unsupportedVersion

    static HeaderError unsupportedVersion(std::uint8_t found) { return {Kind::unsupportedVersion, found}; }
    static HeaderError of(Kind kind) { return {kind, 0}; }
    bool operator==(const HeaderError&) const = default;
};

Bytes header(std::uint64_t payloadLength);
Bytes framed(std::span<const std::uint8_t> payload);

// Only the first 16 bytes are looked at.
std::variant<std::uint64_t, HeaderError> parseHeader(std::span<const std::uint8_t> bytes);

} // namespace vc::SecureFrame
