#pragma once

#include "helper/service/PrinterTransferInfo.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace vc {

class PrinterService;

// Whether a printout is taken now, asked before its sender hears that it was accepted; a
// refused one is answered busy, so the device keeps its document and may try again. A printout
// that may wait for the user's answer holds its place from then on, and one that is taken is
// on disk already: its copy in "Incoming" was written and synced.
struct Admission {
    bool admitted = true;
    std::shared_ptr<WaitingPlace> place;
    std::shared_ptr<IncomingCopy> copy;
};
// Called on any thread, so it must not reach into the print server's state. It may write to
// disk: the receiver calls it away from the queue that serves its other connections.
using PrintoutAdmission = std::function<Admission(const QVariantMap& dictionary)>;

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
    // Asked by a receiver that answers its senders (the secure one) before it answers; none:
    // every printout is taken.
    virtual PrintoutAdmission admission() { return {}; }
};

} // namespace vc
