#pragma once

#include "helper/service/PrinterTransferInfo.h"

#include <QList>
#include <QString>
#include <QVariantMap>

namespace vc {

class PrinterService;

// One offered service as the TXT record lists it: "name" is shown to the user, "identifier" is
// what a device sends back as the printout's "serviceIdentifier".
struct OfferedService {
    QString name;
    QString identifier;
    friend bool operator==(const OfferedService&, const OfferedService&) = default;
};

// Between the plain print service and the print server. Both calls happen on the main thread.
class PrinterServiceDelegate {
public:
    virtual ~PrinterServiceDelegate() = default;
    // The order of the list is the order of the TXT entries.
    virtual QList<OfferedService> availableServices(PrinterService& service) = 0;
    // The printout dictionary as decoded from its property list (see support/Plist.h for types).
    virtual void didReceiveDictionary(PrinterService& service, const QVariantMap& dictionary,
                                      const PrinterTransferInfo& transferInfo) = 0;
};

} // namespace vc
