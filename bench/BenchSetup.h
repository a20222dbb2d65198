#pragma once

// What every benchmark that runs the programs' own parts sets up first: no display, and a home
// of its own, so that no setting, library or log of the user's is read or touched.

#include "support/UserDefaults.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <utility>

namespace vc::bench {

// Before the application object: the platform plugin is chosen when it is made.
inline void runHeadless()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

inline void usePrivateHome(const QString& base)
{
    for (const auto& [name, sub] : {std::pair{"HOME", ""}, {"XDG_CONFIG_HOME", "/config"}, {"XDG_DATA_HOME", "/data"},
                                    {"XDG_CACHE_HOME", "/cache"}, {"XDG_STATE_HOME", "/state"}})
        qputenv(name, (base + QString::fromLatin1(sub)).toUtf8());
}

// Starts a copy of the helper program from the private home and answers the port its plain
// service published, or 0 when it did not come up in time (the process is stopped then).
inline quint16 startHelper(QProcess& helper, const QString& home, const QString& builtProgram)
{
    const QString program = home + QStringLiteral("/VellumcastHelper");
    QFile::copy(builtProgram, program);
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.setStandardOutputFile(QProcess::nullDevice());
    helper.start(program, {});
    UserDefaults helperDefaults(QStringLiteral("com.tamsel.VellumcastHelper"));
    quint16 port = 0;
    QElapsedTimer waited;
    waited.start();
    while (port == 0 && waited.elapsed() < 15000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
        helperDefaults.sync();
        port = quint16(helperDefaults.integerValue(QStringLiteral("servicePort")));
    }
    return port;
}

// A blocking TCP connection to the port on 127.0.0.1, or -1.
inline int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void stopHelper(QProcess& helper)
{
    ::kill(pid_t(helper.processId()), SIGTERM);
    if (!helper.waitForFinished(5000))
        helper.kill();
}

} // namespace vc::bench
