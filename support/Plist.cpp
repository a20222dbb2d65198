#include "support/Plist.h"

#include <QDateTime>
#include <QStringList>

#include <plist/plist.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace vc::plist {

namespace {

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
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return QVariant(QString::fromUtf8(text, qsizetype(length)));
    }
    case PLIST_KEY: {
        char* text = nullptr;
        plist_get_key_val(node, &text);
        return QVariant(takeString(text));
    }
    case PLIST_DATA: {
        // Straight from the parser's buffer: a printout's document can be 256 MiB.
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return QVariant(QByteArray(bytes, qsizetype(length)));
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
        // The XML form has no reference type: a reference is written as a one-entry
        // dictionary under "CF$UID".
        if (plist_dict_get_size(node) == 1) {
            plist_t uid = plist_dict_get_item(node, "CF$UID");
            if (uid && plist_get_node_type(uid) == PLIST_UINT) {
                uint64_t value = 0;
                plist_get_uint_val(uid, &value);
                return QVariant::fromValue(Uid{value});
            }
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

// Limits for input from elsewhere. The parser recurses once per nesting level and builds a
// node for every reference it follows (a binary list may reference one container many times),
// so both are bounded before it runs. No property list these programs read comes near them.
constexpr quint64 kMaxNodes = 1u << 20;

quint64 readBigEndian(const uchar* at, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | at[i];
    return value;
}

// Walks the object graph of a binary list without recursing. For every object, once: its
// nesting below it, and its node count and byte size once the parser has expanded every
// reference (so shared objects cost nothing extra here). A reference back into the current path
// is a cycle. Only objects the root reaches are looked at, each string once, and never more
// bytes than the expansion limit allows.
bool checkBinary(const QByteArray& bytes, int maxDepth, QString* error)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const quint64 length = quint64(bytes.size());
    constexpr quint64 kHeader = 8;
    constexpr quint64 kTrailer = 32;
    if (length < kHeader + kTrailer + 1)
        return fail(error, QStringLiteral("binary property list too short"));
    const uchar* trailer = data + length - kTrailer;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 root = readBigEndian(trailer + 16, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    const quint64 objectsEnd = length - kTrailer;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objectCount == 0
        || root >= objectCount || tableOffset < kHeader || tableOffset >= objectsEnd
        || objectCount > (objectsEnd - tableOffset) / quint64(offsetSize))
        return fail(error, QStringLiteral("binary property list has a damaged trailer"));
    // A value shared by many references is copied for each of them.
    const quint64 maxExpandedBytes = 4 * length + (1u << 20);

    // An object's entry count (the low nibble of its marker, or an integer after it when that
    // is 15); `at` moves past the marker and the count.
    auto countAt = [&](quint64 offset, quint64& at, quint64& count) -> bool {
        count = data[offset] & 0x0F;
        at = offset + 1;
        if (count != 0x0F)
            return true;
        if (at >= tableOffset || (data[at] >> 4) != 0x1 || (data[at] & 0x0F) > 3)
            return fail(error, QStringLiteral("binary property list has a bad count"));
        const int size = 1 << (data[at] & 0x0F);
        ++at;
        if (quint64(size) > tableOffset - at)
            return fail(error, QStringLiteral("binary property list has a bad count"));
        count = readBigEndian(data + at, size);
        at += quint64(size);
        return true;
    };

    struct Object {
        bool container = false;
        quint64 refs = 0;   // a container's first reference
        quint64 count = 0;  // its references (a dictionary's keys and values)
        quint64 bytes = 0;  // a scalar's size as the parser holds it
        quint64 at = 0;     // a string's first character
        quint64 unit = 0;   // a string's character size (0: not a string)
    };
    auto objectAt = [&](quint64 object, Object& out) -> bool {
        const quint64 offset = readBigEndian(data + tableOffset + object * quint64(offsetSize),
                                             offsetSize);
        if (offset < kHeader || offset >= tableOffset)
            return fail(error, QStringLiteral("binary property list has a bad object offset"));
        const int type = data[offset] >> 4;
        out = Object{};
        switch (type) {
        case 0xA:  // array
        case 0xC:  // set
        case 0xD: {  // dictionary
            quint64 at = 0;
            quint64 count = 0;
            if (!countAt(offset, at, count))
                return false;
            const quint64 perEntry = type == 0xD ? 2 : 1;
            if (count > (tableOffset - at) / quint64(refSize) / perEntry)
                return fail(error, QStringLiteral("binary property list has a bad count"));
            out.container = true;
            out.refs = at;
            out.count = count * perEntry;
            return true;
        }
        case 0x4:  // data
        case 0x5:  // ASCII string
        case 0x6:  // UTF-16 string
        case 0x7: {  // UTF-8 string
            quint64 at = 0;
            quint64 count = 0;
            if (!countAt(offset, at, count))
                return false;
            const quint64 unit = type == 0x6 ? 2 : 1;
            if (count > (tableOffset - at) / unit)
                return fail(error, QStringLiteral("binary property list has a bad length"));
            out.bytes = count * unit + 16;
            out.at = at;
            out.unit = type == 0x4 ? 0 : unit;
            return true;
        }
        default:
            out.bytes = 16;
            return true;
        }
    };
    // The parser aborts the program on a string with a NUL character in it, so none may reach
    // it (they have no place in text we read anyway).
    auto hasNul = [&](const Object& object) {
        const quint64 units = (object.bytes - 16) / std::max<quint64>(object.unit, 1);
        for (quint64 i = 0; object.unit && i < units; ++i) {
            const uchar* character = data + object.at + i * object.unit;
            if (character[0] == 0 && (object.unit == 1 || character[1] == 0))
                return true;
        }
        return false;
    };

    enum : uchar { Unseen = 0, OnPath = 1, Done = 2 };
    std::vector<uchar> state(objectCount, Unseen);
    std::vector<quint32> height(objectCount, 0);
    std::vector<quint64> nodes(objectCount, 1);
    std::vector<quint64> expanded(objectCount, 0);
    quint64 scannedBytes = 0;
    struct Frame {
        quint64 object;
        Object container;
        quint64 next = 0;
        quint32 height = 0;
        quint64 nodes = 1;
        quint64 bytes = 16;
    };
    std::vector<Frame> path;

    const auto tooDeep = [&] { return fail(error, QStringLiteral("nested too deeply")); };
    const auto tooMany = [&] { return fail(error, QStringLiteral("too many objects")); };
    // Looks at an object not seen before: a scalar is finished at once, a container is entered.
    const auto enter = [&](quint64 object) -> bool {
        Object found;
        if (!objectAt(object, found))
            return false;
        if (!found.container) {
            scannedBytes += found.bytes;
            if (scannedBytes > maxExpandedBytes)
                return tooMany();
            if (hasNul(found))
                return fail(error, QStringLiteral("string with a NUL character"));
            state[object] = Done;
            expanded[object] = found.bytes;
            return true;
        }
        if (path.size() + 1 > quint64(std::max(maxDepth, 0)))
            return tooDeep();
        state[object] = OnPath;
        path.push_back(Frame{object, found});
        return true;
    };

    if (!enter(root))
        return false;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next == frame.container.count) {
            const Frame done = frame;
            path.pop_back();
            state[done.object] = Done;
            height[done.object] = done.height + 1;
            nodes[done.object] = done.nodes;
            expanded[done.object] = done.bytes;
            if (!path.empty()) {
                Frame& parent = path.back();
                parent.height = std::max(parent.height, done.height + 1);
                parent.nodes += done.nodes;
                parent.bytes += done.bytes;
                if (parent.nodes > kMaxNodes || parent.bytes > maxExpandedBytes)
                    return tooMany();
            }
            continue;
        }
        const quint64 child = readBigEndian(
            data + frame.container.refs + frame.next * quint64(refSize), refSize);
        ++frame.next;
        if (child >= objectCount)
            return fail(error, QStringLiteral("binary property list has a bad reference"));
        if (state[child] == OnPath)
            return fail(error, QStringLiteral("binary property list refers to itself"));
        if (state[child] == Unseen) {
            if (!enter(child))
                return false;
            if (state[child] == OnPath)
                continue;  // entered; its sums reach this frame when it is done
        }
        // `frame` may have moved if a container was entered; here nothing was pushed.
        if (path.size() + height[child] > quint64(maxDepth))
            return tooDeep();
        Frame& parent = path.back();
        parent.height = std::max(parent.height, height[child]);
        parent.nodes += nodes[child];
        parent.bytes += expanded[child];
        if (parent.nodes > kMaxNodes || parent.bytes > maxExpandedBytes)
            return tooMany();
    }
    return true;
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
           || c == '-' || c == '.' || c == ':';
}

