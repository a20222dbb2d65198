// The update checker against a real HTTPS server on loopback that serves the feeds.
#include "app/periphery/UpdateChecker.h"

#include "HttpsTestServer.h"
#include "WaitUntil.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

using namespace vc;
using vc::test::HttpsTestServer;
using vc::test::RecordingAlerts;
using vc::test::ScriptedResponse;
using vc::test::waitUntil;

namespace {

// Builds a minimal feed in which the one version serves as both version and shortVersion. The
// two-argument arg() fills both places in a single pass, so a percent sign inside the URL is not
// taken for another placeholder. Nothing is escaped for JSON: the arguments must not contain
// quotes or backslashes.
QByteArray feed(const QString& version, const QString& downloadUrl)
{
    return QStringLiteral(R"({"version": "%1", "shortVersion": "%1", "downloadURL": "%2"})")
        .arg(version, downloadUrl)
        .toUtf8();
}

// Records the callbacks in order; the headers it sets are the ones each feed is asked with.
class RecordingDelegate : public UpdaterDelegate {
public:
    void feedParametersForUpdater(UpdateChecker& u) override
    {
        // The header is set from inside the callback, so the checker has to call it before it
        // sends the request. The first test looks for this header on the server's side.
        calls << "feedParameters";
        u.setHttpHeaders({{"tamsel-uuid", "U"}});
    }
    void newsFeedParametersForUpdater(UpdateChecker& u) override
    {
        calls << "newsFeedParameters";
        u.setHttpHeaders({{"User-Agent", "Vellumcast/1.0"}});
    }
    void didLoadFeedData(UpdateChecker&, const QByteArray&, const net::HttpHeaders& headers,
                         const UpdateError* error) override
    {
        // A null error means the feed was read. With an error the same callback still comes,
        // followed by didFailWithError(), so the two cases are recorded under different names.
        calls << (error ? "didLoadFeedData(error)" : "didLoadFeedData");
        lastHeaders = headers;
    }
    void updaterDidFinishCheckingForUpdates(UpdateChecker&) override { calls << "finishedUpdates"; }
    void didFailWithError(UpdateChecker&, const UpdateError& error, bool userInitiated) override
    {
        // arg() writes the bool as a number, so a check the user asked for is recorded as
        // "failed(1)" and an automatic one as "failed(0)".
        calls << QStringLiteral("failed(%1)").arg(userInitiated);
        lastError = error;
    }
    void updaterDidFinishCheckingForNews(UpdateChecker&) override { calls << "finishedNews"; }
    void didFailNewsCheckWithError(UpdateChecker&, const UpdateError& error, bool userInitiated) override
    {
        calls << QStringLiteral("newsFailed(%1)").arg(userInitiated);
        lastError = error;
    }
    void updaterWillRelaunchApplication(UpdateChecker&) override { calls << "willRelaunch"; }

    // Grows until check() clears it. A test that calls the checker directly sees everything
    // recorded since the last check().
    QStringList calls;
    net::HttpHeaders lastHeaders;
    UpdateError lastError;
};

class UpdateCheckerTest : public ::testing::Test {
protected:
    UpdateCheckerTest()
        : checker(library.defaults(), alerts,
                  {.currentVersion = QStringLiteral("1.4.0"),
                   .now = [this] { return clock; },
                   .openUrl = [this](const QUrl& url) { opened.append(url); }})
    {
        // The delegate and both feed addresses are in place before any test body runs. The updater
        // itself is not started, so a test that wants the automatic schedule calls startUpdater().
        checker.setDelegate(&delegate);
        checker.setFeedUrl(server.url("/feed"));
        checker.setNewsFeedUrl(server.url("/news"));
    }

    // Runs one check to its end: the checker is idle and the last callback has come.
    void check(bool userInitiated, bool news = false)
    {
        // Clearing first lets a test compare the whole list with the callbacks of this one check.
        delegate.calls.clear();
        news ? checker.checkForNews(userInitiated) : checker.checkForUpdates(userInitiated);
        // The checks run asynchronously, so the helper waits until neither kind is under way. A
        // time-out here ends only this helper; the calling test goes on to its own expectations.
        ASSERT_TRUE(waitUntil([&] { return !checker.isCheckingForUpdates() && !checker.isCheckingForNews(); }));
        QCoreApplication::processEvents(); // the alert's answer comes on the next turn
    }

