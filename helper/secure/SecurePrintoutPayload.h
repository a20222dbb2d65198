#pragma once

#include <QByteArray>
#include <QVariantMap>

#include <optional>

namespace vc::SecurePrintout {

// The printout dictionary when the payload is a property-list dictionary whose "fileData" holds
// a PDF; nothing otherwise, after a system-log line that says why and names the peer it came
// from ("192.0.2.7:51234"). The payload comes straight from the network.
std::optional<QVariantMap> checkPayload(const QByteArray& payload, const QString& peer);

} // namespace vc::SecurePrintout
