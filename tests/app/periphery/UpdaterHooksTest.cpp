// What the application adds to update checks, over real defaults files.
#include "app/periphery/UpdaterHooks.h"

#include "tests/app/AppTestSupport.h"

#include <QUuid>

#include <gtest/gtest.h>

using namespace vc;

namespace {

TEST(UpdaterHooks, majorVersionTextKeepsTheMinorNumberOnlyUpToTen)
{
    // Up to major version 10 the text is major and minor, with a missing minor read as 0: "10"
    // gives "10.0" and "9.3.1" gives "9.3". Above 10 only the major number stays, so "14.2" gives
    // "14". Text without a number, or none at all, gives "0.0".
    const struct {
        const char* productVersion;
        const char* text;
    } cases[] = {
        {"10.15", "10.15"}, {"14.2", "14"}, {"12", "12"},     {"11", "11"},   {"10", "10.0"},
        {"9.3.1", "9.3"},   {"24.04", "24"}, {"unknown", "0.0"}, {"", "0.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(majorVersionText(QString::fromLatin1(c.productVersion)), c.text) << c.productVersion;
}

// The skipped version is forgotten once per change of the system's version, not on the first
// check and not on a check with the same version.
TEST(UpdaterHooks, aChangedMajorVersionIsReportedOnce)
{
    test::Library library;
    // The steps share one defaults file, and each is compared with the text the step before it
    // stored. The first has nothing to compare with and so reports no change.
    const struct {
        const char* text;
        bool changed;
    } steps[] = {{"10.15", false}, {"10.15", false}, {"14", true}, {"14", false}, {"15", true}};
    for (const auto& step : steps) {
        EXPECT_EQ(noteMajorVersion(library.defaults(), QString::fromLatin1(step.text)), step.changed) << step.text;
        // The new text is stored in the same call that reports the change, which is why the second
        // "14" is no longer a change.
        EXPECT_EQ(library.defaults().stringValue(QStringLiteral("SUMajorVersionString")), step.text);
    }
}

TEST(UpdaterHooks, theUpdateUuidIsMadeOnceAndKept)
{
    test::Library library;
    EXPECT_FALSE(library.defaults().contains(QStringLiteral("SUUpdateUUID")));
    const QString first = updateUuid(library.defaults());
    // fromString() gives a null UUID for text it cannot parse, so this checks the form without
    // knowing the random value.
    EXPECT_FALSE(QUuid::fromString(first).isNull()) << first.toStdString();
    EXPECT_EQ(first, first.toUpper());
    EXPECT_EQ(library.defaults().stringValue(QStringLiteral("SUUpdateUUID")), first);
    // The second call has to find the stored value; a new one each time would make every check
    // look like a new installation to the server.
    EXPECT_EQ(updateUuid(library.defaults()), first);
}

TEST(UpdaterHooks, textBoolValueReadsLikeTheServerMeansIt)
{
    // Leading blanks, one sign and leading zeros are passed over, and the next character decides:
    // a digit from 1 to 9, or y or t in either case, means true. So "007" is true because of the
    // 7, while "0x1" stops at the x and is false, as is "+" with nothing after it.
    const struct {
        const char* text;
        bool value;
    } cases[] = {
        {"1", true},   {"0", false},  {"YES", true}, {"yes", true}, {"true", true}, {"T", true},
        {"no", false}, {"false", false}, {"", false}, {"  7", true}, {"+1", true}, {"-1", true},
        {"007", true}, {"000", false}, {"x1", false}, {" \t y", true}, {"+", false}, {"0x1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textBoolValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(UpdaterHooks, theNewsletterHeaderSetsTheSubscriptionAndASubscriptionSilencesThePrompt)
{
    // An empty optional means that the key must not be in the defaults at all, which differs from
    // a stored false.
    const struct {
        net::HttpHeaders headers;
        std::optional<bool> subscribed;
        std::optional<bool> suppressed;
        const char* reason;
    } cases[] = {
        {{{"tamsel-newsletter", "1"}}, true, true, "subscribed"},
        {{{"Tamsel-Newsletter", "YES"}}, true, true, "any case of the name"},
        {{{"tamsel-newsletter", "0"}}, false, std::nullopt, "not subscribed: the prompt is left alone"},
        {{{"Content-Type", "application/json"}}, std::nullopt, std::nullopt, "no such header"},
    };
    for (const auto& c : cases) {
        test::Library library;
        processResponseHeaders(library.defaults(), c.headers);
        // Asks contains() first, because the bool from boolValue() cannot tell a missing key from
        // a stored false.
        const auto stored = [&](const char* key) -> std::optional<bool> {
            if (!library.defaults().contains(QString::fromLatin1(key)))
                return std::nullopt;
            return library.defaults().boolValue(QString::fromLatin1(key));
        };
        EXPECT_EQ(stored("newsletterSubscribed4"), c.subscribed) << c.reason;
        EXPECT_EQ(stored("newsletterSupressed4"), c.suppressed) << c.reason;
    }
    // "0" after an earlier subscription: unsubscribed, but the prompt stays off.
    test::Library library;
    // Both calls work on the same defaults: the second changes the subscription only and must
    // leave the suppression written by the first.
    processResponseHeaders(library.defaults(), {{"tamsel-newsletter", "1"}});
    processResponseHeaders(library.defaults(), {{"tamsel-newsletter", "0"}});
    EXPECT_FALSE(library.defaults().boolValue(QStringLiteral("newsletterSubscribed4")));
    EXPECT_TRUE(library.defaults().boolValue(QStringLiteral("newsletterSupressed4")));
}

} // namespace
