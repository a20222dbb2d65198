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
