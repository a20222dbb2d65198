#include "support/Plist.h"

#include "security/transfer/Bytes.h"
#include "support/SplitWork.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>

#include <plist/plist.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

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

// Calls visit with each entry's key (a copy of its own, which visit takes over) and value, until
// visit answers false.
template<class Visit>
void forEachEntry(plist_t dict, Visit&& visit)
{
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, iter, &key, &value);
        if (!value) {
            std::free(key);
            break;
        }
        if (!visit(key, value))
            break;
    }
    std::free(iter);
}

// A data value read outside the parser: the parser saw the stand-in's text in its place.
struct StandIn {
    QByteArray mark;
    QByteArray value;
};

// The parser's tree is already bounded in depth by the checks before parsing; the depth is
// counted here again so that a disagreement between them can never recurse without bound.
std::optional<QVariant> toVariant(plist_t node, int depth, int maxDepth, QString* error,
                                  const StandIn* standIn = nullptr)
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
        if (standIn && QByteArrayView(bytes, qsizetype(length)) == standIn->mark)
            return QVariant(standIn->value);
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
            auto item = toVariant(plist_array_get_item(node, i), depth + 1, maxDepth, error, standIn);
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
        bool failed = false;
        forEachEntry(node, [&](char* key, plist_t value) {
            const QString name = takeString(key);
            auto item = toVariant(value, depth + 1, maxDepth, error, standIn);
            if (!item) {
                failed = true;
                return false;
            }
            map.insert(name, std::move(*item));
            return true;
        });
        if (failed)
            return std::nullopt;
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
// A data object of a binary list: where its marker is, where its bytes begin and end.
struct BinaryData {
    quint64 object = 0;
    quint64 bytes = 0;
    quint64 end = 0;
    quint64 size() const { return end - bytes; }
};

// largest, when given, is set to the largest data object the root reaches when no other such
// object lies within it (left empty otherwise).
bool checkBinary(const QByteArray& bytes, int maxDepth, QString* error, BinaryData* largest = nullptr)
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
        quint64 offset = 0; // its marker
        quint64 end = 0;    // past its last byte
        bool data = false;
    };
    auto objectAt = [&](quint64 object, Object& out) -> bool {
        const quint64 offset = readBigEndian(data + tableOffset + object * quint64(offsetSize),
                                             offsetSize);
        if (offset < kHeader || offset >= tableOffset)
            return fail(error, QStringLiteral("binary property list has a bad object offset"));
        const int type = data[offset] >> 4;
        out = Object{};
        out.offset = offset;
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
            out.end = at + out.count * quint64(refSize);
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
            out.end = at + count * unit;
            out.data = type == 0x4;
            return true;
        }
        default: {
            out.bytes = 16;
            // Where its size is unknown here, it may reach anywhere.
            const int size = data[offset] & 0x0F;
            out.end = type == 0x0                               ? offset + 1
                      : (type == 0x1 || type == 0x2) && size <= 4 ? offset + 1 + (1u << size)
                      : type == 0x3                             ? offset + 9
                      : type == 0x8                             ? offset + 2 + quint64(size)
                                                                : tableOffset;
            return true;
        }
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
    std::vector<std::pair<quint64, quint64>> extents;  // of every object reached
    BinaryData largestData;
    const auto enter = [&](quint64 object) -> bool {
        Object found;
        if (!objectAt(object, found))
            return false;
        if (largest) {
            extents.emplace_back(found.offset, found.end);
            if (found.data && found.end - found.at > largestData.size())
                largestData = BinaryData{found.offset, found.at, found.end};
        }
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
    if (largest) {
        for (const auto& [offset, end] : extents) {
            if (offset != largestData.object && offset < largestData.end && end > largestData.object)
                return true;
        }
        *largest = largestData;
    }
    return true;
}

