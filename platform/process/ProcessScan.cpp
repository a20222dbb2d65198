/*
 * Finds a user's processes through /proc and holds on to them through pidfds. A scan narrows the
 * numeric /proc entries by owner, then by program file, and pairs each remaining pid with its
 * start time, because a pid alone may be reused. ProcessHandle::open() takes such a pair, opens a
 * pidfd and compares start time and program file again; signals and waits then go through the
 * descriptor, not the pid. A process that ends midway yields an empty value and is skipped.
 */
#include "platform/process/ProcessScan.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vc::process {

namespace {

QString procPath(pid_t pid, const char* entry)
{
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

QString readLink(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(native.constData(), buffer.data(), buffer.size());
    // readlink() cuts a long target without an error, so a result that fills all 4096 bytes may be
    // incomplete and counts as unreadable.
    if (length <= 0 || length >= buffer.size())
        return {};
    buffer.truncate(length);
    static const QByteArray deleted = " (deleted)";
    if (buffer.endsWith(deleted))
        buffer.chop(deleted.size());
    return QFile::decodeName(buffer);
}

// glibc 2.36's <sys/pidfd.h> declares these without C linkage, so C++ cannot link them: go
// through the system calls.
int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0u));
}

int pidfdSendSignal(int fd, int signal)
{
    // With a null siginfo the kernel fills in the sender's details as kill() would.
    return int(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0u));
}

} // namespace

bool isNewer(const Instance& a, const Instance& b)
{
    if (a.startTime != b.startTime)
        return a.startTime > b.startTime;
    return a.pid > b.pid;
}

QString executablePath(pid_t pid)
{
    return readLink(procPath(pid, "exe"));
}

QString ownExecutablePath()
{
    return readLink(QStringLiteral("/proc/self/exe"));
}

std::optional<quint64> startTime(pid_t pid)
{
    QFile file(procPath(pid, "stat"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    // The command name in parentheses may itself hold spaces and parentheses: parse after the
    // last ')'. The first field after it is field 3 (state), so start time is the 20th.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // For "42 (my) app) S 1 ..." the cut leaves " S 1 ...". simplified() drops the leading space,
    // which would otherwise become an empty first entry and shift every index by one; field 3 is
    // then index 0 and field 22 index 19.
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields.at(19).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return ticks;
}

std::optional<uid_t> ownerUid(pid_t pid)
{
    struct stat info {};
    if (::stat(QFile::encodeName(QStringLiteral("/proc/%1").arg(pid)).constData(), &info) != 0)
        return std::nullopt;
    return info.st_uid;
}

std::optional<Instance> instance(pid_t pid)
{
    const auto ticks = startTime(pid);
    if (!ticks)
        return std::nullopt;
    return Instance{pid, *ticks};
}

Instance ownInstance()
{
    // If /proc cannot be read the pid is still right, but start time 0 makes isNewer() rank this
    // process older than any with a real start time.
    return instance(::getpid()).value_or(Instance{::getpid(), 0});
}

namespace {

// The user's processes whose program file matches, each with that file.
QList<LocatedInstance> scanUser(uid_t uid, const std::function<bool(const QString& executable)>& matches)
{
    QList<LocatedInstance> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        if (!ok || pid <= 0)
            continue;
        // An empty optional is unequal to every uid, so a process that has just ended is skipped
        // here as well.
        if (ownerUid(pid) != uid)
            continue;
        const QString executable = executablePath(pid);
        if (executable.isEmpty() || !matches(executable))
            continue;
        if (const auto found1 = instance(pid))
            found.append({*found1, executable});
    }
    return found;
}

} // namespace

QList<Instance> instancesOf(const QString& path, uid_t uid)
{
    QList<Instance> found;
    if (path.isEmpty())
        return found;
    for (const LocatedInstance& located : scanUser(uid, [&path](const QString& executable) { return executable == path; }))
        found.append(located.instance);
    return found;
}

QList<LocatedInstance> instancesOfProgramFileNamed(const QString& fileName, uid_t uid)
{
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')))
        return {};
    return scanUser(uid, [&fileName](const QString& executable) {
        return executable.section(QLatin1Char('/'), -1) == fileName;
    });
}

std::optional<ProcessHandle> ProcessHandle::open(const Instance& expected, const QString& expectedExecutable)
{
    const int fd = pidfdOpen(expected.pid);
    if (fd < 0)
        return std::nullopt;
    // The handle owns the descriptor from here on, so the mismatch return below closes it.
    ProcessHandle handle(fd, expected.pid);
    // The pidfd pins the process now; if the pid was reused before it was opened, the start
    // time or the program file differ.
    if (startTime(expected.pid) != expected.startTime || executablePath(expected.pid) != expectedExecutable)
        return std::nullopt;
    return handle;
}

std::optional<ProcessHandle> ProcessHandle::openChild(pid_t pid)
{
    const int fd = pidfdOpen(pid);
    if (fd < 0)
        return std::nullopt;
    return ProcessHandle(fd, pid);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : m_fd(other.m_fd), m_pid(other.m_pid)
{
    // Leaves the source without a descriptor: its destructor closes nothing, sendSignal() returns
    // false and hasExited() true.
    other.m_fd = -1;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    // Without this check a self-move would close the descriptor and lose it.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_pid = other.m_pid;
        other.m_fd = -1;
    }
    return *this;
}

ProcessHandle::~ProcessHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ProcessHandle::sendSignal(int signal) const
{
    return m_fd >= 0 && pidfdSendSignal(m_fd, signal) == 0;
}

bool ProcessHandle::hasExited() const
{
    return waitForExit(0);
}

bool ProcessHandle::waitForExit(int msecs) const
{
    if (m_fd < 0)
        return true;
    // A pidfd turns readable when its process ends, even before it is reaped. Timeout 0 only
    // looks, a negative one waits without limit; a timeout or a failed poll() gives false.
    pollfd entry{m_fd, POLLIN, 0};
    int result;
    do {
        result = ::poll(&entry, 1, msecs);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

void ensureStandardDescriptorsOpen()
{
    // Going upwards matters: with 0 and 2 closed, 0 is filled first, so the next open() lands on
    // 2.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() answers the lowest free descriptor, which is this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // A different number comes back if, say, opening 0 failed and the attempt for 1 then
        // landed on 0.
        if (opened >= 0 && opened != fd)
            ::close(opened);
    }
}

} // namespace vc::process