    test::Library library;
    HttpsTestServer server;
    RecordingAlerts alerts;
    RecordingDelegate delegate;
    QList<QUrl> opened;
    // The checker reads this through the lambda given to it, so assigning a new value moves its
    // time at once, without any waiting.
    QDateTime clock = QDateTime(QDate(2026, 5, 4), QTime(10, 0));
    // Declared last on purpose of order: it is built after the defaults, alerts, clock and list it
    // refers to, and destroyed before them and before the delegate and the server. Moving it up
    // would leave it with references to members that are not there yet or are already gone.
    UpdateChecker checker;
};

// The feed is all that is fetched: a newer version is shown and its page opened, never loaded.
TEST_F(UpdateCheckerTest, aNewerVersionIsOfferedAndNothingButTheFeedIsFetched)
{
    const QUrl download = server.url("/download/Vellumcast-2.0.deb");
    server.setResponse("/feed", ScriptedResponse::ok(feed("2.0", download.toString())));
    // The download is really available, so a checker that fetched it would succeed and show up in
    // requestedPaths() below.
    server.setResponse("/download/Vellumcast-2.0.deb", ScriptedResponse::ok("binary"));
    alerts.answer = 0; // "Open Download Page"
    check(true);

    // Stops the test if there is no alert, because the next lines index into the list.
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].buttons,
              (QStringList{"Open Download Page", "Skip This Version", "Later"}));
    EXPECT_TRUE(alerts.alerts[0].informativeText.contains("2.0"));
    EXPECT_FALSE(alerts.alerts[0].informativeText.contains("What is new")) << "the feed names no notes";
    EXPECT_EQ(opened, QList<QUrl>{download});
    EXPECT_EQ(server.requestedPaths(), QList<QByteArray>{"/feed"});
    EXPECT_EQ(delegate.calls, (QStringList{"feedParameters", "didLoadFeedData", "finishedUpdates"}));
    EXPECT_EQ(server.requests()[0].header("tamsel-uuid"), "U");
}

// A skipped version stays quiet in automatic checks until the skip is cleared; asking for a
// check always shows it.
TEST_F(UpdateCheckerTest, aSkippedVersionIsOnlyShownWhenAskedOrAfterTheSkipIsCleared)
{
    server.setResponse("/feed", ScriptedResponse::ok(feed("2.0", "https://example.com/download")));
    alerts.answer = 1; // "Skip This Version"
    check(true);
    // The answer is an index into the buttons: 1 is "Skip This Version", and it stores the version
    // the feed offered.
    EXPECT_EQ(checker.skippedVersion(), "2.0");

    // The steps build on each other and must stay in this order. The skip stored above has to
    // survive the first two, the second of which shows the alert and is answered "Later"; only the
    // third removes it.
    const struct {
        std::function<void()> before;
        bool userInitiated;
        qsizetype alertsShown;
        const char* reason;
    } steps[] = {
        {[] {}, false, 0, "automatic, skipped"},
        {[] {}, true, 1, "asked for"},
        {[&] { checker.clearSkippedVersion(); }, false, 1, "automatic, skip cleared"},
    };
    for (const auto& step : steps) {
        // RecordingAlerts keeps all alerts, so without this the count would include those of
        // earlier steps.
        alerts.alerts.clear();
        alerts.answer = 2; // "Later" stores nothing
        step.before();
        check(step.userInitiated);
        EXPECT_EQ(alerts.alerts.size(), step.alertsShown) << step.reason;
    }
    // The last step cleared the skip and was then answered "Later", so a version here would mean
    // that "Later" had stored one.
    EXPECT_TRUE(checker.skippedVersion().isEmpty());
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateCheckerTest, theOfferNamesTheReleaseNotes)
{
    server.setResponse("/feed", ScriptedResponse::ok(R"({"version": "2.0", "downloadURL": "https://example.com/d",
                                                        "notesURL": "https://example.com/notes/2.0"})"));
    alerts.answer = 2;
    check(false);
    ASSERT_EQ(alerts.alerts.size(), 1);
    // The notes come last, set off by a blank line, and appear only because this feed has a
    // notesURL; the first test checks that they are absent without one.
    EXPECT_TRUE(alerts.alerts[0].informativeText.endsWith("\n\nWhat is new: https://example.com/notes/2.0"))
        << alerts.alerts[0].informativeText.toStdString();
}

