#include "platform/net/HttpsClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace vc::net {

namespace {

// Far more than a feed or an API answer ever redirects; a loop ends well before the time-out.
constexpr int maximumRedirects = 8;
// What the reply buffers between two readyRead signals, so a fast server cannot fill memory
// faster than the cap is checked.
constexpr qint64 readBufferSize = 64 * 1024;

std::optional<QSslConfiguration>& defaultSslConfiguration()
{
    static std::optional<QSslConfiguration> configuration;
    return configuration;
}

QString hostText(const QUrl& url)
{
    return url.port() > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
}

} // namespace

struct HttpsClient::Pending {
    QUrl url;
    Callback callback;
    QNetworkReply* reply = nullptr; // none for a request refused before it was sent
    QTimer deadline;
    QByteArray body;
};

std::optional<QByteArray> HttpsResponse::header(QByteArrayView name) const
{
    for (const auto& [headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

HttpsClient::HttpsClient(QObject* parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
    , m_ssl(defaultSslConfiguration().value_or(QSslConfiguration::defaultConfiguration()))
{
}

HttpsClient::~HttpsClient()
{
    abortAll();
}

void HttpsClient::setDefaultSslConfiguration(const QSslConfiguration& configuration)
{
    defaultSslConfiguration() = configuration;
}

HttpsClient::RequestId HttpsClient::get(const QUrl& url, const HttpHeaders& headers, Callback callback)
{
    return send("GET", url, headers, {}, std::move(callback));
}

HttpsClient::RequestId HttpsClient::post(const QUrl& url, const HttpHeaders& headers, const QByteArray& body,
                                         Callback callback)
{
    return send("POST", url, headers, body, std::move(callback));
}

HttpsClient::RequestId HttpsClient::send(const QByteArray& method, const QUrl& url, const HttpHeaders& headers,
                                         const QByteArray& body, Callback callback)
{
    const RequestId id = m_nextId++;
    auto owned = std::make_unique<Pending>();
    Pending* pending = owned.get();
    pending->url = url;
    pending->callback = std::move(callback);
    m_pending.emplace(id, std::move(owned));

    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        // Answered on the next turn of the loop, like every other outcome, so a caller never
        // sees its callback run before the call that started the request has returned.
        QMetaObject::invokeMethod(
            this, [this, id] { finish(id, HttpsResponse::Error::notHttps); }, Qt::QueuedConnection);
        return id;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maximumRedirects);
    request.setSslConfiguration(m_ssl);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // Left to itself Qt asks for compressed answers and inflates them before the cap sees a
    // byte; a small hostile body inflates without end, and Qt's own safety check then breaks the
    // reply so that it never finishes. Asked for the plain body, a server that compresses anyway
    // is handed over as it sent it, and the cap counts what came.
    request.setRawHeader("Accept-Encoding", "identity");

    pending->reply = method == "GET" ? m_manager->get(request) : m_manager->sendCustomRequest(request, method, body);
    pending->reply->setReadBufferSize(readBufferSize);
    connect(pending->reply, &QNetworkReply::metaDataChanged, this, [this, id] {
        const auto it = m_pending.find(id);
        if (it == m_pending.end())
            return;
        // A declared length over the cap is refused before a byte of the body is read.
        const QVariant length = it->second->reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_cap)
            finish(id, HttpsResponse::Error::tooLarge);
    });
    connect(pending->reply, &QNetworkReply::readyRead, this, [this, id] { readAvailable(id); });
    connect(pending->reply, &QNetworkReply::finished, this, [this, id] { finish(id); });
    // Some failures inside Qt are told only here, with no finished after them.
    connect(pending->reply, &QNetworkReply::errorOccurred, this, [this, id] { finish(id); });

    // One deadline for the whole exchange: an inactivity time-out alone lets a server that
    // sends a byte now and then hold the request open for ever.
    pending->deadline.setSingleShot(true);
    connect(&pending->deadline, &QTimer::timeout, this, [this, id] { finish(id, HttpsResponse::Error::timedOut); });
    pending->deadline.start(m_timeout);
    return id;
}

void HttpsClient::readAvailable(RequestId id)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    Pending* pending = it->second.get();
    while (pending->reply->bytesAvailable() > 0) {
        const qint64 room = m_cap - pending->body.size();
        // One byte past the cap tells a body that is exactly the cap from one that is longer.
        const QByteArray chunk = pending->reply->read(std::max<qint64>(room, 0) + 1);
        if (chunk.isEmpty())
            break;
        if (chunk.size() > room) {
            pending->body.append(chunk.first(std::max<qint64>(room, 0)));
            finish(id, HttpsResponse::Error::tooLarge);
            return;
        }
        pending->body.append(chunk);
    }
}

std::unique_ptr<HttpsClient::Pending> HttpsClient::take(RequestId id)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return nullptr;
    std::unique_ptr<Pending> pending = std::move(it->second);
    m_pending.erase(it);
    return pending;
}

