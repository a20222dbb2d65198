#include "helper/printserver/PrintFileNames.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace vc;

namespace {

bool isUuid(const QString& name)
{
    static const QRegularExpression uuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return uuid.match(name).hasMatch();
}

} // namespace

TEST(SafeFileName, CleansTitlesFromTheNetwork)
{
    const struct { QVariant title; const char* expected; const char* why; } cases[] = {
        {QStringLiteral("../x"), "-x", "no way up the tree"},
        {QStringLiteral("a/b:c"), "a-b-c", "separators become hyphens"},
        {QStringLiteral("  .hidden \n"), "hidden", "blanks around and dots in front go"},
        {QStringLiteral("...x.y."), "x.y.", "only leading dots go"},
        {QString(QStringLiteral("a") + QChar(7) + QStringLiteral("b") + QChar(0x202E) + QStringLiteral("c") + QChar(0)
                 + QStringLiteral("d")),
         "abcd", "control and format characters go"},
        {QString::fromUtf8("Report \u2013 Q3"), "Report \u2013 Q3", "ordinary text stays"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safeFileNameForTitle(c.title), QString::fromUtf8(c.expected)) << c.why;
}

TEST(SafeFileName, NothingUsableGivesAUuid)
{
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

// A file name holds 255 bytes on Linux: long titles must fit with room for "-NNN.pdf".
TEST(SafeFileName, LongTitlesAreCutAtCharacterBoundaries)
{
    const QString latin(300, QLatin1Char('a'));
    EXPECT_EQ(safeFileNameForTitle(latin), QString(200, QLatin1Char('a')));

    QString cjk;
    for (int i = 0; i < 500; ++i)
        cjk.append(QChar(0x4E00 + i));
    const QString cut = safeFileNameForTitle(cjk);
    EXPECT_LE(cut.toUtf8().size(), 200);
    EXPECT_EQ(cut.size(), 66) << "three bytes each: 66 whole characters";
    EXPECT_TRUE(cjk.startsWith(cut));

    // A flag is one character of two code points and 8 bytes: it stays whole or goes whole.
    const QString flag = QString::fromUtf8("\U0001F1E9\U0001F1EA");
    const QString mixed = QString(196, QLatin1Char('b')) + flag + QStringLiteral("tail");
    const QString kept = safeFileNameForTitle(mixed);
    EXPECT_EQ(kept, QString(196, QLatin1Char('b'))) << kept.size() << " units";
    EXPECT_TRUE(QString::fromUtf8(kept.toUtf8()) == kept) << "valid UTF-8 after the cut";
}

TEST(PdfFileNames, ExtensionAndAlternatives)
{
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
