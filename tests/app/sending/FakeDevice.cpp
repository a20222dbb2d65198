/*
 * Plays the receiving side of a printout over two roads that share one QObject and its event loop.
 * On the plain road an accepted descriptor becomes a Peer, whose read notifier drives readFrom
 * until the stream ends or the behaviour stops it; the bytes are then recorded and announced. On
 * the encrypted road a Secure holds the TLS context, listener, connections and counters, and
 * answers each whole frame with the SecureAnswer set at that moment. Call listen before publish,
 * and listenSecure before publishing, steering or fingerprinting the secure side; the secure
 * counters and port read as zero or empty until then.
 */
#include "FakeDevice.h"

#include "security/SecureTXT.h"
#include "security/tls/QtExecutor.h"
#include "security/tls/TlsConnection.h"
#include "security/tls/TlsContext.h"
#include "security/transfer/SecureTransfer.h"
#include "security/transfer/testing/TestCertificates.h"

#include <QSocketNotifier>
#include <QUuid>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vc::test {

// One plain connection. It owns the accepted descriptor, so erasing it from m_peers is what closes
// the socket.
struct FakeDevice::Peer {
    int fd = -1;
    bool ended = false;
    QByteArray data;
    std::unique_ptr<QSocketNotifier> notifier;
    ~Peer()
    {
        // The notifier goes before the descriptor it watches: once closed, that number can be
        // given to another socket.
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }
};

// State of the encrypted road. The connection handlers keep a bare pointer to it, so it has to
// outlive their callbacks.
struct FakeDevice::Secure {
    SecureAnswer answer = SecureAnswer::accepted;
    bool reading = true;
    std::optional<testing::TestIdentity> identity;
    std::shared_ptr<TlsContext> tls;
    std::shared_ptr<QtExecutor> executor;
    net::TcpListener listener;
    avahi::ServicePublisher publisher;
    std::vector<std::shared_ptr<TlsConnection>> connections;
    // A silent receiver holds its answer for ever.
    std::vector<SecureTransfer::ReplyBlock> heldReplies;
    int accepted = 0;
    int handshakes = 0;
    qint64 bytesRead = 0;
    QList<QByteArray> payloads;

    bool makeContext()
    {
        identity = testing::TestIdentity::make("Fake device " + QUuid::createUuid().toString(QUuid::Id128).toStdString());
        // The callback answers true for whatever fingerprint it is given, so these tests need not
        // register a sender's key.
        auto made = TlsContext::server(identity->key(), identity->certificate(), [](const Fingerprint&) { return true; });
        if (!made)
            return false;
        tls = std::move(made).value();
        return true;
    }

