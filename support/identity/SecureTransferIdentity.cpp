/*
 * Ties a device identity to its place on disk and to the system log. identityStore() builds a
 * file-backed store in identityFolder(), and establishIdentity() loads or creates the identity
 * through whichever stores the caller passes in.
 */
#include "support/identity/SecureTransferIdentity.h"

#include "security/FileKeychainItemStore.h"
#include "support/Extensions.h"
#include "support/Log.h"
#include "support/XdgPaths.h"

namespace vc::SecureTransferIdentity {

QString identityFolder()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share") + QStringLiteral("/vellumcast/identity");
}

std::shared_ptr<KeychainIdentityStore> identityStore(const QString& label, const QString& applicationTag)
{
    KeychainIdentityStore::Configuration configuration;
    configuration.label = label.toStdString();
    // The tag is kept as its UTF-8 bytes, so the same text has to be passed each time to ask for
    // the same tag.
    const QByteArray tag = applicationTag.toUtf8();
    configuration.applicationTag = Bytes(tag.begin(), tag.end());
    return std::make_shared<KeychainIdentityStore>(std::make_shared<FileKeychainItemStore>(identityFolder().toStdString()),
                                                   std::move(configuration));
}

std::shared_ptr<const DeviceIdentity> establishIdentity(DeviceIdentityStore& store, DeviceIdentifierStore& identifierStore,
                                                        const QString& role)
{
    // The generator is handed over as a function, so an identifier is made only if loadOrCreate()
    // calls for one.
    const auto identity = DeviceIdentity::loadOrCreate(store, identifierStore,
                                                       DeviceIdentity::IdentifierPolicy::RegenerateOnlyWhenLost,
                                                       [] { return uuidString().toStdString(); });
    if (!identity) {
        log::systemLine(QStringLiteral("SecureTransfer: no %1 identity, secure transfer off: %2")
                            .arg(role, QString::fromStdString(identity.error().description())));
        return nullptr;
    }
    log::systemLine(QStringLiteral("SecureTransfer: %1 identity %2 (keyID %3)")
                        .arg(role, (*identity)->wasCreated() ? QStringLiteral("created") : QStringLiteral("loaded"),
                             QString::fromStdString((*identity)->keyID())));
    // The result wraps a pointer: one dereference gives the shared identity, which the caller then
    // holds jointly.
    return *identity;
}

} // namespace vc::SecureTransferIdentity
