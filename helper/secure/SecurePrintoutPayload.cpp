/*
 * Vets a received payload in two steps, dictionary first and PDF second, so that callers get
 * either a usable map or nothing.
 */
#include "helper/secure/SecurePrintoutPayload.h"

#include "support/Log.h"
#include "support/PdfSignature.h"
#include "support/Plist.h"

namespace vc::SecurePrintout {

std::optional<QVariantMap> checkPayload(const QByteArray& payload, const QString& peer)
{
    const std::optional<QVariant> decoded = plist::decode(payload);
    if (!decoded || decoded->metaType().id() != QMetaType::QVariantMap) {
        log::systemLine(QStringLiteral("SecureReceiver: rejecting a payload from %1 that is not a dictionary").arg(peer));
        return std::nullopt;
    }
    QVariantMap dictionary = decoded->toMap();
    const QVariant fileData = dictionary.value(QStringLiteral("fileData"));
    // The type is tested before the bytes because toByteArray() would also convert text, and a
    // string starting like a PDF would pass. A missing key gives an invalid value and fails here
    // too.
    if (fileData.metaType().id() != QMetaType::QByteArray || !pdf::hasSignature(fileData.toByteArray())) {
        log::systemLine(QStringLiteral("SecureReceiver: rejecting a payload from %1 without a PDF").arg(peer));
        return std::nullopt;
    }
    return dictionary;
}

} // namespace vc::SecurePrintout