// Whether [begin, end) of text holds a NUL character, or the start of a character reference to
// one (which may run on past end).
bool holdsNul(const char* text, qsizetype size, qsizetype begin, qsizetype end)
{
    if (std::memchr(text + begin, '\0', size_t(end - begin)))
        return true;
    // By the single character first: memchr is many times quicker than a search for two.
    const char* const pieceEnd = text + end;
    for (const char* amp = static_cast<const char*>(std::memchr(text + begin, '&', size_t(end - begin))); amp;
         amp = static_cast<const char*>(std::memchr(amp + 1, '&', size_t(pieceEnd - amp - 1)))) {
        const qsizetype ref = amp - text;
        if (ref + 1 >= size || amp[1] != '#')
            continue;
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
            return true;
    }
    return false;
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
// high, never too low. largest, when given, is set to the longest text between a plain
// <data> and the </data> right after it.
struct Span {
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype size() const { return end - begin; }
};

bool checkXml(const QByteArray& bytes, int maxDepth, QString* error, Span* largest = nullptr)
{
    const char* text = bytes.constData();
    const qsizetype size = bytes.size();
    auto findFrom = [&](qsizetype from, const char* needle) -> qsizetype {
        return bytes.indexOf(needle, from);
    };
    // The parser aborts the program on a string with a NUL character in it. A printout's text is
    // hundreds of megabytes: it is looked through in pieces at once.
    std::array<bool, kMostPieces> nul{};
    inPieces(size, 1, [&](qsizetype piece, qsizetype begin, qsizetype end) {
        nul[size_t(piece)] = holdsNul(text, size, begin, end);
    });
    if (std::find(nul.cbegin(), nul.cend(), true) != nul.cend())
        return fail(error, QStringLiteral("string with a NUL character"));
    std::vector<bool> open;  // true for a dict
    quint64 nodes = 0;
    qsizetype at = 0;
    qsizetype dataText = -1;  // where the text after an opening <data> begins
    while ((at = bytes.indexOf('<', at)) >= 0) {
        const QByteArrayView rest(text + at, size - at);
        if (const qsizetype begin = std::exchange(dataText, -1);
            largest && begin >= 0 && rest.startsWith("</data>") && at - begin > largest->size())
            *largest = Span{begin, at};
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
        if (p == at + 5 && rest.startsWith("<data>"))
            dataText = p + 1;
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

// A printout's document is the one large value of its list, and the parser would hold its
// bytes once more besides the text, in memory touched for the first time. Such a value's text
// is decoded here instead, in place when the text is ours to take, and the parser reads the
// rest of the list with a stand-in for it.
constexpr qsizetype kLargeData = 1 << 16;

constexpr std::array<signed char, 256> kSextets = [] {
    std::array<signed char, 256> table{};
    for (auto& entry : table)
        entry = -1;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[uchar(alphabet[i])] = static_cast<signed char>(i);
    return table;
}();

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

#ifdef __SSE2__
// Sixteen characters at once: a mask of those that are base64 letters, and of those that are
// the four spaces.
void classify(__m128i chunk, int& letters, int& spaces)
{
    const auto inRange = [&](char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(chunk, _mm_set1_epi8(char(low - 1))),
                             _mm_cmplt_epi8(chunk, _mm_set1_epi8(char(high + 1))));
    };
    const auto is = [&](char c) { return _mm_cmpeq_epi8(chunk, _mm_set1_epi8(c)); };
    const __m128i letter = _mm_or_si128(_mm_or_si128(inRange('A', 'Z'), inRange('a', 'z')),
                                        _mm_or_si128(inRange('0', '9'), _mm_or_si128(is('+'), is('/'))));
    const __m128i space = _mm_or_si128(_mm_or_si128(is(' '), is('\t')), _mm_or_si128(is('\n'), is('\r')));
    letters = _mm_movemask_epi8(letter);
    spaces = _mm_movemask_epi8(space);
}
#endif

// The length that text decodes to when it is plain base64: letters, the four spaces anywhere,
// and one or two "=" only at the end, to whole groups of four. Anything else is left to the
// parser (-1). spaced says whether a space came up.
// Letters and spaces in [begin, end) of text; false on any other character.
bool countLetters(const char* text, qsizetype begin, qsizetype end, qsizetype& letters, bool& spaced)
{
    qsizetype i = begin;
#ifdef __SSE2__
    for (; i + 16 <= end; i += 16) {
        int letter = 0;
        int space = 0;
        classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)), letter, space);
        if ((letter | space) != 0xFFFF)
            return false;
        // Counted one by one only where spaces are, which a sender rarely writes.
        if (space != 0) {
            spaced = true;
            for (int bit = 0; bit < 16; ++bit)
                letters += (letter >> bit) & 1;
        } else {
            letters += 16;
        }
    }
