/*
 * Checks the property list decoder and encoder in the binary and the XML form: round trips, limits
 * on depth and expansion, refusal of damaged input, and large data. The helpers at the top
 * assemble documents piece by piece, so the tests can feed the decoder shapes such as cycles,
 * shared objects and overlapping objects. The parameterised tests run once for each format, the
 * others cover one direction or one format. Many tests decode the same bytes twice, once as a copy
 * and once moved in, because bytes handed over must give the same result and leave other holders'
 * data alone.
 */
#include "support/Plist.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QPoint>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using vc::plist::Format;
using vc::plist::Uid;

namespace {

// Writes the lowest `size` bytes of the value, highest first: 60000 in two bytes becomes 0xEA
// 0x60. Anything above that size is cut off.
void appendBigEndian(QByteArray& out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// A container object of a binary list: 0xA array, 0xD dictionary (refs = keys, then values).
QByteArray container(int type, const std::vector<quint64>& refs, qsizetype entries)
{
    QByteArray object;
    // A count up to 14 fits into the low half of the marker. 15 there means that the count follows
    // as an integer object, and 0x11 marks one of two bytes: an array of 100 starts 0xAF 0x11 0x00
    // 0x64.
    if (entries < 15) {
        object.append(char((type << 4) | entries));
    } else {
        object.append(char((type << 4) | 0x0F));
        object.append(char(0x11));
        appendBigEndian(object, quint64(entries), 2);
    }
    // For a dictionary, `entries` counts pairs, so there are twice as many references as entries.
    // Each takes two bytes, matching the reference size in the trailer of binaryList().
    for (quint64 ref : refs)
        appendBigEndian(object, ref, 2);
    return object;
}
QByteArray arrayObject(const std::vector<quint64>& refs) { return container(0xA, refs, refs.size()); }
QByteArray asciiObject(const QByteArray& text)
{
    // The low half of the marker is the length, so "title" starts with 0x55. This holds up to 14
    // characters; 15 would announce a separate length.
    return char(0x50 | text.size()) + text;  // short ASCII strings only
}

// Lays the objects out with a 4-byte offset table and 2-byte references.
QByteArray binaryList(const std::vector<QByteArray>& objects, quint64 root = 0)
{
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    for (const QByteArray& object : objects) {
        // Offsets count from the start of the file, so the first object lies at 8, right after the
        // header.
        offsets.push_back(quint64(out.size()));
        out += object;
    }
    const quint64 table = quint64(out.size());
    for (quint64 offset : offsets)
        appendBigEndian(out, offset, 4);
    // The trailer takes 32 bytes: six zeros, the size of an offset, the size of a reference, then
    // three 8-byte numbers for the object count, the root object and the start of the offset
    // table.
    out.append(QByteArray(6, '\0'));
    out.append(char(4));
    out.append(char(2));
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, root, 8);
    appendBigEndian(out, table, 8);
    return out;
}

// Arrays nested `levels` deep, the innermost empty.
QByteArray nestedBinary(int levels)
{
    std::vector<QByteArray> objects;
    // Object i holds a single reference to object i + 1. Three levels give the objects [1], [2]
    // and [], with the root first.
    for (int i = 0; i < levels - 1; ++i)
        objects.push_back(arrayObject({quint64(i + 1)}));
    objects.push_back(arrayObject({}));
    return binaryList(objects);
}

// The tags can be replaced, so a test can slip comments or wrong closing tags between the levels.
QByteArray nestedXml(int levels, const char* open = "<array>", const char* close = "</array>")
{
    QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">");
    for (int i = 0; i < levels; ++i)
        xml += open;
    for (int i = 0; i < levels; ++i)
        xml += close;
    return xml + "</plist>";
}

// Follows first elements only, which is enough for the single-element nesting built above. An
// empty list counts 1, anything that is not a list 0, so [[]] gives 2.
int depthOf(const QVariant& value)
{
    if (value.metaType().id() != QMetaType::QVariantList)
        return 0;
    const QVariantList list = value.toList();
    return 1 + (list.isEmpty() ? 0 : depthOf(list.first()));
}

