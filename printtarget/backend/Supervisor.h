#pragma once

#include <chrono>
#include <functional>
#include <sys/types.h>

// The root side of a job: the backend stays root only to start the hand-over in a child that
// becomes the job's user, and to end that child when it takes too long. CUPS runs one job of a
// queue at a time, so a hand-over that never ends (its user stopped it with SIGSTOP, or their
// session never answers) would hold up the next job of every other user.
namespace vc::printtarget {

struct ChildEnd {
    enum class Kind {
        Exited,       // value: its exit status
        Signalled,    // value: the signal that ended it
        PastDeadline, // killed at the deadline
        NotStarted,   // value: fork's errno
    };
    Kind kind;
    int value = 0;
};

// Runs work in a child process (its answer is the child's exit status) and waits at most
// deadline for it. A child still there at the deadline is killed with SIGKILL, which also ends a
// stopped one, and reaped. The caller's own credentials and signal dispositions stay as they
// are: the child cannot signal a root caller, and nothing it sends reaches the caller but its end.
ChildEnd runSupervised(std::chrono::milliseconds deadline, const std::function<int()>& work);

// For the child, once it has become the job's user: it dies with its supervisor (a cancelled job
// ends the backend, and the hand-over must end with it), and the user cannot attach a debugger
// to it, through which they could make it tell cupsd anything or end with any status. False
// when that cannot be set up or the supervisor is already gone.
bool stayBoundToSupervisor(pid_t supervisor);

} // namespace vc::printtarget
