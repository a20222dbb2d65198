/*
 * Keeps the helper process in step with two defaults, printer sharing and start at login, within
 * the user's current session. Requests for a set-up gather on a timer, then run as one chain:
 * setUpHelper, keepNewestHelper, applySettings, finishSetUp. Steps that stop processes hand the
 * rest of the chain to whenTerminationsEnd, so a new helper is launched only after the old ones
 * are gone. The helper in m_managed is watched, and its unexpected end leads back into the chain
 * after a delay, until too many restarts fall within the window. Nothing runs before start() is
 * called.
 */
#include "app/helper/HelperManager.h"

#include "app/helper/LoginItemController.h"
#include "app/library/Alert.h"
#include "platform/process/ProcessSession.h"
#include "platform/process/ProcessWatch.h"
#include "platform/process/Termination.h"
#include "support/Extensions.h"
#include "support/Log.h"
#include "support/UserDefaults.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace vc {

namespace {

const QString kEnablePrinterSharing = QStringLiteral("enablePrinterSharing");
// Has three states: absent means the user has not answered the start-at-login question yet, and
// only then is it asked.
const QString kLoginItemEnabled = QStringLiteral("loginItemEnabled");
// Read and removed in the helper's defaults, not in the program's own.
const QString kPrintersPrintingWithoutAsking = QStringLiteral("printersPrintingWithoutAsking");

} // namespace

