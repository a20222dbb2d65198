#pragma once

// Several users of one computer, each with a session bus of their own, printing to the print
// target themselves: the scheduler knows a local client by its peer credentials, so a test that
// means "this user printed it" runs lp as that user, never as root with a user name.

#include "tests/BusNameLock.h"
#include "tests/TestEnvironment.h"
#include "tests/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <optional>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace vc::test {

struct SystemUser {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
};

inline std::optional<SystemUser> systemUser(const QString& name)
{
    const passwd* entry = ::getpwnam(name.toLocal8Bit().constData());
    if (!entry)
        return std::nullopt;
    return SystemUser{name, entry->pw_uid, entry->pw_gid};
}

// A second local user besides the print user: a system account every Debian has. Tests never
// create accounts; they skip when it is missing.
inline QString secondPrintUser() { return QStringLiteral("daemon"); }

#define VC_REQUIRE_SECOND_USER(variable)                                                                     \
    const std::optional<::vc::test::SystemUser> variable = ::vc::test::systemUser(::vc::test::secondPrintUser()); \
    if (!variable)                                                                                           \
        GTEST_SKIP() << "no user \"" << ::vc::test::secondPrintUser().toStdString()                         \
                     << "\" to print as a second user (the tests create no accounts)"

// The command line that runs a program as the user, with the user's own ids and no groups of
// root's; nothing for root itself.
inline QStringList asUser(const SystemUser& user)
{
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(user.uid), QStringLiteral("--regid=%1").arg(user.gid),
            QStringLiteral("--clear-groups")};
}

// Submits a job with lp run as the user (as root when user is empty), the document on lp's
// standard input, since the tests' files are root's. Answers the job's id, or 0 with lp's words
// in error.
inline int printAs(const QString& user, const QStringList& arguments, const QString& file, QString* error = nullptr)
{
    QStringList command;
    if (!user.isEmpty()) {
        const std::optional<SystemUser> account = systemUser(user);
        if (!account) {
            if (error)
                *error = QStringLiteral("no user ") + user;
            return 0;
        }
        command = asUser(*account);
    }
    command << QStringLiteral("lp") << arguments;
    QProcess lp;
    lp.setProcessChannelMode(QProcess::MergedChannels);
    lp.setStandardInputFile(file);
    lp.start(command.takeFirst(), command);
    const bool finished = lp.waitForFinished(30000);
    const QString output = QString::fromUtf8(lp.readAll());
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("request id is \\S+-(\\d+)")).match(output);
    if (!finished || lp.exitStatus() != QProcess::NormalExit || lp.exitCode() != 0 || !match.hasMatch()) {
        if (error)
            *error = output;
        return 0;
    }
    return match.captured(1).toInt();
}

// The process that hands the job's document over as its user: the backend's child, which still
// carries the command line cupsd gave the backend (device URI, job id, user, ...) but no longer
// runs as root. 0 while there is none.
inline pid_t handOverProcessOf(int jobId)
{
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = cmdline.readAll().split('\0');
        if (arguments.size() < 3 || !arguments[0].startsWith("vellumcast:") || arguments[1] != QByteArray::number(jobId))
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QRegularExpressionMatch uid =
            QRegularExpression(QStringLiteral("^Uid:\\s+(\\d+)"), QRegularExpression::MultilineOption)
                .match(QString::fromLatin1(status.readAll()));
        if (uid.hasMatch() && uid.captured(1).toUInt() != 0)
            return pid;
    }
    return 0;
}

inline bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A session bus of the user's own where the print target's backend looks for it (the test
// command's bus root in place of /run/user), with a folder of activation files, as a desktop
// session's bus has. The test command's own session bus is the print user's; this one is for
// another user. One at a time per user: tests run in parallel.
class UserSessionBus {
public:
    // services: where the bus finds the programs it starts (a program's own
    // $XDG_DATA_HOME/dbus-1/services); a folder of the bus's own otherwise.
    explicit UserSessionBus(const SystemUser& user, const QString& services = {})
        : m_lock(QStringLiteral("user-bus-%1").arg(user.uid)),
          m_folder(qEnvironmentVariable("VC_TEST_BUS_ROOT") + QStringLiteral("/%1").arg(user.uid)),
          m_activationFolder(services.isEmpty() ? m_dir.filePath(QStringLiteral("services")) : services)
    {
        if (!m_lock.held() || qEnvironmentVariableIsEmpty("VC_TEST_BUS_ROOT") || !QDir().mkpath(activationFolder()))
            return;
        // The user's own folder, as /run/user/<uid> is: no other user reaches the socket.
        QDir(m_folder).removeRecursively();
        if (!QDir().mkpath(m_folder) || ::chown(m_folder.toLocal8Bit().constData(), user.uid, user.gid) != 0
            || !QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return;
        const QString socket = m_folder + QStringLiteral("/bus");
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(QStringLiteral(
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><keep_umask/><listen>unix:path=%1</listen><auth>EXTERNAL</auth>\n"
                         "<servicedir>%2</servicedir>\n"
                         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                         "<allow own=\"*\"/>"
                         "<allow user=\"%3\"/></policy></busconfig>\n")
                         .arg(socket, activationFolder(), user.name)
                         .toUtf8());
        config.close();
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--config-file=") + config.fileName()});
        if (m_daemon.waitForStarted() && waitUntil([&] { return QFile::exists(socket); }))
            m_address = QStringLiteral("unix:path=") + socket;
    }
    ~UserSessionBus()
    {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(5000))
                m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
        if (m_lock.held())
            QDir(m_folder).removeRecursively();
    }
    UserSessionBus(const UserSessionBus&) = delete;
    UserSessionBus& operator=(const UserSessionBus&) = delete;

    // Empty when the bus did not start.
    QString address() const { return m_address; }
    QString activationFolder() const { return m_activationFolder; }

private:
    BusNameLock m_lock;
    QTemporaryDir m_dir;
    QString m_folder;
    QString m_activationFolder;
    QProcess m_daemon;
    QString m_address;
};

} // namespace vc::test