    void serve(int fd)
    {
        // Counted before the handshake, so a connection that fails during it shows in accepted but
        // not in handshakes.
        ++accepted;
        auto connection = TlsConnection::fromAcceptedSocket(tls, fd);
        connections.push_back(connection);
        // The handler is stored in the connection itself; a shared pointer captured there would
        // keep the connection alive through its own handler.
        std::weak_ptr<TlsConnection> weak = connection;
        connection->setStateHandler([this, weak](Connection::State state, std::optional<NetError>) {
            const auto held = weak.lock();
            if (state != Connection::State::ready || !held)
                return;
            ++handshakes;
            // Looked up when the handshake completes, so clearing the flag does not halt a receive
            // that has already begun.
            if (!reading)
                return;
            SecureTransfer::ReceiveOptions options{SecureFrame::defaultMaximumPayloadLength, std::nullopt, std::nullopt,
                                                   std::chrono::milliseconds(2000)};
            SecureTransfer::receive(held, options,
                                    SecureTransfer::AsyncValidator([this, weak](const SharedBytes& payload,
                                                                                SecureTransfer::ReplyBlock reply) {
                                        // Counted and copied before the answer is chosen, so a
                                        // frame refused as tooLarge, invalid or busy still appears
                                        // in the payloads.
                                        bytesRead += qint64(payload->size());
                                        payloads.append(QByteArray(reinterpret_cast<const char*>(payload->data()),
                                                                   qsizetype(payload->size())));
                                        switch (answer) {
                                        case SecureAnswer::accepted: reply(SecureFrame::Status::accepted); break;
                                        case SecureAnswer::tooLarge: reply(SecureFrame::Status::tooLarge); break;
                                        case SecureAnswer::invalid: reply(SecureFrame::Status::invalid); break;
                                        case SecureAnswer::busy: reply(SecureFrame::Status::busy); break;
                                        case SecureAnswer::unknownByte: reply(SecureFrame::Status(0x7f)); break;
                                        case SecureAnswer::silent: heldReplies.push_back(std::move(reply)); break;
                                        case SecureAnswer::closeWithoutByte:
                                            // A clean end of its side (close_notify, then FIN), no status.
                                            heldReplies.push_back(std::move(reply));
                                            if (const auto held = weak.lock())
                                                held->send(ByteSlice{}, Connection::SendKind::final, [](std::optional<NetError>) {});
                                            break;
                                        }
                                    }),
                                    [](SecureTransfer::ReceiveResult) {});
        });
        // Started only after the state handler is in place, so that the ready state cannot pass
        // unnoticed.
        connection->start(executor);
    }
};

FakeDevice::FakeDevice(Behaviour behaviour, qint64 closeAfterBytes, QObject* parent)
    : QObject(parent), m_behaviour(behaviour), m_closeAfterBytes(closeAfterBytes)
{
    m_listener.setAcceptHandler([this](int fd, const QHostAddress&) { serve(fd); });
}

FakeDevice::~FakeDevice()
{
    // Cancelled while Secure still exists, because the connections' handlers point into it.
    if (m_secure) {
        for (const auto& connection : m_secure->connections)
            connection->cancel();
    }
}

bool FakeDevice::listenSecure(SecureAnswer answer)
{
    m_secure = std::make_unique<Secure>();
    m_secure->answer = answer;
    m_secure->executor = std::make_shared<QtExecutor>(this);
    // The context comes before the open listener, since serve hands it to each connection it
    // accepts.
    if (!m_secure->makeContext())
        return false;
    m_secure->listener.setAcceptHandler([this](int fd, const QHostAddress&) { m_secure->serve(fd); });
    // Both families, as a device listens: the daemon may resolve the service to ::1.
    return !m_secure->listener.open(net::TcpListener::Family::dualStack, 0).has_value();
}

quint16 FakeDevice::securePort() const
{
    return m_secure ? m_secure->listener.port() : 0;
}

bool FakeDevice::publishSecure(const QString& name, const QString& identifier, QString* error)
{
    const TxtRecord txt = SecureTXT::txtRecord(SecureTXT::secureEntries(identifier.toStdString(), "iOS", "fake"));
    return m_secure->publisher.publish(name, QString::fromLatin1(SecureTXT::secureServiceType), securePort(), txt, error);
}

// Holds from the next whole frame on, also on connections already open, since the answer is read
// when a frame arrives.
void FakeDevice::setSecureAnswer(SecureAnswer answer)
{
    m_secure->answer = answer;
}

