#include "platform/process/ProcessWatch.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vc::process {

namespace {

// The exit of a child, which reaps it; a process that is not a child answers ECHILD, and its
// end is all there is to know.
ExitStatus reap(const ProcessHandle& handle)
{
    siginfo_t info {};
    int result;
    do {
        result = ::waitid(idtype_t(P_PIDFD), id_t(handle.fd()), &info, WEXITED | WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result != 0 || info.si_pid == 0)
        return {};
    if (info.si_code == CLD_EXITED)
        return {ExitStatus::Kind::Exited, info.si_status};
    return {ExitStatus::Kind::Signalled, info.si_status};
}

} // namespace

QString ExitStatus::describe() const
{
    switch (kind) {
    case Kind::Exited:
        return QStringLiteral("exit status %1").arg(value);
    case Kind::Signalled: {
        const char* name = ::sigabbrev_np(value);
        return name ? QStringLiteral("signal %1 (SIG%2)").arg(value).arg(QLatin1String(name))
                    : QStringLiteral("signal %1").arg(value);
    }
    case Kind::Unknown:
        break;
    }
    return QStringLiteral("exit status unknown (not a child of this program)");
}

Spawned spawnInNewSession(const QString& program, const QString& workingDirectory)
{
    const QByteArray path = QFile::encodeName(program);
    const QByteArray directory = QFile::encodeName(workingDirectory.isEmpty() ? QDir::rootPath() : workingDirectory);
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_init(&actions);
    // No signal of this program stays blocked in the child; handlers are reset by the exec.
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    ::posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    char* const arguments[] = {const_cast<char*>(path.constData()), nullptr};
    pid_t pid = 0;
    // Reports a failed exec itself (the child is reaped then), so a pid means the program runs.
    const int error = ::posix_spawn(&pid, path.constData(), &actions, &attributes, arguments, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return {std::nullopt, error};
    // A child's pid stays its own until it is reaped, so this pidfd is the child's even when it
    // has ended already.
    std::optional<ProcessHandle> handle = ProcessHandle::openChild(pid);
    if (!handle) {
        const int openError = errno;
        // Without a pidfd it can be neither watched nor reaped later: it must not be left running unwatched.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return {std::nullopt, openError};
    }
    return {std::move(handle), 0};
}

ProcessWatch::ProcessWatch(ProcessHandle handle, QObject* parent) : QObject(parent), m_handle(std::move(handle))
{
    m_notifier = new QSocketNotifier(m_handle.fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ProcessWatch::readable);
}

ProcessWatch::~ProcessWatch() = default;

void ProcessWatch::readable()
{
    if (m_ended)
        return;
    m_ended = true;
    m_notifier->setEnabled(false);
    Q_EMIT exited(reap(m_handle));
}

} // namespace vc::process
