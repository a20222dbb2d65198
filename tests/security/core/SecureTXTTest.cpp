/*
 * Checks how the security entries of a service's TXT record are read and written, and how
 * TxtRecord parses the raw bytes beneath them. The SecureTXT tests feed the same values through a
 * record and through a plain dictionary, which must give equal advertisements, and treat blank or
 * undecodable values as missing. The TxtRecord tests cover the length-prefixed wire format: which
 * strings become entries, which are skipped, and when the whole record is refused.
 */
#include "security/SecureTXT.h"

#include "tests/TxtRecordPrinting.h"

#include <gtest/gtest.h>

namespace vc {
namespace {

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

TEST(SecureTXT, SecureFlagIsTheTrimmedValueOne)
{
    // The value is compared as text after trimming, so "01" is not secure. Tabs, spaces, U+00A0
    // and U+3000 are trimmed but line breaks are not: " 1 " becomes "1" and counts, while "1\n"
    // keeps its newline and does not.
    const struct {
        std::string value;
        bool secure;
    } cases[] = {
        {"1", true},         {" 1 ", true},  {"\t1", true},          {"\u00A01\u3000", true},
        {"1\n", false},      {"\r\n1", false}, {"true", false},      {"yes", false},
        {"01", false},       {"", false},    {"1 1", false},
    };
    for (const auto& c : cases) {
        TxtRecord record;
        record.set(SecureTXT::secureKey, c.value);
        EXPECT_EQ(SecureTXT::Advertisement::fromTxtRecord(record).secure, c.secure) << '"' << c.value << '"';
        EXPECT_EQ(SecureTXT::Advertisement::fromTxtDictionary({{SecureTXT::secureKey, bytesOf(c.value)}}).secure, c.secure)
            << '"' << c.value << '"';
    }
}

TEST(SecureTXT, BlankMissingAndNonUTF8ValuesAreAbsent)
{
    TxtRecord record;
    record.set(SecureTXT::keyIDKey, "   ");
    record.setWithoutValue(SecureTXT::identifierKey);
    record.setData(SecureTXT::typeKey, Bytes {0xC3, 0x28}); // a broken two-byte sequence
    const auto advertisement = SecureTXT::Advertisement::fromTxtRecord(record);
    // Three kinds of unusable value are in the record: blank, without a value and not UTF-8.
    // Equality with a default advertisement shows that none of them leaves a trace, not even an
    // empty string.
    EXPECT_EQ(advertisement, SecureTXT::Advertisement {});
    EXPECT_TRUE(advertisement.plaintextOnly());

    // Each sequence breaks UTF-8 in its own way; the last, for example, stops before the third
    // byte that its first byte announces. The value is dropped as a whole, not repaired or cut
    // short.
    for (const Bytes& invalid : {Bytes {0xFF}, Bytes {0xC0, 0xAF}, Bytes {0xED, 0xA0, 0x80}, Bytes {0xF4, 0x90, 0x80, 0x80},
                                 Bytes {0xE2, 0x82}}) {
        EXPECT_FALSE(SecureTXT::isValidUTF8(invalid));
        EXPECT_EQ(SecureTXT::Advertisement::fromTxtDictionary({{SecureTXT::identifierKey, invalid}}).identifier,
                  std::nullopt);
    }
    EXPECT_TRUE(SecureTXT::isValidUTF8(bytesOf("Studio iPad \u00E9\u20AC\U0001F600")));
}

TEST(SecureTXT, RecordAndDictionaryFormsParseEqual)
{
    TxtRecord record;
    record.set(SecureTXT::secureKey, "1");
    record.set(SecureTXT::keyIDKey, " ungWv48Bz-pBQUDeXa4iIw ");
    record.set(SecureTXT::identifierKey, "0F1E2D3C-4B5A-4C7D-8E9F-A4B3C2D1E0F9");
    record.set(SecureTXT::typeKey, "MacOS");
    // A key outside the security entries, which must not affect the advertisement. The spaces
    // around the key ID above must be gone in the expected value.
    record.set("_vellumcast.service.0.printToDefault", "Send to Default Printer");
    std::map<std::string, Bytes> dictionary;
    // Dereferencing the value is valid because every entry here was made with set(); an entry made
    // with setWithoutValue() holds no value.
    for (const auto& entry : record.entries())
        dictionary[entry.key] = *entry.value;
    const auto fromRecord = SecureTXT::Advertisement::fromTxtRecord(record);
    EXPECT_EQ(fromRecord, SecureTXT::Advertisement::fromTxtDictionary(dictionary));
    EXPECT_EQ(fromRecord, (SecureTXT::Advertisement {true, "ungWv48Bz-pBQUDeXa4iIw",
                                                     "0F1E2D3C-4B5A-4C7D-8E9F-A4B3C2D1E0F9", "MacOS"}));
}

TEST(SecureTXT, KeyIDMatchIsExactAndAbsentWithoutKeyID)
{
    const Bytes digest(32, 0xAB);
    const auto fingerprint = *Fingerprint::fromRawValue(digest);
    SecureTXT::Advertisement advertisement;
    // The answer has three states: empty when no key ID was advertised, otherwise true or false.
    // Code that treats empty as false would mistake a missing key ID for a mismatch.
    EXPECT_EQ(advertisement.keyIDMatches(fingerprint), std::nullopt);
    advertisement.keyID = fingerprint.keyID();
    EXPECT_EQ(advertisement.keyIDMatches(fingerprint), true);
    std::string upper = fingerprint.keyID();
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    advertisement.keyID = upper;
    EXPECT_EQ(advertisement.keyIDMatches(fingerprint), false);
}

TEST(SecureTXT, EntriesAndApplyingThem)
{
    const auto plain = SecureTXT::plaintextEntries("KEY");
    EXPECT_EQ(plain, (SecureTXT::Entries {{"_vellumcast.secure", "1"}, {"_vellumcast.keyID", "KEY"}}));
    // Empty arguments still produce their entries, so three empty strings give three entries.
    EXPECT_EQ(SecureTXT::secureEntries("", "", "").size(), 3u);

    TxtRecord record;
    record.set("_vellumcast.identifier", "ID");
    record.set("_vellumcast.keyID", "OLD");
    SecureTXT::apply(plain, record);
    // The record had two entries and two are applied. The key ID replaces the old one, the secure
    // flag is added and the identifier is left alone: 2 + 2 - 1 = 3.
    ASSERT_EQ(record.entries().size(), 3u);
    EXPECT_EQ(*record.find("_vellumcast.keyID")->value, bytesOf("KEY"));
    EXPECT_EQ(*record.find("_vellumcast.identifier")->value, bytesOf("ID"));
    EXPECT_EQ(SecureTXT::txtRecord(plain).entries().size(), 2u);
}

TEST(TxtRecord, WireFormatKeepsTheFirstOfEachKeyAndRefusesOverruns)
{
    // Reads as "a=xyz", "b", "A=2", "=q" and "c=". The third repeats the key a in another case and
    // the fourth has no key, so three entries remain: a with a value, b without one and c with an
    // empty one.
    const Bytes wire = {5, 'a', '=', 'x', 'y', 'z', 1, 'b', 0, 3, 'A', '=', '2', 2, '=', 'q', 2, 'c', '='};
    const auto record = TxtRecord::fromWireFormat(wire);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->entries().size(), 3u);
    EXPECT_EQ(record->entries()[0], (TxtRecord::Entry {"a", bytesOf("xyz")}));
    EXPECT_EQ(record->entries()[1], (TxtRecord::Entry {"b", std::nullopt}));
    EXPECT_EQ(record->entries()[2], (TxtRecord::Entry {"c", Bytes()}));
    EXPECT_EQ(record->find("A"), &record->entries()[0]) << "keys compare without case";
    // The length byte promises 4 bytes but only 3 follow.
    EXPECT_FALSE(TxtRecord::fromWireFormat(Bytes {4, 'a', '=', 'b'}));
}

// The parser the helper and the browser read the network's records with (RFC 6763 section 6).
TEST(TxtRecord, WireFormatFollowsTheDnsSdRules)
{
    const auto record = [](std::initializer_list<std::pair<std::string_view, std::string_view>> entries,
                           std::initializer_list<std::string_view> withoutValue = {}) {
        TxtRecord made(entries);
        for (const auto key : withoutValue)
            made.setWithoutValue(key);
        return made;
    };
    // An empty optional means the bytes were refused, whereas an empty TxtRecord is a valid record
    // without entries. Both occur below, so the two must not be confused.
    const struct {
        Bytes wire;
        std::optional<TxtRecord> parsed;
        const char* why;
    } cases[] = {
        {{3, 'a', '=', 'b', 1, 'c'}, record({{"a", "b"}}, {"c"}), "a key without '=' is there with no value"},
        {{2, 'c', '=', 1, 'c'}, record({{"c", ""}}), "an empty value is a value"},
        {{0}, TxtRecord {}, "the empty record: one zero-length string"},
        {{0, 3, 'a', '=', '1', 0}, record({{"a", "1"}}), "empty strings are skipped wherever they are"},
        {{3, 'a', '=', '1', 3, 'a', '=', '2'}, record({{"a", "1"}}), "the first of a key wins"},
        {{3, 'a', '=', '1', 3, 'A', '=', '2', 1, 'a'}, record({{"a", "1"}}), "keys compare without case"},
        {{2, '=', 'x', 3, 'k', '=', 'v'}, record({{"k", "v"}}), "a string without a key is skipped"},
        {{5, 'a', '=', 'b'}, std::nullopt, "a length past the end spoils the record"},
        {{}, TxtRecord {}, "no bytes at all"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TxtRecord::fromWireFormat(c.wire), c.parsed) << c.why;

    // A string carries at most 255 bytes: one more can only reach the record by hand.
    const Bytes longest(255, 'k');
    const Bytes tooLong(256, 'k');
    // The two strings are different keys, 255 and 256 letters long, so the second is left out for
    // its length and not as a duplicate.
    TxtRecord handed;
    handed.appendReceived(longest);
    handed.appendReceived(tooLong);
    ASSERT_EQ(handed.entries().size(), 1u);
    EXPECT_EQ(handed.entries()[0].key.size(), 255u);
}

} // namespace
} // namespace vc
