// Helper management with real helper processes: the built helper, run from program folders of
// the test's own, the real autostart folder of a private home and the real program.
#include "tests/app/AppTestSupport.h"
#include "tests/PidNamespace.h"
#include "tests/PrivateSession.h"

#include "app/helper/HelperManager.h"
#include "app/helper/LoginItemController.h"
#include "app/library/Alert.h"
#include "platform/process/ProcessScan.h"
#include "platform/process/ProcessSession.h"
#include "support/Log.h"
#include "support/UserDefaults.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

using namespace vc;
using namespace std::chrono_literals;
using vc::test::RecordingAlerts;

namespace {

const QString kSharing = QStringLiteral("enablePrinterSharing");
const QString kLogin = QStringLiteral("loginItemEnabled");
const QString kHelperDomain = QStringLiteral("com.tamsel.VellumcastHelper");

// A program folder of the test's own: bin/Vellumcast and libexec/vellumcast/<helper>, hard links
// to the built programs (copies where the file system does not allow links). Each tree's helper
// has a file name of its own unless one is given, so that no set-up of one test sees another
// test's helpers. Every process still running from the tree is killed when it goes, whatever
// the test's outcome.
class ProgramTree {
public:
    explicit ProgramTree(const QString& folder = QStringLiteral("program"), QString helperName = {})
    {
        if (helperName.isEmpty())
            helperName = QStringLiteral("VellumcastHelper-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        m_root = m_dir.filePath(folder);
        m_helper = m_root + QStringLiteral("/libexec/vellumcast/") + helperName;
        m_program = m_root + QStringLiteral("/bin/Vellumcast");
        place(QStringLiteral(VC_HELPER_PATH), m_helper);
        place(QStringLiteral(VC_VELLUMCAST_PATH), m_program);
    }
    ~ProgramTree()
    {
        for (const QString& path : {m_program, m_helper})
            killAll(path);
    }
    ProgramTree(const ProgramTree&) = delete;
    ProgramTree& operator=(const ProgramTree&) = delete;

    QString helper() const { return m_helper; }
    QString helperName() const { return QFileInfo(m_helper).fileName(); }
    QString program() const { return m_program; }

    static void killAll(const QString& path)
    {
        for (const process::Instance& running : process::instancesOf(path, ::getuid())) {
            if (auto handle = process::ProcessHandle::open(running, path)) {
                handle->sendSignal(SIGKILL);
                handle->waitForExit(5000);
            }
        }
    }

private:
    static void place(const QString& from, const QString& to)
    {
        QDir().mkpath(QFileInfo(to).absolutePath());
        if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            ASSERT_TRUE(QFile::copy(from, to)) << to.toStdString();
        }
    }

    QTemporaryDir m_dir;
    QString m_root;
    QString m_helper;
    QString m_program;
};

QList<process::Instance> runningFrom(const QString& path)
{
    return process::instancesOf(path, ::getuid());
}

QList<pid_t> pidsFrom(const QString& path)
{
    QList<pid_t> pids;
    for (const process::Instance& running : runningFrom(path))
        pids.append(running.pid);
    return pids;
}

// A helper the test starts itself (as the desktop or another copy of the program would), in the
// test's own session unless it is given another environment.
struct StartedHelper {
    explicit StartedHelper(const QString& path,
                           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setProcessEnvironment(environment);
        process.start(path, {});
        EXPECT_TRUE(process.waitForStarted());
        // Running from its file once /proc shows it (after the exec).
        EXPECT_TRUE(test::waitUntil([&] { return process::executablePath(pid()) == path; }));
    }
    ~StartedHelper()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    pid_t pid() const { return pid_t(process.processId()); }
    bool ended() { return process.state() == QProcess::NotRunning || process.waitForFinished(6000); }
    QProcess process;
};

// Answers alerts only when the test says so, as a person who takes their time.
class HeldAlerts : public AlertPresenter {
public:
    void presentAlert(const Alert& alert, QWidget*, Answered answered) override
    {
        alerts.append(alert);
        m_pending.append(std::move(answered));
    }
    // Answers the oldest alert still open.
    void answer(int button)
    {
        ASSERT_FALSE(m_pending.isEmpty()) << "no alert is open";
        if (Answered answered = m_pending.takeFirst())
            answered(button);
    }
    QList<Alert> alerts;

private:
    QList<Answered> m_pending;
};

// A private home with both defaults domains, the alerts and the manager over a program tree. The
// clock of the restart count stands still until the test moves it. Two sessions of one user
// share one home: the second of them is given none of its own.
struct Session {
    explicit Session(const QString& helperPath, std::chrono::milliseconds setUpDelay = std::chrono::milliseconds(2000),
                     bool ownHome = true)
        : home(ownHome ? std::make_unique<test::PrivateHome>() : nullptr),
          manager(defaults, helperDefaults, alerts,
                  HelperManager::Options{.helperPath = helperPath,
                                         .helperIdentifier = kHelperDomain,
                                         .setUpDelay = setUpDelay,
                                         .restartDelay = 100ms,
                                         .now = [this] { return clock; }})
    {
    }
    void settings(bool sharing, bool login)
    {
        defaults.setValue(kSharing, sharing);
        defaults.setValue(kLogin, login);
    }
    // Lets the next set-up run and waits until it is over.
    bool setUp(int msecs = 15000)
    {
        QSignalSpy finished(&manager, &HelperManager::setUpFinished);
        manager.scheduleSetUpHelper();
        return finished.wait(msecs);
    }
    QString autostartFile() const { return autostartFolder() + QStringLiteral("/com.tamsel.VellumcastHelper.desktop"); }

