/*
 * Drives the consent for sending crash reports from the stored decision through to its effects:
 * the crash client starting or closing, the alert asking the user, and the feedback window offered
 * after a crash. The fixture builds one consent lazily over a defaults file, fake windows and a
 * manual queue whose time also supplies the date, so days pass without waiting; only the helper
 * test waits in real time, for a change to come through the file. Tests store defaults and set
 * options first, then activate, then advance the clock and count alerts, client starts and drafts.
 * Table tests drop the consent between rows and clear the keys and counters they depend on.
 */
#include "support/UserDefaults.h"
#include "support/crash/TSCrashReportingConsent.h"

#include "security/transfer/testing/ManualExecutor.h"

#include "CrashReportingFakes.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"


#include <gtest/gtest.h>

namespace {

using vc::TSCrashReportingConsent;
using Answer = TSCrashReportingConsent::Answer;
using Decision = TSCrashReportingConsent::Decision;

const QString kMainApp = QStringLiteral("com.tamsel.VellumcastMac");
const QString kDecision = QStringLiteral("TSSentrySendCrashReports");
const QString kDeferred = QStringLiteral("TSSentryConsentDeferredDate");
const QString kFirstLaunch = QStringLiteral("TSSentryConsentFirstLaunchDate");
const QString kEventId = QStringLiteral("0123456789abcdef0123456789abcdef");
constexpr double kDay = 86400;

// A consent on the main application's real defaults file, with the real coordinator over a
// recording client, the windows a test sets, and a virtual clock: local noon of a fixed day
// plus the queue's time.
class ConsentTest : public ::testing::Test {
protected:
    // Builds the consent on the first call and hands back the same one until m_consent is reset.
    // The helper argument therefore counts only on the call that builds it; later plain calls to
    // consent() still return the helper.
    TSCrashReportingConsent& consent(bool helper = false)
    {
        if (!m_consent) {
            vc::TSCrashReportingCoordinator::Environment environment;
            environment.client = &m_client;
            // Answers just the key for the reporting address; other lookups get an invalid
            // QVariant, as if the setting were absent.
            environment.info = [](const QString& key) {
                return key == QLatin1String("TSSentryDSN") ? QVariant(QStringLiteral("https://key@crash.example.net/7"))
                                                           : QVariant();
            };
            environment.defaults = &m_defaults;
            environment.mainQueue = m_queue;
            environment.now = [this] { return now(); };
            environment.windows = &m_windows;
            m_consent = std::make_unique<TSCrashReportingConsent>(m_defaults, environment);
            m_consent->setIsHelper(helper);
            m_consent->setNow([this] { return now(); });
            // Counts the alert and answers within the same call, so once the clock has been
            // advanced to the alert, its effects on the defaults can be checked directly.
            m_consent->setPresentAlert([this](std::function<void(Answer)> answered) {
                ++m_alerts;
                answered(m_answer);
            });
            m_consent->setAnswerlyProvider([this] { return &m_answerly; });
        }
        return *m_consent;
    }

    // Derived from the queue, so timers and dates move together: after advance(90) it is 12:01:30
    // on the starting day.
    QDateTime now() const { return m_start.addMSecs(qint64(m_queue->nowSeconds() * 1000)); }
    void advance(double seconds) { m_queue->advanceSeconds(seconds); }
    // Started reporting is the client started and not closed since.
    bool reporting() const { return m_client.starts > m_client.closes; }

