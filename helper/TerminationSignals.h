#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

namespace vc {

// Turns SIGTERM, SIGINT and the like into a Qt signal on the main thread's event loop. The
// handler only writes the signal number into a pipe; everything else happens in the loop. A
// pipe rather than signalfd: signalfd needs the signals blocked, and a blocked mask would be
// inherited by every program the helper starts.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(const QList<int>& signalNumbers, QObject* parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    QList<int> m_signals;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace vc
