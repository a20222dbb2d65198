/*
 * Accepts loopback connections and plays a receiving device whose behaviour is fixed at
 * construction. The listener hands each socket to serve(), which keeps it in a Peer; a notifier
 * then drives readFrom() from the event loop until the stream ends or the byte limit is met. The
 * bytes are then stored and signalled, and drop() closes the connection unless the device is to
 * stay silent. Everything runs on the event loop, so a test must keep it turning.
 */
#include "FakeDevice.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vc::test {

struct FakeDevice::Peer {
    int fd = -1;
    bool ended = false;
    QByteArray data;
    std::unique_ptr<QSocketNotifier> notifier;
    ~Peer()
    {
        // The notifier goes before the descriptor is closed, so that it never watches a closed or
        // reused number.
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }
};

FakeDevice::FakeDevice(Behaviour behaviour, qint64 closeAfterBytes, QObject* parent)
    : QObject(parent), m_behaviour(behaviour), m_closeAfterBytes(closeAfterBytes)
{
    m_listener.setAcceptHandler([this](int fd, const QHostAddress&) { serve(fd); });
}

FakeDevice::~FakeDevice() = default;

bool FakeDevice::listen()
{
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
    // Without a notifier nothing drains the socket, so the sender's writes stop once the buffers
    // are full. The connection stays open as long as the Peer is held.
    if (m_behaviour != Behaviour::stall) {
        peer->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        // The raw pointer stays valid after the move below: only the owning pointer changes place,
        // not the Peer.
        Peer* raw = peer.get();
        connect(peer->notifier.get(), &QSocketNotifier::activated, this, [this, raw] { readFrom(raw); });
    }
    m_peers.push_back(std::move(peer));
}

void FakeDevice::readFrom(Peer* peer)
{
    char buffer[65536];
    qint64 wanted = sizeof buffer;
    if (m_behaviour == Behaviour::closeAfter)
        wanted = std::min<qint64>(wanted, m_closeAfterBytes - peer->data.size());
    // At the limit nothing more is read and the 0 is handled like an end of stream. Closing with
    // bytes unread makes the system reset the connection.
    const ssize_t got = wanted > 0 ? ::recv(peer->fd, buffer, size_t(wanted), 0) : 0;
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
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
        if (m_behaviour != Behaviour::closeAfter || peer->data.size() < m_closeAfterBytes)
            return;
    }
    m_received.append(peer->data);
    Q_EMIT received(peer->data);
    if (m_behaviour == Behaviour::silent) {
        // A socket at its end stays readable, so an enabled notifier would fire without pause.
        peer->notifier->setEnabled(false);
        return;
    }
    drop(peer);
}

void FakeDevice::drop(Peer* peer)
{
    // Not inside the notifier's own signal: it goes on the next turn.
    peer->notifier->setEnabled(false);
    QMetaObject::invokeMethod(this, [this, peer] {
        std::erase_if(m_peers, [peer](const auto& held) { return held.get() == peer; });
    }, Qt::QueuedConnection);
}

} // namespace vc::test