    std::unique_ptr<test::PrivateHome> home;
    UserDefaults defaults{QStringLiteral("com.tamsel.VellumcastMac")};
    UserDefaults helperDefaults{kHelperDomain};
    HeldAlerts alerts;
    std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
    HelperManager manager;
};

// How many lines the log got that hold the text.
qsizetype linesWith(const log::Capture& capture, const QString& text)
{
    const QStringList lines = capture.lines();
    return std::count_if(lines.begin(), lines.end(), [&text](const QString& line) { return line.contains(text); });
}

// Waits until exactly one helper runs from path, and answers it.
std::optional<process::Instance> oneHelperFrom(const QString& path)
{
    if (!test::waitUntil([&] { return runningFrom(path).size() == 1; }, 10000))
        return std::nullopt;
    return runningFrom(path).value(0);
}

} // namespace

TEST(LoginItem, execQuotesThePathSoTheDesktopRunsThatFile)
{
    const struct {
        QString path;
        QString exec;
        const char* why;
    } cases[] = {
        {QStringLiteral("/usr/libexec/vellumcast/VellumcastHelper"), QStringLiteral("\"/usr/libexec/vellumcast/VellumcastHelper\""), "plain"},
        {QStringLiteral("/opt/My Apps/VellumcastHelper"), QStringLiteral("\"/opt/My Apps/VellumcastHelper\""), "a space splits an unquoted path"},
        {QStringLiteral("/a\"b/`c`/$HOME/x"), QStringLiteral("\"/a\\\\\"b/\\\\`c\\\\`/\\\\$HOME/x\""), "quote, backtick and $ take a backslash, itself escaped"},
        {QStringLiteral("/a\\b"), QStringLiteral("\"/a\\\\\\\\b\""), "a backslash is escaped twice"},
        {QStringLiteral("/100%u/x"), QStringLiteral("\"/100%%u/x\""), "% would start a field code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(desktopEntryExec(c.path), c.exec);
        EXPECT_TRUE(autostartEntry(c.path).contains(QByteArray("\nExec=") + c.exec.toUtf8() + '\n'));
    }
}

TEST(LoginItem, startAtLoginFollowsTheEntryAndChangesMadeElsewhere)
{
    // The desktop's start-up settings turn an entry off with either key; the setting follows.
    const struct {
        QByteArray contents;  // empty: no entry
        bool runs;
        const char* why;
    } cases[] = {
        {autostartEntry(QStringLiteral("/x/VellumcastHelper")), true, "our entry"},
        {"[Desktop Entry]\nType=Application\nExec=/x\nHidden=true\n", false, "hidden"},
        {"[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n", false, "turned off by the desktop"},
        {"[Desktop Entry]\nExec=/x\nHidden = false\nX-GNOME-Autostart-enabled=true\n", true, "explicitly on"},
        {"[Desktop Entry]\nExec=/x\n[Desktop Action quit]\nHidden=true\n", true, "the key of another group"},
        {QByteArray(), false, "removed"},
    };
    Session session(QStringLiteral("/nonexistent/VellumcastHelper-none"), std::chrono::minutes(10));
    session.settings(true, false);
    session.manager.start();
    LoginItemController& controller = session.manager.loginItemController();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (!c.contents.isEmpty()) {
            EXPECT_EQ(autostartEntryEnabled(c.contents), c.runs);
        }
        // Written by someone else: the folder watcher brings the change into the setting.
        if (c.contents.isEmpty())
            QFile::remove(session.autostartFile());
        else
            test::writeText(session.autostartFile(), c.contents);
        EXPECT_TRUE(test::waitUntil([&] { return session.defaults.boolValue(kLogin) == c.runs; }));
        EXPECT_EQ(controller.enabled(), c.runs);
        EXPECT_EQ(controller.startAtLogin(), c.runs);
    }
}