#endif
    for (; i < end; ++i) {
        if (kSextets[uchar(text[i])] >= 0)
            ++letters;
        else if (isSpace(text[i]))
            spaced = true;
        else
            return false;
    }
    return true;
}

// The length that text decodes to when it is plain base64: letters, the four spaces anywhere,
// and one or two "=" only at the end, to whole groups of four. Anything else is left to the
// parser (-1). spaced says whether a space came up.
qsizetype plainBase64Length(const char* text, qsizetype size, bool& spaced)
{
    spaced = false;
    qsizetype end = size;
    while (end > 0 && isSpace(text[end - 1])) {
        spaced = true;
        --end;
    }
    int padding = 0;
    while (end > 0 && text[end - 1] == '=' && padding < 2) {
        ++padding;
        --end;
    }
    struct Count {
        qsizetype letters = 0;
        bool spaced = false;
        bool plain = true;
    };
    std::array<Count, kMostPieces> counts{};
    inPieces(end, 16, [&](qsizetype piece, qsizetype begin, qsizetype stop) {
        Count& count = counts[size_t(piece)];
        count.plain = countLetters(text, begin, stop, count.letters, count.spaced);
    });
    qsizetype letters = 0;
    for (const Count& count : counts) {
        if (!count.plain)
            return -1;
        letters += count.letters;
        spaced = spaced || count.spaced;
    }
    if ((letters + padding) % 4 != 0 || letters % 4 == 1)
        return -1;
    return letters / 4 * 3 + (letters % 4 == 0 ? 0 : letters % 4 - 1);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VC_PLIST_AVX2 1
// Thirty-two letters (no spaces, no padding) to 24 bytes at a time, while a 32-byte store
// stays before outEnd; in and out move past what was done. Written at most as far as read, so
// out may trail in over the same bytes.
__attribute__((target("avx2"))) void decodeLettersAvx2(const uchar*& in, const uchar* end, char*& out,
                                                        const char* outEnd)
{
    // What each letter's high nibble (one less for '/') adds to make its six bits.
    const __m256i roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i slash = _mm256_set1_epi8(0x2F);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i pack = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    while (end - in >= 32 && outEnd - out >= 32) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), slash);
        const __m256i index = _mm256_add_epi8(high, _mm256_cmpeq_epi8(text, slash));
        const __m256i sextets = _mm256_add_epi8(text, _mm256_shuffle_epi8(roll, index));
        // Pairs of six bits to twelve, pairs of those to 24, then the three bytes of each
        // in order and the two halves' twelve bytes side by side.
        const __m256i twelve = _mm256_maddubs_epi16(sextets, _mm256_set1_epi32(0x01400140));
        const __m256i groups = _mm256_madd_epi16(twelve, _mm256_set1_epi32(0x00011000));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, order), pack);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
        in += 32;
        out += 24;
    }
}
#endif

// Decodes plain base64 (see plainBase64Length) to out, which may be the text itself: no byte
// is written ahead of the characters it comes from. Up to outEnd may be written to.
void decodePlainBase64(const char* text, qsizetype size, bool spaced, char* out, const char* outEnd)
{
    const auto* in = reinterpret_cast<const uchar*>(text);
    const uchar* const end = in + size;
    if (!spaced) {
        // Two characters at a time through a table of their twelve bits.
        static const auto pairs = [] {
            auto table = std::make_unique<std::array<qint16, 1 << 16>>();
            for (int i = 0; i < (1 << 16); ++i) {
                const int high = kSextets[size_t(i >> 8)];
                const int low = kSextets[size_t(i & 0xFF)];
                (*table)[size_t(i)] = qint16(high < 0 || low < 0 ? -1 : high << 6 | low);
            }
            return table;
        }();
        // Every group but a padded last one.
        const uchar* const whole = end - (end - in >= 4 && end[-1] == '=' ? 4 : 0);
#ifdef VC_PLIST_AVX2
        if (__builtin_cpu_supports("avx2"))
            decodeLettersAvx2(in, whole, out, outEnd);
#endif
        for (; in + 4 <= whole; in += 4, out += 3) {
            const uint group = uint((*pairs)[size_t(in[0] << 8 | in[1])]) << 12 | uint((*pairs)[size_t(in[2] << 8 | in[3])]);
            out[0] = char(group >> 16);
            out[1] = char(group >> 8);
            out[2] = char(group);
        }
    }
    uint group = 0;
    int count = 0;
    for (; in < end; ++in) {
        const int sextet = kSextets[*in];
        if (sextet < 0)
            continue;  // a space or the padding
        group = group << 6 | uint(sextet);
        if (++count == 4) {
            *out++ = char(group >> 16);
            *out++ = char(group >> 8);
            *out++ = char(group);
            group = 0;
            count = 0;
        }
    }
    if (count == 2)
        *out++ = char(group >> 4);
    if (count == 3) {
        *out++ = char(group >> 10);
        *out++ = char(group >> 2);
    }
}

