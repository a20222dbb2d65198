/*
 * Drives a TSCrashReportingCoordinator with fakes for the crash client, the windows, the clock and
 * the main queue, next to a SupportCenter whose windows are recorded. Starting the coordinator
 * fills the fake client's options; calling the status callback kept there plays a crash of the
 * previous run, and running the manual queue delivers it. presentFeedback then lends the crash's
 * body, metadata and delegate to the support object. This hold lasts until a message is sent, an
 * ordinary window opens or releaseAnswerly is called, and then the support object must have its
 * own things back. Tables with several cases reset the shared state at the top of each round.
 */
#include "support/Log.h"
#include "support/UserDefaults.h"
#include "support/crash/TSCrashReportingCoordinator.h"

#include "security/transfer/testing/ManualExecutor.h"

#include "CrashReportingFakes.h"
#include "TestEnvironment.h"


#include <gtest/gtest.h>

namespace {

using vc::SupportCenter;
using vc::TSCrashReportingCoordinator;

// Serves both as the plain string in the support metadata and, wrapped in an EventId, as the
// identifier of the fake crash; the tests compare the two, so EventId::toString must return these
// 32 characters unchanged.
const QString kEventId = QStringLiteral("0123456789abcdef0123456789abcdef");

// The order of the members matters: the coordinator gets plain pointers to the client, the
// defaults and the windows, and callbacks that capture the fixture. It is declared last, so it is
// destroyed first, while all of these still exist.
class CoordinatorTest : public ::testing::Test {
protected:
    CoordinatorTest()
    {
        m_info.insert(QStringLiteral("TSSentryDSN"), QStringLiteral("https://key@crash.example.net/7"));
        m_info.insert(QStringLiteral("TSSentryIssuesURL"), QStringLiteral("https://crash.example.net/issues/?query="));
        // No API host: a sent message becomes an e-mail draft, which the opener takes.
        m_answerly.setSupportEmail(QStringLiteral("support@example.net"));
    }

    // Builds the coordinator on the first call, so a test can change the settings or the windows
    // beforehand. After m_coordinator.reset() the next call makes a new one over the same fakes;
    // counts, defaults and drafts from before stay unless the test clears them.
    TSCrashReportingCoordinator& coordinator()
    {
        if (!m_coordinator) {
            TSCrashReportingCoordinator::Environment environment;
            environment.client = &m_client;
            // An absent key yields an invalid QVariant, which is how the "missing" case of the DSN
            // table reaches the coordinator.
            environment.info = [this](const QString& key) { return m_info.value(key); };
            environment.defaults = &m_defaults;
            // Work posted here waits for runUntilIdle, so a test can look at the state between the
            // posting and the delivery.
            environment.mainQueue = m_queue;
            environment.now = [this] { return m_now; };
            environment.windows = &m_windows;
            m_coordinator = std::make_unique<TSCrashReportingCoordinator>(environment);
        }
        return *m_coordinator;
    }

