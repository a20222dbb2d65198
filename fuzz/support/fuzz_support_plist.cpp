// The plain print service's decoder: whatever a peer sends is decoded and must be a dictionary.
#include "support/Plist.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// Whether two decoded values are the same, a NaN equal to itself. Not through their encoded
// forms: libplist's binary writer may lay out equal values differently from one call to the
// next, which made the comparison fail by chance.
bool sameValue(const QVariant& a, const QVariant& b)
{
    if (a.metaType() != b.metaType())
        return false;
    switch (a.metaType().id()) {
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        if (x.size() != y.size())
            return false;
        for (auto i = x.cbegin(), j = y.cbegin(); i != x.cend(); ++i, ++j)
            if (i.key() != j.key() || !sameValue(i.value(), j.value()))
                return false;
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!sameValue(x.at(i), y.at(i)))
                return false;
        return true;
    }
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    case QMetaType::QString:
        return a.toString() == b.toString();
    case QMetaType::QByteArray:
        return a.toByteArray() == b.toByteArray();
    case QMetaType::LongLong:
        return a.toLongLong() == b.toLongLong();
    case QMetaType::Bool:
        return a.toBool() == b.toBool();
    case QMetaType::QDateTime:
        return a.toDateTime() == b.toDateTime();
    default:
        if (a.metaType() == QMetaType::fromType<vc::plist::Uid>())
            return a.value<vc::plist::Uid>() == b.value<vc::plist::Uid>();
        return false;   // a type the decoder does not make
    }
}

} // namespace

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
        if (copied.has_value() != taken.has_value() || (copied && !sameValue(*copied, *taken)))
            __builtin_trap();
    }
    return 0;
}
