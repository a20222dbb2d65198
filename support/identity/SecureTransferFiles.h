#pragma once

#include "security/TrustStore.h"

#include <QString>

#include <memory>

namespace vc::SecureTransferFiles {

// The folder both programs share ("Vellumcast for Mac"); not created here.
QString applicationSupportPath();
// "TrustedReceivers.json" for receivers (the main program's), "TrustedSenders.json" for senders
// (the helper's).
QString trustStoreFileName(TrustRole role);
QString trustStorePath(TrustRole role);

// A new store on the role's file, with the system clock; it reads the file at once, so every
// use sees the other program's latest changes. The folder is created by the first change.
// A file that cannot be read or does not decode is logged here; the store keeps its pins.
std::unique_ptr<TrustStore> trustStore(TrustRole role);

} // namespace vc::SecureTransferFiles
