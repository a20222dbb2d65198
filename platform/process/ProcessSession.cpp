#include "platform/process/ProcessSession.h"

#include <QFile>

namespace vc::process {

namespace {

// An environment is far smaller (the kernel refuses to start a program with a larger one under
// the default stack limit); a larger file is not read as one.
constexpr qint64 kMaxEnvironmentSize = 16 * 1024 * 1024;

SessionIdentity fromEnvironment(const QByteArray& environment)
{
    SessionIdentity session;
    for (const QByteArray& entry : environment.split('\0')) {
        if (entry.startsWith("DBUS_SESSION_BUS_ADDRESS="))
            session.busAddress = entry.mid(int(sizeof "DBUS_SESSION_BUS_ADDRESS=") - 1);
        else if (entry.startsWith("XDG_RUNTIME_DIR="))
            session.runtimeDir = entry.mid(int(sizeof "XDG_RUNTIME_DIR=") - 1);
        else if (entry.startsWith("HOME="))
            session.home = entry.mid(int(sizeof "HOME=") - 1);
    }
    return session;
}

// A bus address without its "guid" keys. The bus hands the programs it starts (by activation)
// its address together with the server's guid, while the desktop names the same bus to the
// programs it starts without one: compared as written, a program started by the bus would take
// its own session's helper for another session's and start a second print server beside it.
QByteArray withoutGuid(const QByteArray& address)
{
    QList<QByteArray> entries;
    for (const QByteArray& entry : address.split(';')) {
        const qsizetype colon = entry.indexOf(':');
        QList<QByteArray> keys;
        for (const QByteArray& key : entry.mid(colon + 1).split(',')) {
            if (!key.startsWith("guid="))
                keys.append(key);
        }
        entries.append(entry.left(colon + 1) + keys.join(','));
    }
    return entries.join(';');
}

} // namespace

SessionIdentity currentSession()
{
    return {qgetenv("DBUS_SESSION_BUS_ADDRESS"), qgetenv("XDG_RUNTIME_DIR"), qgetenv("HOME")};
}

std::optional<SessionIdentity> sessionOf(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    // A /proc file has no size: read until the end.
    QByteArray environment;
    while (environment.size() <= kMaxEnvironmentSize) {
        const QByteArray part = file.read(64 * 1024);
        if (part.isEmpty())
            break;
        environment += part;
    }
    if (file.error() != QFileDevice::NoError || environment.isEmpty() || environment.size() > kMaxEnvironmentSize)
        return std::nullopt;
    return fromEnvironment(environment);
}

SessionMatch compareSessions(const SessionIdentity& own, const std::optional<SessionIdentity>& other)
{
    if (!other)
        return SessionMatch::Unknown;
    if (!own.busAddress.isEmpty() && !other->busAddress.isEmpty())
        return withoutGuid(own.busAddress) == withoutGuid(other->busAddress) ? SessionMatch::Same : SessionMatch::Other;
    if (own.runtimeDir.isEmpty() || own.home.isEmpty() || other->runtimeDir.isEmpty() || other->home.isEmpty())
        return SessionMatch::Unknown;
    return own.runtimeDir == other->runtimeDir && own.home == other->home ? SessionMatch::Same : SessionMatch::Other;
}

SessionMatch sessionMatch(pid_t pid, const SessionIdentity& own)
{
    return compareSessions(own, sessionOf(pid));
}

} // namespace vc::process
