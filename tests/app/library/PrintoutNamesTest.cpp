/*
 * Pins down three rules for printout names: how a file name is shown, which new names are refused
 * and what file name a print job's title becomes. Each test runs a table of inputs through one
 * function of names, so a further rule is one more row, and a failure prints the row it came from.
 * The functions take and return plain strings, so no file or library folder is needed.
 */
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
    // The table checks whether a refusal comes back, not its wording: a value means refused, an
    // empty optional means the name may be used.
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

// A print job's title is whatever the printing program (or a user of lp) chose. The cleaning
// rules themselves are tested with text::safeFileName; these rows are the print target's own.
TEST(PrintoutNames, printedDocumentsAreNamedAfterTheirTitleInsideTheQueue)
{
    // The character takes three bytes in UTF-8, so 66 of them make 198 bytes and a 67th would end
    // at 201, past the limit of 200. The cut therefore falls at 198, not inside a character.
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
        {QStringLiteral("Minutes: 3 May"), QStringLiteral("Minutes- 3 May.pdf"),
         "the same cleaning as a network title"},
        {QString(), QStringLiteral("Untitled.pdf"), "nothing"},
        {QStringLiteral(". . ."), QStringLiteral("Untitled.pdf"), "dots and blanks: a hidden name either way"},
        {cjk, QString(66, QChar(0x6587)) + QStringLiteral(".pdf"), "cut to 200 bytes between two characters"},
        {QString(250, QLatin1Char('a')), QString(200, QLatin1Char('a')) + QStringLiteral(".pdf"), "cut to 200 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const QString name = names::printedDocumentName(c.title);
        EXPECT_EQ(name, c.name);
        // At most 200 bytes of title plus the four of ".pdf"; the row of 250 letters reaches
        // exactly 204.
        EXPECT_LE(name.toUtf8().size(), 204);
    }
}
