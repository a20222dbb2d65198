#pragma once

#include <QList>
#include <QObject>

#include <csignal>

class QCoreApplication;
class QSocketNotifier;

namespace vc::desktop {

// Turns SIGTERM, SIGINT and the like into a Qt signal on the event loop of the thread that makes
// it. The handler only writes the signal number into a pipe; everything else happens in the
// loop, in the order the signals came. A pipe rather than signalfd: signalfd needs the signals
// blocked, and a blocked mask would be inherited by every program the process starts.
//
// The handlers are process-wide: one object at a time. While one exists a second one stays
// inert (isListening() false); the destructor puts back the actions that were there before.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(const QList<int>& signalNumbers, QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isListening() const { return m_notifier != nullptr; }

Q_SIGNALS:
    // sender: the process that sent it, 0 when the kernel did (a hangup of the terminal).
    void received(int signalNumber, qint64 sender);

private:
    void readPipe();

    QList<int> m_signals;
    QList<struct sigaction> m_previous;
    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};

// SIGTERM, SIGINT and SIGHUP (logout, kill, Ctrl+C) end the application's event loop the normal
// way, so that everything that runs when the application quits also runs then. Answers the
// listener, through which the program can say who ended it.
TerminationSignals* quitOnTerminationSignals(QCoreApplication& application);

} // namespace vc::desktop