// Counts the nesting of dict and array elements before the parser sees the text. Comments,
// CDATA sections and processing instructions are skipped whole; an unterminated one, or a
// document type with an internal subset (entity definitions), is refused outright. Opening
// tags are recognised loosely and closing tags strictly, so the count can only come out too
// high, never too low.
bool checkXml(const QByteArray& bytes, int maxDepth, QString* error)
{
    const char* text = bytes.constData();
    const qsizetype size = bytes.size();
    auto findFrom = [&](qsizetype from, const char* needle) -> qsizetype {
        return bytes.indexOf(needle, from);
    };
    // The parser aborts the program on a string with a NUL character in it.
    if (bytes.contains('\0'))
        return fail(error, QStringLiteral("string with a NUL character"));
    for (qsizetype ref = bytes.indexOf("&#"); ref >= 0; ref = bytes.indexOf("&#", ref + 2)) {
        qsizetype p = ref + 2;
        const bool hex = p < size && (text[p] == 'x' || text[p] == 'X');
        if (hex)
            ++p;
        bool zero = true;
        bool digits = false;
        while (p < size && (std::isdigit(uchar(text[p])) || (hex && std::isxdigit(uchar(text[p]))))) {
            zero = zero && text[p] == '0';
            digits = true;
            ++p;
        }
        if (digits && zero)
            return fail(error, QStringLiteral("string with a NUL character"));
    }
    std::vector<bool> open;  // true for a dict
    quint64 nodes = 0;
    qsizetype at = 0;
    while ((at = bytes.indexOf('<', at)) >= 0) {
        const QByteArrayView rest(text + at, size - at);
        if (rest.startsWith("<!--")) {
            const qsizetype end = findFrom(at + 4, "-->");
            if (end < 0)
                return fail(error, QStringLiteral("unterminated comment"));
            at = end + 3;
            continue;
        }
        if (rest.startsWith("<![CDATA[")) {
            const qsizetype end = findFrom(at + 9, "]]>");
            if (end < 0)
                return fail(error, QStringLiteral("unterminated CDATA section"));
            at = end + 3;
            continue;
        }
        if (rest.startsWith("<?")) {
            const qsizetype end = findFrom(at + 2, "?>");
            if (end < 0)
                return fail(error, QStringLiteral("unterminated processing instruction"));
            at = end + 2;
            continue;
        }
        if (rest.startsWith("<!")) {
            const qsizetype end = bytes.indexOf('>', at);
            const qsizetype subset = bytes.indexOf('[', at);
            if (end < 0 || (subset >= 0 && subset < end))
                return fail(error, QStringLiteral("unsupported document type declaration"));
            at = end + 1;
            continue;
        }
        if (rest.startsWith("</")) {
            // Only a close that matches the open container counts; anything else leaves the
            // count high, which is the safe side.
            const bool closesDict = rest.startsWith("</dict>");
            if (!open.empty() && (closesDict || rest.startsWith("</array>"))
                && open.back() == closesDict)
                open.pop_back();
            at += 2;
            continue;
        }
        qsizetype p = at + 1;
        while (p < size && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r'))
            ++p;
        const qsizetype nameStart = p;
        while (p < size && isNameChar(text[p]))
            ++p;
        const QByteArray name = QByteArray(text + nameStart, p - nameStart).toLower();
        // The end of the tag, past quoted attribute values.
        char quote = 0;
        while (p < size && (quote || text[p] != '>')) {
            if (quote && text[p] == quote)
                quote = 0;
            else if (!quote && (text[p] == '"' || text[p] == '\''))
                quote = text[p];
            ++p;
        }
        if (p >= size)
            return fail(error, QStringLiteral("unterminated tag"));
        const bool selfClosing = text[p - 1] == '/';
        if (name != "plist" && ++nodes > kMaxNodes)
            return fail(error, QStringLiteral("too many objects"));
        if (!selfClosing && (name == "dict" || name == "array")) {
            if (open.size() >= std::size_t(std::max(maxDepth, 0)))
                return fail(error, QStringLiteral("nested too deeply"));
            open.push_back(name == "dict");
        }
        at = p + 1;
    }
    return true;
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

namespace {

// release, when given, is the bytes themselves, emptied once the parser is through with them.
std::optional<QVariant> decodeBytes(const QByteArray& bytes, QByteArray* release, int maxDepth, QString* error)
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
    // The checks and the parser must agree on the format, so the choice is made here once.
    if (bytes.startsWith("bplist")) {
        if (!checkBinary(bytes, maxDepth, error))
            return std::nullopt;
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &raw);
    } else {
        if (!checkXml(bytes, maxDepth, error))
            return std::nullopt;
        plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &raw);
    }
    Node root(raw);
    if (release)
        *release = QByteArray();
    if (!root) {
        fail(error, QStringLiteral("not a property list"));
        return std::nullopt;
    }
    return toVariant(root.get(), 0, maxDepth, error);
}

} // namespace

std::optional<QVariant> decode(const QByteArray& bytes, int maxDepth, QString* error)
{
    return decodeBytes(bytes, nullptr, maxDepth, error);
}

std::optional<QVariant> decode(QByteArray&& bytes, int maxDepth, QString* error)
{
    QByteArray owned = std::move(bytes);
    return decodeBytes(owned, &owned, maxDepth, error);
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
