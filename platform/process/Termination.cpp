/*
 * Ends processes with SIGTERM first and SIGKILL after a grace period, in two ways. Termination
 * works inside the event loop: its exit notifier and grace timer race, and m_done lets only the
 * first of them report and delete the object. terminateAndWait blocks on the handles instead.
 */
#include "platform/process/Termination.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <signal.h>

namespace vc::process {

Termination* Termination::start(ProcessHandle handle, std::chrono::milliseconds grace, QObject* parent)
{
    return new Termination(std::move(handle), grace, parent);
}

Termination::Termination(ProcessHandle handle, std::chrono::milliseconds grace, QObject* parent)
    : QObject(parent), m_handle(std::move(handle))
{
    // A pidfd becomes readable when its process ends.
    m_exitNotifier = new QSocketNotifier(m_handle.fd(), QSocketNotifier::Read, this);
    connect(m_exitNotifier, &QSocketNotifier::activated, this, &Termination::exited);
    m_graceTimer = new QTimer(this);
    m_graceTimer->setSingleShot(true);
    connect(m_graceTimer, &QTimer::timeout, this, &Termination::graceOver);
    if (!m_handle.sendSignal(SIGTERM) && m_handle.hasExited()) {
        // Deferred to the event loop so that the caller of start can connect to finished first. A
        // SIGTERM that failed on a live process still gets the grace timer.
        QTimer::singleShot(0, this, &Termination::exited);
        return;
    }
    m_graceTimer->start(grace);
}

Termination::~Termination() = default;

void Termination::exited()
{
    if (m_done)
        return;
    m_done = true;
    m_exitNotifier->setEnabled(false);
    m_graceTimer->stop();
    Q_EMIT finished(false);
    deleteLater();
}

void Termination::graceOver()
{
    if (m_done)
        return;
    m_done = true;
    m_exitNotifier->setEnabled(false);
    m_handle.sendSignal(SIGKILL);
    Q_EMIT finished(true);
    deleteLater();
}

void terminateAndWait(std::vector<ProcessHandle> handles, std::chrono::milliseconds grace)
{
    for (const ProcessHandle& handle : handles)
        handle.sendSignal(SIGTERM);
    const QDeadlineTimer deadline(grace);
    for (const ProcessHandle& handle : handles) {
        // With 5000 ms of grace and a first process that takes 3000, the second gets 2000; once
        // the time is up, the wait only looks.
        if (!handle.waitForExit(int(deadline.remainingTime())))
            handle.sendSignal(SIGKILL);
    }
}

} // namespace vc::process