TEST_F(UpdateCheckerTest, noNewerVersionIsToldOnlyWhenAsked)
{
    // All rows are compared with the fixture's current version 1.4.0. For "1.10" the first parts
    // are equal and 10 is greater than 4, so it is newer; compared as text, the "1" of "10" would
    // sort before "4" and the offer would be missed.
    const struct {
        const char* version;
        bool userInitiated;
        const char* message; // none: nothing is shown
    } cases[] = {
        {"1.4.0", true, "You’re up to date!"},
        {"1.4.0", false, nullptr},
        {"1.3.9", true, "You’re up to date!"},
        {"1.10", false, "A new version of Vellumcast is available!"}, // by number, not as text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        alerts.alerts.clear();
        // One checker serves all rows, so the offer is answered "Later": no skipped version is
        // carried from one row to the next.
        alerts.answer = 2;
        server.setResponse("/feed", ScriptedResponse::ok(feed(c.version, "https://example.com/d")));
        check(c.userInitiated);
        // A null message stands for no alert at all, and the check of the text below is then left
        // out.
        ASSERT_EQ(alerts.alerts.size(), c.message ? 1 : 0);
        if (c.message) {
            EXPECT_EQ(alerts.alerts[0].message, c.message);
        }
    }
}

// Whatever goes wrong reaches the delegate with who asked; the checker itself shows nothing.
TEST_F(UpdateCheckerTest, failuresGoToTheDelegateWithWhetherTheUserAsked)
{
    // The suggestion column says whether the error must carry a recovery suggestion. It is
    // expected when the server cannot be reached or answers 503, and must be missing when an
    // answer came but its content is refused.
    const struct {
        ScriptedResponse response;
        bool serverDown;
        bool suggestion;
        const char* reason;
    } cases[] = {
        {ScriptedResponse::ok({}), true, true, "server down"},
        {ScriptedResponse::withStatus(503), false, true, "server busy"},
        {ScriptedResponse::ok("not json"), false, false, "not a feed"},
        {ScriptedResponse::ok(feed("2.0", "http://example.com/d")), false, false, "a download page that is not https"},
        {ScriptedResponse::ok(feed("2.0b", "https://example.com/d")), false, false, "a version that is no number"},
        {ScriptedResponse::of(ScriptedResponse::Kind::endless), false, false, "an endless answer is cut off"},
        // It used to hold the check until the 30-second deadline, which then told of a time-out.
        {ScriptedResponse::gzipBomb(512LL * 1024 * 1024), false, false, "512 MiB of gzipped zeros is no feed, at once"},
    };
    for (const bool userInitiated : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.reason);
            // Each row puts the server into the state it needs, so the rows after "server down"
            // start it again. The feed address was set once in the constructor, so the restarted
            // server must answer at the same one. The cast makes both branches void, as the
            // conditional operator requires.
            c.serverDown ? server.stop() : (void)server.start();
            server.setResponse("/feed", c.response);
            check(userInitiated);
            // Even an answer that arrived whole but is no feed is reported as a load error first
            // and as a failure second. finishedUpdates must not appear: a check ends with either
            // that or a failure.
            EXPECT_EQ(delegate.calls, (QStringList{"feedParameters", "didLoadFeedData(error)",
                                                   QStringLiteral("failed(%1)").arg(userInitiated)}));
            EXPECT_FALSE(delegate.lastError.description.isEmpty());
            EXPECT_EQ(!delegate.lastError.recoverySuggestion.isEmpty(), c.suggestion);
            EXPECT_TRUE(alerts.alerts.isEmpty());
        }
    }
}

