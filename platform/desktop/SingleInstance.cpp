#include "platform/desktop/SingleInstance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>

namespace vc::desktop {

namespace {

class InstanceAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tamsel.VellumcastMac")
public:
    explicit InstanceAdaptor(SingleInstance* instance)
        : QDBusAbstractAdaptor(instance), m_instance(instance)
    {
    }

public Q_SLOTS:
    void Open(const QStringList& paths)
    {
        // Queued, so that the caller gets its answer before a copy or an alert runs.
        QMetaObject::invokeMethod(m_instance, [instance = m_instance, paths] { instance->receive(paths); },
                                  Qt::QueuedConnection);
    }

private:
    SingleInstance* m_instance;
};

} // namespace

SingleInstance::SingleInstance(const QString& serviceName, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_serviceName(serviceName), m_bus(bus)
{
    new InstanceAdaptor(this);
}

SingleInstance::~SingleInstance()
{
    if (m_registered) {
        QDBusConnection bus = m_bus;
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        bus.unregisterService(m_serviceName);
    }
}

void SingleInstance::receive(const QStringList& files)
{
    Q_EMIT openRequested(files);
}

SingleInstance::Role SingleInstance::claimOrForward(const QStringList& files, QString* error)
{
    QDBusConnection bus = m_bus;
    if (!bus.isConnected()) {
        if (error)
            *error = bus.lastError().message();
        return Role::Alone;
    }
    QStringList absolute;
    for (const QString& file : files)
        absolute.append(QFileInfo(file).absoluteFilePath());

    // Two tries: the owner may quit between our failed claim and our call.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors)
            && bus.registerService(m_serviceName)) {
            m_registered = true;
            return Role::Primary;
        }
        bus.unregisterObject(QString::fromLatin1(kObjectPath));
        QDBusMessage call = QDBusMessage::createMethodCall(
            m_serviceName, QString::fromLatin1(kObjectPath), QString::fromLatin1(kInterface),
            QStringLiteral("Open"));
        call << absolute;
        // Waiting in a local event loop lets an owner on this same thread (tests) answer; at
        // launch nothing else runs yet.
        const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui, 10000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return Role::Forwarded;
        if (error)
            *error = reply.errorMessage();
        if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            && reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            return Role::Failed;
    }
    return Role::Failed;
}

} // namespace vc::desktop

#include "SingleInstance.moc"