// One value of each kind a list can hold. "large" is 2^53 + 1, which a double cannot represent, so
// a detour through floating point would change it. The title has an emoji, which needs a surrogate
// pair in UTF-16.
QVariantMap sampleDictionary()
{
    return {
        {"title", QString::fromUtf8("Invoice \xe2\x80\x9c" "March\xe2\x80\x9d \xf0\x9f\x93\x84")},
        {"fileData", QByteArray("%PDF-1.4\0\xff binary", 19)},
        {"negative", qint64(-42)},
        {"large", qint64(9007199254740993LL)},
        {"ratio", 0.25},
        {"yes", true},
        {"no", false},
        // Whole seconds: the XML form keeps no fractions.
        {"when", QDateTime::fromSecsSinceEpoch(1700000000LL, Qt::UTC)},
        {"services", QVariantList{QString("a"), qint64(2), QVariantMap{{"k", QString("v")}}}},
        {"empty", QVariantMap{}},
        {"none", QVariantList{}},
        {"ref", QVariant::fromValue(Uid{7})},
    };
}

// [B, [B]] with B = [[]]: three deep where B is walked first, four deep through the second
// reference, which only the remembered height of B can tell.
QByteArray sharedDeepList()
{
    // Object 0 is the root, 1 is B, 2 is [B] and 3 the empty array. The path 0, 1, 3 is three
    // arrays deep, the path 0, 2, 1, 3 four.
    return binaryList({arrayObject({1, 2}), arrayObject({3}), arrayObject({1}), arrayObject({})});
}

class PlistFormats : public ::testing::TestWithParam<Format> {};

// Bytes handed over that another array shares, or that only wrap the caller's memory, are not
// the decoder's to write over: the other holder's bytes stay as they were. More than a page of
// the list lies past the document, where bytes of its own would be given back.
TEST_P(PlistFormats, decodingBytesItTakesOverGivesTheSameAndLetsThemGo)
{
    QVariantMap original = sampleDictionary();
    original.insert(QStringLiteral("fileData"), QByteArray(3 << 20, 'p'));
    // A QVariantMap is sorted by key, so this entry follows the large data.
    original.insert(QStringLiteral("zzz"), QString(20000, QLatin1Char('z')));
    const auto bytes = vc::plist::encode(original, GetParam());
    ASSERT_TRUE(bytes);
    // Built from pointer and size, this is a true copy. A plain assignment would share the bytes
    // and change along with them, which would hide the very overwrite the test looks for.
    const QByteArray before(bytes->constData(), bytes->size());
    // Shares its bytes with the encoder's result, so the decoder receives an array that is not its
    // alone.
    QByteArray handedOver = *bytes;
    const auto decoded = vc::plist::decode(std::move(handedOver));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, *vc::plist::decode(before));
    EXPECT_TRUE(handedOver.isEmpty());
    EXPECT_TRUE(*bytes == before) << "the copy that was not handed over changed";

    QByteArray memory(before.constData(), before.size());
    // fromRawData() copies nothing: the array points into `memory`, which stays the property of
    // the test.
    ASSERT_TRUE(vc::plist::decode(QByteArray::fromRawData(memory.constData(), memory.size())));
    EXPECT_TRUE(memory == before) << "the wrapped memory changed";

    // Here the array has no other holder, the one case where its buffer may be reused; the result
    // has to be the same.
    QByteArray own(before.constData(), before.size());
    const auto taken = vc::plist::decode(std::move(own));
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, *decoded);
    EXPECT_FALSE(vc::plist::decode(QByteArray("not a list"))) << "a refusal stays a refusal";
}

