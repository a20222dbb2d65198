#include "app/sending/SecureRoute.h"

namespace vc::sending {

SecureRoute secureRoute(const std::optional<QString>& receiverIdentifier, bool advertisesSecure,
                        const std::function<bool()>& identityAvailable, const std::function<bool()>& pinned)
{
    // Without an identifier there is no pin to keep and nothing to connect the secure
    // service to.
    if (!receiverIdentifier)
        return SecureRoute::legacy;
    if (advertisesSecure && identityAvailable())
        return SecureRoute::secure;
    // A device that used the encrypted road before is never sent to in the clear.
    return pinned() ? SecureRoute::refuseDowngrade : SecureRoute::legacy;
}

} // namespace vc::sending
