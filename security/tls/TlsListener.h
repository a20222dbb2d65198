#pragma once

#include "security/tls/TlsConnection.h"
#include "security/tls/TlsContext.h"

#include <QHostAddress>
#include <QObject>

#include <functional>
#include <memory>

class QTcpServer;

namespace vc {

// Accepts TCP connections (an ephemeral port unless told otherwise) and hands each one out as
// a server TLS connection, not yet started: the caller starts it on its executor.
class TlsListener : public QObject {
    Q_OBJECT
public:
    using NewConnectionHandler = std::function<void(std::shared_ptr<TlsConnection> connection)>;

    explicit TlsListener(std::shared_ptr<TlsContext> context, QObject* parent = nullptr);
    ~TlsListener() override;

    void setNewConnectionHandler(NewConnectionHandler handler);
    bool listen(const QHostAddress& address = QHostAddress::Any, quint16 port = 0);
    void close();
    bool isListening() const;
    quint16 port() const;
    QString errorString() const;

private:
    void accepted(qintptr socket);

    class Server;
    std::shared_ptr<TlsContext> m_context;
    NewConnectionHandler m_handler;
    Server* m_server;
};

} // namespace vc
