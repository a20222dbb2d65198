#pragma once

#include "security/TxtRecord.h"

#include <QString>

#include <functional>
#include <memory>

namespace vc {

class PrinterService;
class UserDefaults;

// How the plain print service drives the secure receiver without knowing it. The service asks
// its factory for a receiver at every start, takes the receiver's identifier as its own, starts
// it once the plain service is published and stops it when the service stops.
class SecureReceiverHook {
public:
    virtual ~SecureReceiverHook() = default;

    // The receiver identity's identifier (it lives under the same defaults key as the plain one).
    virtual QString identifier() const = 0;
    // The entries the plain record carries while the secure service is registered
    // ("_vellumcast.secure" and "_vellumcast.keyID").
    virtual TxtRecord plaintextTXTEntries() const = 0;
    // Called on the main thread after the plain service was published. The receiver installs
    // its handlers here: payloads go to service.receiveDictionary(), transfer starts and ends to
    // the service's willReceivePrintout()/didReceivePrintout() signals, and its running state to
    // service.setSecureTransferAvailable() (on the main thread, while it is still
    // service.secureReceiver()).
    virtual void start(PrinterService& service) = 0;
    // Clears the handlers at once and tears the receiver down.
    virtual void stop() = 0;
};

// Given the defaults key of the device identifier ("uuid") and the helper's defaults that hold
// it; nothing when no identity could be loaded or made, and then the helper serves the plain
// service alone. Called on the main thread, the only one that touches the defaults.
using SecureReceiverFactory =
    std::function<std::shared_ptr<SecureReceiverHook>(const QString& identifierKey, UserDefaults& defaults)>;

} // namespace vc
