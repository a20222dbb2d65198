#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace vc::sending {

// How a printout goes to a device.
enum class SecureRoute {
    legacy = 0,          // the plain stream
    secure = 1,          // the secure sender
    refuseDowngrade = 2, // nothing: the device was pinned and cannot be reached securely now
};

// The route for a device, from its identifier and whether it advertises the secure service.
// The sender identity is asked about only when the device advertises the secure service (the
// first question may create it), and the pin only when the answer depends on it.
SecureRoute secureRoute(const std::optional<QString>& receiverIdentifier, bool advertisesSecure,
                        const std::function<bool()>& identityAvailable, const std::function<bool()>& pinned);

} // namespace vc::sending