    vc::test::WidgetTestApp m_app;
    vc::test::PrivateHome m_home;
    QVariantMap m_info;
    vc::UserDefaults m_defaults{QStringLiteral("com.tamsel.VellumcastMac")};
    std::shared_ptr<vc::testing::ManualExecutor> m_queue = std::make_shared<vc::testing::ManualExecutor>();
    // A fixed clock: the day limit is tested to the second, which the real time would not allow.
    QDateTime m_now = QDateTime::fromSecsSinceEpoch(1800000000);
    vc::test::RecordingCrashClient m_client;
    vc::test::TestWindows m_windows;
    vc::test::RecordingSupportWindows m_supportWindows;
    // Both callbacks answer before they return, so the tests can check the outcome of send() right
    // after the call, without an event loop.
    SupportCenter m_answerly{m_supportWindows, [](const QUrl&, const QByteArray&, auto done) { done(QString()); },
                             [](const QUrl&) { return true; }};
    std::unique_ptr<TSCrashReportingCoordinator> m_coordinator;
};

// Plays the delegate that the support object had before the crash feedback, the one that must be
// back when the hold ends.
class RecordingDelegate : public QObject, public vc::SupportCenterDelegate {
public:
    // Copies the metadata at the moment of the call, because the support object's own metadata
    // changes when the hold begins and ends.
    void willPresentWindow(SupportCenter& center) override { metaDataSeen.append(center.metaData()); }
    void didSendMessage(SupportCenter&, const vc::SupportMessage& message) override { sent.append(message); }
    QList<QVariantMap> metaDataSeen;
    QList<vc::SupportMessage> sent;
};

// Counting the calls, and not just asking isRunning, shows that repeats are swallowed: two starts
// give one client start, two stops give one close, and a start after that brings the count to 2.
TEST_F(CoordinatorTest, startsTheClientOnceWithItsSettingsAndStopsOnlyWhatItStarted)
{
    coordinator().stop();
    EXPECT_EQ(m_client.closes, 0) << "stop without a start closes nothing";

    coordinator().start();
    coordinator().start();
    EXPECT_EQ(m_client.starts, 1);
    EXPECT_TRUE(coordinator().isRunning());

    // The fake begins each start with default Options and then runs the coordinator's configure
    // step, so these checks cover both what the coordinator sets and what it leaves at the
    // default.
    const vc::crashreporting::Options& options = m_client.options;
    EXPECT_EQ(options.dsn, QStringLiteral("https://key@crash.example.net/7"));
    EXPECT_FALSE(options.sendDefaultPii);
    EXPECT_FALSE(options.enableAutoSessionTracking);
    EXPECT_FALSE(options.enableAutoPerformanceTracing);
    EXPECT_TRUE(options.enableCrashHandler);
    EXPECT_FALSE(options.enableNetworkBreadcrumbs);
    EXPECT_FALSE(options.enableCaptureFailedRequests);
    EXPECT_TRUE(options.enableUncaughtExceptionReporting);
    EXPECT_FALSE(options.enableAppHangTracking);
    EXPECT_EQ(options.environment, QStringLiteral("production"));

    coordinator().stop();
    coordinator().stop();
    EXPECT_EQ(m_client.closes, 1);
    EXPECT_FALSE(coordinator().isRunning());
    coordinator().start();
    EXPECT_EQ(m_client.starts, 2) << "a later start starts the client again";
}

TEST_F(CoordinatorTest, withoutAUsableDsnReportingStaysOffWithOneLogLine)
{
    // QVariant would convert 42 to "42" and a list of one string to that string. The last two
    // cases therefore require a check of the stored type; a test for an empty toString() would let
    // both through.
    const struct {
        QVariant dsn;
        const char* why;
    } cases[] = {
        {QVariant(), "missing"},
        {QString(), "empty"},
        {QVariant(42), "not a string"},
        {QStringList{QStringLiteral("https://key@crash.example.net/7")}, "a list is not a string either"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new coordinator for each case, since the log line is expected once per coordinator
        // however often start is called.
        m_coordinator.reset();
        m_info.insert(QStringLiteral("TSSentryDSN"), c.dsn);
        // Opened before the coordinator of this case is built, so the count of one covers its
        // construction as well as both starts.
        vc::log::Capture capture;
        coordinator().start();
        coordinator().start();
        EXPECT_EQ(m_client.starts, 0);
        EXPECT_FALSE(coordinator().isRunning());
        EXPECT_EQ(capture.lines().filter(QStringLiteral(
                                             "TSCrashReporting: no TSSentryDSN in Info.plist; crash reporting stays off"))
                      .size(),
                  1);
    }
}

TEST_F(CoordinatorTest, thePreviousRunsCrashReachesTheHandlerOnce)
{
    QStringList told;
    coordinator().setOnCrashDetected([&](const QString& eventId) { told.append(eventId); });
    coordinator().start();

    // Called directly because tellCrash attaches an event each time, while these two statuses must
    // come without one.
    m_client.options.onLastRunStatus(vc::crashreporting::LastRunStatus::DidNotCrash, std::nullopt);
    m_client.options.onLastRunStatus(vc::crashreporting::LastRunStatus::DidCrash, std::nullopt);
    m_queue->runUntilIdle();
    EXPECT_TRUE(told.isEmpty()) << "no crash, or a crash without its event, calls nothing";

    m_client.tellCrash(kEventId);
    EXPECT_TRUE(told.isEmpty()) << "the handler runs later, on the main queue";
    // The repeat arrives while the first delivery still waits in the queue. One entry in the list
    // afterwards shows that a second status is dropped even then.
    m_client.tellCrash(kEventId);
    m_queue->runUntilIdle();
    EXPECT_EQ(told, QStringList{kEventId});
}

// A crash that finds no handler uses up the single delivery: it is not saved for a handler set
// later, and a repeated status does not bring it back.
TEST_F(CoordinatorTest, aCrashToldBeforeAnyHandlerIsNeverHandedOnLater)
{
    coordinator().start();
    m_client.tellCrash(kEventId);
    // Emptying the queue here makes sure the first crash is dealt with while there is still no
    // handler.
    m_queue->runUntilIdle();
    bool called = false;
    coordinator().setOnCrashDetected([&](const QString&) { called = true; });
    m_client.tellCrash(kEventId);
    m_queue->runUntilIdle();
    EXPECT_FALSE(called);
}

TEST_F(CoordinatorTest, aStatusArrivingAfterTheCoordinatorIsGoneDoesNothing)
{
    coordinator().start();
    // Leaves a delivery waiting in the queue, which outlives the coordinator because the fixture
    // holds it too.
    m_client.tellCrash(kEventId);
    m_coordinator.reset();
    m_queue->runUntilIdle(); // must not touch the released coordinator
    EXPECT_EQ(m_client.closes, 0) << "the client is not closed when the coordinator goes";
}

// The limit is the distance between now and the stored time, whichever comes first: 86399 seconds
// refuse, 86400 allow. Counting the future as well keeps a clock put back from blocking the window
// for longer than a day. A stored value that is not a date counts as no earlier window.
TEST_F(CoordinatorTest, oneFeedbackWindowPerDayInEitherDirection)
{
    const struct {
        QVariant last;
        bool presented;
        const char* why;
    } cases[] = {
        {QVariant(), true, "never before"},
        {QDateTime::fromSecsSinceEpoch(1800000000 - 3600), false, "an hour ago"},
        {QDateTime::fromSecsSinceEpoch(1800000000 - 86399), false, "just under a day ago"},
        {QDateTime::fromSecsSinceEpoch(1800000000 - 86400), true, "a full day ago"},
        {QDateTime::fromSecsSinceEpoch(1800000000 + 3600), false, "an hour in the future (a clock put back)"},
        {QDateTime::fromSecsSinceEpoch(1800000000 + 86400), true, "a full day in the future"},
        {QStringLiteral("yesterday"), true, "not a date"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        m_supportWindows.drafts.clear();
        m_defaults.setValue(QStringLiteral("LastInteractiveCrashReport"), c.last);
        EXPECT_EQ(coordinator().presentFeedback(kEventId, nullptr, m_answerly), c.presented);
        EXPECT_EQ(m_supportWindows.drafts.size(), c.presented ? 1 : 0);
        // The time is written when a window was shown and left as it was after a refusal, so
        // refused attempts do not push the next window further away.
        EXPECT_EQ(m_defaults.value(QStringLiteral("LastInteractiveCrashReport")),
                  c.presented ? QVariant(m_now) : c.last);
        // Ends the hold before the next round. After a refusal there is no hold, and the call must
        // then change nothing.
        coordinator().releaseAnswerly(m_answerly);
    }
}

TEST_F(CoordinatorTest, withoutAWindowNothingOpensAndNothingIsWritten)
{
    // Both must be off, since either the main or the key window is enough as a parent.
    m_windows.hasMain = false;
    m_windows.hasKey = false;
    EXPECT_FALSE(coordinator().presentFeedback(kEventId, nullptr, m_answerly));
    EXPECT_TRUE(m_supportWindows.drafts.isEmpty());
    EXPECT_FALSE(m_defaults.contains(QStringLiteral("LastInteractiveCrashReport")));
    EXPECT_EQ(m_answerly.delegate(), nullptr);

    m_windows.hasKey = true;
    // Succeeds with the clock unchanged, which also shows that the failed attempt above did not
    // use up the day's window.
    EXPECT_TRUE(coordinator().presentFeedback(kEventId, nullptr, m_answerly)) << "the key window will do";
    EXPECT_EQ(m_supportWindows.parents.value(0), &m_windows.window);
}

TEST_F(CoordinatorTest, crashMetadataTable)
{
    const struct {
        QString issuesUrl;
        QVariantMap before;
        QVariantMap after;
        const char* why;
    } cases[] = {
        {QStringLiteral("https://crash.example.net/issues/?query="),
         {{QStringLiteral("plan"), QStringLiteral("pro")}},
         {{QStringLiteral("plan"), QStringLiteral("pro")},
          {QStringLiteral("sentryEventId"), kEventId},
          {QStringLiteral("CrashReport"), QStringLiteral("https://crash.example.net/issues/?query=") + kEventId}},
         "the link is the prefix and the identifier, with no separator; other metadata stays"},
        {QString(),
         {{QStringLiteral("CrashReport"), QStringLiteral("https://old.example.net/1")}},
         {{QStringLiteral("sentryEventId"), kEventId}},
         "without an issues URL an earlier link is removed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        m_coordinator.reset();
        // The clock stands still, so the time written by the previous case would make
        // presentFeedback refuse this one.
        m_defaults.remove(QStringLiteral("LastInteractiveCrashReport"));
        m_supportWindows.drafts.clear();
        m_info.insert(QStringLiteral("TSSentryIssuesURL"), c.issuesUrl);
        m_answerly.setMetaData(c.before);
        ASSERT_TRUE(coordinator().presentFeedback(kEventId, nullptr, m_answerly));
        EXPECT_EQ(m_answerly.metaData(), c.after);
        ASSERT_EQ(m_supportWindows.drafts.size(), 1);
        EXPECT_EQ(m_supportWindows.drafts[0].metaData, c.after) << "the metadata travels with the window";
        coordinator().releaseAnswerly(m_answerly);
    }
}

TEST_F(CoordinatorTest, theWindowShowsTheCrashTextsWhileTheSupportObjectGetsItsOwnBack)
{
    RecordingDelegate usual;
    m_answerly.setDelegate(&usual);
    m_answerly.setWindowTitle(QStringLiteral("Support & Feedback"));
    m_answerly.setCustomWindowTitle(QStringLiteral("Earlier title"));
    m_answerly.setUseUserSubject(false);
    // The name is put into the crash text below. It belongs to the whole process, not to the
    // fixture, so a test that checks the text sets it itself.
    QCoreApplication::setApplicationName(QStringLiteral("Vellumcast"));

    ASSERT_TRUE(coordinator().presentFeedback(kEventId, nullptr, m_answerly));
    ASSERT_EQ(m_supportWindows.drafts.size(), 1);
    // A reference into the list: the second presentFeedback below appends to that list and may
    // move its elements, so draft must not be used after that call.
    const vc::SupportDraft& draft = m_supportWindows.drafts[0];
    EXPECT_EQ(draft.windowTitle, QStringLiteral("Crash Report"));
    EXPECT_TRUE(draft.useUserSubject);
    EXPECT_EQ(draft.body, QStringLiteral("Vellumcast crashed when I tried the following:\n"));
    EXPECT_TRUE(usual.metaDataSeen.isEmpty()) << "its own presentation does not end the hold";

    // The borrowed settings go back at two different times. Title and subject flag are restored as
    // soon as the window has been shown; body, metadata and delegate stay until the hold ends,
    // because the message still to be sent depends on them.
    EXPECT_EQ(m_answerly.customWindowTitle(), QStringLiteral("Earlier title"));
    EXPECT_FALSE(m_answerly.useUserSubject());
    EXPECT_EQ(m_answerly.body(), draft.body);
    EXPECT_EQ(m_answerly.metaData().value(QStringLiteral("sentryEventId")), kEventId);
    EXPECT_EQ(m_answerly.delegate(), &coordinator());

    // A second crash window while the hold lasts keeps the usual delegate to give back.
    m_defaults.remove(QStringLiteral("LastInteractiveCrashReport"));
    ASSERT_TRUE(coordinator().presentFeedback(kEventId, nullptr, m_answerly));
    // During the second call the current delegate was the coordinator itself. Had it been
    // remembered as the one to restore, this release would leave the coordinator in place.
    coordinator().releaseAnswerly(m_answerly);
    EXPECT_EQ(m_answerly.delegate(), &usual);
}

// The user opens the support window the ordinary way while the hold lasts: that message is not
// about the crash.
TEST_F(CoordinatorTest, anOrdinarySupportWindowEndsTheHoldBeforeItShows)
{
    RecordingDelegate usual;
    m_answerly.setDelegate(&usual);
    m_answerly.setMetaData({{QStringLiteral("plan"), QStringLiteral("pro")}});
    ASSERT_TRUE(coordinator().presentFeedback(kEventId, nullptr, m_answerly));

    // The hold has to end inside this call before the draft is put together; otherwise the second
    // draft would still carry the crash identifier.
    m_answerly.presentWindow(nullptr);
    ASSERT_EQ(m_supportWindows.drafts.size(), 2);
    const QVariantMap expected{{QStringLiteral("plan"), QStringLiteral("pro")}};
    EXPECT_EQ(m_supportWindows.drafts[1].metaData, expected);
    EXPECT_EQ(m_answerly.delegate(), &usual);

    // The usual delegate is told about the message sent from that window, not the coordinator.
    m_answerly.send(vc::SupportMessage{m_answerly.metaData(), QStringLiteral("hello"), {}, {}, {}, {}}, nullptr);
    EXPECT_EQ(usual.sent.size(), 1);
    EXPECT_TRUE(m_client.feedbacks.isEmpty());
}

// The crash text is the crash feedback's, like its metadata: however the hold ends, the next
// ordinary message used to start with "… crashed when I tried the following:".
TEST_F(CoordinatorTest, theCrashTextGoesWithTheHold)
{
    QCoreApplication::setApplicationName(QStringLiteral("Vellumcast"));
    const struct {
        // Ends the hold in the way this case is about; the checks after it are the same for each
        // way.
        std::function<void(TSCrashReportingCoordinator&, SupportCenter&)> endHold;
        QString bodyBefore;
        QString bodyAfter; // what the next ordinary window starts with
        const char* why;
    } cases[] = {
        {[](auto&, SupportCenter& center) { center.presentWindow(nullptr); }, QString(), QString(),
         "an ordinary window opened while the hold lasts"},
        {[](auto&, SupportCenter& center) {
             center.send(vc::SupportMessage{center.metaData(), QStringLiteral("It crashed"), {}, {}, {}, {}}, nullptr);
         },
         QString(), QString(), "the crash message was sent"},
        {[](TSCrashReportingCoordinator& c, SupportCenter& center) { c.releaseAnswerly(center); },
         QStringLiteral("Dear support,"), QStringLiteral("Dear support,"), "the body from before comes back"},
        {[](TSCrashReportingCoordinator& c, SupportCenter& center) {
             // The body at release is no longer the crash text, so it must stay: it goes from
             // empty to the crash text to "set since", and restoring the empty one would lose what
             // was set.
             center.setBody(QStringLiteral("set since"));
             c.releaseAnswerly(center);
         },
         QString(), QStringLiteral("set since"), "a body set during the hold is not the crash's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        m_coordinator.reset();
        m_supportWindows.drafts.clear();
        m_defaults.remove(QStringLiteral("LastInteractiveCrashReport"));
        m_answerly.setBody(c.bodyBefore);
        ASSERT_TRUE(coordinator().presentFeedback(kEventId, nullptr, m_answerly));
        ASSERT_EQ(m_supportWindows.drafts.size(), 1);
        EXPECT_EQ(m_supportWindows.drafts[0].body, QStringLiteral("Vellumcast crashed when I tried the following:\n"));

        c.endHold(coordinator(), m_answerly);
        // In the first case endHold has already opened an ordinary window, so this is the third
        // draft there and the second in the others; hence last() below and no fixed index.
        m_answerly.presentWindow(nullptr);
        EXPECT_EQ(m_supportWindows.drafts.last().body, c.bodyAfter);
        EXPECT_FALSE(m_supportWindows.drafts.last().metaData.contains(QStringLiteral("sentryEventId")));
    }
}

// The identifier is read from the message that was sent, not remembered from presentFeedback: the
// rows without a usable one get no feedback although the window was opened with kEventId. With
// reporting off the window still opens, but nothing goes to the client.
TEST_F(CoordinatorTest, aSentCrashMessageBecomesFeedbackAndEndsTheHold)
{
    const struct {
        bool started;
        QVariant eventId;
        QString sender;
        QString email;
        bool captured;
        const char* why;
    } cases[] = {
        {true, kEventId, QStringLiteral("Bobby"), QStringLiteral("bobby@example.net"), true, "the usual case"},
        {true, kEventId, QString(), QString(), true, "name and address absent stay absent"},
        {true, QVariant(), QStringLiteral("Bobby"), QString(), false, "no crash identifier"},
        {true, QVariant(7), QStringLiteral("Bobby"), QString(), false, "an identifier that is not a string"},
        {false, kEventId, QStringLiteral("Bobby"), QString(), false, "reporting is off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        m_coordinator.reset();
        m_client.feedbacks.clear();
        m_defaults.remove(QStringLiteral("LastInteractiveCrashReport"));
        RecordingDelegate usual;
        m_answerly.setDelegate(&usual);
        if (c.started)
            coordinator().start();
        ASSERT_TRUE(coordinator().presentFeedback(kEventId, nullptr, m_answerly));

        QVariantMap metaData{{QStringLiteral("plan"), QStringLiteral("pro")}};
        // Leaves the key out altogether for an invalid value, so "no crash identifier" means an
        // absent entry and not an entry holding nothing.
        if (c.eventId.isValid())
            metaData.insert(QStringLiteral("sentryEventId"), c.eventId);
        m_answerly.send(vc::SupportMessage{metaData, QStringLiteral("It crashed while printing"), c.sender, c.email, {}, {}},
                        nullptr);

        // Asserted, not just expected, because the block below reads the first element.
        ASSERT_EQ(m_client.feedbacks.size(), c.captured ? 1 : 0);
        if (c.captured) {
            const vc::crashreporting::UserFeedback& feedback = m_client.feedbacks[0];
            EXPECT_EQ(feedback.message, QStringLiteral("It crashed while printing"));
            // An empty name must arrive as no value rather than as an empty string: "Bobby"
            // becomes a filled optional, QString() becomes nullopt. The address follows the same
            // rule.
            EXPECT_EQ(feedback.name, c.sender.isEmpty() ? std::nullopt : std::optional(c.sender));
            EXPECT_EQ(feedback.email, c.email.isEmpty() ? std::nullopt : std::optional(c.email));
            EXPECT_EQ(feedback.source, vc::crashreporting::FeedbackSource::Custom);
            EXPECT_EQ(feedback.associatedEventId.toString(), kEventId);
            EXPECT_TRUE(feedback.attachments.isEmpty());
        }
        EXPECT_EQ(m_answerly.delegate(), &usual) << "the hold ends in every case";
        EXPECT_FALSE(m_answerly.metaData().contains(QStringLiteral("sentryEventId")));
        // Stopped by hand because the reset in the next round does not close the client.
        coordinator().stop();
    }
}

TEST_F(CoordinatorTest, aDelegateGoneDuringTheHoldIsNotGivenBack)
{
    // Held by a pointer so that the test can destroy it in the middle of the hold, when the
    // coordinator has it down as the delegate to restore.
    auto usual = std::make_unique<RecordingDelegate>();
    m_answerly.setDelegate(usual.get());
    ASSERT_TRUE(coordinator().presentFeedback(kEventId, nullptr, m_answerly));
    usual.reset();
    coordinator().releaseAnswerly(m_answerly);
    // Neither the destroyed delegate nor the coordinator may remain: with nothing left to give
    // back, the support object ends up without a delegate.
    EXPECT_EQ(m_answerly.delegate(), nullptr);
}

} // namespace
