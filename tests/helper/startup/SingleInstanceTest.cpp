#include "tests/helper/service/ServiceTestSupport.h"

#include "PrivateSession.h"
#include "TestEnvironment.h"
#include "platform/avahi/ServiceBrowser.h"
#include "support/UserDefaults.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace vc;
using vc::test::waitUntil;

namespace {

// The real helper, copied into a folder of the test's own: instances are told apart by their
// program file, so a copy keeps this test's helpers away from every other test's.
class HelperCopy {
public:
    explicit HelperCopy(const QString& folder)
    {
        m_path = folder + QStringLiteral("/VellumcastHelper");
        EXPECT_TRUE(QFile::copy(QStringLiteral(VC_HELPER_EXECUTABLE), m_path));
    }
    QString path() const { return m_path; }

private:
    QString m_path;
};

class RunningHelper {
public:
    // In the test's own session unless it is given another one's environment. Its output is
    // kept, so that a helper that ended says how and what it wrote last.
    explicit RunningHelper(const QString& program,
                           QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
    {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {});
        EXPECT_TRUE(process.waitForStarted());
        m_pid = pid_t(process.processId());
    }
    pid_t pid() const { return m_pid; }
    ~RunningHelper()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool running() const { return process.state() == QProcess::Running; }
    // Everything it wrote so far.
    QString log()
    {
        m_log += QString::fromUtf8(process.readAll());
        return m_log;
    }
    // For a failure message: whether it runs, else how it ended, and its output.
    std::string describe()
    {
        QString state;
        if (running())
            state = QStringLiteral("pid %1 runs").arg(m_pid);
        else if (process.exitStatus() == QProcess::CrashExit)
            state = QStringLiteral("pid %1 was ended by signal %2").arg(m_pid).arg(process.exitCode());
        else
            state = QStringLiteral("pid %1 exited with status %2").arg(m_pid).arg(process.exitCode());
        return (state + QStringLiteral("; its output:\n") + log()).toStdString();
    }
    QProcess process;

private:
    pid_t m_pid = 0;
    QString m_log;
};

// The helper has published once its port is in its defaults (written 0.2 s after start).
int publishedPort(int notPort = 0)
{
    UserDefaults helperDefaults(QStringLiteral("com.tamsel.VellumcastHelper"));
    int port = 0;
    waitUntil([&] {
        helperDefaults.sync();
        port = int(helperDefaults.integerValue(QStringLiteral("servicePort")));
        return port > 0 && port != notPort;
    }, 10000);
    return port;
}

bool advertised(const avahi::ServiceBrowser& browser, int port)
{
    const QList<avahi::ResolvedService> services = browser.services();
    return std::any_of(services.begin(), services.end(), [port](const auto& s) { return s.port == port; });
}

} // namespace

TEST(SingleInstance, aSecondHelperFromTheSameFileMakesTheFirstQuit)
{
    VC_REQUIRE_AVAHI();
    vc::test::PrivateHome home;
    HelperCopy helper(home.path());
    avahi::ServiceBrowser browser(QStringLiteral("_vellumcast._tcp"));
    browser.start();

    RunningHelper first(helper.path());
    const int firstPort = publishedPort();
    ASSERT_GT(firstPort, 0);
    EXPECT_TRUE(waitUntil([&] { return advertised(browser, firstPort); }, 10000));

    RunningHelper second(helper.path());
    // The newer one's check runs within 0.6 s; the older one quits cleanly on SIGTERM.
    ASSERT_TRUE(first.process.waitForFinished(8000));
    EXPECT_EQ(first.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process.exitCode(), 0);
    // It says who ended it.
    const QString endedBy = QStringLiteral("Quitting on SIGTERM from pid %1 (%2)").arg(second.pid()).arg(helper.path());
    EXPECT_TRUE(first.log().contains(endedBy)) << first.describe();
    const int secondPort = publishedPort(firstPort);
    EXPECT_GT(secondPort, 0);
    // The older one withdrew its service when it quit.
    EXPECT_TRUE(waitUntil([&] { return !advertised(browser, firstPort); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return advertised(browser, secondPort); }, 10000));
    EXPECT_TRUE(second.running()) << second.describe();

    // SIGTERM quits the survivor cleanly too, and its service goes with it.
    ::kill(pid_t(second.process.processId()), SIGTERM);
    ASSERT_TRUE(second.process.waitForFinished(8000));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return !advertised(browser, secondPort); }, 10000));
}

