// The plain print service's decoder: whatever a peer sends is decoded and must be a dictionary.
#include "support/Plist.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                     qsizetype(size));
    const auto decoded = vc::plist::decode(bytes);
    if (decoded && decoded->metaType().id() == QMetaType::QVariantMap) {
        const QVariantMap printout = decoded->toMap();
        (void)printout.value(QStringLiteral("fileData")).toByteArray().size();
    }
    // A document's text is read outside the parser once it is large: the first <data> gets
    // that many letters in front of its own, and the copy and the handed-over reading must agree.
    const qsizetype element = bytes.indexOf("<data>");
    if (element >= 0) {
        const qsizetype text = element + 6;
        QByteArray large = bytes.left(text) + QByteArray(1 << 16, 'A') + bytes.mid(text);
        const auto copied = vc::plist::decode(large);
        const auto taken = vc::plist::decode(std::move(large));
        // Compared in their encoded form, where a NaN equals itself.
        if (copied.has_value() != taken.has_value()
            || (copied && vc::plist::encode(*copied) != vc::plist::encode(*taken)))
            __builtin_trap();
    }
    return 0;
}
