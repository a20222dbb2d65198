/*
 * Checks the two directions of the printout dictionary and the title made from a file name.
 * OutgoingPrintout goes through buildPrintout into a map, withSender adds the sender's keys to
 * such a map, and readPrintout turns a map into a ReceivedPrintout. One test puts an XML property
 * list between building and reading, because that is where number types could change. The reading
 * tests start from maps written by hand, so they can hold values that buildPrintout would not
 * write.
 */
#include "sending/printout/Printout.h"
#include "support/Plist.h"

#include <gtest/gtest.h>

using namespace vc;
using namespace vc::printout;

namespace {

// Puts offset filler bytes in front of the PDF signature; offset 0 gives nine bytes that start
// with it.
QByteArray withSignatureAt(qsizetype offset)
{
    return QByteArray(offset, 'x') + "%PDF-1.4\n";
}

} // namespace

TEST(PrintoutTitle, DropsOnlyAFinalPdfExtension)
{
    // The extension is matched whatever its letter case and taken off once: "a.pdf.pdf" loses its
    // last four characters and stays "a.pdf".
    const struct { const char* fileName; const char* title; } cases[] = {
        {"Invoice.PDF", "Invoice"},
        {"scan", "scan"},
        {"a.pdf.pdf", "a.pdf"},
        {"notes.txt", "notes.txt"},
        {"Report.pdf", "Report"},
        {".pdf", ".pdf"},   // a hidden file's name, not an extension
    };
    for (const auto& c : cases)
        EXPECT_EQ(titleForFileName(QString::fromUtf8(c.fileName)), QString::fromUtf8(c.title)) << c.fileName;
}

// What the sender writes must come back with the same types through a property list: devices
// tell an integer from a Boolean and a real.
TEST(PrintoutDictionary, SurvivesAnXmlPropertyListWithItsTypes)
{
    OutgoingPrintout out;
    out.serviceIdentifier = QStringLiteral("archivePrintout");
    out.serviceName = QStringLiteral("Add to Saved Printouts");
    out.fileData = withSignatureAt(0);
    // The upper-case extension makes title and file name differ, so the checks below can tell
    // which of the two was shortened.
    out.fileName = QStringLiteral("Report.PDF");
    out.fileSize = out.fileData.size();
    out.numberOfPages = 3;
    out.lastDocument = true;

    const auto xml = plist::encode(buildPrintout(out), plist::Format::Xml);
    ASSERT_TRUE(xml);
    const auto decoded = plist::decode(*xml);
    ASSERT_TRUE(decoded);
    const QVariantMap map = decoded->toMap();

    EXPECT_EQ(map.value("title").toString(), QStringLiteral("Report"));
    EXPECT_EQ(map.value("fileName").toString(), QStringLiteral("Report.PDF"));
    // The type is checked apart from the value, since toLongLong would also convert a Boolean or a
    // real and hide a wrong type.
    EXPECT_EQ(map.value("protocolVersion").typeId(), QMetaType::LongLong);
    EXPECT_EQ(map.value("protocolVersion").toLongLong(), 1);
    EXPECT_EQ(map.value("clientVersion").typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(map.value("clientVersion").toDouble(), 1.399999976158142);
    // Both keys follow from lastDocument being true; the next test covers the other value.
    for (const char* key : {"shouldOpenInViewer", "lastDocument"}) {
        EXPECT_EQ(map.value(key).typeId(), QMetaType::LongLong) << key << " must be an integer, not a Boolean";
        EXPECT_EQ(map.value(key).toLongLong(), 1) << key;
    }
    EXPECT_EQ(map.value("numberOfPages").toLongLong(), 3);
    EXPECT_EQ(map.value("fileSize").toLongLong(), out.fileData.size());
    EXPECT_FALSE(map.contains("previewData")) << "a missing preview is left out, not written empty";
    EXPECT_FALSE(map.contains("senderIdentifier"));

    // Reads the decoded map and not the one buildPrintout returned, so the reader meets the types
    // that the property list delivers.
    const ReceivedPrintout in = readPrintout(map);
    EXPECT_EQ(in.serviceIdentifier, out.serviceIdentifier);
    EXPECT_EQ(in.serviceName, out.serviceName);
    EXPECT_EQ(in.fileData, out.fileData);
    EXPECT_EQ(in.title.toString(), QStringLiteral("Report"));
}

TEST(PrintoutDictionary, NotLastDocumentWritesZeros)
{
    OutgoingPrintout out;
    out.fileName = QStringLiteral("a.pdf");
    const QVariantMap map = buildPrintout(out);
    EXPECT_EQ(map.value("shouldOpenInViewer").toLongLong(), 0);
    EXPECT_EQ(map.value("lastDocument").toLongLong(), 0);
}

TEST(PrintoutDictionary, SenderKeysOnlyOnTheEncryptedCopy)
{
    const QVariantMap plain = buildPrintout({});
    const QVariantMap named = withSender(plain, QStringLiteral("ID-1"), QStringLiteral("Desk"));
    EXPECT_EQ(named.value("senderIdentifier").toString(), QStringLiteral("ID-1"));
    EXPECT_EQ(named.value("senderName").toString(), QStringLiteral("Desk"));
    // Without an identifier the key is absent from the map, even though a name was passed.
    const QVariantMap anonymous = withSender(plain, std::nullopt, QStringLiteral("Desk"));
    EXPECT_FALSE(anonymous.contains("senderIdentifier"));
}

// The plain road checks nothing, so any value may have any type.
TEST(PrintoutReading, ValuesOfTheWrongTypeCountAsMissing)
{
    // QVariant could convert some of these, such as text to bytes, so the reader has to look at
    // the stored type. The text even begins like a PDF and still does not count as file data.
    const QVariantMap dictionary{
        {"serviceIdentifier", qint64(7)},
        {"serviceName", QVariantList{}},
        {"fileData", QStringLiteral("%PDF-1.4 as text")},
    };
    const ReceivedPrintout in = readPrintout(dictionary);
    EXPECT_FALSE(in.serviceIdentifier);
    EXPECT_FALSE(in.serviceName);
    EXPECT_FALSE(in.fileData);
}

TEST(PrintoutReading, TitleComesFromTitleElseFileName)
{
    // The expected title is a QVariant so that its type is compared too: the number 5 must not
    // become "5", and no title at all is an invalid value, not empty text. A file name used as the
    // title keeps its ".pdf" here.
    const struct { QVariantMap dictionary; QVariant title; const char* why; } cases[] = {
        {{{"title", "T"}, {"fileName", "F.pdf"}}, QStringLiteral("T"), "title wins"},
        {{{"fileName", "F.pdf"}}, QStringLiteral("F.pdf"), "no title: the file name"},
        {{{"title", ""}, {"fileName", "F.pdf"}}, QStringLiteral(""), "an empty title is still the title"},
        {{{"title", qint64(5)}, {"fileName", "F.pdf"}}, QVariant(qint64(5)), "a title that is no text stays what it is"},
        {{}, QVariant(), "neither"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readPrintout(c.dictionary).title, c.title) << c.why;
}