TEST(LoginItem, failuresAreShownAndLeaveTheStateAsItWas)
{
    const struct {
        bool flag;
        bool helperExists;
        std::function<void(const QString& entry)> prepare;
        QString informative;
        QString logLine;
        const char* why;
    } cases[] = {
        {true, false, [](const QString&) {}, QStringLiteral("Failed to register helper application with Launch Services"),
         QStringLiteral("LSRegisterURL failed to register"), "the helper's file is missing"},
        {true, true, [](const QString&) { QDir().rmdir(autostartFolder()); test::writeText(autostartFolder(), "not a folder"); },
         QStringLiteral("Couldn't add helper application to launch at login item list"),
         QStringLiteral("SMLoginItemSetEnabled failed for com.tamsel.VellumcastHelper"), "the autostart folder is a file"},
        {false, true, [](const QString& entry) { QDir().mkpath(entry + QStringLiteral("/inside")); },
         QStringLiteral("Couldn't remove helper application from launch at login item list"),
         QStringLiteral("SMLoginItemSetEnabled failed for com.tamsel.VellumcastHelper"), "the entry cannot be removed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::PrivateHome home;
        ProgramTree tree;
        RecordingAlerts alerts;
        const QString helper = c.helperExists ? tree.helper() : tree.helper() + QStringLiteral("-missing");
        LoginItemController controller(kHelperDomain, helper, alerts);
        controller.setEnabled(!c.flag);
        c.prepare(controller.autostartFilePath());
        log::Capture capture;

        EXPECT_FALSE(controller.setStartAtLogin(c.flag));
        EXPECT_EQ(controller.enabled(), !c.flag) << "the next set-up tries again";
        EXPECT_TRUE(capture.contains(c.logLine));
        ASSERT_EQ(alerts.alerts.size(), 1);
        EXPECT_EQ(alerts.alerts[0].message, QStringLiteral("An error occurred"));
        EXPECT_EQ(alerts.alerts[0].informativeText, c.informative);
        EXPECT_EQ(alerts.alerts[0].buttons, QStringList{QStringLiteral("OK")});
    }
}

TEST(StartAtLogin, theQuestionComesOnceWithSharingOn)
{
    const struct {
        bool sharing;
        std::optional<bool> stored;
        int answer;
        bool asked;
        std::optional<bool> after;
        const char* why;
    } cases[] = {
        {true, std::nullopt, 0, true, true, "Start at Login"},
        {true, std::nullopt, 1, true, false, "Not Now"},
        {false, std::nullopt, 0, false, std::nullopt, "sharing off: asked at a later launch with sharing on"},
        {true, false, 0, false, false, "answered before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::PrivateHome home;
        UserDefaults defaults(QStringLiteral("com.tamsel.VellumcastMac"));
        UserDefaults helperDefaults(kHelperDomain);
        defaults.setValue(kSharing, c.sharing);
        if (c.stored)
            defaults.setValue(kLogin, *c.stored);
        RecordingAlerts alerts;
        alerts.answer = c.answer;
        const HelperManager::Options options{.helperPath = QStringLiteral("/nonexistent/VellumcastHelper-none"),
                                             .helperIdentifier = kHelperDomain, .setUpDelay = std::chrono::milliseconds(600000)};
        {
            HelperManager launch(defaults, helperDefaults, alerts, options);
            launch.start();
            QTest::qWait(50);
        }
        ASSERT_EQ(alerts.alerts.size(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(alerts.alerts[0].message, QStringLiteral("Start Vellumcast when you log in?"));
            EXPECT_EQ(alerts.alerts[0].buttons, (QStringList{QStringLiteral("Start at Login"), QStringLiteral("Not Now")}));
        }
        EXPECT_EQ(defaults.value(kLogin).isValid(), c.after.has_value());
        if (c.after) {
            EXPECT_EQ(defaults.boolValue(kLogin), *c.after);
        }
        // The next launch does not ask again (with sharing on it asks only while no answer is stored).
        HelperManager nextLaunch(defaults, helperDefaults, alerts, options);
        nextLaunch.start();
        QTest::qWait(50);
        EXPECT_EQ(alerts.alerts.size(), c.asked ? 1 : 0);
    }
}

TEST(HelperSetUp, threeTogglesWithinASecondGiveOneSetUpTwoSecondsAfterTheLast)
{
    ProgramTree tree;
    Session session(tree.helper());
    session.settings(false, false);
    session.manager.start();
    QElapsedTimer clock;
    clock.start();
    QList<qint64> setUps;
    QObject::connect(&session.manager, &HelperManager::setUpStarted, [&] { setUps.append(clock.elapsed()); });

    // The launch's own set-up is one of the requests: the toggles follow it within the delay.
    qint64 lastToggle = 0;
    for (bool sharing : {true, false, true}) {
        QTest::qWait(300);
        lastToggle = clock.elapsed();
        session.defaults.setValue(kSharing, sharing);
    }
    ASSERT_TRUE(test::waitUntil([&] { return !setUps.isEmpty(); }, 6000));
    QTest::qWait(2500);  // a second set-up would have come by now
    ASSERT_EQ(setUps.size(), 1);
    EXPECT_GE(setUps[0] - lastToggle, 2000);
    EXPECT_LT(setUps[0] - lastToggle, 2800);
    // Sharing ended on: the one set-up launched the helper.
    EXPECT_TRUE(oneHelperFrom(tree.helper()));
}

TEST(HelperSetUp, keepsTheNewestOfTwoHelpersFromItsPlace)
{
    // The helper ends an older instance of its own file by itself within 0.6 s, which would hide
    // whether the set-up does: a program that does not (sleep) stands in at the helper's place.
    QTemporaryDir folder;
    // A set-up ends every helper of this file name: a name of its own keeps other test runs'
    // stand-ins out of this one's count.
    const QString place = folder.filePath(QStringLiteral("VellumcastHelper-sleep-")
                                          + QUuid::createUuid().toString(QUuid::Id128).left(12));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), place));
    QFile::setPermissions(place, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess older;
    older.start(place, {QStringLiteral("60")});
    ASSERT_TRUE(older.waitForStarted());
    QTest::qWait(50);  // a later start tick
    QProcess newer;
    newer.start(place, {QStringLiteral("60")});
    ASSERT_TRUE(newer.waitForStarted());
    ASSERT_TRUE(test::waitUntil([&] { return runningFrom(place).size() == 2; }));

    Session session(place);
    session.settings(true, false);
    ASSERT_TRUE(session.setUp());

    EXPECT_TRUE(older.state() == QProcess::NotRunning || older.waitForFinished(5000)) << "the older one is terminated";
    EXPECT_EQ(newer.state(), QProcess::Running) << "the newest is kept, and nothing new is launched";
    EXPECT_EQ(pidsFrom(place), QList<pid_t>{pid_t(newer.processId())});
    newer.kill();
    newer.waitForFinished();
}

TEST(HelperSetUp, endsAHelperStartedFromAnotherCopyAndLaunchesItsOwn)
{
    ProgramTree tree;
    ProgramTree otherCopy(QStringLiteral("other"), tree.helperName());
    StartedHelper foreign(otherCopy.helper());
    Session session(tree.helper());
    session.settings(true, false);
    ASSERT_TRUE(session.setUp());

    EXPECT_TRUE(foreign.ended());
    EXPECT_TRUE(oneHelperFrom(tree.helper()));
    EXPECT_FALSE(QFile::exists(session.autostartFile())) << "start at login off: no login item";
}

TEST(HelperSetUp, aLaunchedHelperEndsWithTheProgram)
{
    ProgramTree tree;
    Session session(tree.helper());
    session.settings(true, false);
    ASSERT_TRUE(session.setUp());
    ASSERT_TRUE(oneHelperFrom(tree.helper()));

    session.manager.applicationWillTerminate();
    EXPECT_TRUE(runningFrom(tree.helper()).isEmpty());
}

TEST(HelperSetUp, aLoginItemHelperIsRegisteredRunningAndOutlivesTheProgram)
{
    // A folder with a space: the entry's Exec must still name the helper.
    ProgramTree tree(QStringLiteral("My Programs"));
    StartedHelper running(tree.helper());
    Session session(tree.helper());
    session.settings(true, true);
    ASSERT_TRUE(session.setUp());

    EXPECT_TRUE(running.ended()) << "the running helper is stopped before it is registered";
    const QByteArray entry = test::readFile(session.autostartFile());
    EXPECT_TRUE(entry.contains("\nExec=\"" + QFile::encodeName(tree.helper()) + "\"\n")) << entry.toStdString();
    EXPECT_TRUE(autostartEntryEnabled(entry));
    // An autostart entry runs nothing before the next login: the registration launched it too.
    const auto launched = oneHelperFrom(tree.helper());
    ASSERT_TRUE(launched);
    EXPECT_NE(launched->pid, running.pid());

    session.manager.applicationWillTerminate();
    QTest::qWait(200);
    EXPECT_EQ(runningFrom(tree.helper()), QList<process::Instance>{*launched});
    EXPECT_TRUE(session.defaults.boolValue(kLogin));
}

TEST(HelperSetUp, sharingOffEndsTheHelperAndTheLoginItemButKeepsTheChoice)
{
    ProgramTree tree;
    Session session(tree.helper());
    session.settings(true, true);
    session.manager.start();
    ASSERT_TRUE(session.setUp());
    ASSERT_TRUE(QFile::exists(session.autostartFile()));
    ASSERT_TRUE(oneHelperFrom(tree.helper()));

    session.defaults.setValue(kSharing, false);
    ASSERT_TRUE(session.setUp());
    EXPECT_TRUE(test::waitUntil([&] { return runningFrom(tree.helper()).isEmpty(); }, 6000));
    EXPECT_FALSE(QFile::exists(session.autostartFile()));
    // Removing the login item used to be copied into the setting, so that sharing coming back on
    // never registered the helper again.
    QTest::qWait(300);  // the folder watcher has seen the removal
    EXPECT_TRUE(session.defaults.boolValue(kLogin));
    EXPECT_TRUE(session.alerts.alerts.isEmpty()) << "nothing is asked";

    session.defaults.setValue(kSharing, true);
    ASSERT_TRUE(session.setUp());
    EXPECT_TRUE(QFile::exists(session.autostartFile()));
    EXPECT_TRUE(oneHelperFrom(tree.helper()));
}

TEST(HelperSetUp, restartEndsEveryHelperAndStartsAFreshOne)
{
    ProgramTree tree;
    ProgramTree otherCopy(QStringLiteral("other"), tree.helperName());
    StartedHelper own(tree.helper());
    StartedHelper foreign(otherCopy.helper());
    Session session(tree.helper());
    session.settings(true, false);

    QSignalSpy finished(&session.manager, &HelperManager::setUpFinished);
    session.manager.restartHelper();
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_TRUE(own.ended());
    EXPECT_TRUE(foreign.ended());
    const auto fresh = oneHelperFrom(tree.helper());
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->pid, own.pid());
}

