#pragma once

// What every benchmark that runs the programs' own parts sets up first: no display, and a home
// of its own, so that no setting, library or log of the user's is read or touched.

#include "bench/Loopback.h"
#include "support/UserDefaults.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <csignal>
#include <cstdio>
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

// Runs this program again, with the arguments and insideVariable=1 set, on a private mDNS host
// (a network namespace with its own system bus and avahi-daemon, made by the test environment's
// script and torn down afterwards), so that nothing reaches a real network. Needs root; says why
// it did not run otherwise. Its exit status.
inline int runOnPrivateMdnsHost(const char* benchName, const QString& script, const char* insideVariable,
                                const QStringList& arguments)
{
    if (::geteuid() != 0) {
        std::fprintf(stderr, "%s: not run: it needs root to set up a private mDNS host "
                             "(a network namespace with its own avahi-daemon), so that nothing reaches a real network\n",
                     benchName);
        return 1;
    }
    const QString ns = QStringLiteral("vcbench%1").arg(::getpid());
    QTemporaryDir state;
    QProcess up;
    up.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    up.start(QStringLiteral("bash"), {script, QStringLiteral("up"), ns, state.path() + QStringLiteral("/avahi")});
    up.waitForFinished(30000);
    const QString busLine = QString::fromUtf8(up.readAllStandardOutput()).trimmed();
    int status = 1;
    if (up.exitStatus() != QProcess::NormalExit || up.exitCode() != 0 || !busLine.startsWith(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS="))) {
        std::fprintf(stderr, "%s: not run: the private mDNS host did not start\n", benchName);
    } else {
        QProcess bench;
        bench.setProcessChannelMode(QProcess::ForwardedChannels);
        bench.start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns, QStringLiteral("env"), busLine,
                                                      QString::fromLatin1(insideVariable) + QStringLiteral("=1"),
                                                      QCoreApplication::applicationFilePath()}
                                              + arguments);
        bench.waitForFinished(-1);
        status = bench.exitStatus() == QProcess::NormalExit ? bench.exitCode() : 1;
    }
    QProcess down;
    down.start(QStringLiteral("bash"), {script, QStringLiteral("down"), ns, state.path() + QStringLiteral("/avahi")});
    down.waitForFinished(30000);
    return status;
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

inline void stopHelper(QProcess& helper)
{
    ::kill(pid_t(helper.processId()), SIGTERM);
    if (!helper.waitForFinished(5000))
        helper.kill();
}

} // namespace vc::bench
