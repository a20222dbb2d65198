#pragma once

#include <QString>

#include <memory>

namespace vc {

class IncomingCopy;
class WaitingPlace;

// How one printout arrived. The plain path hands every printout the plain form; the secure
// receiver fills in who sent it and whether that sender's key matched its pin.
struct PrinterTransferInfo {
    bool secure = false;
    QString senderIdentifier;   // cleaned; empty when unknown
    QString senderName;         // cleaned; empty when unknown
    QString senderFingerprint;  // short display form of the sender's key fingerprint
    bool knownSender = false;
    bool identityChanged = false;
    // Where it came from, as log lines name it ("192.0.2.7:51234"); empty when unknown.
    QString peer;
    // The place the secure receiver took for the printout among those waiting for the user's
    // answer, before it told the sender "accepted"; the print server takes it over.
    std::shared_ptr<WaitingPlace> waitingPlace;
    // The printout's copy in "Incoming" that the secure receiver wrote before it answered; the
    // print server keeps it instead of writing another.
    std::shared_ptr<IncomingCopy> incomingCopy;

    static PrinterTransferInfo plaintextTransferInfo() { return {}; }
};

} // namespace vc
