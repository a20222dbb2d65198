#pragma once

// An HTTPS server on loopback for tests of everything that talks to a web server (feeds,
// support messages, crash uploads). Real TLS: a throw-away certificate authority and a leaf
// certificate for 127.0.0.1 and localhost are made when the process first needs them, and
// clientConfiguration() trusts that authority alone. Each request is recorded and answered from
// a script: a status with headers and a body, a body that never ends, no answer at all, or a
// closed connection.

#include "platform/net/HttpsClient.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>
#include <optional>

class QSslServer;
class QSslSocket;

namespace vc::test {

struct RecordedRequest {
    QByteArray method;
    QByteArray target; // the request target as sent: path and query
    net::HttpHeaders headers;
    QByteArray body;

    QByteArray path() const;
    std::optional<QByteArray> header(QByteArrayView name) const;
};

struct ScriptedResponse {
    enum class Kind {
        complete, // status line, headers, body, then the connection is closed
        endless,  // status line and headers, then body bytes until the client goes away
        stall,    // the request is read and never answered
        hangUp,   // the connection is closed without an answer
    };
    Kind kind = Kind::complete;
    int status = 200;
    net::HttpHeaders headers;
    QByteArray body;
    // Without Content-Length the body ends when the connection closes, so the client cannot
    // refuse it by its declared size and has to count.
    bool declareLength = true;

    static ScriptedResponse ok(QByteArray body, net::HttpHeaders headers = {});
    static ScriptedResponse withStatus(int status, QByteArray body = {});
    static ScriptedResponse of(Kind kind);
    // A body of that many zero bytes, gzipped and served with "Content-Encoding: gzip" whatever
    // the client asked for: 512 MiB take about 521 KB on the wire.
    static ScriptedResponse gzipBomb(qint64 inflatedBytes);
};

class HttpsTestServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    // Listening on 127.0.0.1 on a free port once constructed; every path answers 404 until told.
    explicit HttpsTestServer(QObject* parent = nullptr);
    ~HttpsTestServer() override;

    // What a client must use to trust this server (and no other).
    static QSslConfiguration clientConfiguration();

    quint16 port() const { return m_port; }
    // "127.0.0.1:port", the form a host setting takes.
    QString hostAndPort() const;
    QUrl url(const QString& pathAndQuery) const;

    void setResponse(const QByteArray& path, ScriptedResponse response);
    // Decides every answer; replaces the per-path responses.
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // Stops listening and drops every connection: the next connection is refused. start()
    // listens again on the same port.
    void stop();
    bool start();

    const QList<RecordedRequest>& requests() const { return m_requests; }
    QList<QByteArray> requestedPaths() const;
    void clearRequests() { m_requests.clear(); }

private:
    void accept();
    void readFrom(QSslSocket* socket);
    void answer(QSslSocket* socket, const ScriptedResponse& response);
    void feedEndless(QSslSocket* socket);

    QSslServer* m_server;
    quint16 m_port = 0;
    Handler m_handler;
    QHash<QByteArray, ScriptedResponse> m_responses;
    QList<RecordedRequest> m_requests;
    QHash<QSslSocket*, QByteArray> m_buffers;
    QList<QPointer<QSslSocket>> m_sockets;
};

} // namespace vc::test
