/*
 * Checks two ways of shortening text, one limited by UTF-8 bytes and one by UTF-16 units. Each
 * table row feeds the same text and limit to both, so the differing results show which unit is
 * being counted. In either case the result is a prefix that ends between whole visible characters,
 * and so may be shorter than the limit.
 */
#include "support/text/TextPrefix.h"

#include <gtest/gtest.h>

namespace {

// QString's fill constructor repeats a single QChar, so pieces of two units need this loop.
QString repeated(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(TextPrefix, cutsAtTheLastWholeCharacterWithinTheLimit)
{
    const QString cjk = QString(5, QChar(0x65E5));                      // three bytes, one unit each
    const QString emoji = repeated(QString::fromUtf8("\U0001F5A8"), 4);  // four bytes, two units each
    const QString accented = repeated(QString::fromUtf8("e\u0301"), 4);  // three bytes, two units each
    // The expected values use left(), which counts units. For emoji with limit 7, one 4-byte
    // character fits the byte limit, giving left(2), while three pairs fit the unit limit, giving
    // left(6).
    const struct {
        QString text;
        qsizetype limit;
        QString bytesCut;  // within limit UTF-8 bytes
        QString unitsCut;  // within limit UTF-16 units
        const char* why;
    } cases[] = {
        {QStringLiteral("Report"), 6, QStringLiteral("Report"), QStringLiteral("Report"), "fits exactly: kept whole"},
        {QStringLiteral("Report"), 4, QStringLiteral("Repo"), QStringLiteral("Repo"), "plain ASCII"},
        {cjk, 8, cjk.left(2), cjk.left(5), "a three-byte character that straddles the limit goes"},
        {cjk, 9, cjk.left(3), cjk.left(5), "and one that ends on it stays"},
        {emoji, 7, emoji.left(2), emoji.left(6), "a surrogate pair is never split"},
        {emoji, 5, emoji.left(2), emoji.left(4), "not by a unit limit either"},
        {accented, 5, accented.left(2), accented.left(4), "a combining mark stays with its letter"},
        {QStringLiteral("abc"), 0, QString(), QString(), "no room at all"},
        {QStringLiteral("abc"), -1, QString(), QString(), "a negative limit is no room"},
        {QString(), 10, QString(), QString(), "nothing to cut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const QString bytesCut = vc::text::prefixWithinUtf8Bytes(c.text, c.limit);
        EXPECT_EQ(bytesCut.toStdString(), c.bytesCut.toStdString());
        // The limit is raised to zero for the row with -1, since even an empty result has size 0.
        EXPECT_LE(bytesCut.toUtf8().size(), qMax<qsizetype>(0, c.limit));
        EXPECT_EQ(vc::text::prefixWithinUtf16Units(c.text, c.limit).toStdString(), c.unitsCut.toStdString());
    }
}

} // namespace