TEST_F(UpdateCheckerTest, theFeedsResponseHeadersReachTheDelegate)
{
    // Version 1.0 is older than the current 1.4.0, so this check offers nothing and only the
    // headers matter.
    server.setResponse("/feed", ScriptedResponse::ok(feed("1.0", "https://example.com/d"), {{"tamsel-newsletter", "1"}}));
    check(false);
    // No request is made with this object; it is filled by hand to use its lookup of a header by
    // name.
    net::HttpsResponse received;
    received.headers = delegate.lastHeaders;
    EXPECT_EQ(received.header("tamsel-newsletter"), "1");
}

// Unseen items come one after the other, at most three at a time, and are not shown again.
TEST_F(UpdateCheckerTest, newsShowsUnseenItemsOnce)
{
    QByteArray rss = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>News</title>";
    // The first arg() replaces every %1 with the number, the second fills %2 with the link. Only
    // item 1 gets an https link; items 2 to 4 get a plain http one.
    for (int i = 1; i <= 4; ++i)
        rss += QStringLiteral("<item><guid>n%1</guid><title>Item %1</title><description>Text %1</description>"
                              "<link>%2</link></item>")
                   .arg(i)
                   .arg(i == 1 ? "https://example.com/n1" : "http://example.com/plain")
                   .toUtf8();
    rss += "</channel></rss>";
    server.setResponse("/news", ScriptedResponse::ok(rss));
    // Presses the first button, which for item 1 is "Read More". The items without an https link
    // have no buttons, so the same answer opens nothing for them.
    alerts.answer = 0;
    check(false, true);
    // The checker can be idle before all items are shown, since each alert follows the answer to
    // the one before. check() alone is therefore not enough to wait for three.
    ASSERT_TRUE(waitUntil([&] { return alerts.alerts.size() == 3; }));
    EXPECT_EQ(alerts.alerts[0].message, "Item 1");
    EXPECT_EQ(alerts.alerts[0].buttons, (QStringList{"Read More", "OK"}));
    EXPECT_TRUE(alerts.alerts[1].buttons.isEmpty()) << "a link that is not https is no button";
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.com/n1")});
    EXPECT_EQ(server.requests().last().header("user-agent"), "Vellumcast/1.0");
    // News checks have their own callbacks, and didLoadFeedData() is not among them.
    EXPECT_EQ(delegate.calls, (QStringList{"newsFeedParameters", "finishedNews"}));

    alerts.alerts.clear();
    check(false, true);
    // The feed is unchanged. Items 1 to 3 were shown by the first check, so of the four only the
    // last is left.
    ASSERT_TRUE(waitUntil([&] { return alerts.alerts.size() == 1; }));
    EXPECT_EQ(alerts.alerts[0].message, "Item 4");

    alerts.alerts.clear();
    check(false, true);
    // check() clears the delegate's calls but not the alerts, so the single alert below covers
    // both checks: the automatic one was silent and the one the user asked for said "No News".
    check(true, true);
    ASSERT_EQ(alerts.alerts.size(), 1) << "nothing new: said only when asked";
    EXPECT_EQ(alerts.alerts[0].message, "No News");
}

TEST_F(UpdateCheckerTest, newsFailuresGoToTheDelegate)
{
    // The server answers successfully here, so it is the content that makes the check fail;
    // further down the connection itself fails.
    server.setResponse("/news", ScriptedResponse::ok("<html>not news</html>"));
    check(true, true);
    EXPECT_EQ(delegate.calls, (QStringList{"newsFeedParameters", "newsFailed(1)"}));
    server.stop();
    check(false, true);
    EXPECT_EQ(delegate.calls, (QStringList{"newsFeedParameters", "newsFailed(0)"}));
    EXPECT_TRUE(alerts.alerts.isEmpty());
}

