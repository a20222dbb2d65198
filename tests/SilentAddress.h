#pragma once

// An address that neither takes a connection nor refuses one, as a device that left the network
// or a host whose firewall drops packets: a listening socket whose accept queue is full. Linux
// drops every further SYN to it without a reply, so a connect there waits, retrying, until the
// caller gives up. Only for tests; it needs no root and no firewall.

#include <QHostAddress>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace vc::test {

class SilentAddress {
public:
    // On the IPv6 loopback address, IPv6 only, so that an IPv4 listener may take the same port
    // number (the port 0: any free one).
    explicit SilentAddress(quint16 port = 0)
    {
        m_listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_listener, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 0) != 0)
            return;
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin6_port);
        // Connections that complete fill the queue; the first one that does not shows it full.
        for (int i = 0; i < 8; ++i) {
            const int filler = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd wait{filler, POLLOUT, 0};
            int error = 0;
            socklen_t errorLength = sizeof error;
            if (::poll(&wait, 1, 300) == 1 && ::getsockopt(filler, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 &&
                error == 0) {
                m_fillers.push_back(filler);
                continue;
            }
            ::close(filler);
            m_silent = true;
            return;
        }
    }
    ~SilentAddress()
    {
        for (const int fd : m_fillers)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    SilentAddress(const SilentAddress&) = delete;
    SilentAddress& operator=(const SilentAddress&) = delete;

    // False where the system has no IPv6 loopback or does not drop SYNs to a full queue.
    bool isSilent() const { return m_silent; }
    quint16 port() const { return m_port; }
    static QHostAddress address() { return QHostAddress(QHostAddress::LocalHostIPv6); }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    bool m_silent = false;
    std::vector<int> m_fillers;
};

} // namespace vc::test
