// The connector both senders reach a device with, over real sockets on loopback: a silent
// address next to a listening one, refusals, and what is left open afterwards.
#include "platform/net/TcpConnector.h"
#include "platform/net/TcpListener.h"

#include "SilentAddress.h"
#include "WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <unistd.h>

using namespace std::chrono_literals;
using vc::net::TcpConnector;
using vc::net::TcpListener;
using vc::test::SilentAddress;
using vc::test::waitUntil;

namespace {

qsizetype openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size();
}

struct Outcome {
    std::optional<int> fd;
    QHostAddress address;
    std::optional<int> failure;
    int reports = 0;
};

void watch(TcpConnector& connector, Outcome& outcome)
{
    connector.setConnectedHandler([&outcome](int fd, const QHostAddress& address) {
        ++outcome.reports;
        outcome.fd = fd;
        outcome.address = address;
    });
    connector.setFailedHandler([&outcome](int error) {
        ++outcome.reports;
        outcome.failure = error;
    });
}

// An IPv4 listener that takes connections and closes them at once, counting them.
struct Listener {
    Listener()
    {
        listener.setAcceptHandler([this](int fd, const QHostAddress&) {
            ::close(fd);
            ++accepted;
        });
        EXPECT_FALSE(listener.open(TcpListener::Family::ipv4, 0).has_value());
    }
    TcpListener listener;
    int accepted = 0;
};

const QHostAddress v4a(QStringLiteral("127.0.0.1"));
const QHostAddress v4b(QStringLiteral("10.1.2.3"));
const QHostAddress v6a(QStringLiteral("::1"));
const QHostAddress v6b(QStringLiteral("fe80::1%2"));

TEST(TcpConnector, interleavesTheFamiliesStartingWithTheFirstAddress)
{
    struct Case {
        const char* reason;
        QList<QHostAddress> given;
        QList<QHostAddress> tried;
    };
    const Case cases[] = {
        {"IPv4 first, as the resolver lists a device's", {v4a, v4b, v6a, v6b}, {v4a, v6a, v4b, v6b}},
        {"IPv6 first", {v6a, v6b, v4a}, {v6a, v4a, v6b}},
        {"the longer family's rest at the end", {v4a, v6a, v6b}, {v4a, v6a, v6b}},
        {"one family keeps its order", {v4b, v4a}, {v4b, v4a}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(TcpConnector::interleaved(c.given), c.tried);
    }
}

// A device known under two addresses on one port: IPv4 loopback listens, the IPv6 loopback is
// silent.
class SilentAndListening : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!silent.isSilent())
            GTEST_SKIP() << "no IPv6 loopback that drops connections to a full queue here";
        before = openDescriptors();
        watch(connector, outcome);
    }

    Listener device;
    SilentAddress silent{device.listener.port()};
    qsizetype before = 0;
    TcpConnector connector;
    Outcome outcome;
};

// A silent first address used to take the caller's whole connect time while the next one was
// never tried: the next one goes after the attempt delay, and the silent attempt is closed once
// it has lost.
TEST_F(SilentAndListening, aSilentAddressHoldsTheNextOneBackOnlyForTheAttemptDelay)
{
    QElapsedTimer elapsed;
    elapsed.start();
    connector.start({SilentAddress::address(), QHostAddress(QHostAddress::LocalHost)}, device.listener.port());
    ASSERT_TRUE(waitUntil([&] { return outcome.reports > 0; }, 25000));
    ASSERT_TRUE(outcome.fd.has_value());
    EXPECT_LT(elapsed.elapsed(), 10000) << "the listening address waited for the silent one";
    EXPECT_EQ(outcome.address, QHostAddress(QHostAddress::LocalHost));
    EXPECT_FALSE(connector.isConnecting());

    ASSERT_TRUE(waitUntil([&] { return device.accepted == 1; }));
    EXPECT_EQ(openDescriptors(), before + 1) << "only the winning socket may be left open";
    ::close(*outcome.fd);
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(outcome.reports, 1);
}

TEST_F(SilentAndListening, cancelClosesEveryAttemptAndNothingIsToldAfterwards)
{
    connector.setAttemptDelay(200ms);
    connector.start({SilentAddress::address(), SilentAddress::address()}, silent.port());
    waitUntil([] { return false; }, 400);
    EXPECT_EQ(openDescriptors(), before + 2) << "both attempts run side by side";
    connector.cancel();
    EXPECT_EQ(openDescriptors(), before);
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(outcome.reports, 0);
}

// A refusal needs no waiting: the next address goes at once, long before the delay.
TEST(TcpConnector, aRefusedAddressHandsOnAtOnce)
{
    Listener device; // IPv4 only: the same port on the IPv6 loopback refuses
    TcpConnector connector;
    connector.setAttemptDelay(60s);
    Outcome outcome;
    watch(connector, outcome);
    connector.start({QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress(QHostAddress::LocalHost)},
                    device.listener.port());
    ASSERT_TRUE(waitUntil([&] { return outcome.reports > 0; }, 20000));
    ASSERT_TRUE(outcome.fd.has_value());
    EXPECT_EQ(outcome.address, QHostAddress(QHostAddress::LocalHost));
    ::close(*outcome.fd);
}

TEST(TcpConnector, whenEveryAddressFailsTheLastErrorIsToldOnceAndLater)
{
    quint16 closedPort = 0;
    {
        Listener gone;
        closedPort = gone.listener.port();
    }
    struct Case {
        const char* reason;
        QList<QHostAddress> addresses;
        int error;
    };
    const Case cases[] = {
        {"both refuse", {QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress(QHostAddress::LocalHost)}, ECONNREFUSED},
        {"no address at all", {}, EDESTADDRREQ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const qsizetype before = openDescriptors();
        TcpConnector connector;
        Outcome outcome;
        watch(connector, outcome);
        connector.start(c.addresses, closedPort);
        EXPECT_EQ(outcome.reports, 0) << "never inside start()";
        ASSERT_TRUE(waitUntil([&] { return outcome.reports > 0; }));
        waitUntil([] { return false; }, 100);
        EXPECT_EQ(outcome.reports, 1);
        EXPECT_EQ(outcome.failure, c.error);
        EXPECT_EQ(openDescriptors(), before);
    }
}

} // namespace
