#pragma once

#include <string>

namespace vc {

// Why a connection failed. ECANCELED is compared by name: its number differs between systems.
struct NetError {
    enum class Domain { posix, tls, dns };

    Domain domain = Domain::posix;
    int code = 0;
    std::string text;

    static NetError posix(int code);
    static NetError cancelled();
    static NetError tls(int code, std::string text);

    bool isCancelled() const;
    // The standard text of the error, as written into failure descriptions.
    std::string description() const { return text; }
    bool operator==(const NetError&) const = default;
};

} // namespace vc
