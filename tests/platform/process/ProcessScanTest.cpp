#include "platform/process/ProcessScan.h"
#include "platform/process/ProcessSession.h"
#include "platform/process/ProcessWatch.h"
#include "platform/process/Termination.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vc::process;

namespace {

// A private copy of sleep: its path is ours alone, so no other test's process can match it.
class SleepCopy {
public:
    // EXPECT is used because GoogleTest's ASSERT macros return from the function, which a
    // constructor does not allow.
    SleepCopy()
    {
        m_path = m_dir.filePath(QStringLiteral("sleeper"));
        EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), m_path));
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    }
    QString path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

struct Child {
    // By default the child sleeps 30 seconds: longer than the waits in these tests, yet it ends by
    // itself if the test program dies.
    explicit Child(const QString& program, const QStringList& arguments = {QStringLiteral("30")})
    {
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForStarted());
    }
    // Waiting after the kill reaps the child, so that no zombie stays behind for a later scan.
    ~Child()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // QProcess reports 0 once the process has ended, so this is to be read while the child runs.
    pid_t pid() const { return pid_t(process.processId()); }
    QProcess process;
};

bool containsPid(const QList<Instance>& list, pid_t pid)
{
    return std::any_of(list.begin(), list.end(), [pid](const Instance& i) { return i.pid == pid; });
}

// Polls until the condition holds, for 5 s at most.
template<class Condition>
bool pollFor(Condition condition)
{
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QThread::msleep(5);
    }
    return false;
}

// The child has exec'd once /proc shows the new program file.
bool waitForExecutable(pid_t pid, const QString& path)
{
    return pollFor([&] { return executablePath(pid) == path; });
}

// The exec'd program's environment is in place once /proc reads any of it.
bool waitForEnvironment(pid_t pid)
{
    return pollFor([pid] {
        QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
        return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) && !file.read(1).isEmpty();
    });
}

} // namespace

TEST(ProcessScan, findsInstancesByProgramFileAndNotOthers)
{
    SleepCopy first;
    SleepCopy second;
    Child a(first.path());
    Child b(second.path());
    ASSERT_TRUE(waitForExecutable(a.pid(), first.path()));
    ASSERT_TRUE(waitForExecutable(b.pid(), second.path()));

    const QList<Instance> found = instancesOf(first.path(), ::getuid());
    EXPECT_TRUE(containsPid(found, a.pid()));
    // Same program, same name, another place: a different installation, never touched.
    EXPECT_FALSE(containsPid(found, b.pid()));
    // Same file but another user id: the owner has to match as well as the path.
    EXPECT_FALSE(containsPid(instancesOf(first.path(), ::getuid() + 1), a.pid()));
}

TEST(ProcessScan, programFileRemovedAfterStartStillMatches)
{
    // An upgrade replaces the binary under a running instance: /proc then reads "<path> (deleted)".
    SleepCopy copy;
    Child child(copy.path());
    ASSERT_TRUE(waitForExecutable(child.pid(), copy.path()));
    ASSERT_TRUE(QFile::remove(copy.path()));
    // The " (deleted)" ending must be gone from the answer, or the comparison with the installed
    // path would miss the running instance.
    EXPECT_EQ(executablePath(child.pid()), copy.path());
    EXPECT_TRUE(containsPid(instancesOf(copy.path(), ::getuid()), child.pid()));
}

TEST(ProcessScan, startTimeOfAChildIsNotEarlierThanOurs)
{
    SleepCopy copy;
    Child child(copy.path());
    const auto childInstance = instance(child.pid());
    ASSERT_TRUE(childInstance);
    // If both started within the same clock tick, the pid decides.
    EXPECT_TRUE(isNewer(*childInstance, ownInstance()));
    EXPECT_FALSE(isNewer(ownInstance(), *childInstance));
    // No process has pid -1, and the lookup answers with an empty result.
    EXPECT_FALSE(instance(-1));
}

TEST(ProcessScan, newerComparesStartTimeThenPid)
{
    struct Case {
        Instance a, b;
        bool aIsNewer;
        const char* why;
    };
    // Each Instance reads as pid, then start time: {100, 20} is pid 100 started at 20, newer than
    // pid 200 started at 10.
    const Case cases[] = {
        {{100, 20}, {200, 10}, true, "later start wins over a smaller pid"},
        {{200, 10}, {100, 20}, false, "earlier start loses to a larger pid"},
        {{300, 15}, {200, 15}, true, "same tick: larger pid is newer"},
        {{200, 15}, {300, 15}, false, "same tick: smaller pid is older"},
        {{300, 15}, {300, 15}, false, "itself is not newer than itself"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isNewer(c.a, c.b), c.aIsNewer) << c.why;
}

TEST(ProcessHandle, refusesAProcessThatIsNotTheExpectedOne)
{
    SleepCopy copy;
    Child child(copy.path());
    ASSERT_TRUE(waitForExecutable(child.pid(), copy.path()));
    const Instance real = *instance(child.pid());

    // A pid reused by another process has another start time or another program file.
    EXPECT_FALSE(ProcessHandle::open(Instance{real.pid, real.startTime + 1}, copy.path()));
    // Pid and start time are right here and the program is even the same one by content; the path
    // alone leads to the refusal.
    EXPECT_FALSE(ProcessHandle::open(real, QStringLiteral("/bin/sleep")));

    auto handle = ProcessHandle::open(real, copy.path());
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle->hasExited());
    EXPECT_TRUE(handle->sendSignal(SIGTERM));
    EXPECT_TRUE(handle->waitForExit(5000));
}

