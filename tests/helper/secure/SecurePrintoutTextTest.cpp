/*
 * Tests the text rules for what a sender says about itself. A display name is repaired where
 * possible, by trimming, removing control characters and shortening, whereas an identifier is only
 * trimmed and otherwise taken or refused as it stands. Both tables share one case type, and the
 * last test covers the character classes beneath them.
 */
#include "helper/secure/SecurePrintoutText.h"

#include <gtest/gtest.h>

#include <optional>

using namespace vc::SecureTransferText;

namespace {

struct TextCase {
    const char* what;
    QVariant input;
    // No value means the input is refused, which is not the same as an empty string.
    std::optional<QString> expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.what; }

QString repeated(const QString& unit, int count) { return unit.repeated(count); }

const QString kFlag = QString::fromUtf8("\U0001F1E9\U0001F1EA");  // one character, four UTF-16 units
const QString kEllipsis = QString(QChar(0x2026));

class SenderName : public testing::TestWithParam<TextCase> {};

TEST_P(SenderName, IsCleanedForDisplay)
{
    EXPECT_EQ(sanitizedSenderName(GetParam().input), GetParam().expected);
}

// Length is counted in visible characters: 80 flags are 320 UTF-16 units and stay whole, while 81
// are cut to 80 plus the ellipsis. The literal after \x07 is split because the hex escape would
// otherwise swallow the "d". Numbers and bytes are refused although QVariant could convert them to
// text.
INSTANTIATE_TEST_SUITE_P(
    Table, SenderName,
    testing::Values(
        TextCase{"plain", QStringLiteral("Studio iPad"), QStringLiteral("Studio iPad")},
        TextCase{"trimmed", QStringLiteral(" \t Studio iPad\n "), QStringLiteral("Studio iPad")},
        TextCase{"control and format characters removed inside",
                 QString::fromUtf8("Stu\x07" "dio\u202E iP\u200Bad"), QStringLiteral("Studio iPad")},
        TextCase{"80 characters stay whole", repeated("a", 80), repeated("a", 80)},
        TextCase{"81 characters are cut to 80 and an ellipsis", repeated("a", 81), repeated("a", 80) + kEllipsis},
        TextCase{"characters, not code units, are counted", repeated(kFlag, 80), repeated(kFlag, 80)},
        TextCase{"a cut never splits a character", repeated(kFlag, 81), repeated(kFlag, 80) + kEllipsis},
        TextCase{"combining marks belong to their letter", repeated(QString::fromUtf8("e\u0301"), 81),
                 repeated(QString::fromUtf8("e\u0301"), 80) + kEllipsis},
        TextCase{"only blanks and control characters", QString::fromUtf8(" \x01\t\u200E \n"), std::nullopt},
        TextCase{"empty", QString(), std::nullopt},
        TextCase{"a number is not a name", QVariant(qint64(42)), std::nullopt},
        TextCase{"bytes are not a name", QVariant(QByteArray("iPad")), std::nullopt},
        TextCase{"missing", QVariant(), std::nullopt}));

class SenderIdentifier : public testing::TestWithParam<TextCase> {};

// Cleaning or cutting could make two different identifiers equal, so a bad character or excess
// length refuses the whole value.
TEST_P(SenderIdentifier, IsAcceptedOnlyWhenClean)
{
    EXPECT_EQ(sanitizedSenderIdentifier(GetParam().input), GetParam().expected);
}

// Position matters for blanks: a tab or line break at the edge is trimmed, but the same character
// inside leads to refusal. 128 characters pass and 129 do not.
INSTANTIATE_TEST_SUITE_P(
    Table, SenderIdentifier,
    testing::Values(
        TextCase{"a UUID", QStringLiteral("0F1E2D3C-4B5A-4C7D-8E9F-A4B3C2D1E0F9"),
                 QStringLiteral("0F1E2D3C-4B5A-4C7D-8E9F-A4B3C2D1E0F9")},
        TextCase{"trimmed", QStringLiteral("\t ABC \n"), QStringLiteral("ABC")},
        TextCase{"one character", QStringLiteral("x"), QStringLiteral("x")},
        TextCase{"128 characters", repeated("i", 128), repeated("i", 128)},
        TextCase{"129 characters", repeated("i", 129), std::nullopt},
        TextCase{"a line break inside", QStringLiteral("AB\nCD"), std::nullopt},
        TextCase{"a tab inside", QStringLiteral("AB\tCD"), std::nullopt},
        TextCase{"an invisible format character inside", QString::fromUtf8("AB\u200BCD"), std::nullopt},
        TextCase{"blank", QStringLiteral("   "), std::nullopt},
        TextCase{"a number", QVariant(qint64(7)), std::nullopt},
        TextCase{"missing", QVariant(), std::nullopt}));

TEST(ControlCharacters, CoverCcAndCfOnly)
{
    EXPECT_TRUE(containsControlCharacters(QStringLiteral("a\x7f")));
    EXPECT_TRUE(containsControlCharacters(QString::fromUtf8("a\u00AD")));        // soft hyphen, Cf
    // This character takes two UTF-16 units, both surrogates, so a test of single units would not
    // see it as a format character.
    EXPECT_TRUE(containsControlCharacters(QString::fromUtf8("a\U000E0001")));    // language tag, Cf beyond the BMP
    EXPECT_FALSE(containsControlCharacters(QString::fromUtf8("caf\u00E9 \U0001F600")));
    // Both halves of the surrogate pair have to go; a leftover half would make the result differ
    // from "abcd".
    EXPECT_EQ(removingControlCharacters(QString::fromUtf8("\u202Eabc\U000E0001d")), QStringLiteral("abcd"));
}

} // namespace
