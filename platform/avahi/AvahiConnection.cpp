#include "platform/avahi/AvahiConnection.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>

#include <QTimer>

namespace vc::avahi {

namespace {
// A client that failed for another reason than the daemon leaving is retried at this pace, so a
// broken bus never turns into a busy loop.
constexpr int kRetryMsecs = 2000;
} // namespace

AvahiConnection::AvahiConnection(QObject* parent) : QObject(parent), m_poll(std::make_unique<QtAvahiPoll>()) {}

AvahiConnection::~AvahiConnection()
{
    if (m_client)
        avahi_client_free(m_client);
}

void AvahiConnection::open()
{
    if (m_client || m_recreating)
        return;
    int error = 0;
    AvahiClient* client = avahi_client_new(m_poll->poll(), AVAHI_CLIENT_NO_FAIL,
                                           &AvahiConnection::clientCallback,
                                           this, &error);
    if (!client) {
        // Without a system bus even NO_FAIL gives up at once.
        reportFailure(QString::fromUtf8(avahi_strerror(error)));
        m_recreating = true;
        QTimer::singleShot(kRetryMsecs, this, [this] {
            m_recreating = false;
            open();
        });
        return;
    }
    m_client = client;
    if (avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING)
        m_reportedFailure.clear();
    // The callback may already have run inside avahi_client_new, before m_client was set.
    if (avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING && !m_running) {
        m_running = true;
        Q_EMIT running();
    }
}

QString AvahiConnection::hostName() const
{
    if (!m_client)
        return {};
    const char* name = avahi_client_get_host_name(m_client);
    return name ? QString::fromUtf8(name) : QString();
}

QString AvahiConnection::lastError() const
{
    return m_client ? QString::fromUtf8(avahi_strerror(avahi_client_errno(m_client))) : QString();
}

void AvahiConnection::clientCallback(AvahiClient* client, AvahiClientState state, void* userdata)
{
    static_cast<AvahiConnection*>(userdata)->stateChanged(client, state);
}

void AvahiConnection::stateChanged(AvahiClient* client, AvahiClientState state)
{
    if (!m_client) {
        // Still inside avahi_client_new: open() reports a running client once it returns.
        return;
    }
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        m_reportedFailure.clear();
        if (!m_running) {
            m_running = true;
            Q_EMIT running();
        }
        break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        m_running = false;
        Q_EMIT resetting();
        break;
    case AVAHI_CLIENT_FAILURE: {
        m_running = false;
        const int error = avahi_client_errno(client);
        Q_EMIT lost();
        if (error != AVAHI_ERR_DISCONNECTED)
            reportFailure(QString::fromUtf8(avahi_strerror(error)));
        // Never free the client from inside its own callback.
        m_recreating = true;
        QTimer::singleShot(error == AVAHI_ERR_DISCONNECTED ? 0 : kRetryMsecs, this, &AvahiConnection::recreate);
        break;
    }
    case AVAHI_CLIENT_CONNECTING:
        break;
    }
}

void AvahiConnection::reportFailure(const QString& error)
{
    // Retried every few seconds: the same failure is reported once, not at every attempt.
    if (error == m_reportedFailure)
        return;
    m_reportedFailure = error;
    Q_EMIT failed(error);
}

void AvahiConnection::recreate()
{
    if (m_client) {
        avahi_client_free(m_client);
        m_client = nullptr;
    }
    m_recreating = false;
    open();
}

} // namespace vc::avahi
