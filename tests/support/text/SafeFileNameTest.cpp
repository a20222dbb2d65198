/*
 * Checks how a title becomes a file name: what is removed or replaced, when the fallback steps in,
 * and where long text is cut. The first test runs a table of titles and compares each result with
 * an exact name, while the second looks closely at the cut. The 200 limit counts UTF-8 bytes
 * rather than QString units, so expected lengths depend on the script of the title.
 */
#include "support/text/SafeFileName.h"

#include <gtest/gtest.h>

namespace {

// Expected only when cleaning leaves nothing. A title reduced to a lone hyphen still counts as a
// name.
const QString fallback = QStringLiteral("Fallback");

// Titles come from the network (a printout's title) or from whichever program printed to the
// print target: each row is a way to reach another folder, hide the file, or mislead the reader.
TEST(SafeFileName, cleansTitlesChosenByOthers)
{
    const QString cjk = QString(100, QChar(0x6587));  // 300 bytes of UTF-8
    // Several rows need more than one rule at once. In ".. Report" removing the dots exposes a
    // blank that must go too, and in ". . ." dots and blanks alternate until nothing is left. The
    // row of 199 letters plus " b" is 201 bytes: the cut at 200 ends on the blank, and dropping
    // that leaves 199.
    const struct {
        QString title;
        QString name;
        const char* why;
    } cases[] = {
        {QStringLiteral("../x"), QStringLiteral("-x"), "no way up the tree"},
        {QStringLiteral("../../x"), QStringLiteral("-..-x"), "no folder separator, no leading dot"},
        {QStringLiteral("/etc/passwd"), QStringLiteral("-etc-passwd"), "an absolute path stays a name"},
        {QStringLiteral("a/b:c"), QStringLiteral("a-b-c"), "separators become hyphens"},
        {QStringLiteral("Meeting: notes"), QStringLiteral("Meeting- notes"),
         "a colon too, wherever the title came from"},
        {QStringLiteral("  .hidden \n"), QStringLiteral("hidden"), "blanks around and dots in front go"},
        {QStringLiteral("...hidden"), QStringLiteral("hidden"), "a hidden file would never be listed"},
        {QStringLiteral("...x.y."), QStringLiteral("x.y."), "only leading dots go"},
        {QStringLiteral(" .x"), QStringLiteral("x"), "a blank before the dot"},
        {QStringLiteral(".. Report"), QStringLiteral("Report"), "a blank after the dots must not lead the name"},
        {QString(QStringLiteral("a") + QChar(7) + QStringLiteral("b") + QChar(0x202E) + QStringLiteral("c") + QChar(0)
                 + QStringLiteral("d")),
         QStringLiteral("abcd"), "control and format characters go"},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b\nc\td"), QStringLiteral("abcd"), "NUL and line breaks go"},
        {QStringLiteral("evil\u202Efdp.exe"), QStringLiteral("evilfdp.exe"), "a direction override goes"},
        {QStringLiteral("  Minutes  "), QStringLiteral("Minutes"), "blanks at either end go"},
        {QString::fromUtf8("Report \u2013 Q3"), QString::fromUtf8("Report \u2013 Q3"), "ordinary text stays"},
        {QStringLiteral("\n/"), QStringLiteral("-"), "only a separator left"},
        {QString(), fallback, "nothing"},
        {QStringLiteral(". . ."), fallback, "dots and blanks: a hidden name either way"},
        {QString(199, QLatin1Char('a')) + QStringLiteral(" b"), QString(199, QLatin1Char('a')),
         "the cut must not leave a blank at the end"},
        {cjk, QString(66, QChar(0x6587)), "cut to 200 bytes between two characters"},
        {QString(250, QLatin1Char('a')), QString(200, QLatin1Char('a')), "cut to 200 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const QString name = vc::text::safeFileName(c.title, fallback);
        EXPECT_EQ(name.toStdString(), c.name.toStdString());
        // Holds for every row, including the ones that return the fallback.
        EXPECT_LE(name.toUtf8().size(), 200);
    }
}

// A file name holds 255 bytes on Linux: long titles must fit with room for "-NNN.pdf".
TEST(SafeFileName, longTitlesAreCutAtCharacterBoundaries)
{
    const QString latin(300, QLatin1Char('a'));
    EXPECT_EQ(vc::text::safeFileName(latin, fallback), QString(200, QLatin1Char('a')));

    // The 500 characters are all different, so the startsWith check below proves that the
    // beginning of the title was kept, which a repeated character could not show.
    QString cjk;
    for (int i = 0; i < 500; ++i)
        cjk.append(QChar(0x4E00 + i));
    const QString cut = vc::text::safeFileName(cjk, fallback);
    EXPECT_LE(cut.toUtf8().size(), 200);
    // 66 characters take 198 bytes, and a 67th would make 201.
    EXPECT_EQ(cut.size(), 66) << "three bytes each: 66 whole characters";
    EXPECT_TRUE(cjk.startsWith(cut));

    // A flag is one character of two code points and 8 bytes: it stays whole or goes whole.
    const QString flag = QString::fromUtf8("\U0001F1E9\U0001F1EA");
    // 196 letters plus the 8-byte flag make 204 bytes. The limit of 200 falls exactly between the
    // flag's two code points, where a cut would still be valid UTF-8, so only a cut that respects
    // whole visible characters gives the 196 letters expected here.
    const QString mixed = QString(196, QLatin1Char('b')) + flag + QStringLiteral("tail");
    const QString kept = vc::text::safeFileName(mixed, fallback);
    EXPECT_EQ(kept, QString(196, QLatin1Char('b'))) << kept.size() << " units";
    // Half a surrogate pair would turn into a replacement character in toUtf8() and fail this
    // round trip.
    EXPECT_TRUE(QString::fromUtf8(kept.toUtf8()) == kept) << "valid UTF-8 after the cut";
}

} // namespace