TEST(Termination, endsAPoliteProcessWithoutForce)
{
    SleepCopy copy;
    Child child(copy.path());
    ASSERT_TRUE(waitForExecutable(child.pid(), copy.path()));
    auto handle = ProcessHandle::open(*instance(child.pid()), copy.path());
    ASSERT_TRUE(handle);
    // The handle is moved in, so the test must not use it afterwards.
    Termination* termination = Termination::start(std::move(*handle), std::chrono::seconds(5));
    QSignalSpy finished(termination, &Termination::finished);
    // wait() runs the event loop until the signal arrives. The spy is connected before that, so
    // the signal cannot be missed.
    ASSERT_TRUE(finished.wait(5000));
    // The signal's argument says whether force was needed: false here, true in the next test.
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_TRUE(child.process.state() == QProcess::NotRunning || child.process.waitForFinished(2000));
    EXPECT_EQ(child.process.exitStatus(), QProcess::CrashExit); // ended by SIGTERM
}

TEST(Termination, killsAProcessThatIgnoresTheRequest)
{
    // sh ignores TERM by trap and waits: a process that refuses to quit.
    Child child(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' TERM; while :; do sleep 1; done")});
    // Asked from /proc rather than written as /bin/sh, which is often a link to another shell;
    // open() compares with the resolved file.
    const QString program = executablePath(child.pid());
    QThread::msleep(100); // let the shell install its trap
    auto handle = ProcessHandle::open(*instance(child.pid()), program);
    ASSERT_TRUE(handle);
    // A short grace period: after 300 ms of ignored requests the process is killed, well within
    // the wait below.
    Termination* termination = Termination::start(std::move(*handle), std::chrono::milliseconds(300));
    QSignalSpy finished(termination, &Termination::finished);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_TRUE(child.process.state() == QProcess::NotRunning || child.process.waitForFinished(2000));
}

TEST(StandardDescriptors, closedOnesAreReopenedOnDevNull)
{
    // Done in a forked child so that the test program keeps its own standard descriptors. The
    // child reports through its exit code, since a failed check there would not reach the parent,
    // and leaves by _exit to skip the parent's exit handlers and buffered output.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(0);
        ::close(2);
        ensureStandardDescriptorsOpen();
        struct stat info {};
        int code = 0;
        for (int fd : {0, 2}) {
            // /dev/null is a character device; a descriptor still closed makes fstat fail.
            if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode))
                code = 1;
        }
        // The next descriptor is past the standard ones.
        const int next = ::open("/dev/null", O_RDONLY);
        // The kernel hands out the lowest free number, so 2 or less would mean that a gap
        // remained. Exit code 2 tells this from code 1, a wrong or closed descriptor.
        if (next <= 2)
            code = 2;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Two sessions of one user share the user's home and often the runtime folder, so the session
