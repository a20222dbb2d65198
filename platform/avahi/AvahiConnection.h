#pragma once

#include "platform/avahi/QtAvahiPoll.h"

#include <avahi-client/client.h>

#include <QObject>
#include <QString>

#include <memory>

namespace vc::avahi {

// One Avahi client on the current thread's event loop that survives the daemon: it waits for a
// daemon that is not there yet and, when the daemon goes away, makes a new client that waits for
// the next one. Owners re-create their entry groups and browsers on running().
class AvahiConnection : public QObject {
    Q_OBJECT
public:
    explicit AvahiConnection(QObject* parent = nullptr);
    ~AvahiConnection() override;

    void open();
    AvahiClient* client() const { return m_client; }
    bool isRunning() const { return m_running; }
    QString hostName() const;
    QString lastError() const;

Q_SIGNALS:
    // The daemon is there and its host name is established: add entries, start browsers.
    void running();
    // The host name is being (re-)registered: entry groups must be reset until running() again.
    void resetting();
    // Every object made with client() is gone: drop the pointers without freeing them.
    void lost();
    void failed(const QString& error);

private:
    static void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata);
    void stateChanged(AvahiClient* client, AvahiClientState state);
    void recreate();
    void reportFailure(const QString& error);

    std::unique_ptr<QtAvahiPoll> m_poll;
    AvahiClient* m_client = nullptr;
    bool m_running = false;
    bool m_recreating = false;
    QString m_reportedFailure;
};

} // namespace vc::avahi
