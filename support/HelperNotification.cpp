/*
 * Carries a signal without arguments over D-Bus from one process to another. The posting function
 * and the watcher build path, interface and member from the same constants, which must agree for
 * the signal to arrive. On arrival D-Bus calls onSignal, which emits preferencesUpdated to the
 * watcher's Qt listeners.
 */
#include "support/HelperNotification.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace vc {

namespace {

QString path() { return QString::fromLatin1(kHelperNotificationPath); }
QString interface() { return QString::fromLatin1(kHelperNotificationInterface); }
QString member() { return QString::fromLatin1(kHelperNotificationMember); }

} // namespace

bool postHelperPreferencesUpdated()
{
    return postHelperPreferencesUpdated(QDBusConnection::sessionBus());
}

bool postHelperPreferencesUpdated(const QDBusConnection& bus)
{
    if (!bus.isConnected())
        return false;
    // True means only that the message was queued; a signal has no reply to show that anyone
    // received it.
    return bus.send(QDBusMessage::createSignal(path(), interface(), member()));
}

HelperPreferencesWatcher::HelperPreferencesWatcher(QObject* parent)
    : HelperPreferencesWatcher(QDBusConnection::sessionBus(), parent)
{
}

HelperPreferencesWatcher::HelperPreferencesWatcher(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Any sender: the signal only asks for a re-read of the helper's settings, so a spoofed one
    // costs nothing.
    m_listening = m_bus.isConnected()
                  && m_bus.connect(QString(), path(), interface(), member(), this, SLOT(onSignal()));
}

HelperPreferencesWatcher::~HelperPreferencesWatcher()
{
    // The arguments repeat those of connect, since the subscription is matched by them.
    if (m_listening)
        m_bus.disconnect(QString(), path(), interface(), member(), this, SLOT(onSignal()));
}

// Connected by its text name, so renaming it means changing both SLOT strings too.
void HelperPreferencesWatcher::onSignal()
{
    Q_EMIT preferencesUpdated();
}

} // namespace vc
