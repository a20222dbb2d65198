#pragma once

#include "platform/avahi/TxtRecord.h"

#include <QObject>
#include <QString>

#include <avahi-client/publish.h>

namespace vc::avahi {

class AvahiConnection;

// One DNS-SD service published through avahi-daemon. Works on the thread it lives on (any thread
// with a Qt event loop); every call must come from that thread. It publishes as soon as the
// daemon is there, renames itself on a name collision ("Name #2"), and publishes again after the
// daemon restarts, all without the owner's help.
class ServicePublisher : public QObject {
    Q_OBJECT
public:
    explicit ServicePublisher(QObject* parent = nullptr);
    ~ServicePublisher() override;

    // An empty name stands for the computer's name (the one the user gave it, else the host name). The type is Avahi's form without the
    // trailing dot ("_vellumcast._tcp"). Refused (false, with the reason) when the TXT record
    // cannot be carried; nothing is published then.
    bool publish(const QString& name, const QString& type, quint16 port, const TxtRecord& txt,
                 QString* error = nullptr);
    // Replaces the TXT record of the publication, now or once it is registered. Refused (false)
    // when the record cannot be carried or the daemon refuses it; the previous record stays.
    bool updateTxt(const TxtRecord& txt, QString* error = nullptr);
    // Removes the service from the network.
    void withdraw();

    bool isPublishing() const { return m_publishing; }
    bool isEstablished() const { return m_established; }
    // The name the service carries on the network right now (after renames).
    QString publishedName() const { return m_currentName; }
    QString type() const { return m_type; }
    quint16 port() const { return m_port; }
    TxtRecord txt() const { return m_txt; }

Q_SIGNALS:
    // The daemon confirmed the service under this name.
    void established(const QString& name);
    // The service is no longer registered (daemon gone, host name changing); it comes back on its own.
    void unregistered();
    void renamed(const QString& name);
    void failed(const QString& error);

private:
    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata);
    void groupStateChanged(AvahiEntryGroup* group, AvahiEntryGroupState state);
    void daemonRunning();
    void daemonResetting();
    void daemonLost();
    void register_();
    void resetGroup();
    void takeAlternativeName();
    QString baseName() const;

    AvahiConnection* m_connection = nullptr;
    AvahiEntryGroup* m_group = nullptr;
    QString m_requestedName;
    QString m_currentName;
    QString m_type;
    quint16 m_port = 0;
    TxtRecord m_txt;
    bool m_publishing = false;
    bool m_established = false;
};

} // namespace vc::avahi
