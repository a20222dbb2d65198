// The one listener both of the helper's services accept with, over real sockets on loopback.
#include "platform/net/TcpListener.h"

#include "NoFreeDescriptors.h"
#include "WaitUntil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

using vc::net::TcpListener;
using vc::test::waitUntil;

namespace {

// A non-blocking client socket from the source address to the destination; -1 when the
// source cannot be bound (no IPv6 here, for instance).
int connectFrom(const QHostAddress& source, const QHostAddress& destination, quint16 port)
{
    // The destination alone picks the family, and both addresses are then written in that family's
    // layout, so source and destination must be of the same one.
    const bool v6 = destination.protocol() == QAbstractSocket::IPv6Protocol;
    // Non-blocking, so connect() below returns while the handshake is still under way and the test
    // can go on to wait for the accept.
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Zeroed, so the source port stays 0 and bind() lets the kernel choose a free one; localPort()
    // reads it back.
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t length = 0;
    if (v6) {
        auto* from = reinterpret_cast<sockaddr_in6*>(&local);
        auto* to = reinterpret_cast<sockaddr_in6*>(&remote);
        from->sin6_family = to->sin6_family = AF_INET6;
        const Q_IPV6ADDR fromBytes = source.toIPv6Address();
        const Q_IPV6ADDR toBytes = destination.toIPv6Address();
        // Q_IPV6ADDR already holds its 16 bytes in network order, so they are copied as they are;
        // toIPv4Address() gives a host-order number, which needs htonl().
        std::memcpy(&from->sin6_addr, &fromBytes, sizeof fromBytes);
        std::memcpy(&to->sin6_addr, &toBytes, sizeof toBytes);
        to->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        auto* from = reinterpret_cast<sockaddr_in*>(&local);
        auto* to = reinterpret_cast<sockaddr_in*>(&remote);
        from->sin_family = to->sin_family = AF_INET;
        from->sin_addr.s_addr = htonl(source.toIPv4Address());
        to->sin_addr.s_addr = htonl(destination.toIPv4Address());
        to->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0) {
        ::close(fd);
        return -1;
    }
    ::connect(fd, reinterpret_cast<sockaddr*>(&remote), length);
    // The result of connect() is not looked at: a connection that fails shows up as one that is
    // not accepted in time. The caller owns the descriptor.
    return fd;
}

struct Accepted {
    int descriptor;
    vc::net::Peer peer;
};

// The port the kernel gave the client's side.
quint16 localPort(int fd)
{
    // Large enough for either family; ss_family then says which layout to read the port from.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port)
                                       : ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
}

class TcpListenerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const Accepted& a : accepted)
            ::close(a.descriptor);
        for (const int fd : clients)
            ::close(fd);
    }

    // Port 0 makes the kernel pick a free port, so callers must ask listener.port() for it. The
    // handlers are set before listening starts, so no connection or error can arrive unrecorded.
    void open(TcpListener::Family family)
    {
        listener.setAcceptHandler([this](int descriptor, const vc::net::Peer& peer) { accepted.push_back({descriptor, peer}); });
        listener.setErrorHandler([this](int error, bool retrying) { errors.push_back({error, retrying}); });
        const auto failure = listener.open(family, 0);
        ASSERT_FALSE(failure) << failure->errorText().toStdString();
        ASSERT_TRUE(listener.isListening());
        ASSERT_NE(listener.port(), 0);
    }

    TcpListener listener;
    std::vector<Accepted> accepted;
    // The error number, and whether the listener goes on trying.
    std::vector<std::pair<int, bool>> errors;
    std::vector<int> clients;
};

TEST_F(TcpListenerTest, HandsOutEachConnectionWithTheAddressItCameFrom)
{
    struct Case {
        const char* what;
        TcpListener::Family family;
        const char* source;
        const char* destination;
        const char* peer;
        const char* named; // how log lines name it, %1 the client's port
    };
    const Case cases[] = {
        {"IPv4", TcpListener::Family::ipv4, "127.0.0.2", "127.0.0.1", "127.0.0.2", "127.0.0.2:%1"},
        // The same machine must count as one, whichever socket took it.
        {"IPv4 on a dual-stack socket, not as a mapped IPv6 address", TcpListener::Family::dualStack, "127.0.0.3",
         "127.0.0.1", "127.0.0.3", "127.0.0.3:%1"},
        {"IPv6 on a dual-stack socket", TcpListener::Family::dualStack, "::1", "::1", "::1", "[::1]:%1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        accepted.clear();
        open(c.family);
        const int client = connectFrom(QHostAddress(QString::fromLatin1(c.source)),
                                       QHostAddress(QString::fromLatin1(c.destination)), listener.port());
        if (client < 0) {
            std::printf("skipped: no %s on this machine\n", c.source);
            continue;
        }
        // Recorded before the first assertion that can end the test, so TearDown() closes it then
        // too. It also has to stay open for localPort() below.
        clients.push_back(client);
        ASSERT_TRUE(waitUntil([&] { return !accepted.empty(); }));
        EXPECT_EQ(accepted[0].peer.address, QHostAddress(QString::fromLatin1(c.peer))) << accepted[0].peer.toString().toStdString();
        EXPECT_EQ(accepted[0].peer.port, localPort(client));
        EXPECT_EQ(accepted[0].peer.toString().toStdString(), QString::fromLatin1(c.named).arg(localPort(client)).toStdString());
        EXPECT_GE(accepted[0].descriptor, 0);
        listener.close();
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(TcpListenerTest, ADescriptorShortageIsWaitedOutAndReportedOnce)
{
    open(TcpListener::Family::ipv4);
    // With a 50 ms pause, the 400 ms wait below leaves room for about eight attempts, enough to
    // show that repeated failures are not reported again.
    listener.setShortagePause(std::chrono::milliseconds(50));
    // The peer's own socket is made before the descriptors run out.
    clients.push_back(connectFrom(QHostAddress::LocalHost, QHostAddress::LocalHost, listener.port()));
    {
        // Held only for this block: leaving it ends the shortage, and the accept expected
        // afterwards depends on that.
        std::optional<vc::test::NoFreeDescriptors> full(std::in_place);
        ASSERT_TRUE(full->active());
        // Several rounds of trying, none of them a busy loop, one report.
        waitUntil([] { return false; }, 400);
        EXPECT_TRUE(accepted.empty());
        // Asserted rather than expected, because the next line reads the first element.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], std::make_pair(EMFILE, true));
    }
    // The waiting connection is taken once descriptors are free again; the listener never gave up.
    EXPECT_TRUE(waitUntil([&] { return accepted.size() == 1; }, 2000));
    EXPECT_TRUE(listener.isListening());
    // Still one: recovering from the shortage is not reported as an error either.
    EXPECT_EQ(errors.size(), 1u);
}

} // namespace