// Before the program is replaced every helper ends, ours and another copy's, and none is
// started again: the next launch sets up its own.
TEST(HelperSetUp, beforeARelaunchEveryHelperEndsAndNoneStarts)
{
    ProgramTree tree;
    ProgramTree otherCopy(QStringLiteral("other"), tree.helperName());
    StartedHelper own(tree.helper());
    StartedHelper foreign(otherCopy.helper());
    Session session(tree.helper(), std::chrono::milliseconds(100));
    session.settings(true, false);
    session.manager.scheduleSetUpHelper();

    QSignalSpy started(&session.manager, &HelperManager::setUpStarted);
    session.manager.terminateEveryHelper();
    EXPECT_TRUE(own.ended());
    EXPECT_TRUE(foreign.ended());
    QTest::qWait(400);
    EXPECT_TRUE(started.isEmpty()) << "the pending set-up was called off";
    EXPECT_TRUE(runningFrom(tree.helper()).isEmpty());
}

// Unticking start at login left the autostart entry in place while sharing stayed on, so the
// helper started again at the next login against the user's choice.
TEST(HelperSetUp, untickingStartAtLoginRemovesTheEntryAndTheHelperServesUntilTheQuit)
{
    ProgramTree tree;
    Session session(tree.helper(), 100ms);
    session.settings(true, true);
    ASSERT_TRUE(session.setUp());
    ASSERT_TRUE(QFile::exists(session.autostartFile()));
    const auto helper = oneHelperFrom(tree.helper());
    ASSERT_TRUE(helper);

    session.defaults.setValue(kLogin, false);
    ASSERT_TRUE(session.setUp());
    EXPECT_FALSE(QFile::exists(session.autostartFile()));
    EXPECT_EQ(runningFrom(tree.helper()), QList<process::Instance>{*helper}) << "the running helper serves on";
    QTest::qWait(300);  // the folder watcher has seen the removal
    EXPECT_FALSE(session.defaults.boolValue(kLogin));
    EXPECT_TRUE(session.alerts.alerts.isEmpty());

    session.manager.applicationWillTerminate();
    EXPECT_TRUE(runningFrom(tree.helper()).isEmpty()) << "and ends with the program";
}