TEST(SingleInstance, aHelperInstalledElsewhereIsLeftAlone)
{
    vc::test::PrivateHome home;
    QTemporaryDir elsewhere;
    HelperCopy installed(home.path());
    HelperCopy other(elsewhere.path());

    RunningHelper older(other.path());
    ASSERT_GT(publishedPort(), 0);
    RunningHelper newer(installed.path());
    // Longer than the newer one's random delay (at most 0.6 s) and a termination.
    vc::test::spin(1500);
    EXPECT_TRUE(older.running()) << older.describe();
    EXPECT_TRUE(newer.running()) << newer.describe();
}

// A second session of the same user (another seat, a remote desktop) runs its own print server:
// a helper started there must not end this session's, nor one whose session cannot be told. An
// older helper of its own session it still ends, and says so.
TEST(SingleInstance, helpersOfOtherSessionsOfTheUserAreLeftAlone)
{
    vc::test::PrivateHome home;
    vc::test::PrivateSession first;
    vc::test::PrivateSession second;
    if (!first.failure().isEmpty())
        GTEST_SKIP() << first.failure().toStdString();
    HelperCopy helper(home.path());
    // No bus and no runtime folder: nothing shows which session it belongs to.
    QProcessEnvironment untold;
    for (const char* name : {"HOME", "PATH", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        untold.insert(QString::fromLatin1(name), qEnvironmentVariable(name));

    RunningHelper unknown(helper.path(), untold);
    ASSERT_GT(publishedPort(), 0);
    RunningHelper inFirst(helper.path(), first.environment());
    vc::test::spin(300);
    RunningHelper inSecond(helper.path(), second.environment());
    // Longer than the newer ones' random delay (at most 0.6 s) and a termination.
    vc::test::spin(1500);
    EXPECT_TRUE(unknown.running()) << unknown.describe();
    EXPECT_TRUE(inFirst.running()) << inFirst.describe();
    EXPECT_TRUE(inSecond.running()) << inSecond.describe();

    const pid_t firstPid = inFirst.pid();
    const pid_t secondPid = inSecond.pid();
    RunningHelper againInFirst(helper.path(), first.environment());
    ASSERT_TRUE(inFirst.process.waitForFinished(8000)) << "the older helper of the same session ends";
    vc::test::spin(500);
    EXPECT_TRUE(inSecond.running()) << inSecond.describe();
    EXPECT_TRUE(unknown.running()) << unknown.describe();
    EXPECT_TRUE(againInFirst.running()) << againInFirst.describe();
    const QString log = againInFirst.log();
    EXPECT_TRUE(log.contains(QStringLiteral("Ending the helper (pid %1): an older instance of this session").arg(firstPid)))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Ending the helper (pid %1)").arg(secondPid)));
}

// "VellumcastHelper --help" in a desktop session started a second print server, whose
// single-instance check then ended the running one. Help, the version and a wrong option are
// answered by the program file alone: the running helper keeps serving and its log goes on.
TEST(SingleInstance, helpVersionAndWrongOptionsLeaveTheRunningHelperAlone)
{
    vc::test::PrivateHome home;
    HelperCopy helper(home.path());
    RunningHelper running(helper.path());
    ASSERT_GT(publishedPort(), 0);
    const QDir logFolder(home.path() + QStringLiteral("/state/vellumcast"));
    const QStringList logs = logFolder.entryList(QDir::Files);
    ASSERT_FALSE(logs.isEmpty());

    const struct {
        const char* option;
        int exitCode;
    } cases[] = {{"--help", 0}, {"--version", 0}, {"--bogus", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        QProcess asked;
        asked.setProcessEnvironment(running.process.processEnvironment());
        asked.start(helper.path(), {QString::fromLatin1(c.option)});
        const bool ended = asked.waitForFinished(10000);
        if (!ended) {
            asked.kill();
            asked.waitForFinished();
        }
        ASSERT_TRUE(ended) << "a second helper started";
        EXPECT_EQ(asked.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(asked.exitCode(), c.exitCode);
    }
    EXPECT_TRUE(running.running());
    EXPECT_EQ(logFolder.entryList(QDir::Files), logs) << "the log was rolled";
}