bool holdsData(plist_t node, const QByteArray& mark)
{
    switch (plist_get_node_type(node)) {
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return QByteArrayView(bytes, qsizetype(length)) == mark;
    }
    case PLIST_ARRAY:
        for (uint32_t i = 0, size = plist_array_get_size(node); i < size; ++i)
            if (holdsData(plist_array_get_item(node, i), mark))
                return true;
        return false;
    case PLIST_DICT: {
        bool found = false;
        forEachEntry(node, [&](char* key, plist_t value) {
            std::free(key);
            found = holdsData(value, mark);
            return !found;
        });
        return found;
    }
    default:
        return false;
    }
}

QByteArray randomMark(qsizetype size)
{
    QByteArray mark(size, Qt::Uninitialized);
    for (char& byte : mark)
        byte = char(QRandomGenerator::system()->bounded(256));
    return mark;
}

// The bytes at [begin, begin + length) of owned as a value of their own, without a copy; the
// pages of what follows them up to owned's end are never read again and go back at once.
QByteArray takeSlice(QByteArray&& owned, qsizetype begin, qsizetype length)
{
    const auto page = quintptr(::sysconf(_SC_PAGESIZE));
    // Past the terminating NUL the shortened bytes get.
    const quintptr unused = (quintptr(owned.constData() + begin + length + 1) + page - 1) & ~(page - 1);
    const quintptr end = quintptr(owned.constData() + owned.size()) & ~(page - 1);
    owned.truncate(begin + length);
    if (end > unused)
        ::madvise(reinterpret_cast<void*>(unused), end - unused, MADV_DONTNEED);
    // Dropping the front moves the start of the bytes, it copies nothing.
    owned.remove(0, begin);
    return std::move(owned);
}

// Memory touched for the first time, in huge pages where the system has them.
QByteArray freshBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    adviseHugePages(bytes.data(), size_t(size));
    return bytes;
}

// The list parsed from rest, in which the large value's place holds the stand-in's mark, with
// the value made by makeValue put in the mark's place. Nothing, before makeValue runs, when the
// parser did not read the mark as a data value: the whole list is left to the parser then.
template<class MakeValue>
std::optional<std::optional<QVariant>> decodeAround(QByteArray rest, bool binary, StandIn standIn,
                                                    MakeValue&& makeValue, int maxDepth, QString* error)
{
    plist_t raw = nullptr;
    if (binary)
        plist_from_bin(rest.constData(), uint32_t(rest.size()), &raw);
    else
        plist_from_xml(rest.constData(), uint32_t(rest.size()), &raw);
    Node root(raw);
    rest = QByteArray();
    if (!root || !holdsData(root.get(), standIn.mark))
        return std::nullopt;
    standIn.value = makeValue();
    return toVariant(root.get(), 0, maxDepth, error, &standIn);
}

