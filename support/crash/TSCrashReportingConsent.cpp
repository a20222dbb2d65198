/*
 * Turns the stored decision into a started or stopped coordinator, and asks the user for one when
 * it is missing. activate comes first: it installs the crash handler, migrates old keys, follows
 * the decision key and applies its value. While undecided outside the helper, a repeating timer
 * drives tick, which asks once shouldPrompt and canPromptNow have held for the settle interval.
 * recordAnswer writes the reply to the user defaults, the one place the decision is kept.
 * Separately, a detected crash travels through the queue to handleCrashDetected, which waits for a
 * window before offering feedback.
 */
#include "support/crash/TSCrashReportingConsent.h"

#include "support/UserDefaults.h"
#include "support/crash/ApplicationWindows.h"

#include <QCoreApplication>
#include <QPointer>

#include <cmath>

namespace vc {

namespace {

// A stored Bool, integer or real: what the other program (or an older version) may have
// written. A string says nothing, whatever it says.
bool isNumber(const QVariant& value)
{
    // Callers use toBool only after this test, so a stored integer 1 reads as yes and 0 as no,
    // while a missing value or the string "true" leaves the user undecided.
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

std::optional<QDateTime> dateValue(const UserDefaults& defaults, const char* key)
{
    // The type must be a date and time already; text that could be parsed as one counts as no
    // date, and shouldPrompt then skips the rule that depends on it.
    const QVariant value = defaults.value(QLatin1String(key));
    if (value.typeId() != QMetaType::QDateTime || !value.toDateTime().isValid())
        return std::nullopt;
    return value.toDateTime();
}

} // namespace

// The queue and windows are copied out of the environment before it is moved into the coordinator.
// That relies on m_queue and m_windows being declared ahead of m_coordinator, since members
// initialize in declaration order.
TSCrashReportingConsent::TSCrashReportingConsent(UserDefaults& userDefaults,
                                                 TSCrashReportingCoordinator::Environment environment, QObject* parent)
    : QObject(parent), m_userDefaults(userDefaults), m_queue(environment.mainQueue), m_windows(environment.windows),
      m_coordinator(std::make_unique<TSCrashReportingCoordinator>(std::move(environment)))
{
}

TSCrashReportingConsent::~TSCrashReportingConsent()
{
    stopChecking();
    if (m_isObserving)
        disconnect(m_decisionObserver);
}

QStringList TSCrashReportingConsent::mainAppLegacyKeys()
{
    // migrateLegacyKeys takes the first of these that holds a number, so the order decides which
    // wins when they disagree.
    return {QStringLiteral("VLSendCrashReports"), QStringLiteral("TSSendCrashReports")};
}

TSCrashReportingConsent::AlertTexts TSCrashReportingConsent::alertTexts()
{
    const QString name = TSCrashReportingCoordinator::applicationName();
    return {
        QCoreApplication::translate("TSCrashReporting", "Help us improve %1.",
                                    "Crash reporting consent alert title. %1: application name")
            .arg(name),
        QCoreApplication::translate(
            "TSCrashReporting",
            "Allow %1 to automatically upload crash reports should %1 ever crash. Reports contain technical details "
            "about the crash, your computer and %1, but not your name or email address.\n\nYou can change this at "
            "any time in %1 Settings.",
            "Crash reporting consent alert message. %1: application name")
            .arg(name),
        {QCoreApplication::translate("TSCrashReporting", "Yes", "Crash reporting consent alert button: allow"),
         QCoreApplication::translate("TSCrashReporting", "Maybe Later",
                                     "Crash reporting consent alert button: ask again in a week"),
         QCoreApplication::translate("TSCrashReporting", "No", "Crash reporting consent alert button: refuse")},
    };
}

TSCrashReportingConsent::Answer TSCrashReportingConsent::answerForButton(int button)
{
    switch (button) {
    case 0: return Answer::Yes;
    case 2: return Answer::No;
    default: return Answer::Later;
    }
}

ApplicationWindows* TSCrashReportingConsent::windows() const
{
    // m_windows is a QPointer and turns null once the windows object is destroyed, so callers test
    // the result each time.
    return m_windows;
}

QDateTime TSCrashReportingConsent::now() const
{
    return m_now ? m_now() : QDateTime::currentDateTime();
}

TSCrashReportingConsent::Decision TSCrashReportingConsent::storedDecision() const
{
    const QVariant value = m_userDefaults.value(sendCrashReportsKey());
    if (!isNumber(value))
        return Decision::Undecided;
    return value.toBool() ? Decision::Yes : Decision::No;
}

void TSCrashReportingConsent::applyStoredDecision()
{
    // Undecided stops reporting just as No does: nothing runs without an explicit yes. The
    // coordinator ignores a repeated start or stop, so applying the same decision twice does no
    // harm; replacement callbacks are called each time.
    if (storedDecision() == Decision::Yes) {
        if (m_startReporting)
            m_startReporting();
        else
            m_coordinator->start();
    } else {
        if (m_stopReporting)
            m_stopReporting();
        else
            m_coordinator->stop();
    }
}

void TSCrashReportingConsent::migrateLegacyKeys()
{
    if (m_legacyKeys.isEmpty())
        return;
    // An existing decision under the current key wins over the old ones. Otherwise, with a string
    // under the first old key and 0 under the second, the first is skipped and No is stored.
    if (storedDecision() == Decision::Undecided) {
        for (const QString& key : m_legacyKeys) {
            const QVariant value = m_userDefaults.value(key);
            if (isNumber(value)) {
                m_userDefaults.setValue(sendCrashReportsKey(), value.toBool());
                break;
            }
        }
    }
    // Without a decision the old keys stay: they are all there is.
    if (storedDecision() == Decision::Undecided)
        return;
    // Reached with a decision in place, whether migrated or already there, so even old keys that
    // were not consulted are removed.
    for (const QString& key : m_legacyKeys)
        m_userDefaults.remove(key);
}

void TSCrashReportingConsent::activate()
{
    if (m_isActive)
        return;
    m_isActive = true;

    // Must precede applyStoredDecision: starting the client can report the last crash, and the
    // coordinator marks a crash as reported even without a handler, so one installed later would
    // miss it.
    if (m_answerlyProvider) {
        QPointer<TSCrashReportingConsent> self(this);
        const std::shared_ptr<Executor> queue = m_queue;
        m_coordinator->setOnCrashDetected([self, queue](const QString& eventId) {
            queue->post([self, eventId] {
                if (self)
                    self->handleCrashDetected(eventId, self->m_feedbackRetryCount);
            });
        });
    }
    // Runs before the key is followed and before the decision is applied, so a migrated yes starts
    // reporting in this same launch.
    migrateLegacyKeys();
    if (!m_isObserving) {
        m_isObserving = true;
        // Local writes and the other program's writes to the file both come here, on this thread.
        m_decisionObserver = connect(&m_userDefaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
            if (key == sendCrashReportsKey())
                decisionKeyChanged();
        });
    }
    applyStoredDecision();
    if (m_isHelper)
        return;
    // Written once and then left alone, so later launches do not move the first day that
    // shouldPrompt keeps free of questions.
    if (!m_userDefaults.contains(firstLaunchDateKey()))
        m_userDefaults.setValue(firstLaunchDateKey(), now());
    if (storedDecision() == Decision::Undecided)
        startChecking();
}

void TSCrashReportingConsent::invalidate()
{
    stopChecking();
    if (m_isObserving) {
        m_isObserving = false;
        disconnect(m_decisionObserver);
    }
    // With the flag cleared, activate can run in full again.
    m_isActive = false;
}

void TSCrashReportingConsent::decisionKeyChanged()
{
    if (!m_isActive)
        return;
    applyStoredDecision();
    // A removed key stops reporting; asking again waits for the next launch.
    if (storedDecision() != Decision::Undecided)
        stopChecking();
}

bool TSCrashReportingConsent::shouldPrompt() const
{
    if (!m_isActive || m_isHelper || storedDecision() != Decision::Undecided)
        return false;
    const QDateTime current = now();
    // Compares local calendar days, not 24 hours: after a first launch at 23:50, the question is
    // allowed from midnight.
    if (const auto firstLaunch = dateValue(m_userDefaults, kFirstLaunchDateKey);
        firstLaunch && firstLaunch->toLocalTime().date() == current.toLocalTime().date())
        return false;
    // Either direction: a clock put back does not shorten the quiet week.
    if (const auto deferred = dateValue(m_userDefaults, kDeferredDateKey);
        deferred && std::abs(double(deferred->msecsTo(current)) / 1000.0) < m_deferralInterval)
        return false;
    // With no eligibility condition set, the user counts as eligible.
    return m_eligibility ? m_eligibility() : true;
}

bool TSCrashReportingConsent::defaultCanPresentAlert() const
{
    const ApplicationWindows* appWindows = windows();
    if (!appWindows || !appWindows->isActive() || appWindows->hasModalWindow())
        return false;
    // Prefers the window with keyboard focus; a hidden window or one already carrying a sheet
    // rules the alert out.
    QWidget* window = appWindows->keyWindow() ? appWindows->keyWindow() : appWindows->mainWindow();
    return window && appWindows->isVisible(window) && !appWindows->hasAttachedSheet(window);
}

bool TSCrashReportingConsent::canPromptNow() const
{
    const bool canPresent = m_canPresentAlert ? m_canPresentAlert() : defaultCanPresentAlert();
    if (!canPresent)
        return false;
    // The gate is consulted only once an alert could be shown, and a missing gate lets it through.
    return m_promptGate ? m_promptGate() : true;
}

void TSCrashReportingConsent::startChecking()
{
    if (m_isChecking)
        return;
    m_isChecking = true;
    // Calm time from an earlier round must not count towards this one.
    m_readySince.reset();
    scheduleCheck(m_initialDelay);
    if (ApplicationWindows* appWindows = windows()) {
        // Leaving the front, or any sheet, starts the calm wait over.
        m_interruptionObservers.append(
            connect(appWindows, &ApplicationWindows::didResignActive, this, [this] { m_readySince.reset(); }));
        m_interruptionObservers.append(
            connect(appWindows, &ApplicationWindows::willBeginSheet, this, [this] { m_readySince.reset(); }));
    }
}

void TSCrashReportingConsent::scheduleCheck(double delay)
{
    QPointer<TSCrashReportingConsent> self(this);
    m_checkTimer = m_queue->afterSeconds(delay, [self] {
        if (!self || !self->m_isChecking)
            return;
        // Repeats every interval until checking stops; a check that stops it cancels this one.
        self->scheduleCheck(self->m_checkInterval);
        self->tick();
    });
}

void TSCrashReportingConsent::stopChecking()
{
    m_checkTimer.cancel();
    m_checkTimer = TimerHandle();
    m_isChecking = false;
    m_readySince.reset();
    for (const QMetaObject::Connection& observer : std::as_const(m_interruptionObservers))
        disconnect(observer);
    // Emptied so that the next startChecking connects afresh without doubling the observers.
    m_interruptionObservers.clear();
}

void TSCrashReportingConsent::tick()
{
    if (!m_isActive || storedDecision() != Decision::Undecided) {
        stopChecking();
        return;
    }
    // A single failed check discards the calm time gathered so far; checking itself goes on.
    if (!(shouldPrompt() && canPromptNow())) {
        m_readySince.reset();
        return;
    }
    const QDateTime current = now();
    if (!m_readySince) {
        m_readySince = current;
        return;
    }
    // Negative when the clock went back: that is no calm time.
    const double elapsed = double(m_readySince->msecsTo(current)) / 1000.0;
    // The tenth of slack absorbs a timer that fires a little early. With the defaults, the check
    // at 60 s sets m_readySince and the one at 90 s measures about 30 s against 27 and asks. A
    // sheet opening at 70 s clears the mark, so 90 s starts over and the question comes at 120 s.
    if (elapsed < 0.9 * m_settleInterval)
        return;
    // Stopped before asking, so no tick can raise a second alert while this one is open, and
    // startChecking in the reply is not turned away by m_isChecking.
    stopChecking();
    if (!m_presentAlert)
        return;
    QPointer<TSCrashReportingConsent> self(this);
    m_presentAlert([self](Answer answer) {
        if (!self)
            return;
        self->recordAnswer(answer);
        // True after Later: checking resumes at once, but shouldPrompt holds the question back
        // until the deferral has passed, so a long run can ask again without a relaunch.
        if (self->m_isActive && self->storedDecision() == Decision::Undecided)
            self->startChecking();
    });
}

void TSCrashReportingConsent::recordAnswer(Answer answer)
{
    switch (answer) {
    case Answer::Yes:
    case Answer::No:
        m_userDefaults.remove(deferredDateKey());
        m_userDefaults.setValue(sendCrashReportsKey(), answer == Answer::Yes);
        // Applied directly as well, so the answer takes effect even when the key is not being
        // followed.
        applyStoredDecision();
        break;
    case Answer::Later:
        m_userDefaults.setValue(deferredDateKey(), now());
        break;
    }
}

void TSCrashReportingConsent::handleCrashDetected(const QString& eventId, int retriesLeft)
{
    // Tested again on each try, because reporting may have been stopped while the offer waited.
    if (!m_coordinator->isRunning() || !m_answerlyProvider)
        return;
    SupportCenter* answerly = m_answerlyProvider();
    if (!answerly)
        return;
    const ApplicationWindows* appWindows = windows();
    // A question open at the first launch after a crash (whether to start at login) waits for
    // the user as long as it takes, far longer than the tries last; the offer waits with it, and
    // its tries count only the wait for a window to show on.
    const bool questionOpen = appWindows && appWindows->hasModalWindow();
    if (questionOpen || !appWindows || (!appWindows->mainWindow() && !appWindows->keyWindow())) {
        if (!questionOpen && retriesLeft <= 0)
            return;
        // With the defaults of 5 tries and 2 s, and no question open, the looks for a window come
        // at 0, 2, 4, 6, 8 and 10 s; the last finds 0 left and gives up. Time spent behind an open
        // question uses up none of them.
        const int retriesAfter = questionOpen ? retriesLeft : retriesLeft - 1;
        QPointer<TSCrashReportingConsent> self(this);
        m_queue->afterSeconds(m_feedbackRetryDelay, [self, eventId, retriesAfter] {
            if (self)
                self->handleCrashDetected(eventId, retriesAfter);
        });
        return;
    }
    // A feedback window within the last day makes the coordinator decline: nothing to retry.
    m_coordinator->presentFeedback(eventId, nullptr, *answerly);
}

} // namespace vc
