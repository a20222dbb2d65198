#include "platform/net/TcpListener.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vc::net {

namespace {

// Enough to drain a burst, few enough that a flood of connections cannot keep the thread from
// its other work: the socket stays readable and the next round takes the rest.
constexpr int kAcceptsPerWakeUp = 64;

// An IPv4 peer of a dual-stack socket arrives as ::ffff:a.b.c.d; it is the same machine as
// a.b.c.d on an IPv4-only socket and is counted as that.
Peer peerOf(const sockaddr_storage& storage)
{
    if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        const quint16 port = ntohs(in6.sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            quint32 ipv4 = 0;
            std::memcpy(&ipv4, in6.sin6_addr.s6_addr + 12, sizeof ipv4);
            return {QHostAddress(ntohl(ipv4)), port};
        }
        return {QHostAddress(reinterpret_cast<const sockaddr*>(&storage)), port};
    }
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(storage);
    return {QHostAddress(reinterpret_cast<const sockaddr*>(&storage)), ntohs(in4.sin_port)};
}

int boundSocket(int domain, const sockaddr* address, socklen_t length, TcpListener::Failure* failure)
{
    const int fd = ::socket(domain, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Descriptor 0 is a descriptor like any other (a program started with standard input closed).
    if (fd < 0) {
        *failure = {TcpListener::Failure::Step::socket, errno};
        return -1;
    }
    const int on = 1;
    // Lets the port of the last run be bound again while its old connections sit in TIME_WAIT;
    // on Linux it never lets two listeners share a port.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (domain == AF_INET6) {
        const int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(fd, address, length) != 0) {
        *failure = {TcpListener::Failure::Step::bind, errno};
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

QString Peer::toString() const
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(port);
}

QString TcpListener::Failure::errorText() const
{
    return QString::fromLocal8Bit(std::strerror(error));
}

TcpListener::TcpListener(QObject* parent) : QObject(parent), m_pause(this)
{
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, [this] {
        if (!m_notifier)
            return;
        m_notifier->setEnabled(true);
        acceptPending();
    });
}

TcpListener::~TcpListener()
{
    close();
}

std::optional<TcpListener::Failure> TcpListener::bind(Family family, quint16 port)
{
    close();
    Failure failure{Failure::Step::socket, 0};
    int fd = -1;
    if (family == Family::dualStack) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        fd = boundSocket(AF_INET6, reinterpret_cast<const sockaddr*>(&address), sizeof address, &failure);
    }
    if (fd < 0) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        fd = boundSocket(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address, &failure);
    }
    if (fd < 0)
        return failure;

    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        const int error = errno;
        ::close(fd);
        return Failure{Failure::Step::address, error};
    }
    m_fd = fd;
    m_port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port)
                                         : ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    return std::nullopt;
}

std::optional<TcpListener::Failure> TcpListener::listen()
{
    if (m_fd < 0)
        return Failure{Failure::Step::listen, EBADF};
    if (m_listening)
        return std::nullopt;
    // The full backlog: peers arriving together wait in the kernel until they are accepted (and
    // then served or turned away by the owner's rule) instead of hanging unanswered.
    if (::listen(m_fd, SOMAXCONN) != 0) {
        const int error = errno;
        close();
        return Failure{Failure::Step::listen, error};
    }
    m_listening = true;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TcpListener::acceptPending);
    return std::nullopt;
}

std::optional<TcpListener::Failure> TcpListener::open(Family family, quint16 port)
{
    if (auto failure = bind(family, port))
        return failure;
    return listen();
}

void TcpListener::close()
{
    m_pause.stop();
    if (m_notifier) {
        // Later: close() may run inside the notifier's own signal (an owner giving up on a
        // failed accept).
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_port = 0;
    m_listening = false;
    m_inShortage = false;
}

void TcpListener::acceptPending()
{
    for (int round = 0; round < kAcceptsPerWakeUp && m_listening; ++round) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            m_inShortage = false;
            if (m_acceptHandler)
                m_acceptHandler(fd, peerOf(peer));
            else
                ::close(fd);
            continue;
        }
        const int error = errno;
        switch (error) {
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
            return;
        // The peer gave up before it was accepted, or (Linux) a network error already pending
        // on the new connection: that one is lost, the listener is fine.
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            continue;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            pauseForShortage(error);
            return;
        default:
            m_notifier->setEnabled(false);
            m_listening = false;
            if (m_errorHandler)
                m_errorHandler(error, false);
            return;
        }
    }
}

void TcpListener::pauseForShortage(int error)
{
    // The pending connection keeps the socket readable: without the pause this would spin.
    m_notifier->setEnabled(false);
    m_pause.start(m_shortagePause);
    if (m_inShortage)
        return;
    m_inShortage = true;
    if (m_errorHandler)
        m_errorHandler(error, true);
}

} // namespace vc::net
