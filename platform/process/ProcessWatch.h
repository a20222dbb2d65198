#pragma once

#include "platform/process/ProcessScan.h"

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace vc::process {

// How a process ended. Only a process's parent can learn it; of any other process the kernel
// tells that it ended, not how.
struct ExitStatus {
    enum class Kind { Exited, Signalled, Unknown };
    Kind kind = Kind::Unknown;
    int value = 0; // the exit code, or the signal's number
    // "exit status 1", "signal 9 (SIGKILL)" or "exit status unknown (not a child of this program)".
    QString describe() const;
};

// A program started as a child of this process, in a session of its own, so that a terminal's
// Ctrl+C or hang-up meant for this program never reaches it, and it keeps running when this
// program ends. Inherits this program's environment as it is now and its standard streams.
struct Spawned {
    std::optional<ProcessHandle> handle;
    int error = 0; // errno when nothing was started
};
Spawned spawnInNewSession(const QString& program, const QString& workingDirectory);

// Tells, on the event loop, when a process ends: its pidfd becomes readable at the exit. A child
// of this process is reaped then, which gives its exit status; no zombie is left behind. Emits
// exited once, and then does nothing more; the owner deletes it.
class ProcessWatch : public QObject {
    Q_OBJECT
public:
    explicit ProcessWatch(ProcessHandle handle, QObject* parent = nullptr);
    ~ProcessWatch() override;

    pid_t pid() const { return m_handle.pid(); }
    bool hasEnded() const { return m_ended; }

Q_SIGNALS:
    void exited(const vc::process::ExitStatus& status);

private:
    void readable();

    ProcessHandle m_handle;
    QSocketNotifier* m_notifier = nullptr;
    bool m_ended = false;
};

} // namespace vc::process
