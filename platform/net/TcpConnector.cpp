/*
 * Connects over TCP to whichever of several addresses answers first, using non-blocking sockets
 * watched by the event loop. start() orders the addresses, startNextAttempt() launches one attempt
 * and arms a timer for the next, and attemptAnswered() either hands over the winner or moves on at
 * once after a failure. Earlier attempts stay open while later ones start, so several can race.
 * cancel() raises m_generation, by which queued reports from an abandoned run are recognised and
 * dropped.
 */
#include "platform/net/TcpConnector.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vc::net {

namespace {

// The socket address of an IPv4 or IPv6 address; link-local IPv6 addresses from the resolver
// carry their interface as a name or an index.
socklen_t socketAddress(const QHostAddress& address, quint16 port, sockaddr_storage* storage)
{
    *storage = {};
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        // Qt gives the IPv6 bytes in network order already, so they are copied as they are; the
        // IPv4 value below is a host-order integer and needs htonl().
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        const QString scope = address.scopeId();
        bool numeric = false;
        // A scope of "3" is used as index 3, while "eth0" fails the conversion and is looked up by
        // name. An empty scope leaves 0, meaning no interface is named.
        in6->sin6_scope_id = scope.toUInt(&numeric);
        if (!numeric && !scope.isEmpty())
            in6->sin6_scope_id = ::if_nametoindex(scope.toUtf8().constData());
        return sizeof *in6;
    }
    auto* in4 = reinterpret_cast<sockaddr_in*>(storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    in4->sin_addr.s_addr = htonl(address.toIPv4Address());
    return sizeof *in4;
}

} // namespace

TcpConnector::TcpConnector(QObject* parent) : QObject(parent)
{
    m_nextAttempt.setSingleShot(true);
    m_nextAttempt.setTimerType(Qt::PreciseTimer);
    connect(&m_nextAttempt, &QTimer::timeout, this, &TcpConnector::startNextAttempt);
}

TcpConnector::~TcpConnector()
{
    closeAll();
}

// Alternates the two families, starting with that of the first address and keeping the order
// within each: 6a, 6b, 6c, 4a becomes 6a, 4a, 6b, 6c. If one family is unreachable, the other gets
// its turn after a single wait.
QList<QHostAddress> TcpConnector::interleaved(const QList<QHostAddress>& addresses)
{
    if (addresses.isEmpty())
        return {};
    const auto first = addresses.constFirst().protocol();
    QList<QHostAddress> preferred;
    QList<QHostAddress> other;
    for (const QHostAddress& address : addresses)
        (address.protocol() == first ? preferred : other).append(address);
    QList<QHostAddress> order;
    order.reserve(addresses.size());
    for (qsizetype i = 0; i < std::max(preferred.size(), other.size()); ++i) {
        if (i < preferred.size())
            order.append(preferred.at(i));
        if (i < other.size())
            order.append(other.at(i));
    }
    return order;
}

void TcpConnector::start(const QList<QHostAddress>& addresses, quint16 port)
{
    cancel();
    m_order = interleaved(addresses);
    m_next = 0;
    m_port = port;
    // The error reported when the list is empty, since then no attempt is made that could set
    // another.
    m_lastError = EDESTADDRREQ;
    startNextAttempt();
}

void TcpConnector::cancel()
{
    ++m_generation;
    m_nextAttempt.stop();
    closeAll();
    m_order.clear();
    m_next = 0;
}

