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
    return 0;
}
