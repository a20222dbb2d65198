/*
 * Decides whether a received payload is a printout at all, before anyone is asked to admit it.
 */
#include "helper/SecurePrintoutPayload.h"

#include "support/Log.h"
#include "support/PdfSignature.h"
#include "support/Plist.h"

namespace vc::SecurePrintout {

std::optional<QVariantMap> checkPayload(const QByteArray& payload)
{
    const std::optional<QVariant> decoded = plist::decode(payload);
    if (!decoded || decoded->metaType().id() != QMetaType::QVariantMap) {
        log::systemLine(QStringLiteral("SecureReceiver: rejecting a payload that is not a dictionary"));
        return std::nullopt;
    }
    QVariantMap dictionary = decoded->toMap();
    const QVariant fileData = dictionary.value(QStringLiteral("fileData"));
    // The type is compared exactly, without conversion: a "fileData" that is a string is refused
    // even if its text starts like a PDF, and a missing one fails the same way.
    if (fileData.metaType().id() != QMetaType::QByteArray || !pdf::hasSignature(fileData.toByteArray())) {
        log::systemLine(QStringLiteral("SecureReceiver: rejecting a payload without a PDF"));
        return std::nullopt;
    }
    return dictionary;
}

} // namespace vc::SecurePrintout