TEST_P(PlistFormats, roundTripKeepsEveryType)
{
    const QVariantMap original = sampleDictionary();
    const auto bytes = vc::plist::encode(original, GetParam());
    ASSERT_TRUE(bytes);
    QString error;
    const auto decoded = vc::plist::decode(*bytes, 64, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    const QVariantMap map = decoded->toMap();
    // Compares the keys first: in the loop below, value() would return an invalid QVariant for a
    // missing one.
    ASSERT_EQ(map.keys(), original.keys());
    for (auto it = original.cbegin(); it != original.cend(); ++it) {
        const QVariant& got = map.value(it.key());
        EXPECT_EQ(got, it.value()) << it.key().toStdString();
    }
    // A number must stay a number and a flag a flag: callers tell them apart by type.
    EXPECT_EQ(map.value("negative").metaType().id(), QMetaType::LongLong);
    EXPECT_EQ(map.value("yes").metaType().id(), QMetaType::Bool);
    EXPECT_EQ(map.value("ratio").metaType().id(), QMetaType::Double);
    // QDateTime compares points in time, so a local time for the same instant would have passed
    // the loop above.
    EXPECT_EQ(map.value("when").toDateTime().timeSpec(), Qt::UTC);
    EXPECT_EQ(map.value("ref").value<Uid>().value, 7u);
}

TEST_P(PlistFormats, nestingUpToTheLimitDecodesAndOneMoreIsRefused)
{
    const auto make = [&](int levels) {
        return GetParam() == Format::Binary ? nestedBinary(levels) : nestedXml(levels);
    };
    // The limit counts the outermost array too: 16 nested arrays pass a limit of 16, and depthOf()
    // confirms that none was cut off.
    const auto atLimit = vc::plist::decode(make(16), 16);
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(depthOf(*atLimit), 16);
    QString error;
    EXPECT_FALSE(vc::plist::decode(make(17), 16, &error));
    // Looks at the reason as well, so a refusal for some other fault in the document would not
    // pass.
    EXPECT_TRUE(error.contains("deep")) << error.toStdString();
}

// A peer on the network can send this; it must be refused before the parser recurses into it.
TEST_P(PlistFormats, thousandDeepArrayIsRefusedQuickly)
{
    const QByteArray bytes =
        GetParam() == Format::Binary ? nestedBinary(1000) : nestedXml(1000);
    QElapsedTimer timer;
    timer.start();
    QString error;
    EXPECT_FALSE(vc::plist::decode(bytes, 64, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_LT(timer.elapsed(), 2000);
}

// The function supplies the suffix of the test names, so a failure shows Binary or Xml instead of
// an index.
INSTANTIATE_TEST_SUITE_P(Both, PlistFormats, ::testing::Values(Format::Binary, Format::Xml),
                         [](const auto& info) {
                             return info.param == Format::Binary ? "Binary" : "Xml";
                         });

TEST(PlistDecode, readsHandWrittenXml)
{
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<!-- a comment with </array></dict> inside -->
<dict>
  <key>title</key><string>A &amp; B &lt;dict&gt;</string>
  <key>fileData</key><data>JVBERi0=</data>
  <key>port</key><integer>-7</integer>
  <key>list</key><array><true/><real>1.5</real><date>2001-01-01T00:00:10Z</date></array>
</dict>
</plist>)";
    QString error;
    const auto decoded = vc::plist::decode(xml, 64, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    const QVariantMap map = decoded->toMap();
    EXPECT_EQ(map.value("title").toString(), "A & B <dict>");
    // Eight base64 characters with one '=' at the end hold five bytes.
    EXPECT_EQ(map.value("fileData").toByteArray(), QByteArray("%PDF-"));
    EXPECT_EQ(map.value("port").toLongLong(), -7);
    const QVariantList list = map.value("list").toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0], QVariant(true));
    EXPECT_EQ(list[1], QVariant(1.5));
    // 978307200 is the start of that day in UTC, plus the ten seconds in the text.
    EXPECT_EQ(list[2].toDateTime(), QDateTime::fromSecsSinceEpoch(978307210, Qt::UTC));
}

// Object 0 is a dictionary with one entry; its references 1 and 2 name the key object and the
// value object.
TEST(PlistDecode, readsHandBuiltBinaryDictionary)
{
    // { "title": "T" } with the key and the value as separate objects.
    const QByteArray bytes = binaryList(
        {container(0xD, {1, 2}, 1), asciiObject("title"), asciiObject("T")});
    const auto decoded = vc::plist::decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->toMap(), (QVariantMap{{"title", QString("T")}}));
}

struct RefusedCase {
    const char* name;
    QByteArray bytes;
    // 64 in the cases where depth is not the point, lower only where the document must fail for
    // being too deep.
    int maxDepth;
    const char* reason;  // a part of the error text
};

