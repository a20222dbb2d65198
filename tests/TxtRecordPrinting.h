#pragma once

// How GoogleTest shows a TXT record when a comparison fails: key=value strings in order, bytes
// outside printable ASCII as \xNN, a key without a value without '='.

#include "security/TxtRecord.h"

#include <cstdio>
#include <ostream>

namespace vc {

inline void PrintTo(const TxtRecord& record, std::ostream* out)
{
    *out << '{';
    const char* separator = "";
    for (const auto& [key, value] : record.entries()) {
        *out << separator << '"' << key;
        if (value) {
            *out << '=';
            for (const std::uint8_t byte : *value) {
                if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
                    *out << char(byte);
                } else {
                    char escaped[5];
                    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                    *out << escaped;
                }
            }
        }
        *out << '"';
        separator = ", ";
    }
    *out << '}';
}

} // namespace vc
