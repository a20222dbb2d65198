/*
 * Turns bytes into unpadded Base64 text and back, six bits to a character. Both directions rest on
 * one alphabet: encoding indexes it, and decoding looks characters up in a reverse table built
 * from it at compile time, so the two cannot drift apart.
 */
#include "security/Base64URL.h"

#include <array>

namespace vc::Base64URL {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<int, 256> makeReverse()
{
    std::array<int, 256> table {};
    // Characters outside the alphabet keep -1, which decode takes as the sign to refuse the text.
    for (auto& entry : table)
        entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr std::array<int, 256> kReverse = makeReverse();

} // namespace

std::string encode(std::span<const std::uint8_t> bytes)
{
    std::string text;
    // Rounds up to the exact length: 1 byte gives 6 / 3 = 2 characters, 2 bytes 10 / 3 = 3, 3
    // bytes 14 / 3 = 4.
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += kAlphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t group = bytes[i] << 16;
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
    }
    return text;
}

std::optional<Bytes> decode(std::string_view text)
{
    // One character left over after groups of four holds six bits, too few for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = kReverse[static_cast<unsigned char>(c)];
        if (value < 0)
            return std::nullopt;
        // Bits already written run off the top of the unsigned value; at most 6 are waiting here,
        // so only the low 12 count.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
        }
    }
    return bytes;
}

} // namespace vc::Base64URL