// Inputs that are damaged or shaped to hurt the parser; each must be refused for its reason.
TEST(PlistDecode, refusesDamagedAndHostileInput)
{
    std::vector<QByteArray> laughs;  // 40 levels, each referring twice to the next: 2^40 nodes
    // The file stays tiny, with 40 objects, while the expanded tree doubles at each level. At 40
    // levels it is within the depth limit of 64, so the count of nodes has to stop it.
    for (int i = 0; i < 39; ++i)
        laughs.push_back(arrayObject({quint64(i + 1), quint64(i + 1)}));
    laughs.push_back(asciiObject("x"));
    // One 60,000-byte string referenced 100 times: libplist would copy it for each reference.
    QByteArray longString("\x5f\x11", 2);
    // The marker 0x5F is an ASCII string whose length follows, and 0x11 says that the length takes
    // two bytes.
    appendBigEndian(longString, 60000, 2);
    longString += QByteArray(60000, 's');
    // All 100 references name object 1, so a file of about 60 KB would grow to 6,000,000 bytes of
    // text.
    const QByteArray copiedString =
        binaryList({arrayObject(std::vector<quint64>(100, 1)), longString});
    QByteArray truncated = nestedBinary(3);
    // The trailer is found by counting back from the end, so a single missing byte shifts every
    // field in it.
    truncated.chop(1);

    // The last column keeps a case from passing by accident. Where closing tags are hidden, three
    // arrays open against a limit of 2: a scan that counted the `</array>` in the comment, or let
    // `</dict>` close an array, would see a depth of 1. In the UTF-16 case, 0x62 announces two
    // units, 0x0041 and 0x0000.
    const std::vector<RefusedCase> cases = {
        {"empty input", QByteArray(), 64, "no data"},
        {"garbage", QByteArray("\x01\x02\x03 not a list"), 64, "not a property list"},
        {"array that contains itself", binaryList({arrayObject({0})}), 64, "itself"},
        {"cycle through a second array", binaryList({arrayObject({1}), arrayObject({0})}), 64,
         "itself"},
        {"shared arrays that expand without bound", binaryList(laughs), 64, "too many"},
        {"one long string referenced a hundred times", copiedString, 64, "too many"},
        {"depth behind a shared array", sharedDeepList(), 3, "deep"},
        {"reference past the object table", binaryList({arrayObject({5})}), 64, "reference"},
        {"truncated trailer", truncated, 64, "binary"},
        {"only a header", QByteArray("bplist00"), 64, "short"},
        {"unterminated comment", QByteArray("<plist><!-- <array></plist>"), 64, "comment"},
        {"entity definitions",
         QByteArray("<!DOCTYPE plist [<!ENTITY a \"b\">]><plist><string>&a;</string></plist>"), 64,
         "document type"},
        {"closes inside a comment do not hide depth",
         nestedXml(3, "<array><!-- </array> -->", "</array>"), 2, "deep"},
        {"mismatched closes do not hide depth", nestedXml(3, "<array></dict>", "</array>"), 2,
         "deep"},
        // libplist aborts the process on these instead of failing.
        {"ASCII string with a NUL", binaryList({asciiObject(QByteArray("a\0b", 3))}), 64, "NUL"},
        {"UTF-16 string with a NUL", binaryList({QByteArray("\x62\x00\x41\x00\x00", 5)}), 64,
         "NUL"},
        {"dictionary key with a NUL",
         binaryList({container(0xD, {1, 2}, 1), asciiObject(QByteArray("k\0", 2)), asciiObject("v")}),
         64, "NUL"},
        {"XML character reference to NUL",
         QByteArray("<plist><string>a&#x00;b</string></plist>"), 64, "NUL"},
        {"XML text with a NUL byte", QByteArray("<plist><string>a\0b</string></plist>", 35), 64,
         "NUL"},
        {"spaced and capitalised tags still count", nestedXml(3, "< ARRAY >", "</array>"), 2,
         "deep"},
    };
    for (const RefusedCase& c : cases) {
        // Fresh for each case, so the reason of an earlier refusal cannot satisfy the check.
        QString error;
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(vc::plist::decode(c.bytes, c.maxDepth, &error)) << c.name;
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.name << ": " << error.toStdString();
        EXPECT_LT(timer.elapsed(), 2000) << c.name;
    }
}

TEST(PlistDecode, sharedObjectsWithinTheLimitsDecode)
{
    // Keyed archives refer to one key string from many places.
    const QByteArray bytes = binaryList(
        {container(0xD, {1, 1, 2, 2}, 2), asciiObject("k"), arrayObject({1, 1})});
    // The dictionary's keys are the references 1 and 1 and its values 2 and 2: the same entry
    // twice, which leaves a single "k" in the map. The array holds the key's own string object two
    // times.
    const auto decoded = vc::plist::decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->toMap().value("k").toList(), (QVariantList{QString("k"), QString("k")}));
    // The same list is refused at a limit of 3 in the test above, so the depth found is exactly 4.
    EXPECT_TRUE(vc::plist::decode(sharedDeepList(), 4));
}

