/*
 * Runs a table of payloads through SecurePrintout::checkPayload and compares both the verdict and
 * the log line. Two helpers build the inputs: one places the PDF signature at a chosen offset, the
 * other wraps file data in a property list. A row without a log line must be accepted with its
 * dictionary unchanged; the others must be refused with exactly the reason they name.
 */
#include "helper/secure/SecurePrintoutPayload.h"

#include "support/Log.h"
#include "support/Plist.h"

#include <gtest/gtest.h>

using namespace vc;

namespace {

// Grows the buffer when the signature would not fit. At offset 1019 it fills bytes 1019 to 1023
// and is still found; at 1020 its last byte is 1024, one past the window of 1024 bytes.
QByteArray pdfAt(qsizetype offset, qsizetype total = 2048)
{
    QByteArray bytes(std::max(total, offset + 5), ' ');
    bytes.replace(offset, 5, "%PDF-");
    return bytes;
}

QByteArray printout(const QVariant& fileData, plist::Format format = plist::Format::Binary)
{
    QVariantMap dictionary{{"title", QStringLiteral("Report")}, {"serviceIdentifier", QStringLiteral("archivePrintout")}};
    // An invalid QVariant leaves the key out altogether, which is a different case from empty file
    // data.
    if (fileData.isValid())
        dictionary.insert("fileData", fileData);
    return *plist::encode(dictionary, format);
}

// Each names the peer the payload came from.
constexpr const char* kNotADictionary = "SecureReceiver: rejecting a payload from 192.0.2.7:51234 that is not a dictionary";
constexpr const char* kNoPdf = "SecureReceiver: rejecting a payload from 192.0.2.7:51234 without a PDF";

struct PayloadCase {
    const char* what;
    QByteArray payload;
    const char* logLine;  // null when accepted
};

// Found by GoogleTest by its name, so a failure shows the description instead of raw bytes.
void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.what; }

class PayloadCheck : public testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadCheck, AcceptsOnlyAPrintoutWithAPdf)
{
    log::Capture capture;
    const auto& c = GetParam();
    const auto result = SecurePrintout::checkPayload(c.payload, QStringLiteral("192.0.2.7:51234"));
    if (!c.logLine) {
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->value("title").toString(), QStringLiteral("Report"));
        // Encoding both sides again compares every entry, so a check that dropped or altered one
        // would fail.
        EXPECT_EQ(plist::encode(*result), plist::encode(*plist::decode(c.payload)));
        EXPECT_FALSE(capture.contains("SecureReceiver:"));
    } else {
        EXPECT_FALSE(result.has_value());
        // A mismatch prints the whole captured log, which shows whether another reason was given.
        EXPECT_TRUE(capture.contains(QString::fromLatin1(c.logLine))) << capture.lines().join('\n').toStdString();
    }
}

// Rows that differ in one respect stand together: the same signature bytes pass as data and fail
// as text, and an array fails before its PDF is ever considered.
INSTANTIATE_TEST_SUITE_P(
    Table, PayloadCheck,
    testing::Values(
        PayloadCase{"a PDF at the start", printout(QByteArray("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")), nullptr},
        PayloadCase{"an XML property list", printout(QByteArray("%PDF-1.4"), plist::Format::Xml), nullptr},
        PayloadCase{"the signature ending on the last byte of the window", printout(pdfAt(1019)), nullptr},
        PayloadCase{"the signature crossing the end of the window", printout(pdfAt(1020)), kNoPdf},
        PayloadCase{"the signature after the window", printout(pdfAt(4000, 8000)), kNoPdf},
        PayloadCase{"exactly the five bytes", printout(QByteArray("%PDF-")), nullptr},
        PayloadCase{"fewer than five bytes", printout(QByteArray("%PDF")), kNoPdf},
        PayloadCase{"fileData as text", printout(QStringLiteral("%PDF-1.4")), kNoPdf},
        PayloadCase{"no fileData", printout(QVariant()), kNoPdf},
        PayloadCase{"an array", *plist::encode(QVariantList{QByteArray("%PDF-1.4")}), kNotADictionary},
        PayloadCase{"not a property list", QByteArray("%PDF-1.4 but no property list"), kNotADictionary},
        PayloadCase{"nothing", QByteArray(), kNotADictionary}));

} // namespace
