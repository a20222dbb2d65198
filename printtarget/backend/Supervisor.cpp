#include "printtarget/backend/Supervisor.h"

#include "platform/files/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vc::printtarget {

namespace {

using Clock = std::chrono::steady_clock;

// A killed child that sits in an uninterruptible wait is not waited for longer than this.
constexpr std::chrono::milliseconds kReapTime{5000};

ChildEnd endOf(int status)
{
    if (WIFSIGNALED(status))
        return {ChildEnd::Kind::Signalled, WTERMSIG(status)};
    return {ChildEnd::Kind::Exited, WEXITSTATUS(status)};
}

// Waits until the child has ended or the time is up; answers whether it was reaped. The pidfd
// turns readable when the child ends (a stop does not count); without one, a short poll.
bool reapBefore(pid_t child, int pidfd, Clock::time_point end, int* status)
{
    for (;;) {
        const pid_t done = ::waitpid(child, status, WNOHANG);
        if (done == child)
            return true;
        if (done < 0 && errno != EINTR)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ended{pidfd, POLLIN, 0};
        const auto wait = pidfd >= 0 ? left.count() : std::min<long long>(left.count(), 50);
        ::poll(&ended, pidfd >= 0 ? 1 : 0, int(wait));
    }
}

} // namespace

ChildEnd runSupervised(std::chrono::milliseconds deadline, const std::function<int()>& work)
{
    // Nothing buffered may be written twice, once by each process.
    std::fflush(nullptr);
    const Clock::time_point end = Clock::now() + deadline;
    const pid_t child = ::fork();
    if (child < 0)
        return {ChildEnd::Kind::NotStarted, errno};
    if (child == 0) {
        const int status = work();
        std::fflush(nullptr);
        ::_exit(status);
    }
    // glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage: the system call itself.
    const files::UniqueFd pidfd(int(::syscall(SYS_pidfd_open, child, 0u)));
    int status = 0;
    if (reapBefore(child, pidfd.get(), end, &status))
        return endOf(status);
    // Not reaped yet, so the pid is still this child's.
    ::kill(child, SIGKILL);
    reapBefore(child, pidfd.get(), Clock::now() + kReapTime, &status);
    return {ChildEnd::Kind::PastDeadline, 0};
}

bool stayBoundToSupervisor(pid_t supervisor)
{
    // Both are cleared by a change of credentials: set them after becoming the user.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        return false;
    // A supervisor that ended before the line above sent no signal.
    return ::getppid() == supervisor;
}

} // namespace vc::printtarget
