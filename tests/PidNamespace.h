#pragma once

// Programs that look for their helper among all of the user's processes would see (and end) the
// helpers of tests running in parallel. Started in a PID namespace of their own, with a /proc
// of their own, they see only the processes of their own test.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <signal.h>
#include <unistd.h>

namespace vc::test {

// Why a program cannot be started in a namespace of its own here; empty when it can.
inline QString pidNamespaceUnavailable()
{
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return QStringLiteral("unshare is not installed");
    if (::geteuid() != 0)
        return QStringLiteral("needs root for a PID namespace: run through scripts/test.sh as root");
    return {};
}

// Starts program in a new PID namespace; the namespace ends with unshare, and unshare answers
// with the program's own exit.
inline void startInOwnPidNamespace(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.start(QStringLiteral("unshare"),
                  QStringList{QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                              QStringLiteral("--kill-child"), QStringLiteral("--"), program}
                      + arguments);
}

// The program unshare forked (its pid as seen from here), or 0 while there is none yet.
inline pid_t programInNamespace(const QProcess& process)
{
    const qint64 pid = process.processId();
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (pid <= 0 || !children.open(QIODevice::ReadOnly))
        return 0;
    return pid_t(children.readAll().trimmed().split(' ').value(0).toInt());
}

} // namespace vc::test
