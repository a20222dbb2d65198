#pragma once

// Tests that own a fixed name on the shared test session bus (the main application's,
// "com.tamsel.VellumcastMac", which the print target's backend calls) run one at a time: each
// holds this lock while it, or a program it starts, owns the name.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QString>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vc::test {

class BusNameLock {
public:
    explicit BusNameLock(const QString& name, int timeoutMs = 300000)
    {
        const QString folder = qEnvironmentVariableIsEmpty("VC_TEST_SCRATCH") ? QDir::tempPath()
                                                                              : qEnvironmentVariable("VC_TEST_SCRATCH");
        const QByteArray path = (folder + QStringLiteral("/bus-name-") + name + QStringLiteral(".lock")).toLocal8Bit();
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QDeadlineTimer deadline(timeoutMs);
        while (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (deadline.hasExpired()) {
                ::close(m_fd);
                m_fd = -1;
                break;
            }
            QThread::msleep(20);
        }
    }
    ~BusNameLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    BusNameLock(const BusNameLock&) = delete;
    BusNameLock& operator=(const BusNameLock&) = delete;

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace vc::test
