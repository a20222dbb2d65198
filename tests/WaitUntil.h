#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace vc::test {

// Turns this thread's event loop until the predicate holds or the time is up; answers whether
// it held. The default is generous: a TLS handshake on a loaded machine takes its time, and only
// a failing test waits it out.
template<class Predicate>
bool waitUntil(Predicate predicate, int msecs = 10000)
{
    QDeadlineTimer deadline(msecs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

} // namespace vc::test
