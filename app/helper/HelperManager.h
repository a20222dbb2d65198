#pragma once

#include "platform/process/ProcessScan.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace vc {

namespace process {
class ProcessWatch;
struct ExitStatus;
} // namespace process

class AlertPresenter;
class LoginItemController;
class UserDefaults;

// Keeps the helper (the print server) running while printer sharing is on: launched by this
// program, or registered to start at login so that it keeps running after this program quits.
// With sharing off the helper is stopped and the login item removed. Every change of
// "enablePrinterSharing", "loginItemEnabled" or the login item leads to one set-up 2.0 s later.
// Only helpers of this desktop session are ever ended: another session of the same user keeps
// its own. The helper it keeps running is watched, and started again when it ends unexpectedly.
class HelperManager : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The helper's program file, beside the program.
        QString helperPath;
        QString helperIdentifier;
        std::chrono::milliseconds setUpDelay{2000};
        // How long a helper may take to quit before it counts as having refused and is killed.
        std::chrono::milliseconds terminationGrace{3000};
        // How long after an unexpected end the helper is started again. A logout ends the helper
        // and this program at nearly the same moment; the quit must win over a fresh helper.
        std::chrono::milliseconds restartDelay{1000};
        // The clock of the restart count (steady: a change of the wall clock must not reset it);
        // tests set their own.
        std::function<std::chrono::steady_clock::time_point()> now = {};
    };

    // A helper that keeps ending is started again at most this often within the window; the
    // next end asks the user.
    static constexpr int kMaxRestarts = 3;
    static constexpr std::chrono::minutes kRestartWindow{10};

    // defaults: the program's own; helperDefaults: the helper's domain.
    HelperManager(UserDefaults& defaults, UserDefaults& helperDefaults, AlertPresenter& alerts, Options options,
                  QObject* parent = nullptr);
    ~HelperManager() override;

    // The launch step: the one-time question, the observers and the first set-up, which waits
    // for the question's answer.
    void start();

    LoginItemController& loginItemController();
    void askToStartAtLoginIfNeeded();
    // The start-at-login question is open: no set-up runs before its answer.
    bool isAskingToStartAtLogin() const { return m_askingToStartAtLogin; }
    void scheduleSetUpHelper();
    void setUpHelper();
    // Stops every helper of this session, wherever it was started from; the set-up that follows
    // starts a fresh one. The count of restarts after unexpected ends starts afresh.
    void restartHelper();
    // Forgets the printers the user allowed to print without asking; window: where the notice
    // shows as a sheet (none: application-modal).
    void resetPrintingConfirmations(QWidget* window);
    // The quit rule: unless sharing and start at login are both on, the helpers of this session
    // started from the helper's place end with this program. Blocks for at most the grace period.
    void applicationWillTerminate();
    // Before the program is replaced: every helper of this session ends, wherever it was started
    // from, and no set-up follows (the next launch makes its own). Blocks for at most the grace
    // period.
    void terminateEveryHelper();

    // The helper's program file as the kernel names it in /proc (links resolved).
    QString helperExecutable() const;

Q_SIGNALS:
    // For whoever wants to follow the set-ups (the tests): a set-up began, and it finished.
    void setUpStarted();
    void setUpFinished();
    // The start-at-login question was answered (its answer is stored).
    void startAtLoginAnswered();

private:
    bool sharingEnabled() const;
    bool loginItemEnabled() const;
    void defaultChanged(const QString& key);
    void loginItemEnabledChanged(bool enabled);
    // Ends a helper of this session and logs which one and why.
    void terminate(process::LocatedInstance instance, const QString& why);
    // The same for the last moments of this program: blocks for at most the grace period.
    void terminateAndWait(const QList<process::LocatedInstance>& helpers, const QString& why);
    void terminationFinished();
    // Runs next once every termination under way has ended (at once when none is).
    void whenTerminationsEnd(std::function<void()> next);
    void keepNewestHelper();
    void applySettings();
    void finishSetUp();
    void launchHelper();
    // The helpers of this user in this session, newest first.
    QList<process::LocatedInstance> runningHelpers() const;
    // Watches the helper this program keeps running; false when it has gone already.
    bool manage(const process::LocatedInstance& helper);
    void watch(process::ProcessHandle handle);
    // Its end from now on is this program's doing (or comes after this program is gone).
    void releaseManagedHelper();
    void helperEndedUnexpectedly(pid_t pid, const process::ExitStatus& status);
    void restartAfterUnexpectedEnd();
    void askToRestart();
    std::chrono::steady_clock::time_point now() const;

    UserDefaults& m_defaults;
    UserDefaults& m_helperDefaults;
    AlertPresenter& m_alerts;
    Options m_options;
    std::unique_ptr<LoginItemController> m_loginItemController;
    QTimer m_setUpTimer;
    // A set-up spans several turns of the event loop (helpers get time to quit); a request that
    // comes due meanwhile runs once the current one is done, never inside it.
    bool m_settingUp = false;
    bool m_setUpAgain = false;
    // Terminations still waiting for their process to end; a set-up looks at the running helpers
    // only after they are over, so a helper on its way out never counts as the one to keep.
    int m_pendingTerminations = 0;
    std::function<void()> m_afterTerminations;
    std::optional<process::LocatedInstance> m_kept;
    // The login item is being removed because sharing went off: that is no choice of the user's,
    // so "loginItemEnabled" keeps its value.
    bool m_removingLoginItemForSharingOff = false;
    // While the start-at-login question is open, set-ups wait; one follows the answer.
    bool m_askingToStartAtLogin = false;
    bool m_setUpWaitsForAnswer = false;
    // The helper this program keeps running. Watches of helpers it ends itself stay until their
    // process is gone (a child of this program is reaped then), but are no longer this one.
    QPointer<process::ProcessWatch> m_managed;
    QTimer m_restartTimer;
    // A restart is due, and the set-up under way is one (its launch counts as a restart).
    bool m_restartDue = false;
    bool m_restartingInThisSetUp = false;
    // When the helper was started again after an unexpected end, within the window.
    QList<std::chrono::steady_clock::time_point> m_restarts;
    bool m_restartQuestionOpen = false;
};

} // namespace vc
