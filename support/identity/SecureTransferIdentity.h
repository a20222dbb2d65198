#pragma once

#include "security/DeviceIdentity.h"
#include "security/KeychainIdentityStore.h"

#include <QString>

#include <memory>

namespace vc::SecureTransferIdentity {

// Where identities are kept: "$XDG_DATA_HOME/vellumcast/identity" (folder 0700, files 0600).
QString identityFolder();

// The store of one identity (a label and an application tag) in that folder.
std::shared_ptr<KeychainIdentityStore> identityStore(const QString& label, const QString& applicationTag);

// Loads the identity, or creates key, certificate and identifier, and writes one system-log line
// either way; the role ("sender", "receiver") names it there. None when it could be neither
// loaded nor created: the caller runs with its secure side off. A store that cannot be read (the
// identity's file, or the defaults that hold its identifier) is such a failure, never a reason
// to make a new identity over the old one; the line then says which file and why.
std::shared_ptr<const DeviceIdentity> establishIdentity(DeviceIdentityStore& store, DeviceIdentifierStore& identifierStore,
                                                        const QString& role);

} // namespace vc::SecureTransferIdentity
