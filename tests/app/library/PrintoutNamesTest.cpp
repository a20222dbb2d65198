#include "app/library/PrintoutNames.h"

#include <gtest/gtest.h>

using namespace vc;

TEST(PrintoutNames, displayNameDropsOnlyAPdfExtension)
{
    const struct {
        const char* fileName;
        const char* shown;
    } cases[] = {
        {"Scan.pdf", "Scan"},
        {"Scan.PDF", "Scan"},        // any case
        {"Scan.tiff.pdf", "Scan.tiff"},
        {"Scan.pdf.pdf", "Scan.pdf"},  // one extension only
        {"Scan", "Scan"},
        {"Scan.tiff", "Scan.tiff"},  // not a pdf extension: the whole name
        {"Notes.pdfx", "Notes.pdfx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names::displayName(QString::fromUtf8(c.fileName)).toStdString(), c.shown) << c.fileName;
}

TEST(PrintoutNames, renameRefusesNamesThatEscapeOrHideTheFile)
{
    const struct {
        QString name;
        bool refused;
        const char* why;
    } cases[] = {
        {QStringLiteral("Notes"), false, "plain name"},
        {QStringLiteral("Notes 2.PDF"), false, "own extension"},
        {QStringLiteral("Minutes…"), false, "non-ASCII"},
        {QString(), true, "empty"},
        {QStringLiteral("   "), true, "blank"},
        {QStringLiteral("../x"), true, "climbs out of the library"},
        {QStringLiteral("a/b"), true, "folder separator"},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), true, "NUL cuts the name short"},
        {QStringLiteral(".x"), true, "hidden: never listed again"},
        {QStringLiteral(".."), true, "the parent folder"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names::renameRefusal(c.name).has_value(), c.refused) << c.why;
}

// A print job's title is whatever the printing program (or a user of lp) chose.
TEST(PrintoutNames, printedDocumentsAreNamedAfterTheirTitleInsideTheQueue)
{
    const QString cjk = QString(100, QChar(0x6587));  // 300 bytes of UTF-8
    const struct {
        QString title;
        QString name;
        const char* why;
    } cases[] = {
        {QStringLiteral("Microsoft Word - Minutes"), QStringLiteral("Microsoft Word - Minutes.pdf"),
         "the add rules take the prefix later"},
        {QStringLiteral("Report.PDF"), QStringLiteral("Report.PDF"), "its own extension is kept"},
        {QStringLiteral("../../x"), QStringLiteral("-..-x.pdf"), "no folder separator, no leading dot"},
        {QStringLiteral("/etc/passwd"), QStringLiteral("-etc-passwd.pdf"), "an absolute path stays a name"},
        {QStringLiteral("...hidden"), QStringLiteral("hidden.pdf"), "a hidden file would never be listed"},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b\nc\td"), QStringLiteral("abcd.pdf"),
         "NUL and control characters go"},
        {QStringLiteral("evil\u202Efdp.exe"), QStringLiteral("evilfdp.exe.pdf"), "a direction override goes"},
        {QStringLiteral("  Minutes  "), QStringLiteral("Minutes.pdf"), "blanks at either end go"},
        {QString(), QStringLiteral("Untitled.pdf"), "nothing"},
        {QStringLiteral("\n/"), QStringLiteral("-.pdf"), "only a separator left"},
        {QStringLiteral(". . ."), QStringLiteral("Untitled.pdf"), "dots and blanks: a hidden name either way"},
        {QStringLiteral(" .x"), QStringLiteral("x.pdf"), "a blank before the dot"},
        {cjk, QString(66, QChar(0x6587)) + QStringLiteral(".pdf"), "cut to 200 bytes between two characters"},
        {QString(250, QLatin1Char('a')), QString(200, QLatin1Char('a')) + QStringLiteral(".pdf"), "cut to 200 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const QString name = names::printedDocumentName(c.title);
        EXPECT_EQ(name, c.name);
        EXPECT_LE(name.toUtf8().size(), 204);
    }
}