void HttpsClient::abort(RequestId id)
{
    const std::unique_ptr<Pending> pending = take(id);
    if (pending && pending->reply) {
        pending->reply->disconnect(this);
        pending->reply->abort();
        pending->reply->deleteLater();
    }
}

void HttpsClient::abortAll()
{
    while (!m_pending.empty())
        abort(m_pending.begin()->first);
}

void HttpsClient::finish(RequestId id, std::optional<HttpsResponse::Error> forcedError)
{
    if (!m_pending.contains(id))
        return;
    if (!forcedError)
        readAvailable(id); // the rest of the body, which may still pass the cap
    std::unique_ptr<Pending> pending = take(id);
    if (!pending)
        return; // readAvailable finished it already

    HttpsResponse response;
    QNetworkReply* reply = pending->reply;
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    if (reply) {
        reply->disconnect(this);
        response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response.headers = reply->rawHeaderPairs();
        networkError = reply->error();
        // A reply that told its error is over already; aborting it once more makes Qt complain.
        if (!reply->isFinished() && networkError == QNetworkReply::NoError)
            reply->abort();
        reply->deleteLater();
    }
    response.body = std::move(pending->body);

    const QString host = hostText(pending->url);
    using Error = HttpsResponse::Error;
    if (forcedError) {
        response.error = *forcedError;
    } else if (networkError == QNetworkReply::InsecureRedirectError) {
        response.error = Error::insecureRedirect;
    } else if (networkError != QNetworkReply::TooManyRedirectsError && response.status != 0
               && (response.status < 200 || response.status > 299)) {
        response.error = Error::httpStatus;
    } else if (networkError != QNetworkReply::NoError) {
        response.error = Error::network;
    }

    switch (response.error) {
    case Error::none:
        break;
    case Error::notHttps:
        response.errorString = tr("Only secure (https://) addresses can be used, not “%1”.")
                                   .arg(pending->url.toDisplayString());
        break;
    case Error::httpStatus:
        response.errorString = tr("The server %1 answered with status %2 (%3).")
                                   .arg(host)
                                   .arg(response.status)
                                   .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        break;
    case Error::timedOut:
        response.errorString = tr("The server %1 did not answer within %2 seconds.")
                                   .arg(host)
                                   .arg(std::chrono::duration<double>(m_timeout).count());
        break;
    case Error::tooLarge:
        response.errorString = tr("The answer from %1 is larger than %2 bytes.").arg(host).arg(m_cap);
        break;
    case Error::insecureRedirect:
        response.errorString = tr("The server %1 redirected to an address that is not secure.").arg(host);
        break;
    case Error::network:
        response.errorString = tr("Cannot reach %1: %2").arg(host, reply->errorString());
        break;
    }

    Callback callback = std::move(pending->callback);
    pending.reset();
    // Last: the callback may destroy this client.
    if (callback)
        callback(response);
}

} // namespace vc::net
