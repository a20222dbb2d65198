#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace vc::net {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpsResponse {
    enum class Error {
        none,
        notHttps,         // the address is not https:// (or not a valid address at all)
        httpStatus,       // the server answered, with a status outside 200-299
        timedOut,         // the whole exchange took longer than the transfer time-out
        tooLarge,         // the body passed the response cap
        insecureRedirect, // a redirect to a less safe address
        network,          // no connection, TLS refused, connection lost, ...
    };
    Error error = Error::none;
    QString errorString; // a sentence for the user; empty without an error
    int status = 0;      // 0 when no status line arrived
    HttpHeaders headers; // as received, names in their original case
    QByteArray body;     // on tooLarge, the part received up to the cap

    bool ok() const { return error == Error::none; }
    // The first header of that name, compared without regard to case.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// The one HTTPS client of both programs. It speaks https:// only, follows redirects that stay
// https://, ends an exchange that takes longer than the transfer time-out, and stops reading a
// body that passes the response cap, because every server it talks to is outside our control.
// Each request ends in exactly one callback, on the client's thread, unless it was aborted or
// the client was destroyed first. Every call must come from the client's thread.
class HttpsClient : public QObject {
    Q_OBJECT
public:
    using RequestId = quint64;
    using Callback = std::function<void(const HttpsResponse&)>;

    static constexpr std::chrono::milliseconds defaultTransferTimeout{30000};
    static constexpr qint64 defaultResponseCap = 1024 * 1024;

    explicit HttpsClient(QObject* parent = nullptr);
    ~HttpsClient() override;

    RequestId get(const QUrl& url, const HttpHeaders& headers, Callback callback);
    RequestId post(const QUrl& url, const HttpHeaders& headers, const QByteArray& body, Callback callback);
    // Ends the request without its callback; an unknown or finished id is ignored.
    void abort(RequestId id);
    void abortAll();
    bool isBusy() const { return !m_pending.empty(); }

    void setTransferTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds transferTimeout() const { return m_timeout; }
    void setResponseCap(qint64 bytes) { m_cap = bytes; }
    qint64 responseCap() const { return m_cap; }

    // The TLS settings of this client's requests; the system's by default. Tests pass one that
    // trusts their own certificate authority.
    void setSslConfiguration(const QSslConfiguration& configuration) { m_ssl = configuration; }
    // The TLS settings every client made afterwards starts with. Only code sets it (a test's
    // main function); nothing in the environment can.
    static void setDefaultSslConfiguration(const QSslConfiguration& configuration);

private:
    struct Pending;
    RequestId send(const QByteArray& method, const QUrl& url, const HttpHeaders& headers, const QByteArray& body,
                   Callback callback);
    void readAvailable(RequestId id);
    void finish(RequestId id, std::optional<HttpsResponse::Error> forcedError = std::nullopt);

    QNetworkAccessManager* m_manager;
    std::unique_ptr<Pending> take(RequestId id);

    std::map<RequestId, std::unique_ptr<Pending>> m_pending;
    RequestId m_nextId = 1;
    std::chrono::milliseconds m_timeout = defaultTransferTimeout;
    qint64 m_cap = defaultResponseCap;
    QSslConfiguration m_ssl;
};

} // namespace vc::net
