/*
 * Builds the path of a role's trust file and opens a TrustStore on it, with any load problem
 * written to the system log. The role alone picks the file, and the path and both log lines take
 * its name from trustStoreFileName().
 */
#include "support/identity/SecureTransferFiles.h"

#include "support/AppSupport.h"
#include "support/Log.h"

namespace vc::SecureTransferFiles {

QString applicationSupportPath()
{
    return applicationSupportFolder();
}

QString trustStoreFileName(TrustRole role)
{
    return role == TrustRole::Receivers ? QStringLiteral("TrustedReceivers.json") : QStringLiteral("TrustedSenders.json");
}

QString trustStorePath(TrustRole role)
{
    return applicationSupportPath() + QLatin1Char('/') + trustStoreFileName(role);
}

std::unique_ptr<TrustStore> trustStore(TrustRole role)
{
    auto backend = std::make_shared<JSONFileTrustStoreBackend>(trustStorePath(role).toStdString());
    auto store = std::make_unique<TrustStore>(backend, [] { return std::chrono::system_clock::now(); });
    // The problem only chooses the log line: the store is returned either way. Both texts go into
    // one arg() call, so a "%1" inside the description is not replaced.
    if (const auto problem = store->loadProblem()) {
        if (problem->kind == TrustStore::LoadProblem::Kind::Unreadable)
            log::systemLine(QStringLiteral("SecureTransfer: %1 cannot be read, no pin can change: %2")
                                .arg(trustStoreFileName(role), QString::fromStdString(problem->description)));
        else
            log::systemLine(QStringLiteral("SecureTransfer: %1 does not decode (%2); it is kept as %1.corrupt-… at the next change")
                                .arg(trustStoreFileName(role), QString::fromStdString(problem->description)));
    }
    return store;
}

} // namespace vc::SecureTransferFiles