// Only prepares the two timers. The intervals are read from m_options because the options
// parameter has been moved from by then.
HelperManager::HelperManager(UserDefaults& defaults, UserDefaults& helperDefaults, AlertPresenter& alerts,
                             Options options, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_helperDefaults(helperDefaults), m_alerts(alerts),
      m_options(std::move(options))
{
    m_setUpTimer.setSingleShot(true);
    // A coarse timer may fire up to 5% early; the set-up waits the whole quiet time.
    m_setUpTimer.setTimerType(Qt::PreciseTimer);
    m_setUpTimer.setInterval(m_options.setUpDelay);
    connect(&m_setUpTimer, &QTimer::timeout, this, &HelperManager::setUpHelper);
    // The pause before a restart keeps a helper that dies at once from being launched in a tight
    // loop.
    m_restartTimer.setSingleShot(true);
    m_restartTimer.setInterval(m_options.restartDelay);
    connect(&m_restartTimer, &QTimer::timeout, this, &HelperManager::restartAfterUnexpectedEnd);
}

HelperManager::~HelperManager() = default;

// Made on first use and then kept, so the object whose enabledChanged is connected in start() is
// the same one that applySettings changes later.
LoginItemController& HelperManager::loginItemController()
{
    if (!m_loginItemController)
        m_loginItemController = std::make_unique<LoginItemController>(m_options.helperIdentifier, m_options.helperPath, m_alerts);
    return *m_loginItemController;
}

// The question comes first: while it is open, the set-up requested on the last line is only noted,
// and runs after the answer.
void HelperManager::start()
{
    askToStartAtLoginIfNeeded();
    connect(&loginItemController(), &LoginItemController::enabledChanged, this, &HelperManager::loginItemEnabledChanged);
    connect(&m_defaults, &UserDefaults::valueChanged, this, &HelperManager::defaultChanged);
    scheduleSetUpHelper();
}

// Resolves symbolic links, so that the result can be compared with the executable paths of running
// processes. canonicalFilePath() is empty when the file does not exist; the cleaned configured
// path then stands in.
QString HelperManager::helperExecutable() const
{
    const QString canonical = QFileInfo(m_options.helperPath).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(m_options.helperPath) : canonical;
}

bool HelperManager::sharingEnabled() const
{
    return m_defaults.boolValue(kEnablePrinterSharing);
}

bool HelperManager::loginItemEnabled() const
{
    return m_defaults.boolValue(kLoginItemEnabled);
}

// A steady clock keeps the restart window right when the system's time of day is changed.
std::chrono::steady_clock::time_point HelperManager::now() const
{
    return m_options.now ? m_options.now() : std::chrono::steady_clock::now();
}

// Asks only while sharing is on and no choice is stored. Either button stores one (the first true,
// any other false), so the question does not come back at the next launch.
void HelperManager::askToStartAtLoginIfNeeded()
{
    if (m_askingToStartAtLogin || m_defaults.contains(kLoginItemEnabled) || !sharingEnabled())
        return;
    Alert question;
    question.message = tr("Start Vellumcast when you log in?");
    question.informativeText = tr("Vellumcast can start its print server in the background when you log in, so that "
                                  "your iPhone and iPad can print to this computer even when Vellumcast is not open. You can "
                                  "change this at any time in Settings.");
    question.buttons = {tr("Start at Login"), tr("Not Now")};
    // A set-up before the answer would start a helper only to end it again once the answer
    // registers the login item.
    m_askingToStartAtLogin = true;
    // The answer may come after this object is gone, hence the QPointer. The value is stored while
    // m_askingToStartAtLogin is still set, so a change signal it raises is only noted in
    // m_setUpWaitsForAnswer; the set-up is scheduled last, after the listeners of
    // startAtLoginAnswered have run.
    m_alerts.presentAlert(question, nullptr, [self = QPointer<HelperManager>(this)](int button) {
        if (!self)
            return;
        self->m_defaults.setValue(kLoginItemEnabled, button == 0);
        self->m_askingToStartAtLogin = false;
        Q_EMIT self->startAtLoginAnswered();
        if (std::exchange(self->m_setUpWaitsForAnswer, false))
            self->scheduleSetUpHelper();
    });
}

void HelperManager::defaultChanged(const QString& key)
{
    if (key == kEnablePrinterSharing || key == kLoginItemEnabled)
        scheduleSetUpHelper();
}

// Carries a change of the login item into the defaults. The flag tested here is set only for the
// duration of the call in applySettings, so it covers a signal emitted within that call.
void HelperManager::loginItemEnabledChanged(bool enabled)
{
    // Turning sharing off removes the login item, but the user's choice stays for the day sharing
    // comes back on.
    if (m_removingLoginItemForSharingOff)
        return;
    m_defaults.setValue(kLoginItemEnabled, enabled);
}

void HelperManager::scheduleSetUpHelper()
{
    if (m_askingToStartAtLogin) {
        m_setUpWaitsForAnswer = true;
        return;
    }
    // Requests within the delay of each other give one set-up, the delay after the last one.
    m_setUpTimer.start();
}

// Matches by file name and user, so copies started from other folders are listed too; callers
// compare executablePath when the place matters. The newest comes first, which keepNewestHelper
// relies on.
QList<process::LocatedInstance> HelperManager::runningHelpers() const
{
    const process::SessionIdentity session = process::currentSession();
    QList<process::LocatedInstance> helpers;
    for (const process::LocatedInstance& helper :
         process::instancesOfProgramFileNamed(QFileInfo(helperExecutable()).fileName(), ::getuid())) {
        // A second session of the same user (another seat, a remote desktop) runs its own print
        // server; one whose session cannot be shown to be this one is never touched either.
        switch (process::sessionMatch(helper.instance.pid, session)) {
        case process::SessionMatch::Same:
            helpers.append(helper);
            break;
        case process::SessionMatch::Unknown:
            VC_LOG_DEBUG(QStringLiteral("Leaving the helper (pid %1) alone: its session cannot be told").arg(helper.instance.pid));
            break;
        case process::SessionMatch::Other:
            break;
        }
    }
    std::sort(helpers.begin(), helpers.end(), [](const process::LocatedInstance& a, const process::LocatedInstance& b) {
        return process::isNewer(a.instance, b.instance);
    });
    return helpers;
}

// Stops one helper without blocking. A managed helper is released first, so that its exit is not
// taken for an unexpected end and answered with a restart.
void HelperManager::terminate(process::LocatedInstance helper, const QString& why)
{
    if (m_managed && m_managed->pid() == helper.instance.pid)
        releaseManagedHelper();
    std::optional<process::ProcessHandle> handle = process::ProcessHandle::open(helper.instance, helper.executablePath);
    if (!handle)
        return;  // gone already
    VC_LOG_WARNING(QStringLiteral("Ending the helper (pid %1): %2").arg(helper.instance.pid).arg(why));
    // Raised here and lowered in terminationFinished; whenTerminationsEnd holds the next step back
    // while the count is above zero.
    ++m_pendingTerminations;
    auto* termination = process::Termination::start(std::move(*handle), m_options.terminationGrace, this);
    connect(termination, &process::Termination::finished, this, [this, pid = helper.instance.pid](bool forced) {
        if (forced)
            VC_LOG_WARNING(QStringLiteral("The helper (pid %1) did not quit and was killed").arg(pid));
        terminationFinished();
    });
}

// Used when the program quits or is replaced. The handles are gathered first and passed on in one
// call; m_pendingTerminations is not involved, so no waiting step of a set-up is run from here.
void HelperManager::terminateAndWait(const QList<process::LocatedInstance>& helpers, const QString& why)
{
    releaseManagedHelper();
    std::vector<process::ProcessHandle> handles;
    for (const process::LocatedInstance& helper : helpers) {
        if (auto handle = process::ProcessHandle::open(helper.instance, helper.executablePath)) {
            VC_LOG_WARNING(QStringLiteral("Ending the helper (pid %1): %2").arg(helper.instance.pid).arg(why));
            handles.push_back(std::move(*handle));
        }
    }
    process::terminateAndWait(std::move(handles), m_options.terminationGrace);
}

void HelperManager::terminationFinished()
{
    if (--m_pendingTerminations > 0 || !m_afterTerminations)
        return;
    // The slot is emptied before the step is called, because the step may store a new one:
    // applySettings, run from here, can stop the kept helper and leave finishSetUp waiting.
    // Clearing afterwards would lose it and the set-up would never end.
    std::exchange(m_afterTerminations, {})();
}

// With nothing pending, next runs at once, inside this call. There is a single slot and a later
// step replaces an earlier one, which works because m_settingUp lets only one chain run at a time.
void HelperManager::whenTerminationsEnd(std::function<void()> next)
{
    if (m_pendingTerminations == 0)
        next();
    else
        m_afterTerminations = std::move(next);
}

void HelperManager::setUpHelper()
{
    if (m_askingToStartAtLogin) {
        m_setUpWaitsForAnswer = true;
        return;
    }
    // A request during a running set-up is not lost: finishSetUp runs one more, however many came
    // in.
    if (m_settingUp) {
        m_setUpAgain = true;
        return;
    }
    m_settingUp = true;
    // Moves the mark to this set-up, so that only a launch made here counts as an automatic
    // restart. The early returns above leave m_restartDue set for the set-up that follows.
    m_restartingInThisSetUp = std::exchange(m_restartDue, false);
    Q_EMIT setUpStarted();
    // Helpers that a restart is still stopping must not count as running.
    whenTerminationsEnd([this] { keepNewestHelper(); });
}

void HelperManager::keepNewestHelper()
{
    // The kept instance is the newest one started from the helper's place; every other instance,
    // from there or from another copy of the program, is stopped.
    m_kept.reset();
    const QString executable = helperExecutable();
    // For example, with pid 300 from another copy and pids 200 and 100 from the helper's place,
    // newest first, 300 is stopped, 200 kept and 100 stopped. The last branch can read m_kept
    // because a helper from the right place gets there only when one is already kept.
    for (const process::LocatedInstance& helper : runningHelpers()) {
        if (!m_kept && helper.executablePath == executable)
            m_kept = helper;
        else if (helper.executablePath != executable)
            terminate(helper, QStringLiteral("started from another copy of the program (%1)")
                                  .arg(describePathForLog(helper.executablePath)));
        else
            terminate(helper, QStringLiteral("an older helper of this session (pid %1 is kept)").arg(m_kept->instance.pid));
    }
    whenTerminationsEnd([this] { applySettings(); });
}

// Reads the settings only now, after the terminations, so a change made while waiting still
// counts. The stored choice (login) is compared with the actual state of the login item
// (registered), and the difference decides what is done.
void HelperManager::applySettings()
{
    const bool sharing = sharingEnabled();
    const bool login = loginItemEnabled();
    const bool registered = loginItemController().startAtLogin();
    std::optional<process::LocatedInstance> kept = std::exchange(m_kept, std::nullopt);
    if (!sharing) {
        releaseManagedHelper();
        if (kept)
            terminate(*kept, QStringLiteral("printer sharing is off"));
        if (registered) {
            m_removingLoginItemForSharingOff = true;
            loginItemController().setStartAtLogin(false);
            m_removingLoginItemForSharingOff = false;
        }
        whenTerminationsEnd([this] { finishSetUp(); });
    } else if (login && !registered) {
        if (kept)
            terminate(*kept, QStringLiteral("start at login was turned on: the helper starts again with its login item"));
        // Registering and launching wait until the kept helper has ended, so that the old and the
        // new one do not run side by side.
        whenTerminationsEnd([this] {
            // An autostart entry starts nothing until the next login: the helper is launched now.
            if (loginItemController().setStartAtLogin(true))
                launchHelper();
            finishSetUp();
        });
    } else {
        // Unticking start at login removes the login item, or the helper would start at the next
        // login against the user's choice; the running helper serves on until this program quits.
        if (!login && registered)
            loginItemController().setStartAtLogin(false);
        // manage() fails when the kept helper has ended since it was listed; a new one is then
        // launched in its place.
        if (!kept || !manage(*kept))
            launchHelper();
        finishSetUp();
    }
}

// The flags are cleared before the signal and the repeat; with m_settingUp still set, setUpHelper
// would only note the request again. Clearing the restart mark keeps a set-up that launched
// nothing from having a later launch counted as a restart.
void HelperManager::finishSetUp()
{
    m_settingUp = false;
    m_restartingInThisSetUp = false;
    Q_EMIT setUpFinished();
    if (std::exchange(m_setUpAgain, false))
        setUpHelper();
}

// A restart is counted before the launch, so a failed one uses up an attempt too. After a failure
// nothing is watched, so no further restart follows by itself.
void HelperManager::launchHelper()
{
    if (std::exchange(m_restartingInThisSetUp, false)) {
        m_restarts.append(now());
        VC_LOG_WARNING(QStringLiteral("Starting the helper again (%1 of %2 restarts within %3 minutes)")
                           .arg(m_restarts.size())
                           .arg(kMaxRestarts)
                           .arg(kRestartWindow.count()));
    }
    process::Spawned spawned = process::spawnInNewSession(m_options.helperPath, QDir::homePath());
    if (!spawned.handle) {
        // A failed launch is not reported to the user; the log tells.
        VC_LOG_WARNING(QStringLiteral("Could not launch the helper %1: %2")
                           .arg(describePathForLog(m_options.helperPath), QString::fromLocal8Bit(std::strerror(spawned.error))));
        return;
    }
    VC_LOG_INFO(QStringLiteral("Launched the helper (pid %1)").arg(spawned.handle->pid()));
    watch(std::move(*spawned.handle));
}

bool HelperManager::manage(const process::LocatedInstance& helper)
{
    // A helper already watched and still running keeps its watch.
    if (m_managed && m_managed->pid() == helper.instance.pid && !m_managed->hasEnded())
        return true;
    std::optional<process::ProcessHandle> handle = process::ProcessHandle::open(helper.instance, helper.executablePath);
    if (!handle || handle->hasExited())
        return false;
    watch(std::move(*handle));
    return true;
}

// Makes this process the managed one. An earlier watch is not deleted here; it stays until its own
// process exits and then removes itself.
void HelperManager::watch(process::ProcessHandle handle)
{
    releaseManagedHelper();
    auto* watch = new process::ProcessWatch(std::move(handle), this);
    m_managed = watch;
    // Compares the watch objects, not the pids, which the system can use again. deleteLater() only
    // takes effect back in the event loop, so watch->pid() can still be read below.
    connect(watch, &process::ProcessWatch::exited, this, [this, watch](const process::ExitStatus& status) {
        watch->deleteLater();
        if (watch != m_managed)
            return;  // ended by this program, or no longer the one it keeps
        m_managed = nullptr;
        helperEndedUnexpectedly(watch->pid(), status);
    });
}

// Only forgets the helper: the process runs on, and its watch later finds that it is no longer the
// managed one and starts nothing.
void HelperManager::releaseManagedHelper()
{
    m_managed = nullptr;
}

void HelperManager::helperEndedUnexpectedly(pid_t pid, const process::ExitStatus& status)
{
    VC_LOG_WARNING(QStringLiteral("The helper (pid %1) ended unexpectedly: %2").arg(pid).arg(status.describe()));
    // Restarts that have left the window are dropped, one exactly as old as the window included.
    const auto cutOff = now() - kRestartWindow;
    m_restarts.erase(std::remove_if(m_restarts.begin(), m_restarts.end(), [cutOff](auto at) { return at <= cutOff; }),
                     m_restarts.end());
    // The limit is tested before the next restart is counted: with one fewer than kMaxRestarts on
    // the list the helper is started once more, and the end after that brings the question.
    if (m_restarts.size() >= kMaxRestarts) {
        VC_LOG_WARNING(QStringLiteral("The helper was started again %1 times within %2 minutes and ended each time: it "
                                      "stays stopped until the user asks")
                           .arg(m_restarts.size())
                           .arg(kRestartWindow.count()));
        askToRestart();
        return;
    }
    m_restartTimer.start();
}

void HelperManager::restartAfterUnexpectedEnd()
{
    // The set-up starts it again only when no other helper of this session took over meanwhile
    // and sharing is still on.
    m_restartDue = true;
    setUpHelper();
}

// Shows one question at a time. Agreeing empties the list, which gives the helper its full number
// of restarts again, and since m_restartDue is not set, this launch is not counted as one.
void HelperManager::askToRestart()
{
    if (m_restartQuestionOpen)
        return;
    m_restartQuestionOpen = true;
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.message = tr("The print server keeps stopping");
    alert.informativeText = tr("Vellumcast started its print server again %1 times in the last %2 minutes, and each "
                               "time it stopped. Until it runs, your devices cannot print to this computer. You can "
                               "also restart it later in Settings.")
                                .arg(kMaxRestarts)
                                .arg(kRestartWindow.count());
    alert.buttons = {tr("Restart Print Server"), tr("Not Now")};
    m_alerts.presentAlert(alert, nullptr, [self = QPointer<HelperManager>(this)](int button) {
        if (!self)
            return;
        self->m_restartQuestionOpen = false;
        if (button != 0)
            return;
        VC_LOG_WARNING(QStringLiteral("Starting the helper again, as the user asked"));
        self->m_restarts.clear();
        self->setUpHelper();
    });
}

// Stops every helper of this session, copies from other places included. The set-up scheduled here
// waits for those terminations and launches a helper only if sharing is on.
void HelperManager::restartHelper()
{
    m_restarts.clear();
    for (const process::LocatedInstance& helper : runningHelpers())
        terminate(helper, QStringLiteral("a restart was asked for"));
    scheduleSetUpHelper();
}

void HelperManager::resetPrintingConfirmations(QWidget* window)
{
    if (m_options.helperIdentifier.isEmpty())
        return;
    // The running helper reads its defaults file afresh before every confirmation.
    m_helperDefaults.remove(kPrintersPrintingWithoutAsking);
    Alert notice;
    notice.message = tr("Printing confirmations reset");
    notice.informativeText = tr("Vellumcast will ask again before printing documents sent from other devices.");
    m_alerts.presentAlert(notice, window, {});
}

// The timers are stopped first, so that neither starts a set-up during the quit. Only with both
// sharing and start at login on is the helper left running; otherwise the helpers from this
// program's own place are ended, and those of other copies are left alone.
void HelperManager::applicationWillTerminate()
{
    m_setUpTimer.stop();
    m_restartTimer.stop();
    releaseManagedHelper();
    const bool sharing = sharingEnabled();
    if (sharing && loginItemEnabled())
        return;  // the helper keeps serving after this program quits
    const QString executable = helperExecutable();
    QList<process::LocatedInstance> helpers = runningHelpers();
    helpers.removeIf([&executable](const process::LocatedInstance& helper) { return helper.executablePath != executable; });
    terminateAndWait(helpers, sharing ? QStringLiteral("Vellumcast quits and start at login is off")
                                      : QStringLiteral("Vellumcast quits and printer sharing is off"));
}

// Unlike at a normal quit, the settings and the helper's place do not matter here: each helper
// found in this session is ended, even one that start at login would have kept.
void HelperManager::terminateEveryHelper()
{
    m_setUpTimer.stop();
    m_restartTimer.stop();
    terminateAndWait(runningHelpers(), QStringLiteral("Vellumcast is about to be replaced"));
}

} // namespace vc
