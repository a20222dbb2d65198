#pragma once

#include <QByteArray>

#include <optional>

#include <sys/types.h>

namespace vc::process {

// The desktop session a process belongs to, as its environment names it. One user can be logged
// in several times (a second graphical seat, a remote desktop); each session runs its own
// programs, which must never end the ones of another session.
struct SessionIdentity {
    QByteArray busAddress; // DBUS_SESSION_BUS_ADDRESS
    QByteArray runtimeDir; // XDG_RUNTIME_DIR
    QByteArray home;       // HOME
    friend bool operator==(const SessionIdentity&, const SessionIdentity&) = default;
};

// This process's session from its environment as it is now: what a program it starts inherits.
SessionIdentity currentSession();

// The session of a process from /proc/<pid>/environ, its environment when it started. Nothing
// when the file cannot be read (another user's process, one that is not dumpable, one that has
// gone) or holds no variables at all (a process that is ending, or one that cleared it).
std::optional<SessionIdentity> sessionOf(pid_t pid);

enum class SessionMatch {
    Same,
    Other,
    // Nothing shows which session it belongs to: it must be treated as another session's.
    Unknown,
};

// Two processes are of one session when they name the same session bus (its guid aside); when
// either names none, when they share both XDG_RUNTIME_DIR and HOME. A side without the variables the rule
// needs cannot be shown to be of the same session.
SessionMatch compareSessions(const SessionIdentity& own, const std::optional<SessionIdentity>& other);

// The process's session compared with own.
SessionMatch sessionMatch(pid_t pid, const SessionIdentity& own);

} // namespace vc::process