// The question used to open without holding anything back: a helper was started while it was
// open, then ended and started again once the answer registered the login item.
TEST(StartAtLogin, theFirstSetUpWaitsForTheAnswerAndRunsOnce)
{
    const struct {
        int button;
        bool entry;
        const char* why;
    } cases[] = {
        {0, true, "Start at Login"},
        {1, false, "Not Now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ProgramTree tree;
        Session session(tree.helper(), 100ms);
        session.defaults.setValue(kSharing, true);
        QSignalSpy started(&session.manager, &HelperManager::setUpStarted);
        session.manager.start();
        ASSERT_EQ(session.alerts.alerts.size(), 1);
        EXPECT_TRUE(session.manager.isAskingToStartAtLogin());

        QTest::qWait(600);
        EXPECT_TRUE(started.isEmpty()) << "nothing is set up while the question is open";
        EXPECT_TRUE(runningFrom(tree.helper()).isEmpty());

        session.alerts.answer(c.button);
        const auto helper = oneHelperFrom(tree.helper());
        ASSERT_TRUE(helper);
        QTest::qWait(600);  // a second set-up would have come by now
        EXPECT_EQ(started.size(), 1);
        EXPECT_EQ(runningFrom(tree.helper()), QList<process::Instance>{*helper}) << "started once, never ended";
        EXPECT_EQ(QFile::exists(session.autostartFile()), c.entry);
    }
}

// After kill -9 of the helper nothing started it again: devices lost the computer until the user
// touched a setting.
TEST(HelperWatch, aKilledHelperIsStartedAgainAndTheFourthEndWithinTenMinutesAsks)
{
    ProgramTree tree;
    Session session(tree.helper(), 50ms);
    session.settings(true, false);
    log::Capture capture;
    ASSERT_TRUE(session.setUp());
    auto helper = oneHelperFrom(tree.helper());
    ASSERT_TRUE(helper);
    const auto replaced = [&](pid_t old) {
        return test::waitUntil([&] {
            const QList<process::Instance> now = runningFrom(tree.helper());
            return now.size() == 1 && now[0].pid != old;
        }, 10000);
    };
    for (int restart = 1; restart <= HelperManager::kMaxRestarts; ++restart) {
        SCOPED_TRACE(restart);
        ::kill(helper->pid, SIGKILL);
        ASSERT_TRUE(replaced(helper->pid));
        EXPECT_EQ(linesWith(capture, QStringLiteral("The helper (pid %1) ended unexpectedly: signal 9 (SIGKILL)").arg(helper->pid)), 1);
        EXPECT_EQ(linesWith(capture, QStringLiteral("Starting the helper again (%1 of 3 restarts within 10 minutes)").arg(restart)), 1);
        helper = runningFrom(tree.helper()).value(0);
    }
    EXPECT_TRUE(session.alerts.alerts.isEmpty());

    // The fourth end within ten minutes: nothing starts it by itself any more; the user is asked.
    ::kill(helper->pid, SIGKILL);
    ASSERT_TRUE(test::waitUntil([&] { return !session.alerts.alerts.isEmpty(); }));
    QTest::qWait(400);  // past the restart delay
    EXPECT_TRUE(runningFrom(tree.helper()).isEmpty());
    ASSERT_EQ(session.alerts.alerts.size(), 1);
    const Alert& alert = session.alerts.alerts[0];
    EXPECT_EQ(alert.style, Alert::Style::Warning);
    EXPECT_EQ(alert.message, QStringLiteral("The print server keeps stopping"));
    EXPECT_EQ(alert.informativeText,
              QStringLiteral("Vellumcast started its print server again 3 times in the last 10 minutes, and each time "
                             "it stopped. Until it runs, your devices cannot print to this computer. You can also "
                             "restart it later in Settings."));
    EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("Restart Print Server"), QStringLiteral("Not Now")}));

    // Its button starts the helper again, and the count begins afresh.
    session.alerts.answer(0);
    helper = oneHelperFrom(tree.helper());
    ASSERT_TRUE(helper);
    ::kill(helper->pid, SIGKILL);
    ASSERT_TRUE(replaced(helper->pid));
    EXPECT_EQ(session.alerts.alerts.size(), 1);

    // An end this program causes itself is no reason to start the helper again.
    helper = runningFrom(tree.helper()).value(0);
    session.defaults.setValue(kSharing, false);
    ASSERT_TRUE(session.setUp());
    EXPECT_TRUE(test::waitUntil([&] { return runningFrom(tree.helper()).isEmpty(); }, 6000));
    QTest::qWait(400);
    EXPECT_TRUE(runningFrom(tree.helper()).isEmpty());
    EXPECT_EQ(linesWith(capture, QStringLiteral("Ending the helper (pid %1): printer sharing is off").arg(helper->pid)), 1);
    EXPECT_EQ(linesWith(capture, QStringLiteral("ended unexpectedly")), 5);
}