    vc::test::WidgetTestApp m_app;
    vc::test::PrivateHome m_home;
    vc::UserDefaults m_defaults{kMainApp};
    std::shared_ptr<vc::testing::ManualExecutor> m_queue = std::make_shared<vc::testing::ManualExecutor>();
    // Noon leaves twelve hours on either side, so the 90 seconds a prompt needs do not cross
    // midnight and turn the first day into a later one.
    QDateTime m_start = QDateTime(QDate(2026, 3, 10), QTime(12, 0));
    vc::test::RecordingCrashClient m_client;
    vc::test::TestWindows m_windows;
    vc::test::RecordingSupportWindows m_supportWindows;
    // Both callbacks finish at once, the first by calling done immediately and the second by
    // returning true, so no network or browser is involved.
    vc::SupportCenter m_answerly{m_supportWindows, [](const QUrl&, const QByteArray&, auto done) { done(QString()); },
                                 [](const QUrl&) { return true; }};
    int m_alerts = 0;
    Answer m_answer = Answer::Later;
    // Declared last and so destroyed first, while the client, defaults and windows it holds
    // pointers or references to still exist.
    std::unique_ptr<TSCrashReportingConsent> m_consent;
};

// A stored value decides by its type before its content: booleans and integers are answers, while
// a string or date leaves the user undecided and reporting off.
TEST_F(ConsentTest, storedDecisionTable)
{
    const struct {
        QVariant value;
        Decision decision;
        bool reporting;
        const char* why;
    } cases[] = {
        {true, Decision::Yes, true, "a Bool"},
        {false, Decision::No, false, "a Bool"},
        {1, Decision::Yes, true, "the integer 1 counts as yes"},
        {0, Decision::No, false, "the integer 0 counts as no"},
        {QStringLiteral("YES"), Decision::Undecided, false, "a string is undecided, whatever it says"},
        {QDateTime(QDate(2026, 1, 1), QTime(8, 0)), Decision::Undecided, false, "a date"},
        {QVariant(), Decision::Undecided, false, "nothing stored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The old consent goes before the client is cleared and the new value stored, so it can
        // neither react to this row's value nor add to its counts.
        m_consent.reset();
        m_client = {};
        m_defaults.setValue(kDecision, c.value);
        consent().activate();
        EXPECT_EQ(consent().storedDecision(), c.decision);
        EXPECT_EQ(reporting(), c.reporting);
        EXPECT_EQ(m_defaults.value(kDecision), c.value) << "a value of the wrong type is neither rewritten nor removed";
    }
}

// An invalid QVariant in a column means the key is absent. In the third row the string "no" is
// skipped, the integer 1 under the second key becomes true, and both old keys are removed. In the
// last row there is no usable value, so even the unusable string stays.
TEST_F(ConsentTest, legacyKeyMigrationTable)
{
    const struct {
        QVariant decision, vl, ts;
        QVariant decisionAfter, vlAfter, tsAfter;
        const char* why;
    } cases[] = {
        {QVariant(), false, true, false, QVariant(), QVariant(), "the first legacy key wins; both go"},
        {QVariant(), QVariant(), true, true, QVariant(), QVariant(), "the second when the first is absent"},
        {QVariant(), QStringLiteral("no"), 1, true, QVariant(), QVariant(), "a string is passed over"},
        {true, false, false, true, QVariant(), QVariant(), "an existing decision stays; the old keys go"},
        {QVariant(), QStringLiteral("yes"), QVariant(), QVariant(), QStringLiteral("yes"), QVariant(),
         "nothing to take: nothing is written or removed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        m_consent.reset();
        m_defaults.setValue(kDecision, c.decision);
        m_defaults.setValue(QStringLiteral("VLSendCrashReports"), c.vl);
        m_defaults.setValue(QStringLiteral("TSSendCrashReports"), c.ts);
        // The keys must be set before activation, which is when the values are moved over.
        consent().setLegacyKeys(TSCrashReportingConsent::mainAppLegacyKeys());
        consent().activate();
        EXPECT_EQ(m_defaults.value(kDecision), c.decisionAfter);
        EXPECT_EQ(m_defaults.value(QStringLiteral("VLSendCrashReports")), c.vlAfter);
        EXPECT_EQ(m_defaults.value(QStringLiteral("TSSendCrashReports")), c.tsAfter);
    }
}

TEST_F(ConsentTest, activatingTwiceObservesOnceAndWritesTheFirstLaunchDateOnce)
{
    // Counts the starts in place of the real reaction, so a second observer would show up as a
    // count of 2 after a single change.
    int starts = 0;
    consent().setStartReporting([&] { ++starts; });
    consent().activate();
    const QVariant firstLaunch = m_defaults.value(kFirstLaunch);
    EXPECT_EQ(firstLaunch, QVariant(now()));
    // A day passes between the activations so that a second write of the date would differ from
    // the first and be noticed.
    advance(kDay);
    consent().activate();
    EXPECT_EQ(m_defaults.value(kFirstLaunch), firstLaunch);

    m_defaults.setValue(kDecision, true);
    EXPECT_EQ(starts, 1) << "one observer, one reaction";
    EXPECT_FALSE(consent().isChecking()) << "a stored decision ends checking";
}

// Beyond the activation, the only triggers here are writes to the defaults. The counts tell a
// restart from a client that was simply left running: after yes, no, yes there are two starts and
// one close.
TEST_F(ConsentTest, theDecisionStartsAndStopsReportingWheneverItChanges)
{
    m_defaults.setValue(kDecision, true);
    consent().activate();
    EXPECT_TRUE(reporting());
    m_defaults.setValue(kDecision, false);
    EXPECT_FALSE(reporting());
    EXPECT_EQ(m_client.closes, 1);
    m_defaults.setValue(kDecision, true);
    EXPECT_TRUE(reporting());
    EXPECT_EQ(m_client.starts, 2);
    m_defaults.remove(kDecision);
    EXPECT_FALSE(reporting()) << "a removed decision is undecided: reporting stops";
    EXPECT_FALSE(consent().isChecking()) << "and nobody is asked again in this run";

    consent().invalidate();
    m_defaults.setValue(kDecision, true);
    EXPECT_FALSE(reporting()) << "an invalidated consent follows nothing";
}

// The helper opens the main application's domain and only follows the decision: a change the
// main application writes to the file reaches it through the file, as from another process.
TEST_F(ConsentTest, theHelperFollowsTheMainApplicationsDecisionAndNeverAsks)
{
    consent(true).activate();
    EXPECT_FALSE(consent().isChecking());
    // The first-launch date belongs to the asking side; a helper writing it would disturb the main
    // application's own first day.
    EXPECT_FALSE(m_defaults.contains(kFirstLaunch));
    EXPECT_FALSE(reporting());

    // A second object on the same domain plays the other process. The change arrives through the
    // file at no fixed moment, so the test polls with waitUntil instead of advancing the virtual
    // clock.
    vc::UserDefaults mainApplication(kMainApp);
    mainApplication.setValue(kDecision, true);
    EXPECT_TRUE(vc::test::waitUntil([&] { return reporting(); }));
    mainApplication.setValue(kDecision, false);
    EXPECT_TRUE(vc::test::waitUntil([&] { return !reporting(); }));

    // Thirty virtual days are far beyond the first day and the week of deferral, so neither of
    // them can be the reason that no alert appears.
    advance(30 * kDay);
    EXPECT_EQ(m_alerts, 0);
}

// One situation at the time of the checks. The alert needs active, visible and gate to be true and
// modal and sheet to be false, besides the two dates; most refused rows change a single thing from
// the first row.
struct PromptCase {
    double firstLaunchAgo;    // seconds before the start; negative: no first-launch date
    double deferredAgo;       // seconds before the start (negative: in the future); NaN: none
    bool active, modal, visible, sheet, gate;
    bool asked;
    const char* why;
};

TEST_F(ConsentTest, whenTheUserIsAskedTable)
{
    // NaN marks the absent deferral, because a negative number is already taken for a date in the
    // future. It never compares equal, hence the std::isnan below.
    const double none = std::numeric_limits<double>::quiet_NaN();
    const PromptCase cases[] = {
        {kDay, none, true, false, true, false, true, true, "a calm moment on a later day"},
        {0, none, true, false, true, false, true, false, "not on the first day"},
        {-1, none, true, false, true, false, true, false, "the first launch is today: it is written now"},
        {kDay, 3 * kDay, true, false, true, false, true, false, "within a week of Maybe Later"},
        {kDay, 8 * kDay, true, false, true, false, true, true, "more than a week after Maybe Later"},
        {kDay, -3 * kDay, true, false, true, false, true, false, "a deferral date in the future also blocks"},
        {kDay, -8 * kDay, true, false, true, false, true, true, "the distance counts: more than a week ahead passes"},
        {kDay, none, false, false, true, false, true, false, "not while another program is in front"},
        {kDay, none, true, true, true, false, true, false, "not over a modal window"},
        {kDay, none, true, false, false, false, true, false, "not without a visible window"},
        {kDay, none, true, false, true, true, true, false, "not over a sheet"},
        {kDay, none, true, false, true, false, false, false, "not while the licence agreement shows"},
    };
    // The clock runs on from row to row, so the dates are worked out from now() afresh and not
    // from the fixture's start.
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.why);
        m_consent.reset();
        m_alerts = 0;
        m_defaults.remove(kDecision);
        // With kDay this is noon yesterday for the first row. With -1 the key is cleared,
        // activation writes today's date, and the first-day rule blocks.
        m_defaults.setValue(kFirstLaunch, c.firstLaunchAgo >= 0 ? QVariant(now().addSecs(qint64(-c.firstLaunchAgo))) : QVariant());
        // The sign flips here: 3 * kDay gives a date three days back and -3 * kDay one three days
        // ahead. Both are less than seven days away and block, while eight days either way passes.
        m_defaults.setValue(kDeferred, std::isnan(c.deferredAgo) ? QVariant() : QVariant(now().addSecs(qint64(-c.deferredAgo))));
        m_windows.active = c.active;
        m_windows.modal = c.modal;
        m_windows.visible = c.visible;
        m_windows.sheet = c.sheet;
        consent().setPromptGate([&c] { return c.gate; });
        consent().activate();
        // The earliest alert: the first check at 60 s records the calm, the next at 90 s asks.
        advance(60 + 30);
        EXPECT_EQ(m_alerts, c.asked ? 1 : 0);
        // The gate refers to an entry of the local table, while m_consent lives as long as the
        // fixture; dropping it here keeps the gate from outliving what it reads.
        m_consent.reset();
    }
}

// Steps through the default timing: a check at 60 s notes the calm, nothing happens up to 89 s,
// and the check at 90 s finds it 30 s old, which is enough.
TEST_F(ConsentTest, theCalmMustHoldForTwoChecksAtLeast27SecondsApart)
{
    m_defaults.setValue(kFirstLaunch, now().addDays(-1));
    consent().activate();
    advance(60);
    EXPECT_EQ(m_alerts, 0) << "the first check only notes the calm";
    advance(29);
    EXPECT_EQ(m_alerts, 0);
    advance(1);
    EXPECT_EQ(m_alerts, 1);
}

// Nine tenths of the 30 s settle interval is 27 s, so the alert is due at 60 + 27 = 87 s. The
// margin lets a timer that fires slightly early still count as the second check.
TEST_F(ConsentTest, theCalmLastsNineTenthsOfTheSettleInterval)
{
    m_defaults.setValue(kFirstLaunch, now().addDays(-1));
    // Checks every second show where the wait ends: 27 s after the first calm check.
    consent().setCheckInterval(1);
    consent().activate();
    advance(60 + 26);
    EXPECT_EQ(m_alerts, 0);
    advance(1);
    EXPECT_EQ(m_alerts, 1);
}

// Both interruptions are signals between two checks; the window flags themselves stay calm, so the
// checks alone would miss them. Traced: calm noted at 60 s, interrupted, noted again at 90 s,
// asked at 120 s.
TEST_F(ConsentTest, aSheetOrLeavingTheFrontBetweenChecksStartsTheWaitOver)
{
    for (const bool sheet : {true, false}) {
        SCOPED_TRACE(sheet ? "a sheet begins" : "the program resigns active");
        m_consent.reset();
        m_alerts = 0;
        m_defaults.remove(kDeferred);
        m_defaults.setValue(kFirstLaunch, now().addDays(-1));
        consent().activate();
        advance(60);
        if (sheet)
            Q_EMIT m_windows.willBeginSheet();
        else
            Q_EMIT m_windows.didResignActive();
        advance(30);
        EXPECT_EQ(m_alerts, 0) << "the check after the interruption only notes the calm again";
        advance(30);
        EXPECT_EQ(m_alerts, 1);
    }
}

// With no settle time the two-check rule stands alone. The calm is noted at 60 s, lost to the
// modal window at 90 s, noted again at 120 s, and the alert comes at 150 s.
TEST_F(ConsentTest, aFailedConditionStartsTheWaitOverAndSettleZeroStillNeedsTwoChecks)
{
    m_defaults.setValue(kFirstLaunch, now().addDays(-1));
    consent().setSettleInterval(0);
    consent().activate();
    advance(60);
    EXPECT_EQ(m_alerts, 0) << "the first check only records when the calm began";
    m_windows.modal = true;
    advance(30);
    m_windows.modal = false;
    advance(30);
    EXPECT_EQ(m_alerts, 0);
    advance(30);
    EXPECT_EQ(m_alerts, 1);
}

// Yes and No store a decision, clear the deferral and end checking. Later stores no decision,
// replaces the deferral date and keeps checking.
TEST_F(ConsentTest, theThreeAnswers)
{
    const struct {
        Answer answer;
        QVariant decision;
        bool reporting;
        bool askedAgainAfterAWeek;
        const char* why;
    } cases[] = {
        {Answer::Yes, true, true, false, "Yes"},
        {Answer::No, false, false, false, "No: never asked again, and reporting stays off"},
        {Answer::Later, QVariant(), false, true, "Maybe Later: only the deferral date, asked again after a week"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        m_consent.reset();
        m_client = {};
        m_alerts = 0;
        m_defaults.remove(kDecision);
        // Old enough not to block the alert, yet present, so the test can see Yes and No remove it
        // and Later overwrite it.
        m_defaults.setValue(kDeferred, QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
        m_defaults.setValue(kFirstLaunch, now().addDays(-1));
        m_answer = c.answer;
        consent().activate();
        advance(90);
        ASSERT_EQ(m_alerts, 1);
        EXPECT_EQ(m_defaults.value(kDecision), c.decision);
        EXPECT_EQ(reporting(), c.reporting);
        if (c.answer == Answer::Later) {
            // Exact equality works because the alert comes at the very end of the 90 s just
            // advanced, and the clock has not moved since.
            EXPECT_EQ(m_defaults.value(kDeferred), QVariant(now()));
        } else {
            EXPECT_FALSE(m_defaults.contains(kDeferred));
        }
        EXPECT_EQ(consent().isChecking(), c.askedAgainAfterAWeek);

        // A second alert, where one comes, is put off again and so stores no decision.
        m_answer = Answer::Later;
        // Ends two minutes short of a week after the answer. The next 240 s end two minutes past
        // it, leaving room for the two calm checks that are 30 s apart.
        advance(7 * kDay - 120);
        EXPECT_EQ(m_alerts, 1) << "nothing within the week";
        advance(240);
        EXPECT_EQ(m_alerts, c.askedAgainAfterAWeek ? 2 : 1);
    }
}

// The texts take the program's name from QCoreApplication, so it is set before they are fetched.
// Button numbers follow the order of the list, in which Maybe Later is the middle one; a closed
// alert counts as that, so closing it does not record a refusal.
TEST_F(ConsentTest, theAlertTextsAndButtons)
{
    QCoreApplication::setApplicationName(QStringLiteral("Vellumcast"));
    const TSCrashReportingConsent::AlertTexts texts = TSCrashReportingConsent::alertTexts();
    EXPECT_EQ(texts.message, QStringLiteral("Help us improve Vellumcast."));
    EXPECT_EQ(texts.informativeText,
              QStringLiteral("Allow Vellumcast to automatically upload crash reports should Vellumcast ever crash. "
                             "Reports contain technical details about the crash, your computer and Vellumcast, but not "
                             "your name or email address.\n\nYou can change this at any time in Vellumcast Settings."));
    EXPECT_EQ(texts.buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("Maybe Later"), QStringLiteral("No")}));
    EXPECT_EQ(TSCrashReportingConsent::answerForButton(0), Answer::Yes);
    EXPECT_EQ(TSCrashReportingConsent::answerForButton(1), Answer::Later);
    EXPECT_EQ(TSCrashReportingConsent::answerForButton(2), Answer::No);
    EXPECT_EQ(TSCrashReportingConsent::answerForButton(-1), Answer::Later) << "a closed alert";
}

// The two waits run one after the other: with 600 and 30 the question is open for ten minutes,
// then the program is without a window for another thirty seconds.
struct FeedbackCase {
    double questionFor;   // seconds a modal question stays open after the crash is told
    double windowlessFor; // seconds after that before the program has a main or key window
    int windowsOpened;
    const char* why;
};

// A question open at the first launch after a crash (whether to start at login) waits for the
// user; the offer used to be dropped once its six tries had passed under it.
TEST_F(ConsentTest, crashFeedbackWaitsForAnOpenQuestionAndForAWindowWithinItsRetries)
{
    const FeedbackCase cases[] = {
        {0, 0, 1, "no question, a window: at once"},
        {7, 0, 1, "a question answered within what the tries take"},
        {600, 0, 1, "a question open far longer than the tries take: offered once it is answered"},
        {0, 7, 1, "a window within the retries"},
        {0, 11, 0, "no window for six attempts two seconds apart: dropped"},
        {600, 30, 0, "the question answered, then no window within the retries: dropped"},
    };
    for (const FeedbackCase& c : cases) {
        SCOPED_TRACE(c.why);
        m_consent.reset();
        m_client = {};
        m_supportWindows.drafts.clear();
        // Cleared because a feedback window opened in an earlier row would otherwise hold this one
        // back for a day.
        m_defaults.remove(QStringLiteral("LastInteractiveCrashReport"));
        m_defaults.setValue(kDecision, true);
        m_windows.modal = c.questionFor > 0;
        m_windows.hasMain = m_windows.hasKey = c.windowlessFor == 0;
        consent().activate();
        m_client.tellCrash(kEventId);
        // Runs the work already queued without moving the clock, which is enough for the offer
        // when neither a question nor a missing window holds it up.
        m_queue->runUntilIdle();
        advance(c.questionFor);
        if (c.questionFor > 0) {
            EXPECT_TRUE(m_supportWindows.drafts.isEmpty()) << "nothing opens over the question";
        }
        m_windows.modal = false;
        advance(c.windowlessFor);
        // Only now is there a window; the 30 s that follow give a remaining try time to run, or
        // show that the offer was really dropped.
        m_windows.hasMain = m_windows.hasKey = true;
        advance(30);
        EXPECT_EQ(m_supportWindows.drafts.size(), c.windowsOpened);
        if (c.windowsOpened) {
            EXPECT_EQ(m_supportWindows.drafts[0].metaData.value(QStringLiteral("sentryEventId")), kEventId);
        }
        // Holds for opened and dropped offers alike: a repeating timer left behind would go on
        // checking for the rest of the run.
        EXPECT_EQ(m_queue->pendingTimerCount(), 0u) << "nothing keeps trying";
    }
}

// The windows keep their initial state in these rows, and the reason for silence lies elsewhere: a
// recent feedback date, a provider returning null, or a decision withdrawn. None of these may
// leave a retry running.
TEST_F(ConsentTest, noCrashFeedbackWithReportingOffWithoutASupportObjectOrWithinADay)
{
    const struct {
        QVariant lastFeedbackAgo; // seconds
        bool provider;
        bool stopBeforeFeedback;
        const char* why;
    } cases[] = {
        {3600.0, true, false, "a feedback window an hour ago: nothing opens, nothing is retried"},
        {QVariant(), false, false, "no support object"},
        {QVariant(), true, true, "reporting stopped in the meantime"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        m_consent.reset();
        m_client = {};
        m_supportWindows.drafts.clear();
        // Turns the age into a date: 3600 becomes an hour before now(), while an invalid age
        // clears the key so that the daily limit does not apply.
        m_defaults.setValue(QStringLiteral("LastInteractiveCrashReport"),
                            c.lastFeedbackAgo.isValid() ? QVariant(now().addSecs(-qint64(c.lastFeedbackAgo.toDouble())))
                                                        : QVariant());
        m_defaults.setValue(kDecision, true);
        consent();
        if (!c.provider)
            consent().setAnswerlyProvider([] { return nullptr; });
        consent().activate();
        m_client.tellCrash(kEventId);
        // Falls between the crash being told and the queue running, so the offer has to look at
        // whether reporting is still on when its turn comes, not only when it was queued.
        if (c.stopBeforeFeedback)
            m_defaults.setValue(kDecision, false);
        m_queue->runUntilIdle();
        advance(30);
        EXPECT_TRUE(m_supportWindows.drafts.isEmpty());
        EXPECT_EQ(m_queue->pendingTimerCount(), 0u);
    }
}

} // namespace