// A document's bytes as senders write them: one long base64 line, alone on a line of its own,
// or the encoder's lines with tabs; every length past the first whole groups ends in a
// different padding.
TEST(PlistDecode, largeDataTextGivesTheBytesWhicheverWayItIsWritten)
{
    // The bytes change with the position, so a lost or doubled group would show in the comparison.
    const auto documentOf = [](qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i * 7919) >> 3);
        return bytes;
    };
    const auto oneLine = [](const QByteArray& text) { return text; };
    const auto lineOfItsOwn = [](const QByteArray& text) { return "\n\t\t" + text + "\n\t"; };
    const auto wrapped = [](const QByteArray& text) {
        QByteArray out("\n\t");
        // 76 characters are 19 whole groups of four, so no group is split between two lines.
        for (qsizetype at = 0; at < text.size(); at += 76)
            out += text.mid(at, 76) + "\n\t";
        return out;
    };
    // Follows the large data in each document: a second data element and an escaped string show
    // that reading went on at the right place.
    const QByteArray tail = "<key>preview</key><data>JVBERi0=</data><key>title</key><string>A &amp; B</string>";
    using Form = std::function<QByteArray(const QByteArray&)>;
    const std::vector<Form> allForms{oneLine, lineOfItsOwn, wrapped};
    const std::vector<Form> onALine{lineOfItsOwn};
    // The largest is read in pieces at once.
    for (const qsizetype size : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(1) << 20, (qsizetype(1) << 20) + 1,
                                 (qsizetype(1) << 20) + 2, (qsizetype(50) << 20) + 2}) {
        // Only the size of 50 MiB + 2 lies above 2 MiB, and it is tried in one form. The remainder
        // of the size by 3 decides the padding: 1 << 20 leaves 1 and ends in "==", one byte more
        // ends in "=", two more need none.
        for (const auto& form : size > (qsizetype(2) << 20) ? onALine : allForms) {
            SCOPED_TRACE(size);
            const QByteArray document = documentOf(size);
            const QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>fileData</key><data>"
                                   + form(document.toBase64()) + "</data>" + tail + "</dict></plist>";
            QByteArray shared = xml;
            // The first call gets the document as a copy that stays in use, the second gets
            // `shared` moved in. Both results must pass the same checks.
            for (const auto& decoded : {vc::plist::decode(xml), vc::plist::decode(std::move(shared))}) {
                ASSERT_TRUE(decoded);
                const QVariantMap map = decoded->toMap();
                EXPECT_EQ(map.value("fileData").toByteArray(), document);
                EXPECT_EQ(map.value("preview").toByteArray(), QByteArray("%PDF-"));
                EXPECT_EQ(map.value("title").toString(), "A & B");
            }
            EXPECT_TRUE(shared.isEmpty());
        }
    }
    // Decoding a copy that is handed over leaves the other copy as it was.
    const QByteArray xml = *vc::plist::encode(QVariantMap{{"fileData", documentOf(1 << 20)}}, Format::Xml);
    // A separate copy of the bytes, since one that shares them with `xml` would follow any change
    // and prove nothing.
    const QByteArray before(xml.constData(), xml.size());
    QByteArray copy = xml;
    ASSERT_TRUE(vc::plist::decode(std::move(copy)));
    EXPECT_EQ(xml, before);
}

