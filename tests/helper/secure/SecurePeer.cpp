/*
 * Builds the senders that the receiver's tests talk to, along with the payloads they send.
 * DevicePeer supplies key, certificate and executor; Transfer and ManualPeer each open a
 * connection through it, install a state handler and only then start it. Their callbacks write
 * into a shared state block, and the wait functions turn the event loop until that block shows the
 * result. OpenSslPeer does the same job through a child process, whose two output streams are
 * collected as they arrive.
 */
#include "SecurePeer.h"

#include "security/DeviceIdentity.h"
#include "security/transfer/SecureFrame.h"
#include "security/transfer/SecureTransfer.h"
#include "support/Plist.h"

#include <QApplication>
#include <QRegularExpression>

namespace vc::test {

// The whole line is escaped first, so its dots and brackets match literally, and only the
// placeholder becomes a pattern. A line without %1 is searched for as plain text.
bool hasLineNaming(const QString& text, const QString& line, const QHostAddress& address)
{
    QString pattern = QRegularExpression::escape(line);
    pattern.replace(QRegularExpression::escape(QStringLiteral("%1")),
                    QRegularExpression::escape(address.toString()) + QStringLiteral(":\\d+"));
    return QRegularExpression(pattern).match(text).hasMatch();
}

std::shared_ptr<const DeviceIdentity> throwAwayIdentity(const std::string& identifier)
{
    const auto made = vc::testing::TestIdentity::make(identifier);
    // Each shared_ptr below gives back one reference when it goes. These two calls take those
    // references, so the identity doesn't live on the ones that belong to the local `made`.
    EVP_PKEY_up_ref(made.key());
    X509_up_ref(made.certificate());
    PlatformIdentity platform{std::shared_ptr<EVP_PKEY>(made.key(), EVP_PKEY_free),
                              std::shared_ptr<X509>(made.certificate(), X509_free)};
    return *DeviceIdentity::make(identifier, platform, false);
}

void ensureApplication(bool widgets)
{
    // Qt keeps a reference to argc and uses argv for as long as the application object lives, so
    // all three must outlast this call.
    static int argc = 1;
    static char name[] = "vellumcast-secure";
    static char* argv[] = {name, nullptr};
    // The first call settles the kind of application: a later call that asks for widgets leaves an
    // existing plain one in place.
    if (QCoreApplication::instance())
        return;
    if (widgets)
        new QApplication(argc, argv);
    else
        new QCoreApplication(argc, argv);
}

QByteArray framedPayload(const QByteArray& payload)
{
    const Bytes frame = SecureFrame::framed(
        std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), std::size_t(payload.size())));
    return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
}

QByteArray minimalPdf(const QString& marker)
{
    // The marker lands on a PDF comment line, so it must not hold a line break. Different markers
    // give different bytes, which lets a test tell two printouts apart.
    return QByteArray("%PDF-1.4\n% ") + marker.toUtf8() + "\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
}

QByteArray printoutPayload(const QByteArray& fileData, const QVariantMap& extra)
{
    QVariantMap dictionary{{"fileData", fileData},
                           {"title", QStringLiteral("Secure test")},
                           {"serviceIdentifier", QStringLiteral("archivePrintout")}};
    // The extras go in last, so an entry named "title" or "fileData" replaces the default instead
    // of standing beside it.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        dictionary.insert(it.key(), it.value());
    return *plist::encode(dictionary);
}

// The executor is built on the context object, so m_context has to stay declared before
// m_executor.
DevicePeer::DevicePeer(const std::string& name, QHostAddress address)
    : m_identity(vc::testing::TestIdentity::make(name)), m_address(std::move(address)),
      m_context(std::make_unique<QObject>()),
      m_executor(std::make_shared<QtExecutor>(m_context.get()))
{
}

Fingerprint DevicePeer::fingerprint() const { return *Fingerprint::fromRawValue(m_identity.fingerprint()); }

std::shared_ptr<TlsConnection> DevicePeer::connect(quint16 port) const
{
    // The check accepts any fingerprint the receiver shows, so a refused connection in a test
    // doesn't come from this side's judgement of the certificate.
    auto context = TlsContext::client(m_identity.key(), m_identity.certificate(), [](const Fingerprint&) { return true; });
    // Every test and the load benchmark need the context; without one nothing could be shown.
    if (!context)
        qFatal("no TLS context: %s", context.error().description().c_str());
    auto connection = TlsConnection::connectTo(std::move(context).value(), {QHostAddress(QHostAddress::LocalHost)}, port, m_address);
    return connection;
}

// ---------------------------------------------------------------------------------------------

Transfer::Transfer(const DevicePeer& device, quint16 port, QByteArray payload) : m_connection(device.connect(port))
{
    auto shared = std::make_shared<const Bytes>(payload.begin(), payload.end());
    // The connection holds the handler, so a strong pointer inside it would be a cycle that keeps
    // the connection alive for good.
    std::weak_ptr<TlsConnection> weak = m_connection;
    // The state block is captured by shared pointer, so a late callback still has somewhere to
    // write after the Transfer is gone. `started` belongs to the handler itself and makes sure the
    // payload is sent once.
    m_connection->setStateHandler([state = m_state, weak, shared, started = false](Connection::State now,
                                                                                   std::optional<NetError> error) mutable {
        auto connection = weak.lock();
        if (!connection || state->done)
            return;
        if (now == Connection::State::ready && !started) {
            started = true;
            SecureTransfer::send(shared, connection, 30.0, SecureTransfer::defaultChunkSize, {},
                                 [state](std::optional<SecureTransferError> result) {
                                     state->error = result;
                                     state->done = true;
                                 });
        } else if (now == Connection::State::failed && !started) {
            // Only a failure before the send began is recorded here. From then on the send's own
            // completion reports the result, and two writers could overwrite each other's error.
            state->error = SecureTransferError::connection(error.value_or(NetError{}));
            state->done = true;
        }
    });
    m_connection->start(device.executor());
}

