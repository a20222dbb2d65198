#pragma once

#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace vc::process {

// One running process as /proc shows it. The start time is in clock ticks since boot
// (field 22 of /proc/<pid>/stat); with 100 ticks a second two processes can share a value,
// so the pid breaks the tie when telling which one is newer.
struct Instance {
    pid_t pid = 0;
    quint64 startTime = 0;
    friend bool operator==(const Instance&, const Instance&) = default;
};

// True when a was started after b (a larger start time, or the same tick and a larger pid).
bool isNewer(const Instance& a, const Instance& b);

// The program file a process runs, from /proc/<pid>/exe. A binary that was replaced or removed
// after the start reads as "<path> (deleted)"; the suffix is cut so that such an instance still
// counts as started from the same place. Empty when the link cannot be read.
QString executablePath(pid_t pid);
QString ownExecutablePath();

std::optional<quint64> startTime(pid_t pid);
std::optional<uid_t> ownerUid(pid_t pid);
std::optional<Instance> instance(pid_t pid);
Instance ownInstance();

// Every process of the user that runs the given program file, this one included when it does.
// Matching is by path only; a process name is never trusted (it is truncated to 15 bytes and
// any program can choose it).
QList<Instance> instancesOf(const QString& executablePath, uid_t uid);

// A process and the program file it runs.
struct LocatedInstance {
    Instance instance;
    QString executablePath;
};

// Every process of the user whose program file has this file name, in any folder: the copies
// of one program installed in several places. The name is the last part of the file the kernel
// ran (/proc/<pid>/exe), never the process name.
QList<LocatedInstance> instancesOfProgramFileNamed(const QString& fileName, uid_t uid);

// A pidfd on a process, opened only when the process is still the expected one: its start
// time and program file are checked again after the pidfd exists, so a pid that was reused in
// between is never signalled.
class ProcessHandle {
public:
    static std::optional<ProcessHandle> open(const Instance& expected, const QString& expectedExecutable);
    // A child of this process: its pid stays its own until it is reaped, so there is nothing to
    // check again.
    static std::optional<ProcessHandle> openChild(pid_t pid);
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    pid_t pid() const { return m_pid; }
    int fd() const { return m_fd; }
    bool sendSignal(int signal) const;
    bool hasExited() const;
    // Waits at most msecs for the process to end (blocking; for tests and short waits only).
    bool waitForExit(int msecs) const;

private:
    ProcessHandle(int fd, pid_t pid) : m_fd(fd), m_pid(pid) {}
    int m_fd = -1;
    pid_t m_pid = 0;
};

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null when they were closed), so that a
// socket or file opened later never lands on them and gets written to as standard output.
void ensureStandardDescriptorsOpen();

} // namespace vc::process