// The XML list with the large data text read here, in place when the bytes are ours to take.
std::optional<std::optional<QVariant>> decodeLargeXmlData(const QByteArray& bytes, QByteArray* release, Span text,
                                                          int maxDepth, QString* error)
{
    // The encoder sets the text on lines of its own.
    while (text.begin < text.end && isSpace(bytes.at(text.begin)))
        ++text.begin;
    while (text.end > text.begin && isSpace(bytes.at(text.end - 1)))
        --text.end;
    bool spaced = false;
    const qsizetype length = plainBase64Length(bytes.constData() + text.begin, text.size(), spaced);
    if (length < 0)
        return std::nullopt;
    StandIn standIn{randomMark(18), {}};
    const QByteArray markText = standIn.mark.toBase64();
    QByteArray rest;
    rest.reserve(bytes.size() - text.size() + markText.size());
    rest.append(bytes.constData(), text.begin);
    rest.append(markText);
    rest.append(bytes.constData() + text.end, bytes.size() - text.end);
    return decodeAround(std::move(rest), false, std::move(standIn), [&] {
        if (release) {
            // release and bytes are one: the text becomes the value's bytes where it lies.
            QByteArray owned = std::move(*release);
            char* at = owned.data() + text.begin;
            decodePlainBase64(at, text.size(), spaced, at, at + text.size());
            return takeSlice(std::move(owned), text.begin, length);
        }
        QByteArray value = freshBytes(length);
        const char* const from = bytes.constData() + text.begin;
        char* const to = value.data();
        if (spaced) {
            decodePlainBase64(from, text.size(), true, to, to + length);
            return value;
        }
        // Without spaces every four characters are three bytes, so each piece knows its place.
        inPieces(text.size(), 4, [&](qsizetype, qsizetype begin, qsizetype end) {
            char* const pieceEnd = end == text.size() ? to + length : to + end / 4 * 3;
            decodePlainBase64(from + begin, end - begin, false, to + begin / 4 * 3, pieceEnd);
        });
        return value;
    }, maxDepth, error);
}

// The binary list with the large data object's bytes taken as they lie when they are ours, and
// the parser given the list without them. Objects are found through the offset table alone,
// so the object is cut out and the offsets after it moved; an object that starts inside it
// leaves the whole list to the parser.
std::optional<std::optional<QVariant>> decodeLargeBinaryData(const QByteArray& bytes, QByteArray* release,
                                                             const BinaryData& data, int maxDepth, QString* error)
{
    const auto* raw = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype length = bytes.size();
    const uchar* trailer = raw + length - 32;
    const int offsetSize = trailer[6];
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);

    constexpr qsizetype kMarkSize = 14;  // the most a data object's marker holds
    StandIn standIn{randomMark(kMarkSize), {}};
    const quint64 cut = data.end - data.object - quint64(1 + kMarkSize);
    QByteArray rest;
    rest.reserve(length - qsizetype(cut));
    rest.append(bytes.constData(), qsizetype(data.object));
    rest.append(char(0x40 | kMarkSize));
    rest.append(standIn.mark);
    rest.append(bytes.constData() + data.end, length - qsizetype(data.end));
    auto* table = reinterpret_cast<uchar*>(rest.data()) + (tableOffset - cut);
    const auto writeBigEndian = [](uchar* at, quint64 value, int size) {
        for (int i = size - 1; i >= 0; --i, value >>= 8)
            at[i] = uchar(value & 0xFF);
    };
    for (quint64 i = 0; i < objectCount; ++i) {
        uchar* entry = table + i * quint64(offsetSize);
        const quint64 offset = readBigEndian(entry, offsetSize);
        if (offset > data.object && offset < data.end)
            return std::nullopt;
        if (offset >= data.end)
            writeBigEndian(entry, offset - cut, offsetSize);
    }
    writeBigEndian(reinterpret_cast<uchar*>(rest.data()) + rest.size() - 8, tableOffset - cut, 8);
    const qsizetype begin = qsizetype(data.bytes);
    const qsizetype size = qsizetype(data.end - data.bytes);
    return decodeAround(std::move(rest), true, std::move(standIn), [&] {
        if (release)
            return takeSlice(std::move(*release), begin, size);
        QByteArray value = freshBytes(size);
        std::memcpy(value.data(), bytes.constData() + begin, size_t(size));
        return value;
    }, maxDepth, error);
}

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
        BinaryData largest;
        if (!checkBinary(bytes, maxDepth, error, &largest))
            return std::nullopt;
        if (largest.size() >= kLargeData) {
            if (auto decoded = decodeLargeBinaryData(bytes, release, largest, maxDepth, error))
                return std::move(*decoded);
        }
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &raw);
    } else {
        Span largest;
        if (!checkXml(bytes, maxDepth, error, &largest))
            return std::nullopt;
        if (largest.size() >= kLargeData) {
            if (auto decoded = decodeLargeXmlData(bytes, release, largest, maxDepth, error))
                return std::move(*decoded);
        }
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
    // Bytes another array still shares, or that only wrap the caller's memory, are not ours to
    // write over or give back page by page: they are read as a copy is.
    if (!owned.isDetached())
        return decodeBytes(owned, nullptr, maxDepth, error);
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