// Automatic checks come a day after the last check, whoever started it.
TEST_F(UpdateCheckerTest, automaticChecksComeADayAfterTheLastOne)
{
    const QDateTime launch = clock;
    // Called before any check, so there is no last check to count from and the launch time is
    // used.
    checker.startUpdater();
    EXPECT_TRUE(checker.automaticChecksEnabled());
    EXPECT_EQ(checker.nextAutomaticCheck(), launch.addSecs(60)) << "never checked: a minute after the launch";

    server.setResponse("/feed", ScriptedResponse::ok(feed("1.0", "https://example.com/d")));
    check(true);
    // The clock stands still during check(), so this is exactly the time the checker took for its
    // last check.
    const QDateTime checkedAt = clock;
    // An hour later the due time is still a day after the check. It must not be counted anew from
    // the present.
    clock = clock.addSecs(3600);
    EXPECT_EQ(checker.nextAutomaticCheck(), checkedAt.addSecs(86400));
    clock = checkedAt.addDays(2);
    EXPECT_EQ(checker.nextAutomaticCheck(), clock) << "overdue: due now";
    // The last check now lies in the future. With the clock at 3 May 10:00 and the check at 4 May
    // 10:00, adding a day would give 5 May 10:00; the checker must return the present time
    // instead.
    clock = checkedAt.addDays(-1);
    EXPECT_EQ(checker.nextAutomaticCheck(), clock) << "the clock went back: due now, not in two days";
}

TEST_F(UpdateCheckerTest, withoutFeedsThereAreNoChecksAndTheMenuItemsAreOff)
{
    // Uses the same defaults and delegate as the fixture's checker but is given no feed address,
    // so it has nothing to ask.
    UpdateChecker unconfigured(library.defaults(), alerts, {});
    unconfigured.setDelegate(&delegate);
    unconfigured.startUpdater();
    EXPECT_FALSE(unconfigured.automaticChecksEnabled());
    EXPECT_FALSE(unconfigured.validate(UpdateChecker::Item::checkForUpdates));
    EXPECT_FALSE(unconfigured.validate(UpdateChecker::Item::checkForNews));
    unconfigured.checkForUpdates(true);
    // There is no wait before this line, so the failure must be reported before checkForUpdates()
    // returns. The feed parameters are not asked for, because no request will be made.
    EXPECT_EQ(delegate.calls, QStringList{"failed(1)"});
    EXPECT_TRUE(server.requests().isEmpty());

    // Configured: on, except while a check is under way.
    EXPECT_TRUE(checker.validate(UpdateChecker::Item::checkForNews));
    EXPECT_TRUE(checker.validate(UpdateChecker::Item::checkForUpdates));
    server.setResponse("/feed", ScriptedResponse::of(ScriptedResponse::Kind::stall));
    // Called directly, since check() would wait for an end that does not come. The check is still
    // under way when the fixture is torn down, so the checker must also cope with being destroyed
    // in the middle of one.
    checker.checkForUpdates(true);
    EXPECT_FALSE(checker.validate(UpdateChecker::Item::checkForUpdates));
}

TEST(UpdateFeed, readsOnlyFeedsItCanActOnSafely)
{
    // For a valid row, notes is the expected address, empty when there is none to show. A bad
    // notes address costs only the notes, whereas a bad version or download address makes the
    // whole feed invalid.
    const struct {
        const char* json;
        bool valid;
        const char* shortVersion;
        const char* notes;
        const char* reason;
    } cases[] = {
        {R"({"version":"2.1","shortVersion":"2.1 beta","downloadURL":"https://e.com/d","notesURL":"https://e.com/n"})",
         true, "2.1 beta", "https://e.com/n", "complete"},
        {R"({"version":"2.1","downloadURL":"https://e.com/d"})", true, "2.1", "", "short version from version"},
        {R"({"version":"2.1","downloadURL":"https://e.com/d","notesURL":"http://e.com/n"})", true, "2.1", "",
         "insecure notes are dropped"},
        {R"({"downloadURL":"https://e.com/d"})", false, "", "", "no version"},
        {R"({"version":"2.1"})", false, "", "", "no download page"},
        {R"({"version":"2.1","downloadURL":"file:///etc/passwd"})", false, "", "", "a local file"},
        {R"({"version":"two","downloadURL":"https://e.com/d"})", false, "", "", "a version that is no number"},
        {R"(["version"])", false, "", "", "not an object"},
    };
    for (const auto& c : cases) {
        const auto info = parseUpdateFeed(c.json);
        // Ends the test on a mismatch, so info is never dereferenced when it holds nothing.
        ASSERT_EQ(info.has_value(), c.valid) << c.reason;
        if (!info)
            continue;
        EXPECT_EQ(info->shortVersion, c.shortVersion) << c.reason;
        EXPECT_EQ(info->notesUrl.toString(), c.notes) << c.reason;
    }
}

} // namespace
