/*
 * Checks how a printout's title becomes a file name: tables of titles go through
 * safeFileNameForTitle, and tables of names through pdfFileName, whose result is then fed to
 * numberedFileName.
 */
#include "helper/printserver/PrintFileNames.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace vc;

namespace {

bool isUuid(const QString& name)
{
    // Upper-case hex without braces is required, so QUuid's default toString form, lower-case in
    // braces, would not match.
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return uuid.match(name).hasMatch();
}

} // namespace

// The cleaning itself is text::safeFileName's: these rows show that a network title goes through it.
TEST(SafeFileName, TextTitlesGetTheSafeName)
{
    const struct { QVariant title; const char* expected; const char* why; } cases[] = {
        {QStringLiteral("a/b:c"), "a-b-c", "separators become hyphens"},
        {QStringLiteral(".. Report"), "Report", "no blank left in front once the dots are gone"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safeFileNameForTitle(c.title), QString::fromUtf8(c.expected)) << c.why;
}

TEST(SafeFileName, NothingUsableGivesAUuid)
{
    // The number and the byte array would convert through QVariant::toString to "42" and "bytes";
    // expecting a UUID pins that only real strings count as titles.
    const struct { QVariant title; const char* why; } cases[] = {
        {QStringLiteral(""), "empty"},
        {QStringLiteral("...."), "only dots"},
        {QStringLiteral(" \t \u2028"), "only blanks"},
        {QString(QChar(1)) + QChar(2) + QChar(0x200B), "only control characters"},
        {QVariant(qint64(42)), "a number"},
        {QVariant(QByteArray("bytes")), "data"},
        {QVariant(), "nothing"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(isUuid(safeFileNameForTitle(c.title))) << c.why;
}

TEST(PdfFileNames, ExtensionAndAlternatives)
{
    // An existing PDF extension is kept in its own case, while "notes.txt" gains ".pdf" and keeps
    // ".txt" in the stem, so its number lands after "txt".
    const struct { const char* name; const char* file; const char* second; } cases[] = {
        {"Report", "Report.pdf", "Report-1.pdf"},
        {"Report.PDF", "Report.PDF", "Report-1.PDF"},
        {"notes.txt", "notes.txt.pdf", "notes.txt-1.pdf"},
    };
    for (const auto& c : cases) {
        const QString file = pdfFileName(QString::fromUtf8(c.name));
        EXPECT_EQ(file, QString::fromUtf8(c.file));
        EXPECT_EQ(numberedFileName(file, 1), QString::fromUtf8(c.second));
    }
}
