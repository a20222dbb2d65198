#pragma once

#include <QByteArray>
#include <QVariantMap>

#include <optional>

namespace vc::SecurePrintout {

// How far into "fileData" the PDF signature may start; it must lie wholly inside this prefix.
inline constexpr qsizetype kPdfSignatureWindow = 1024;

// True when "%PDF-" lies wholly within the first kPdfSignatureWindow bytes.
bool hasPdfSignature(const QByteArray& fileData);

// The printout dictionary when the payload is a property-list dictionary whose "fileData" holds
// a PDF; nothing otherwise, after a system-log line that says why. The payload comes straight
// from the network.
std::optional<QVariantMap> checkPayload(const QByteArray& payload);

} // namespace vc::SecurePrintout
