#pragma once

// A second desktop session of the same user, as a second seat or a remote desktop gives one: a
// session bus of its own (a dbus-daemon the test starts) and a runtime folder of its own. The
// home stays the user's one, as it does for every session of a user.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

namespace vc::test {

class PrivateSession {
public:
    PrivateSession()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            m_failure = QStringLiteral("no dbus-daemon to start a session bus of the test's own");
            return;
        }
        m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000)) {
            m_failure = QStringLiteral("dbus-daemon did not start");
            return;
        }
        while (!m_daemon.canReadLine()) {
            if (!m_daemon.waitForReadyRead(5000)) {
                m_failure = QStringLiteral("dbus-daemon told no address");
                return;
            }
        }
        m_busAddress = m_daemon.readLine().trimmed();
    }
    ~PrivateSession()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(5000))
                m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }
    PrivateSession(const PrivateSession&) = delete;
    PrivateSession& operator=(const PrivateSession&) = delete;

    // Empty when the session is up.
    QString failure() const { return m_failure; }
    QByteArray busAddress() const { return m_busAddress; }
    QString runtimeDir() const { return m_runtime.path(); }

    // This process's environment with the session's bus and runtime folder: what a program
    // started in the session sees.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(m_busAddress));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        return environment;
    }

    // While alive, this process is in the session: what it compares other processes with, and
    // what the programs it starts inherit.
    class Entered {
    public:
        explicit Entered(const PrivateSession& session)
        {
            enter("DBUS_SESSION_BUS_ADDRESS", session.busAddress(), 0);
            enter("XDG_RUNTIME_DIR", session.runtimeDir().toUtf8(), 1);
        }
        ~Entered()
        {
            leave("DBUS_SESSION_BUS_ADDRESS", 0);
            leave("XDG_RUNTIME_DIR", 1);
        }
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;

    private:
        void enter(const char* name, const QByteArray& value, int slot)
        {
            m_was[slot] = qEnvironmentVariableIsSet(name);
            m_saved[slot] = qgetenv(name);
            qputenv(name, value);
        }
        void leave(const char* name, int slot)
        {
            if (m_was[slot])
                qputenv(name, m_saved[slot]);
            else
                qunsetenv(name);
        }
        bool m_was[2] = {};
        QByteArray m_saved[2];
    };

private:
    QString m_failure;
    QProcess m_daemon;
    QByteArray m_busAddress;
    QTemporaryDir m_runtime;
};

} // namespace vc::test
