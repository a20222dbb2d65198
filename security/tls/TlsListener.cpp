/*
 * Takes raw sockets from a QTcpServer subclass and wraps each in a TlsConnection that shares the
 * one TlsContext. The handler must be set before connections arrive, since a socket without a
 * handler is closed at once.
 */
#include "security/tls/TlsListener.h"

#include <QTcpServer>

#include <unistd.h>

namespace vc {

class TlsListener::Server : public QTcpServer {
public:
    Server(TlsListener* owner) : QTcpServer(owner), m_owner(owner) {}

protected:
    // Overriding this keeps Qt from making a QTcpSocket, so the descriptor stays free for
    // TlsConnection.
    void incomingConnection(qintptr socket) override { m_owner->accepted(socket); }

private:
    TlsListener* m_owner;
};

TlsListener::TlsListener(std::shared_ptr<TlsContext> context, QObject* parent)
    : QObject(parent), m_context(std::move(context)), m_server(new Server(this))
{
}

TlsListener::~TlsListener() = default;

void TlsListener::setNewConnectionHandler(NewConnectionHandler handler)
{
    m_handler = std::move(handler);
}

bool TlsListener::listen(const QHostAddress& address, quint16 port)
{
    return m_server->listen(address, port);
}

void TlsListener::close()
{
    m_server->close();
}

bool TlsListener::isListening() const
{
    return m_server->isListening();
}

quint16 TlsListener::port() const
{
    return m_server->serverPort();
}

QString TlsListener::errorString() const
{
    return m_server->errorString();
}

void TlsListener::accepted(qintptr socket)
{
    // Nobody else would own the descriptor here, so leaving it open would leak it.
    if (!m_handler) {
        ::close(static_cast<int>(socket));
        return;
    }
    m_handler(TlsConnection::fromAcceptedSocket(m_context, static_cast<int>(socket)));
}

} // namespace vc
