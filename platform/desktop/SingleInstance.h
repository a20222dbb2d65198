#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

namespace vc::desktop {

// One running instance per session: the first launch owns a name on the D-Bus session bus and
// answers "Open"; a later launch hands its files to it and leaves.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,    // this process owns the name and receives openRequested
        Forwarded,  // another instance owns it and accepted the files
        Alone,      // no session bus: run on our own
        Failed      // another instance owns the name but did not take the files
    };

    static constexpr auto kInterface = "com.tamsel.VellumcastMac";
    static constexpr auto kObjectPath = "/com/tamsel/VellumcastMac";

    explicit SingleInstance(const QString& serviceName,
                            const QDBusConnection& bus = QDBusConnection::sessionBus(),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // Files are made absolute against the current folder before they are handed on, because
    // the other instance runs in a folder of its own.
    Role claimOrForward(const QStringList& files, QString* error = nullptr);
    QString serviceName() const { return m_serviceName; }

    // Called by the bus adaptor.
    void receive(const QStringList& files);

Q_SIGNALS:
    void openRequested(const QStringList& files);

private:
    QString m_serviceName;
    QDBusConnection m_bus;
    bool m_registered = false;
};

} // namespace vc::desktop