// bus tells them apart; only without a bus do the runtime folder and the home together decide.
// Whatever does not show the session must count as another one's: nothing is ever ended on a guess.
TEST(ProcessSession, aProcessBelongsToTheSessionItsEnvironmentNames)
{
    const QByteArray bus = "unix:path=/tmp/session-a/bus";
    const struct {
        bool ownHasBus;
        QStringList environment; // the child's whole environment; empty: none at all
        SessionMatch match;
        const char* why;
    } cases[] = {
        {true, {"DBUS_SESSION_BUS_ADDRESS=" + bus, "XDG_RUNTIME_DIR=/run/b", "HOME=/home/b"}, SessionMatch::Same, "the same bus decides"},
        {true, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/session-b/bus", "XDG_RUNTIME_DIR=/run/a", "HOME=/home/a"},
         SessionMatch::Other, "another bus, though the folders are the same"},
        // The bus hands a program it starts (the print target's, by activation) its address with
        // the server's guid; the desktop names it to the programs it starts without one.
        {true, {"DBUS_SESSION_BUS_ADDRESS=" + bus + ",guid=0f2d3c4b5a69788796a5b4c3d2e1f001", "XDG_RUNTIME_DIR=/run/b"},
         SessionMatch::Same, "the same bus, named with its guid"},
        {true, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/session-b/bus,guid=0f2d3c4b5a69788796a5b4c3d2e1f001",
                "XDG_RUNTIME_DIR=/run/a", "HOME=/home/a"},
         SessionMatch::Other, "another bus, named with its guid"},
        {true, {"XDG_RUNTIME_DIR=/run/a", "HOME=/home/a"}, SessionMatch::Same, "no bus: runtime folder and home"},
        {false, {"DBUS_SESSION_BUS_ADDRESS=" + bus, "XDG_RUNTIME_DIR=/run/a", "HOME=/home/a"}, SessionMatch::Same,
         "this side without a bus: runtime folder and home"},
        {true, {"XDG_RUNTIME_DIR=/run/b", "HOME=/home/a"}, SessionMatch::Other, "no bus, another runtime folder"},
        {true, {"XDG_RUNTIME_DIR=/run/a", "HOME=/home/b"}, SessionMatch::Other, "no bus, another home"},
        {true, {"HOME=/home/a", "PATH=/bin"}, SessionMatch::Unknown, "no bus and no runtime folder"},
        {true, {}, SessionMatch::Unknown, "an empty environment"},
    };
    SleepCopy copy;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const SessionIdentity own{c.ownHasBus ? bus : QByteArray(), "/run/a", "/home/a"};
        // env -i: the child gets exactly these variables (none at all for an empty list).
        Child child(QStringLiteral("/usr/bin/env"), QStringList{QStringLiteral("-i")} + c.environment
                                                        + QStringList{copy.path(), QStringLiteral("30")});
        ASSERT_TRUE(waitForExecutable(child.pid(), copy.path()));
        // The kernel names the new program file before it lays out the new program's environment,
        // which /proc reads as empty until then: a child caught in between would look unknown.
        if (!c.environment.isEmpty()) {
            ASSERT_TRUE(waitForEnvironment(child.pid()));
        }
        EXPECT_EQ(sessionMatch(child.pid(), own), c.match);
    }

    // A process that has gone cannot be shown to be of any session.
    Child gone(copy.path(), {QStringLiteral("0")});
    const pid_t pid = gone.pid();
    ASSERT_TRUE(gone.process.waitForFinished(5000));
    EXPECT_EQ(sessionMatch(pid, SessionIdentity{bus, "/run/a", "/home/a"}), SessionMatch::Unknown);
}

// A program file that is a script: the tests' stand-in for a program that ends as it is told.
class Script {
public:
    explicit Script(const QByteArray& body)
    {
        m_path = m_dir.filePath(QStringLiteral("stand-in"));
        QFile file(m_path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);
    }
    QString path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// The program that keeps the helper running needs to know how it ended (to log it) and must not
// collect zombies; a process it did not start can only be told to have ended.
TEST(ProcessWatch, tellsHowAChildEndedAndLeavesNoZombie)
{
    const struct {
        QByteArray body;
        bool killIt;
        QString described;
        const char* why;
    } cases[] = {
        {"exit 3", false, QStringLiteral("exit status 3"), "an exit status"},
        {"exec sleep 30", true, QStringLiteral("signal 9 (SIGKILL)"), "killed"},
        {"kill -SEGV $$", false, QStringLiteral("signal 11 (SIGSEGV)"), "crashed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Script script(c.body);
        Spawned spawned = spawnInNewSession(script.path(), QDir::tempPath());
        ASSERT_TRUE(spawned.handle) << spawned.error;
        const pid_t pid = spawned.handle->pid();
        // A session of its own: a terminal's hang-up or Ctrl+C for this program never reaches it.
        EXPECT_EQ(::getsid(pid), pid);
        ProcessWatch watch(std::move(*spawned.handle));
        QSignalSpy exited(&watch, &ProcessWatch::exited);
        if (c.killIt)
            ::kill(pid, SIGKILL);
        ASSERT_TRUE(exited.wait(5000));
        EXPECT_EQ(exited.at(0).at(0).value<ExitStatus>().describe(), c.described);
        EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(pid))) << "reaped";
    }

    // Not a child of ours (the shell that started it is gone): only its end is known.
    SleepCopy copy;
    Child shell(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("\"$0\" 30 >/dev/null & echo $!"), copy.path()});
    ASSERT_TRUE(shell.process.waitForFinished(5000));
    const pid_t orphan = pid_t(shell.process.readAllStandardOutput().trimmed().toInt());
    ASSERT_TRUE(waitForExecutable(orphan, copy.path()));
    auto handle = ProcessHandle::open(*instance(orphan), copy.path());
    ASSERT_TRUE(handle);
    ProcessWatch watch(std::move(*handle));
    QSignalSpy exited(&watch, &ProcessWatch::exited);
    ::kill(orphan, SIGKILL);
    ASSERT_TRUE(exited.wait(5000));
    EXPECT_EQ(exited.at(0).at(0).value<ExitStatus>().kind, ExitStatus::Kind::Unknown);

    // A program that cannot be started says why, and nothing is left to watch.
    const Spawned missing = spawnInNewSession(QStringLiteral("/nonexistent/program"), QDir::tempPath());
    EXPECT_FALSE(missing.handle);
    EXPECT_EQ(missing.error, ENOENT);
}
