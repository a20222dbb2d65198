/*
 * Pairs the store for the key and certificate with a defaults-backed store for the identifier, and
 * leaves loading or making the identity to establishIdentity().
 */
#include "helper/secure/ReceiverIdentity.h"

#include "security/DeviceIdentity.h"
#include "support/UserDefaults.h"
#include "support/identity/SecureTransferDefaults.h"
#include "support/identity/SecureTransferIdentity.h"

namespace vc::SecureTransferIdentity {

std::shared_ptr<const DeviceIdentity> receiverIdentity(const QString& identifierKey, UserDefaults& defaults)
{
    const std::shared_ptr<KeychainIdentityStore> store =
        identityStore(QString::fromLatin1(receiverLabel), QString::fromLatin1(receiverApplicationTag));
    // The key for the identifier comes from the caller, while the key for the established mark is
    // the store's own default.
    UserDefaultsIdentifierStore identifiers(std::make_shared<UserDefaultsKeyValueStore>(defaults),
                                            identifierKey.toStdString(),
                                            UserDefaultsIdentifierStore::defaultEstablishedKey);
    return establishIdentity(*store, identifiers, QString::fromLatin1(receiverRole));
}

} // namespace vc::SecureTransferIdentity