// Text that is not plain base64 is read as the parser reads it: it passes over characters
// outside the alphabet and drops a group left unfinished.
TEST(PlistDecode, largeDataTextOutsidePlainBase64IsReadAsTheParserReadsIt)
{
    // 786,432 bytes divide evenly by 3, so the base64 text has no padding of its own and the cases
    // can append to it or cut it at any multiple of four.
    const QByteArray document(3 << 18, 'q');
    const QByteArray text = document.toBase64();
    // 4,000 characters are 1,000 groups, or 3,000 bytes. "cQ==" is a complete group for the single
    // byte 'q', so it adds one byte there, whereas "cQ" without its padding is dropped.
    const struct {
        const char* name;
        QByteArray text;
        QByteArray expected;
    } cases[] = {
        {"stray characters", text.left(4000) + "*" + text.mid(4000, 8000) + "!~" + text.mid(12000), document},
        {"an unfinished group", text + "cQ", document},
        {"padding in the middle", text.left(4000) + "cQ==" + text.mid(4000), document.left(3000) + "q" + document.mid(3000)},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QByteArray xml = "<plist><dict><key>fileData</key><data>" + testCase.text + "</data></dict></plist>";
        QByteArray handedOver = xml;
        for (const auto& decoded : {vc::plist::decode(xml), vc::plist::decode(std::move(handedOver))}) {
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->toMap().value("fileData").toByteArray(), testCase.expected);
        }
    }
}

TEST(PlistDecode, largeBinaryDataGivesTheBytesAndLeavesOverlappingObjectsToTheParser)
{
    QByteArray document(3 << 18, Qt::Uninitialized);
    for (qsizetype i = 0; i < document.size(); ++i)
        document[i] = char(i * 31);
    // The large document stands both at the top level and inside an array, next to small values
    // that must come through unchanged.
    const QVariantMap original{{"fileData", document},
                               {"pages", QVariantList{document, qint64(3)}},
                               {"preview", QByteArray("%PDF-")},
                               {"title", QString("Bench")}};
    const QByteArray bytes = *vc::plist::encode(original, Format::Binary);
    QByteArray handedOver = bytes;
    for (const auto& decoded : {vc::plist::decode(bytes), vc::plist::decode(std::move(handedOver))}) {
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->toMap(), original);
    }

    // A string that runs on into the data object's marker: cutting the object out must not
    // change what the string reads.
    QByteArray data;
    // 0x4F is a data object whose length follows, and 0x12 announces a length of four bytes:
    // 786,432 is written 0x00 0x0C 0x00 0x00.
    data.append(char(0x4F));
    data.append(char(0x12));
    appendBigEndian(data, quint64(document.size()), 4);
    data += document;
    // The string claims five characters but brings four. The fifth is read from the next object in
    // the file, whose first byte 0x4F is the letter 'O', hence "abcdO" below.
    const QByteArray runsOn = QByteArray("\x5F\x10\x05", 3) + "abcd";
    // Keys come first in the references: 1 and 2 are "a" and "b", 4 is the data for "a" and 3 the
    // string for "b". The string must lie directly before the data for the overlap to happen.
    const QByteArray list = binaryList(
        {container(0xD, {1, 2, 4, 3}, 2), asciiObject("a"), asciiObject("b"), runsOn, data});
    const auto decoded = vc::plist::decode(list);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->toMap().value("a").toByteArray(), document);
    EXPECT_EQ(decoded->toMap().value("b").toString(), "abcdO");
}

TEST(PlistEncode, refusesValuesWithoutAPropertyListForm)
{
    EXPECT_FALSE(vc::plist::encode(QVariant()));
    EXPECT_FALSE(vc::plist::encode(QVariant::fromValue(QPoint(1, 2))));
    // One value without a form refuses the whole dictionary; the good entry beside it is not
    // encoded alone.
    EXPECT_FALSE(vc::plist::encode(QVariantMap{{"ok", 1}, {"bad", QVariant::fromValue(QPoint())}}));
}

TEST(PlistEncode, binaryDatesKeepMilliseconds)
{
    // The binary form stores a date as seconds in a double, so the 123 milliseconds travel as a
    // fraction and must come back exactly.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC);
    const auto bytes = vc::plist::encode(QVariantList{when}, Format::Binary);
    ASSERT_TRUE(bytes);
    // value(0) gives an invalid QVariant for an empty list, so a lost date fails the comparison
    // instead of reading past the end.
    EXPECT_EQ(vc::plist::decode(*bytes)->toList().value(0).toDateTime(), when);
}

TEST(PlistEncode, stringListsBecomeArraysOfStrings)
{
    // The list type is not kept: a QStringList goes in, and a QVariantList of strings comes back.
    const auto bytes = vc::plist::encode(QStringList{"one", "two"}, Format::Xml);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(vc::plist::decode(*bytes)->toList(), (QVariantList{QString("one"), QString("two")}));
}

} // namespace
