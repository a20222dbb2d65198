#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace vc::test {

// Turns this thread's event loop until the predicate holds or the time is up; answers whether
// it held.
template<class Predicate>
bool waitUntil(Predicate predicate, int msecs = 5000)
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