void FakeDevice::stopReadingSecurely()
{
    m_secure->reading = false;
    // Taken over by the connections it accepts; small, so that the sender's side fills soon.
    const int small = 16384;
    ::setsockopt(m_secure->listener.descriptor(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

// Replaces identity and context together, so secureKeyFingerprint tells the new key at once. The
// listener and its port stay as they are.
void FakeDevice::rotateKey()
{
    m_secure->makeContext();
}

Bytes FakeDevice::secureKeyFingerprint() const
{
    const auto fingerprint = m_secure->identity->fingerprint();
    return Bytes(fingerprint.begin(), fingerprint.end());
}

int FakeDevice::secureAccepted() const
{
    return m_secure ? m_secure->accepted : 0;
}

int FakeDevice::secureHandshakes() const
{
    return m_secure ? m_secure->handshakes : 0;
}

qint64 FakeDevice::secureBytesRead() const
{
    return m_secure ? m_secure->bytesRead : 0;
}

QList<QByteArray> FakeDevice::securePayloads() const
{
    return m_secure ? m_secure->payloads : QList<QByteArray>{};
}

bool FakeDevice::listen()
{
    // open returns a value only on failure, hence the negation. Port 0 lets the system pick a free
    // one, which port() then tells.
    return !m_listener.open(net::TcpListener::Family::ipv4, 0).has_value();
}

bool FakeDevice::publish(const QString& name, const TxtRecord& txt, QString* error)
{
    return m_publisher.publish(name, QStringLiteral("_vellumcast._tcp"), port(), txt, error);
}

void FakeDevice::serve(int fd)
{
    ++m_accepted;
    auto peer = std::make_unique<Peer>();
    peer->fd = fd;
    // A stalled peer gets no notifier: nothing reads its socket, and it stays open until the
    // device is destroyed.
    if (m_behaviour != Behaviour::stall) {
        peer->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        // The raw pointer stays good when m_peers grows, because the vector moves the owning
        // pointers and not the peers.
        Peer* raw = peer.get();
        connect(peer->notifier.get(), &QSocketNotifier::activated, this, [this, raw] { readFrom(raw); });
    }
    m_peers.push_back(std::move(peer));
}

void FakeDevice::readFrom(Peer* peer)
{
    char buffer[65536];
    qint64 wanted = sizeof buffer;
    // Never asks for more than the limit leaves. With a limit of 100000 and a first read of 65536,
    // the next asks for at most 34464. Once nothing is wanted, recv is skipped and got is 0, which
    // ends the printout as a closed stream does.
    if (m_behaviour == Behaviour::closeAfter)
        wanted = std::min<qint64>(wanted, m_closeAfterBytes - peer->data.size());
    const ssize_t got = wanted > 0 ? ::recv(peer->fd, buffer, size_t(wanted), 0) : 0;
    // Nothing to read yet: the notifier fires again. Any other error falls through and ends the
    // printout with the bytes gathered so far.
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // After endAfter has shut its side, further bytes are drained and thrown away until the sender
    // ends too.
    if (got > 0 && peer->ended)
        return;
    if (got > 0) {
        peer->data.append(buffer, got);
        if (m_behaviour == Behaviour::endAfter && peer->data.size() >= m_closeAfterBytes) {
            // A close the sender sees as a clean end of stream, not a reset.
            peer->ended = true;
            ::shutdown(peer->fd, SHUT_WR);
            return;
        }
        m_bytesRead += got;
        // Only closeAfter at its limit goes on from here; the other behaviours wait for the end of
        // the stream.
        if (m_behaviour != Behaviour::closeAfter || peer->data.size() < m_closeAfterBytes)
            return;
    }
    // Stored before the signal, so a slot already finds this printout in printouts().
    m_received.append(peer->data);
    Q_EMIT received(peer->data);
    if (m_behaviour == Behaviour::silent) {
        // A socket at its end stays readable, so an enabled notifier would fire again and again
        // while the peer is kept open.
        peer->notifier->setEnabled(false);
        return;
    }
    drop(peer);
}

void FakeDevice::drop(Peer* peer)
{
    // Not inside the notifier's own signal: it goes on the next turn.
    peer->notifier->setEnabled(false);
    // Erasing the peer destroys its notifier and closes the socket. With this as the context, the
    // queued call is discarded if the device is destroyed first.
    QMetaObject::invokeMethod(this, [this, peer] {
        std::erase_if(m_peers, [peer](const auto& held) { return held.get() == peer; });
    }, Qt::QueuedConnection);
}

} // namespace vc::test