// Only the restarts of the last ten minutes count: a helper that ends again later is started again.
TEST(HelperWatch, onlyRestartsWithinTenMinutesCount)
{
    const struct {
        std::chrono::seconds later;
        int restartsAfter;
        const char* why;
    } cases[] = {
        {10min - 1s, 0, "the three restarts are still within ten minutes"},
        {10min, 3, "they are ten minutes old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A helper that ends as soon as it starts, with a file name of its own.
        QTemporaryDir folder;
        const QString stand_in = folder.filePath(QStringLiteral("VellumcastHelper-ends-")
                                                 + QUuid::createUuid().toString(QUuid::Id128).left(12));
        test::writeText(stand_in, "#!/bin/sh\nexit 3\n");
        QFile::setPermissions(stand_in, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Session session(stand_in, 50ms);
        session.settings(true, false);
        log::Capture capture;

        ASSERT_TRUE(session.setUp());
        ASSERT_TRUE(test::waitUntil([&] { return session.alerts.alerts.size() == 1; }));
        EXPECT_EQ(linesWith(capture, QStringLiteral("ended unexpectedly: exit status 3")), 1 + HelperManager::kMaxRestarts);
        EXPECT_EQ(linesWith(capture, QStringLiteral("Starting the helper again")), HelperManager::kMaxRestarts);
        session.alerts.answer(1);
        QTest::qWait(300);
        EXPECT_EQ(linesWith(capture, QStringLiteral("ended unexpectedly")), 1 + HelperManager::kMaxRestarts) << "Not Now";

        // Later the user touches a setting: the set-up starts the helper, and it ends again.
        session.clock += c.later;
        ASSERT_TRUE(session.setUp());
        ASSERT_TRUE(test::waitUntil([&] { return session.alerts.alerts.size() == 2; }));
        EXPECT_EQ(linesWith(capture, QStringLiteral("Starting the helper again")), HelperManager::kMaxRestarts + c.restartsAfter);
    }
}

namespace {

// The helpers from path that run in the session.
QList<pid_t> helpersIn(const test::PrivateSession& session, const QString& path)
{
    QList<pid_t> pids;
    for (const process::Instance& running : runningFrom(path)) {
        const auto identity = process::sessionOf(running.pid);
        if (identity && identity->busAddress == session.busAddress())
            pids.append(running.pid);
    }
    return pids;
}

} // namespace

// The set-up, the restart and the quit ended every helper of the user, in any session: a second
// session of the same user (another seat, a remote desktop) silently lost its print server.
TEST(HelperSetUp, eachSessionOfTheUserKeepsItsOwnHelper)
{
    test::PrivateHome home;
    test::PrivateSession first;
    test::PrivateSession second;
    if (!first.failure().isEmpty() || !second.failure().isEmpty())
        GTEST_SKIP() << (first.failure() + second.failure()).toStdString();
    ProgramTree tree;
    Session inFirst(tree.helper(), 200ms, false);
    Session inSecond(tree.helper(), 200ms, false);
    inFirst.settings(true, false);
    inSecond.settings(true, false);
    // Nothing shows which session this one belongs to: it is never ended either.
    QProcessEnvironment untold;
    for (const char* name : {"HOME", "PATH", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        untold.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    untold.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    StartedHelper unknown(tree.helper(), untold);
    log::Capture capture;

    // What each session's program does, it does with that session's environment.
    const auto in = [](const test::PrivateSession& where, const std::function<void()>& act) {
        test::PrivateSession::Entered entered(where);
        act();
    };
    QList<pid_t> firstHelpers;
    QList<pid_t> secondHelpers;
    in(first, [&] { ASSERT_TRUE(inFirst.setUp()); });
    ASSERT_TRUE(test::waitUntil([&] { return helpersIn(first, tree.helper()).size() == 1; }));
    firstHelpers = helpersIn(first, tree.helper());
    in(second, [&] { ASSERT_TRUE(inSecond.setUp()); });
    ASSERT_TRUE(test::waitUntil([&] { return helpersIn(second, tree.helper()).size() == 1; }));
    secondHelpers = helpersIn(second, tree.helper());
    // The set-ups in either session again, and the helpers' own rule (at most 0.6 s after start).
    in(first, [&] { ASSERT_TRUE(inFirst.setUp()); });
    in(second, [&] { ASSERT_TRUE(inSecond.setUp()); });
    QTest::qWait(800);
    EXPECT_EQ(helpersIn(first, tree.helper()), firstHelpers);
    EXPECT_EQ(helpersIn(second, tree.helper()), secondHelpers);
    EXPECT_EQ(unknown.process.state(), QProcess::Running);

    in(second, [&] {
        QSignalSpy finished(&inSecond.manager, &HelperManager::setUpFinished);
        inSecond.manager.restartHelper();
        ASSERT_TRUE(finished.wait(15000));
    });
    ASSERT_TRUE(test::waitUntil([&] {
        const QList<pid_t> now = helpersIn(second, tree.helper());
        return now.size() == 1 && now != secondHelpers;
    }));
    EXPECT_EQ(helpersIn(first, tree.helper()), firstHelpers) << "a restart in the other session";
    const QList<pid_t> restarted = helpersIn(second, tree.helper());

    in(first, [&] { inFirst.manager.applicationWillTerminate(); });
    EXPECT_TRUE(helpersIn(first, tree.helper()).isEmpty());
    EXPECT_EQ(helpersIn(second, tree.helper()), restarted) << "the other session's program quit";
    in(second, [&] { inSecond.manager.terminateEveryHelper(); });
    EXPECT_TRUE(helpersIn(second, tree.helper()).isEmpty());
    EXPECT_EQ(unknown.process.state(), QProcess::Running);

    // Every ending says which helper and why; the helper of no known session is never named.
    EXPECT_EQ(linesWith(capture, QStringLiteral("Ending the helper (pid %1): a restart was asked for").arg(secondHelpers.value(0))), 1);
    EXPECT_EQ(linesWith(capture, QStringLiteral("Ending the helper (pid %1): Vellumcast quits and start at login is off")
                                     .arg(firstHelpers.value(0))), 1);
    EXPECT_EQ(linesWith(capture, QStringLiteral("Ending the helper (pid %1): Vellumcast is about to be replaced")
                                     .arg(restarted.value(0))), 1);
    EXPECT_EQ(linesWith(capture, QStringLiteral("Ending the helper (pid %1)").arg(unknown.pid())), 0);
    EXPECT_EQ(linesWith(capture, QStringLiteral("Ending the helper")), 3);
}

TEST(Confirmations, resetReachesTheDefaultsTheRunningHelperReads)
{
    test::PrivateHome home;
    // The running helper's own view of its domain, as it holds it while it runs.
    UserDefaults runningHelper(kHelperDomain);
    runningHelper.setValue(QStringLiteral("printersPrintingWithoutAsking"), QStringList{QStringLiteral("Office")});
    runningHelper.setValue(QStringLiteral("servicePort"), qint64(5000));
    QSignalSpy changed(&runningHelper, &UserDefaults::valueChanged);
    UserDefaults defaults(QStringLiteral("com.tamsel.VellumcastMac"));
    UserDefaults helperDefaults(kHelperDomain);
    RecordingAlerts alerts;
    HelperManager manager(defaults, helperDefaults, alerts,
                          {.helperPath = QStringLiteral("/nonexistent/VellumcastHelper-none"), .helperIdentifier = kHelperDomain});

    manager.resetPrintingConfirmations(nullptr);

    // The helper re-reads its file before each confirmation; its watcher also reports the change.
    EXPECT_TRUE(test::waitUntil([&] { return changed.count() > 0; }));
    runningHelper.sync();
    EXPECT_FALSE(runningHelper.value(QStringLiteral("printersPrintingWithoutAsking")).isValid());
    EXPECT_EQ(runningHelper.integerValue(QStringLiteral("servicePort")), 5000) << "nothing else is touched";
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].message, QStringLiteral("Printing confirmations reset"));
    EXPECT_EQ(alerts.alerts[0].informativeText,
              QStringLiteral("Vellumcast will ask again before printing documents sent from other devices."));
}

namespace {

// The real program with its own file names (it finds its helper beside itself) in a private home,
// start at login off; sharing is on by the registered defaults. Runs only in a PID namespace of
// its own, where it cannot see the helpers of other tests.
struct RealProgram {
    RealProgram()
    {
        UserDefaults defaults(QStringLiteral("com.tamsel.VellumcastMac"));
        defaults.setValue(kLogin, false);
    }
    test::PrivateHome home;
    ProgramTree tree{QStringLiteral("program"), QStringLiteral("VellumcastHelper")};
};

} // namespace

TEST(Program, endsItsLaunchedHelperOnTerminationSignals)
{
    // Logout ends the program with a signal; the helper it launched must not outlive it.
    if (const QString why = test::pidNamespaceUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        RealProgram real;
        const ProgramTree& tree = real.tree;
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A session bus of its own, so that no other test's Vellumcast holds the name. The shell
        // keeps the namespace alive after the program ended: its end would kill the helper too.
        test::startInOwnPidNamespace(program, QStringLiteral("sh"),
                                     {QStringLiteral("-c"), QStringLiteral("dbus-run-session -- \"$0\"; exec sleep 60"), tree.program()});
        ASSERT_TRUE(program.waitForStarted());
        const auto helper = oneHelperFrom(tree.helper());
        pid_t vellumcast = 0;
        for (const process::Instance& running : runningFrom(tree.program()))
            vellumcast = running.pid;
        if (!helper || vellumcast == 0) {
            program.kill();
            program.waitForFinished();
            FAIL() << "the program did not launch its helper";
        }

        ::kill(vellumcast, signalNumber);
        EXPECT_TRUE(test::waitUntil([&] { return runningFrom(tree.program()).isEmpty(); }, 8000));
        EXPECT_TRUE(runningFrom(tree.helper()).isEmpty());
        program.kill();
        program.waitForFinished();
    }
}

// Two sessions of one user, each with the program and its helper, as a second seat or a remote
// desktop gives them: the launches, set-ups and restarts in either leave the other's helper alone.
TEST(Program, twoSessionsOfOneUserEachKeepTheirOwnHelper)
{
    if (const QString why = test::pidNamespaceUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty())
        GTEST_SKIP() << "dbus-run-session is not installed";
    // Both sessions run in one PID namespace of their own, so neither can see the helpers of
    // other tests.
    RealProgram real;
    const ProgramTree& tree = real.tree;
    QProcess sessions;
    sessions.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    test::startInOwnPidNamespace(sessions, QStringLiteral("sh"),
                                 {QStringLiteral("-c"),
                                  QStringLiteral("dbus-run-session -- \"$0\" & sleep 0.5; dbus-run-session -- \"$0\" & exec sleep 120"),
                                  tree.program()});
    ASSERT_TRUE(sessions.waitForStarted());
    const auto stop = qScopeGuard([&] {
        sessions.kill();
        sessions.waitForFinished();
    });
    const auto busOf = [](pid_t pid) {
        const auto identity = process::sessionOf(pid);
        return identity ? identity->busAddress : QByteArray();
    };
    // The helper of the session the program runs in.
    const auto helperOf = [&](pid_t program) -> pid_t {
        const QByteArray bus = busOf(program);
        pid_t found = 0;
        for (const process::Instance& helper : runningFrom(tree.helper())) {
            if (!bus.isEmpty() && busOf(helper.pid) == bus)
                found = found ? -1 : helper.pid;  // -1: more than one
        }
        return found;
    };
    QList<pid_t> programs;
    ASSERT_TRUE(test::waitUntil([&] {
        programs = pidsFrom(tree.program());
        return programs.size() == 2 && runningFrom(tree.helper()).size() == 2 && helperOf(programs[0]) > 0
            && helperOf(programs[1]) > 0;
    }, 15000)) << "each session's program runs its own helper";
    const pid_t first = helperOf(programs[0]);
    const pid_t second = helperOf(programs[1]);
    // Past the other's set-up and the helpers' own single-instance rule.
    QTest::qWait(3000);
    EXPECT_EQ(helperOf(programs[0]), first);
    EXPECT_EQ(helperOf(programs[1]), second);

    // The first session's program starts its helper again after a kill; the second's is left alone.
    ::kill(first, SIGKILL);
    EXPECT_TRUE(test::waitUntil([&] { const pid_t now = helperOf(programs[0]); return now > 0 && now != first; }, 10000));
    EXPECT_EQ(helperOf(programs[1]), second);
    // The second session's program quits and ends its own helper only.
    const pid_t restarted = helperOf(programs[0]);
    ::kill(programs[1], SIGTERM);
    EXPECT_TRUE(test::waitUntil([&] { return pidsFrom(tree.program()) == QList<pid_t>{programs[0]}; }, 10000));
    EXPECT_FALSE(pidsFrom(tree.helper()).contains(second));
    EXPECT_EQ(pidsFrom(tree.helper()), QList<pid_t>{restarted});
}