void TcpConnector::startNextAttempt()
{
    // A failed attempt can bring control here before the timer fires; stopping it keeps the old
    // wait from launching an extra attempt.
    m_nextAttempt.stop();
    while (m_next < m_order.size()) {
        const QHostAddress address = m_order.at(m_next++);
        sockaddr_storage storage;
        const socklen_t length = socketAddress(address, m_port, &storage);
        int error = 0;
        const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
        } else if (!m_localAddress.isNull()) {
            // Port 0 lets the kernel choose the local port. A local address of one family cannot
            // serve a target of the other, so such targets fail here without a connect().
            sockaddr_storage local;
            const socklen_t localLength = socketAddress(m_localAddress, 0, &local);
            if (local.ss_family != storage.ss_family)
                error = EAFNOSUPPORT;
            else if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), localLength) != 0)
                error = errno;
        }
        // EINPROGRESS is the usual answer of a non-blocking connect(); the outcome is read later
        // in attemptAnswered().
        if (error == 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS)
            error = errno;
        if (error != 0) {
            if (fd >= 0)
                ::close(fd);
            m_lastError = error;
            if (m_attemptFailed) {
                // Queued because start() may still be running. The generation is captured by
                // value, so a report queued in run 4 is dropped once cancel() has moved on to 5.
                QMetaObject::invokeMethod(this, [this, generation = m_generation, address, error] {
                    if (generation == m_generation && m_attemptFailed)
                        m_attemptFailed(address, error);
                }, Qt::QueuedConnection);
            }
            continue; // nothing to wait for: the next address goes at once
        }
        // Writable once the attempt is answered, also when connect() finished at once.
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        // The attempt is looked up by its notifier, not by a stored index, because erasing a
        // failed attempt shifts the indexes of those after it.
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
            const auto it = std::find_if(m_attempts.begin(), m_attempts.end(),
                                         [notifier](const Attempt& attempt) { return attempt.notifier == notifier; });
            if (it != m_attempts.end())
                attemptAnswered(std::size_t(it - m_attempts.begin()));
        });
        m_attempts.push_back(Attempt{fd, address, notifier});
        if (m_next < m_order.size())
            m_nextAttempt.start(m_attemptDelay);
        return;
    }
    reportIfNothingLeft();
}

void TcpConnector::attemptAnswered(std::size_t index)
{
    Attempt& attempt = m_attempts[index];
    int error = 0;
    socklen_t length = sizeof error;
    // Writable means only that the attempt is decided; SO_ERROR tells how, with 0 for connected or
    // an errno such as ECONNREFUSED.
    if (::getsockopt(attempt.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        // Copied because the erase below invalidates the attempt reference.
        const QHostAddress address = attempt.address;
        closeAttempt(attempt);
        m_attempts.erase(m_attempts.begin() + qsizetype(index));
        m_lastError = error;
        if (m_attemptFailed)
            m_attemptFailed(address, error);
        // A refusal frees the next address from its wait.
        startNextAttempt();
        return;
    }
    // The first to connect wins; the others are closed before anyone hears of it.
    const int fd = std::exchange(attempt.fd, -1);
    // Copied before closeAll() empties the list. The -1 left in the attempt by the exchange makes
    // closeAttempt() pass over the winning socket.
    const QHostAddress address = attempt.address;
    closeAll();
    m_order.clear();
    m_next = 0;
    m_nextAttempt.stop();
    // The run's state is cleared before this call, so a start() made from the callback is not
    // undone afterwards. The descriptor now belongs to the callback; without one it is closed
    // here.
    if (m_connected)
        m_connected(fd, address);
    else
        ::close(fd);
}

void TcpConnector::reportIfNothingLeft()
{
    // With two addresses, a failure of the second while the first is still open reports nothing
    // yet; the answer of the first decides.
    if (!m_attempts.empty() || m_next < m_order.size())
        return;
    m_order.clear();
    m_next = 0;
    // Later, never inside start().
    QMetaObject::invokeMethod(this, [this, generation = m_generation, error = m_lastError] {
        if (generation == m_generation && m_failed)
            m_failed(error);
    }, Qt::QueuedConnection);
}

void TcpConnector::closeAttempt(Attempt& attempt)
{
    // The notifier is disabled before the descriptor is closed, so it never watches a number the
    // system may hand out again.
    if (attempt.notifier) {
        // Not deleted inside its own signal: this may run from it.
        attempt.notifier->setEnabled(false);
        attempt.notifier->deleteLater();
        attempt.notifier = nullptr;
    }
    if (attempt.fd >= 0) {
        ::close(attempt.fd);
        attempt.fd = -1;
    }
}

void TcpConnector::closeAll()
{
    for (Attempt& attempt : m_attempts)
        closeAttempt(attempt);
    m_attempts.clear();
}

} // namespace vc::net
