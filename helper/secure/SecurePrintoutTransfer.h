#pragma once

#include "helper/service/PrinterTransferInfo.h"
#include "security/Fingerprint.h"

#include <QVariantMap>

#include <optional>

namespace vc {

class TrustStore;

namespace SecurePrintout {

// How a secure printout arrived: the sender's cleaned name and identifier, the short form of
// its key, and whether that key matched the sender's pin. A sender that gives an identifier
// and presented a key is pinned on its first accepted printout; a later printout with another
// key is flagged (the pin stays). Without an identifier or a key the trust store is left alone.
PrinterTransferInfo makeTransferInfo(const QVariantMap& payload, const std::optional<Fingerprint>& senderKey,
                                     TrustStore& trustStore);

} // namespace SecurePrintout
} // namespace vc
