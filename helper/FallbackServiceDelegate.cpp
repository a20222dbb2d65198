/*
 * Offers no services and answers each received printout with a single warning in the log.
 */
#include "helper/FallbackServiceDelegate.h"

#include "support/Log.h"

namespace vc {

QList<OfferedService> FallbackServiceDelegate::availableServices(PrinterService&)
{
    return {};
}

void FallbackServiceDelegate::didReceiveDictionary(PrinterService&, const QVariantMap& dictionary,
                                                   const PrinterTransferInfo& transferInfo)
{
    // Only the kind of transfer and the number of keys are logged, not the printout's contents.
    VC_LOG_WARNING(QStringLiteral("Dropping a %1 printout with %2 keys: this build has no print server")
                       .arg(transferInfo.secure ? QStringLiteral("secure") : QStringLiteral("plain"))
                       .arg(dictionary.size()));
}

} // namespace vc
