/*
 * Runs an HTTPS server on loopback that gives tests scripted answers and records what was asked.
 * accept() takes connections, readFrom() gathers bytes in m_buffers until a request is whole, and
 * answer() writes what m_handler, or else the m_responses table, supplies. The certificates are
 * made in memory, and a client gets the authority to trust from clientConfiguration(). Everything
 * runs on signals, so the server's thread needs a running event loop.
 */
#include "HttpsTestServer.h"

#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vc::test {

namespace {

// A request head longer than this is a fault of the client under test, not something to wait on.
constexpr qsizetype maximumHeadSize = 64 * 1024;
constexpr qsizetype endlessChunkSize = 16 * 1024;

// OpenSSL objects must go back through their own free functions; held this way, they are also
// released when a later step throws.
struct Pkey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct Cert {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Pkey>;
using CertPtr = std::unique_ptr<X509, Cert>;

void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    // The context names both certificates because values such as "hash" and "keyid:always" are
    // worked out from the subject's or the issuer's data.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        throw std::runtime_error("cannot make a certificate extension");
    // X509_add_ext() stores a copy, so this one is still ours to free.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Without an issuer the result is a self-signed authority: its own subject serves as issuer and
// its own key signs. With one it is a server leaf, and issuerKey must be the key that belongs to
// issuer.
CertPtr makeCertificate(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey)
{
    CertPtr certificate(X509_new());
    X509* x = certificate.get();
    X509_set_version(x, X509_VERSION_3);
    // Distinct serials, so a client that caches what it saw never mixes two runs' certificates.
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), QRandomGenerator::global()->generate64() >> 1);
    X509_NAME_add_entry_by_NID(X509_get_subject_name(x), NID_commonName, V_ASN1_UTF8STRING,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // The subject has to be set by now, since a self-signed certificate copies it as its issuer
    // name.
    X509_set_issuer_name(x, X509_get_subject_name(issuer ? issuer : x));
    // Offsets are in seconds from now: valid from one hour ago until one day ahead.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    // The key goes in before the extensions, because the subject key identifier is a hash of it.
    X509_set_pubkey(x, key);
    if (!issuer) {
        addExtension(x, x, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(x, x, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(x, x, NID_subject_key_identifier, "hash");
    } else {
        addExtension(x, issuer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(x, issuer, NID_key_usage, "critical,digitalSignature");
        addExtension(x, issuer, NID_ext_key_usage, "serverAuth");
        addExtension(x, issuer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        // Takes the identifier from the authority's own key identifier extension, so the authority
        // must be finished first; with "always", a missing one is an error.
        addExtension(x, issuer, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last, as the signature covers all the fields set above.
    if (X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()) <= 0)
        throw std::runtime_error("cannot sign a certificate");
    return certificate;
}

QSslCertificate toQt(X509* certificate)
{
    // A null pointer makes i2d_X509() allocate the buffer itself. QByteArray copies it, so it can
    // be freed right after.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    QSslCertificate result(QByteArray(reinterpret_cast<const char*>(der), length), QSsl::Der);
    OPENSSL_free(der);
    return result;
}

QSslKey toQt(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the bytes are copied into the QByteArray
    // before BIO_free().
    const long length = BIO_get_mem_data(bio, &data);
    QSslKey result(QByteArray(data, length), QSsl::Ec, QSsl::Pem);
    BIO_free(bio);
    return result;
}

// One authority and one leaf per test process: made once, trusted by clientConfiguration().
struct Certificates {
    QSslCertificate authority;
    QSslCertificate leaf;
    QSslKey leafKey;
};

const Certificates& certificates()
{
    // A static local is initialised once even with several threads; if the lambda throws, the next
    // call tries again.
    static const Certificates made = [] {
        KeyPtr authorityKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        KeyPtr leafKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        if (!authorityKey || !leafKey)
            throw std::runtime_error("key generation failed");
        CertPtr authority = makeCertificate("Vellumcast Test Authority", authorityKey.get(), nullptr, nullptr);
        CertPtr leaf = makeCertificate("127.0.0.1", leafKey.get(), authority.get(), authorityKey.get());
        return Certificates{toQt(authority.get()), toQt(leaf.get()), toQt(leafKey.get())};
    }();
    return made;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

// "/a?b=1" gives "/a". This is the key looked up in m_responses, so one scripted answer serves
// every query on its path.
QByteArray RecordedRequest::path() const
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.first(query);
}

// The first match wins when a header is repeated. An empty value is still returned, which tells it
// from a header that was not sent.
std::optional<QByteArray> RecordedRequest::header(QByteArrayView name) const
{
    for (const auto& [headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

ScriptedResponse ScriptedResponse::ok(QByteArray body, net::HttpHeaders headers)
{
    ScriptedResponse response;
    response.body = std::move(body);
    response.headers = std::move(headers);
    return response;
}

ScriptedResponse ScriptedResponse::withStatus(int status, QByteArray body)
{
    ScriptedResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

ScriptedResponse ScriptedResponse::of(Kind kind)
{
    ScriptedResponse response;
    response.kind = kind;
    return response;
}

ScriptedResponse ScriptedResponse::gzipBomb(qint64 inflatedBytes)
{
    z_stream stream{};
    // 16 over the window bits: a gzip wrapper; run-length matching finds zeros quickest.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 9, Z_RLE) != Z_OK)
        throw std::runtime_error("cannot start gzip");
    const QByteArray zeros(1024 * 1024, '\0');
    QByteArray chunk(256 * 1024, Qt::Uninitialized);
    QByteArray gzipped;
    qint64 left = inflatedBytes;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        // 2.5 MiB goes in as 1, 1 and 0.5 MiB, the last with Z_FINISH. Zero bytes still make one
        // pass, which yields a valid empty gzip stream.
        const qint64 take = std::min<qint64>(left, zeros.size());
        left -= take;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(take);
        // A completely filled chunk means deflate() may hold more output, so it is called again
        // until it leaves room.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
            stream.avail_out = uInt(chunk.size());
            deflate(&stream, flush);
            gzipped.append(chunk.constData(), chunk.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return ok(gzipped, {{"Content-Encoding", "gzip"}, {"Content-Type", "application/xml"}});
}

HttpsTestServer::HttpsTestServer(QObject* parent)
    : QObject(parent)
    , m_server(new QSslServer(this))
{
    const Certificates& made = certificates();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(made.leaf);
    configuration.setPrivateKey(made.leafKey);
    // The server asks its clients for no certificate.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(configuration);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpsTestServer::accept);
    if (!start())
        throw std::runtime_error("the HTTPS test server cannot listen on loopback");
}

HttpsTestServer::~HttpsTestServer()
{
    stop();
}

QSslConfiguration HttpsTestServer::clientConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({certificates().authority});
    return configuration;
}

QString HttpsTestServer::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QUrl HttpsTestServer::url(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("https://%1%2").arg(hostAndPort(), pathAndQuery));
}

void HttpsTestServer::setResponse(const QByteArray& path, ScriptedResponse response)
{
    m_responses.insert(path, std::move(response));
}

bool HttpsTestServer::start()
{
    if (m_server->isListening())
        return true;
    if (!m_server->listen(QHostAddress::LocalHost, m_port))
        return false;
    // The port in use is remembered, so start() after stop() asks for the same one and addresses
    // already handed out by url() stay right.
    m_port = m_server->serverPort();
    return true;
}

void HttpsTestServer::stop()
{
    m_server->close();
    // Sockets delete themselves after they disconnect but stay in this list, so entries may be
    // null by now.
    for (const QPointer<QSslSocket>& socket : std::as_const(m_sockets)) {
        if (socket) {
            // abort() can emit disconnected at once; cutting the connections to this object first
            // keeps its handlers from changing m_buffers during the loop.
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    }
    // Recorded requests and scripted responses are left alone, so they carry over to the next
    // start().
    m_sockets.clear();
    m_buffers.clear();
}

QList<QByteArray> HttpsTestServer::requestedPaths() const
{
    QList<QByteArray> paths;
    for (const RecordedRequest& request : m_requests)
        paths.append(request.path());
    return paths;
}

void HttpsTestServer::accept()
{
    while (m_server->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(m_server->nextPendingConnection());
        if (!socket)
            continue;
        m_sockets.append(socket);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
        // Data may have arrived before readyRead was connected, and no signal would come for it,
        // so one read is made by hand.
        readFrom(socket);
    }
}

// Runs for each arrival and parses the gathered bytes from the beginning, so a request may come in
// pieces of any size.
void HttpsTestServer::readFrom(QSslSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer.append(socket->readAll());
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffer.size() > maximumHeadSize)
            socket->abort();
        return;
    }

    RecordedRequest request;
    const QList<QByteArray> lines = buffer.first(headEnd).split('\n');
    // value() gives an empty array for a missing part, so a malformed request line leaves method
    // or target empty instead of going out of range. trimmed() also removes the "\r" that the
    // split leaves.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.first(colon).trimmed();
        const QByteArray value = line.sliced(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    // With the blank line found at 100 the body starts at 104, and a Content-Length of 20 needs
    // 124 bytes in the buffer. Without that header the body counts as empty.
    const qsizetype bodyStart = headEnd + 4;
    if (buffer.size() - bodyStart < contentLength)
        return; // the rest of the body is still on its way
    request.body = buffer.sliced(bodyStart, contentLength);
    // Ends the life of what the buffer reference points to; head and body have been copied out by
    // now.
    m_buffers.remove(socket);
    // One request per connection: every answer closes it, so nothing more is read.
    socket->disconnect(this, nullptr);
    // The disconnect above also dropped the handler from accept() that deletes the socket, so
    // deletion is set up anew.
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);

    // Recorded before the handler runs, so a handler that looks at the requests finds the current
    // one among them.
    m_requests.append(request);
    ScriptedResponse response = m_handler ? m_handler(request)
                                          : m_responses.value(request.path(), ScriptedResponse::withStatus(404));
    answer(socket, response);
}

void HttpsTestServer::answer(QSslSocket* socket, const ScriptedResponse& response)
{
    using Kind = ScriptedResponse::Kind;
    // Nothing is written and the socket stays open, until the client gives up or stop() aborts it.
    if (response.kind == Kind::stall)
        return;
    if (response.kind == Kind::hangUp) {
        socket->abort();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (response.kind == Kind::complete && response.declareLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (response.kind == Kind::endless) {
        // Each time encrypted bytes leave, the queue is topped up. With this object as the
        // receiver, the disconnect in stop() ends the feeding too.
        connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, socket] { feedEndless(socket); });
        feedEndless(socket);
        return;
    }
    socket->write(response.body);
    socket->disconnectFromHost(); // after everything written has gone out
}

// Plain and encrypted bytes both count towards the limit of 4 × 16 = 64 KiB: with 60 KiB waiting
// one more chunk is added, with 64 none. The state check ends the loop once the client has gone.
void HttpsTestServer::feedEndless(QSslSocket* socket)
{
    // Keeps a little queued, so the body flows as fast as the client reads and never piles up.
    while (socket->state() == QAbstractSocket::ConnectedState
           && socket->bytesToWrite() + socket->encryptedBytesToWrite() < 4 * endlessChunkSize)
        socket->write(QByteArray(endlessChunkSize, 'x'));
}

} // namespace vc::test
