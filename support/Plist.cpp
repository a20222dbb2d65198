#include "support/Plist.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace vc::plist {

namespace {

// Seconds between the Unix epoch and the property-list epoch (2001-01-01 UTC).
constexpr qint64 kEpochOffset = 978307200;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

QString takeString(char* text)
{
    QString result = QString::fromUtf8(text);
    std::free(text);
    return result;
}

// The parser's tree is already bounded in depth by the checks before parsing; the depth is
// counted here again so that a disagreement between them can never recurse without bound.
std::optional<QVariant> toVariant(plist_t node, int depth, int maxDepth, QString* error)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // The parser keeps the 64 bits of a signed integer: a negative number comes back in
        // two's complement.
        return QVariant(static_cast<qint64>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        return QVariant(takeString(text));
    }
    case PLIST_KEY: {
        char* text = nullptr;
        plist_get_key_val(node, &text);
        return QVariant(takeString(text));
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        QByteArray data(bytes, qsizetype(length));
        std::free(bytes);
        return QVariant(data);
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        const qint64 msecs = (qint64(seconds) + kEpochOffset) * 1000 + microseconds / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC));
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return QVariant::fromValue(Uid{value});
    }
    case PLIST_ARRAY: {
        if (depth >= maxDepth) {
            fail(error, QStringLiteral("nested too deeply"));
            return std::nullopt;
        }
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        list.reserve(size);
        for (uint32_t i = 0; i < size; ++i) {
            auto item = toVariant(plist_array_get_item(node, i), depth + 1, maxDepth, error);
            if (!item)
                return std::nullopt;
            list.append(std::move(*item));
        }
        return QVariant(list);
    }
    case PLIST_DICT: {
        if (depth >= maxDepth) {
            fail(error, QStringLiteral("nested too deeply"));
            return std::nullopt;
        }
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            const QString name = takeString(key);
            auto item = toVariant(value, depth + 1, maxDepth, error);
            if (!item) {
                std::free(iter);
                return std::nullopt;
            }
            map.insert(name, std::move(*item));
        }
        std::free(iter);
        return QVariant(map);
    }
    case PLIST_NONE:
        break;
    }
    fail(error, QStringLiteral("unknown value type"));
    return std::nullopt;
}

plist_t fromVariant(const QVariant& value, int depth);

plist_t fromList(const QVariantList& list, int depth)
{
    Node array(plist_new_array());
    for (const QVariant& item : list) {
        plist_t node = fromVariant(item, depth + 1);
        if (!node)
            return nullptr;
        plist_array_append_item(array.get(), node);
    }
    return array.release();
}

template<class Map>
plist_t fromMap(const Map& map, int depth)
{
    Node dict(plist_new_dict());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        plist_t node = fromVariant(it.value(), depth + 1);
        if (!node)
            return nullptr;
        plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), node);
    }
    return dict.release();
}

// Values we write ourselves; the bound only stops a self-referencing structure.
constexpr int kMaxEncodeDepth = 512;

plist_t fromVariant(const QVariant& value, int depth)
{
    if (depth > kMaxEncodeDepth)
        return nullptr;
    const int type = value.metaType().id();
    if (type == qMetaTypeId<Uid>())
        return plist_new_uid(value.value<Uid>().value);
    switch (type) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    case QMetaType::QDateTime: {
        const qint64 msecs = value.toDateTime().toMSecsSinceEpoch() - kEpochOffset * 1000;
        qint64 seconds = msecs / 1000;
        qint64 rest = msecs % 1000;
        if (rest < 0) {
            rest += 1000;
            --seconds;
        }
        if (seconds < std::numeric_limits<int32_t>::min()
            || seconds > std::numeric_limits<int32_t>::max())
            return nullptr;
        return plist_new_date(int32_t(seconds), int32_t(rest * 1000));
    }
    case QMetaType::QStringList: {
        QVariantList list;
        for (const QString& text : value.toStringList())
            list.append(text);
        return fromList(list, depth);
    }
    case QMetaType::QVariantList:
        return fromList(value.toList(), depth);
    case QMetaType::QVariantMap:
        return fromMap(value.toMap(), depth);
    case QMetaType::QVariantHash:
        return fromMap(value.toHash(), depth);
    default:
        return nullptr;
    }
}

} // namespace

std::optional<QVariant> decode(const QByteArray& bytes, int maxDepth, QString* error)
{
    if (bytes.isEmpty()) {
        fail(error, QStringLiteral("no data"));
        return std::nullopt;
    }
    if (quint64(bytes.size()) > std::numeric_limits<uint32_t>::max()) {
        fail(error, QStringLiteral("too large"));
        return std::nullopt;
    }
    plist_t raw = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &raw);
    Node root(raw);
    if (!root) {
        fail(error, QStringLiteral("not a property list"));
        return std::nullopt;
    }
    return toVariant(root.get(), 0, maxDepth, error);
}

std::optional<QByteArray> encode(const QVariant& value, Format format)
{
    Node root(fromVariant(value, 0));
    if (!root)
        return std::nullopt;
    char* out = nullptr;
    uint32_t length = 0;
    if (format == Format::Binary)
        plist_to_bin(root.get(), &out, &length);
    else
        plist_to_xml(root.get(), &out, &length);
    if (!out)
        return std::nullopt;
    QByteArray result(out, qsizetype(length));
    if (format == Format::Binary)
        plist_to_bin_free(out);
    else
        plist_to_xml_free(out);
    return result;
}

} // namespace vc::plist