Transfer::~Transfer()
{
    // The handler is taken off before the cancel, so the teardown doesn't run it.
    m_connection->setStateHandler({});
    m_connection->cancel();
}

bool Transfer::waitAccepted(int timeoutMsecs)
{
    // A timeout and a rejection both give false. After a timeout isDone() is still false and
    // error() is empty.
    waitUntil([this] { return m_state->done; }, timeoutMsecs);
    return m_state->done && !m_state->error;
}

std::optional<SecureFrame::Status> Transfer::rejectedWith() const
{
    // Empty also while the transfer is running, after acceptance and after a connection error;
    // only an answer from the receiver carries a status.
    if (!m_state->error || m_state->error->kind() != SecureTransferError::Kind::rejected)
        return std::nullopt;
    return m_state->error->status();
}

// ---------------------------------------------------------------------------------------------

ManualPeer::ManualPeer(const DevicePeer& device, quint16 port) : m_connection(device.connect(port))
{
    std::weak_ptr<TlsConnection> weak = m_connection;
    m_connection->setStateHandler([state = m_state, weak](Connection::State now, std::optional<NetError>) {
        // The first ready starts the one chain of reads; a second chain could mix up the order of
        // the received bytes.
        if (now == Connection::State::ready && !state->ready) {
            state->ready = true;
            if (auto connection = weak.lock())
                readMore(connection, state);
        } else if (now == Connection::State::failed || now == Connection::State::cancelled) {
            state->ended = true;
        }
    });
    m_connection->start(device.executor());
}

ManualPeer::~ManualPeer()
{
    m_connection->setStateHandler({});
    m_connection->cancel();
}

bool ManualPeer::waitReady(int timeoutMsecs)
{
    // Waiting for the end as well lets a refused connection return at once instead of using up the
    // timeout.
    return waitUntil([this] { return m_state->ready || m_state->ended; }, timeoutMsecs) && m_state->ready;
}

void ManualPeer::readMore(const std::shared_ptr<TlsConnection>& connection, const std::shared_ptr<State>& state)
{
    std::weak_ptr<TlsConnection> weak = connection;
    // Each completed read asks for the next, until an error, the end of the stream or the loss of
    // the connection breaks the chain.
    connection->receive(1, 65536, [state, weak](std::optional<Bytes> data, bool endOfStream, std::optional<NetError> error) {
        if (error) {
            state->ended = true;
            return;
        }
        // Data is stored before the end is looked at, since a status byte may arrive together with
        // the close.
        if (data)
            state->received.append(reinterpret_cast<const char*>(data->data()), qsizetype(data->size()));
        if (endOfStream) {
            state->endOfStream = true;
            return;
        }
        if (auto connection = weak.lock())
            readMore(connection, state);
    });
}

void ManualPeer::write(const QByteArray& bytes)
{
    // A failed send is not reported here; it shows only if the connection ends.
    m_connection->send(ByteSlice::of(Bytes(bytes.begin(), bytes.end())), Connection::SendKind::message,
                       [](std::optional<NetError>) {});
}

bool ManualPeer::waitClosed(int timeoutMsecs)
{
    return waitUntil([this] { return m_state->endOfStream || m_state->ended; }, timeoutMsecs);
}

void ManualPeer::close() { m_connection->cancel(); }

// ---------------------------------------------------------------------------------------------

OpenSslPeer::OpenSslPeer(quint16 port, Certificate certificate, Version version)
{
    // With -quiet the session details stay out of standard output, so output() can be compared
    // with a single status byte. -ign_eof keeps the client running when its input ends.
    QStringList arguments{QStringLiteral("s_client"),
                          QStringLiteral("-connect"),
                          QStringLiteral("127.0.0.1:%1").arg(port),
                          version == Version::tls13 ? QStringLiteral("-tls1_3") : QStringLiteral("-tls1_2"),
                          QStringLiteral("-alpn"),
                          QStringLiteral("vellumcast/1"),
                          QStringLiteral("-quiet"),
                          QStringLiteral("-ign_eof")};
    if (certificate == Certificate::own) {
        const auto identity = vc::testing::TestIdentity::make("not-ours");
        // The files live in m_dir, which lasts as long as the peer, so openssl can read them
        // whenever it gets to them.
        const QString cert = m_dir.filePath("cert.pem");
        const QString key = m_dir.filePath("key.pem");
        identity.writePem(cert.toStdString(), key.toStdString());
        arguments << QStringLiteral("-cert") << cert << QStringLiteral("-key") << key;
    }
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { m_output += m_process.readAllStandardOutput(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { m_error += m_process.readAllStandardError(); });
    m_process.start(QStringLiteral("openssl"), arguments);
    m_process.waitForStarted(5000);
}

OpenSslPeer::~OpenSslPeer()
{
    // The process is killed and awaited here, before the QProcess member is destroyed.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

void OpenSslPeer::sendAndWait(const QByteArray& bytes, int timeoutMsecs)
{
    m_process.write(bytes);
    waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMsecs);
    // Picks up what the two signal handlers have not yet read by the time the process exits or the
    // wait runs out.
    m_output += m_process.readAllStandardOutput();
    m_error += m_process.readAllStandardError();
}

} // namespace vc::test
