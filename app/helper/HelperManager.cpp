#include "app/helper/HelperManager.h"

#include "app/helper/LoginItemController.h"
#include "app/library/Alert.h"
#include "platform/process/ProcessSession.h"
#include "platform/process/Termination.h"
#include "support/Extensions.h"
#include "support/Log.h"
#include "support/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <vector>

#include <unistd.h>

namespace vc {

namespace {

const QString kEnablePrinterSharing = QStringLiteral("enablePrinterSharing");
const QString kLoginItemEnabled = QStringLiteral("loginItemEnabled");
const QString kPrintersPrintingWithoutAsking = QStringLiteral("printersPrintingWithoutAsking");

} // namespace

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
}

HelperManager::~HelperManager() = default;

LoginItemController& HelperManager::loginItemController()
{
    if (!m_loginItemController)
        m_loginItemController = std::make_unique<LoginItemController>(m_options.helperIdentifier, m_options.helperPath, m_alerts);
    return *m_loginItemController;
}

void HelperManager::start()
{
    askToStartAtLoginIfNeeded();
    connect(&loginItemController(), &LoginItemController::enabledChanged, this, &HelperManager::loginItemEnabledChanged);
    connect(&m_defaults, &UserDefaults::valueChanged, this, &HelperManager::defaultChanged);
    scheduleSetUpHelper();
}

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

void HelperManager::askToStartAtLoginIfNeeded()
{
    if (m_defaults.contains(kLoginItemEnabled) || !sharingEnabled())
        return;
    Alert question;
    question.message = tr("Start Vellumcast when you log in?");
    question.informativeText = tr("Vellumcast can start its print server in the background when you log in, so that "
                                  "your iPhone and iPad can print to this Mac even when Vellumcast is not open. You can "
                                  "change this at any time in Settings.");
    question.buttons = {tr("Start at Login"), tr("Not Now")};
    m_alerts.presentAlert(question, nullptr, [this](int button) { m_defaults.setValue(kLoginItemEnabled, button == 0); });
}

void HelperManager::defaultChanged(const QString& key)
{
    if (key == kEnablePrinterSharing || key == kLoginItemEnabled)
        scheduleSetUpHelper();
}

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
    // Requests within the delay of each other give one set-up, the delay after the last one.
    m_setUpTimer.start();
}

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

void HelperManager::terminate(process::LocatedInstance helper, const QString& why)
{
    std::optional<process::ProcessHandle> handle = process::ProcessHandle::open(helper.instance, helper.executablePath);
    if (!handle)
        return;  // gone already
    VC_LOG_WARNING(QStringLiteral("Ending the helper (pid %1): %2").arg(helper.instance.pid).arg(why));
    ++m_pendingTerminations;
    auto* termination = process::Termination::start(std::move(*handle), m_options.terminationGrace, this);
    connect(termination, &process::Termination::finished, this, [this, pid = helper.instance.pid](bool forced) {
        if (forced)
            VC_LOG_WARNING(QStringLiteral("The helper (pid %1) did not quit and was killed").arg(pid));
        terminationFinished();
    });
}

void HelperManager::terminateAndWait(const QList<process::LocatedInstance>& helpers, const QString& why)
{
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
    std::exchange(m_afterTerminations, {})();
}

void HelperManager::whenTerminationsEnd(std::function<void()> next)
{
    if (m_pendingTerminations == 0)
        next();
    else
        m_afterTerminations = std::move(next);
}

void HelperManager::setUpHelper()
{
    if (m_settingUp) {
        m_setUpAgain = true;
        return;
    }
    m_settingUp = true;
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

void HelperManager::applySettings()
{
    const bool sharing = sharingEnabled();
    const bool login = loginItemEnabled();
    const bool registered = loginItemController().startAtLogin();
    std::optional<process::LocatedInstance> kept = std::exchange(m_kept, std::nullopt);
    if (!sharing) {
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
        whenTerminationsEnd([this] {
            // An autostart entry starts nothing until the next login: the helper is launched now.
            if (loginItemController().setStartAtLogin(true))
                launchHelper();
            finishSetUp();
        });
    } else {
        // Start at login on and registered, or off (the login item is left as it is).
        if (!kept)
            launchHelper();
        finishSetUp();
    }
}

void HelperManager::finishSetUp()
{
    m_settingUp = false;
    Q_EMIT setUpFinished();
    if (std::exchange(m_setUpAgain, false))
        setUpHelper();
}

void HelperManager::launchHelper()
{
    // A failed launch is not reported to the user; the log tells.
    if (!QProcess::startDetached(m_options.helperPath, {}, QDir::homePath()))
        VC_LOG_WARNING(QStringLiteral("Could not launch the helper %1").arg(describePathForLog(m_options.helperPath)));
}

void HelperManager::restartHelper()
{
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

void HelperManager::applicationWillTerminate()
{
    m_setUpTimer.stop();
    const bool sharing = sharingEnabled();
    if (sharing && loginItemEnabled())
        return;  // the helper keeps serving after this program quits
    const QString executable = helperExecutable();
    QList<process::LocatedInstance> helpers = runningHelpers();
    helpers.removeIf([&executable](const process::LocatedInstance& helper) { return helper.executablePath != executable; });
    terminateAndWait(helpers, sharing ? QStringLiteral("Vellumcast quits and start at login is off")
                                      : QStringLiteral("Vellumcast quits and printer sharing is off"));
}

void HelperManager::terminateEveryHelper()
{
    m_setUpTimer.stop();
    terminateAndWait(runningHelpers(), QStringLiteral("Vellumcast is about to be replaced"));
}

} // namespace vc
