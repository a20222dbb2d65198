#pragma once

#include "platform/process/ProcessScan.h"

#include <QObject>

#include <chrono>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace vc::process {

// Asks a process to quit (SIGTERM) and kills it (SIGKILL) when it is still running after the
// grace period: a process that ignores the request counts as having refused it. Deletes itself
// once the process ended or was killed.
class Termination : public QObject {
    Q_OBJECT
public:
    static Termination* start(ProcessHandle handle, std::chrono::milliseconds grace, QObject* parent = nullptr);
    ~Termination() override;

Q_SIGNALS:
    // forced: the process had to be killed.
    void finished(bool forced);

private:
    Termination(ProcessHandle handle, std::chrono::milliseconds grace, QObject* parent);
    void exited();
    void graceOver();

    ProcessHandle m_handle;
    QSocketNotifier* m_exitNotifier = nullptr;
    QTimer* m_graceTimer = nullptr;
    bool m_done = false;
};

// The same for a program that is about to exit, when no event loop will run a grace timer: every
// process is asked at once, all of them share one grace period, and those still running after it
// are killed. Blocks for at most the grace period.
void terminateAndWait(std::vector<ProcessHandle> handles, std::chrono::milliseconds grace);

} // namespace vc::process
