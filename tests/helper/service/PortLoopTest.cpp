#include "ServiceTestSupport.h"

#include "TestEnvironment.h"
#include "support/Log.h"
#include "support/UserDefaults.h"

#include <gtest/gtest.h>

using namespace vc;
using vc::test::freePort;

namespace {

// Holds a port the way another program would: listening on it.
class TakenPort {
public:
    TakenPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 1);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~TakenPort() { ::close(m_fd); }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

class PortLoop : public ::testing::Test {
protected:
    vc::test::PrivateHome home;
    UserDefaults defaults{QStringLiteral("com.tamsel.VellumcastHelper")};
    vc::test::RecordingDelegate delegate;
};

int bindWarnings(const log::Capture& capture)
{
    return int(capture.lines().filter(QStringLiteral("-[PrinterService startService]: bind failed with error \"")).size());
}

} // namespace

TEST_F(PortLoop, candidatesInTurn)
{
    enum class Expect { Latest, Preferred, Other };
    struct Case {
        bool latestTaken;
        std::optional<bool> preferredTaken; // nullopt: no preferred port stored
        Expect expect;
        int warnings;
        const char* why;
    };
    const Case cases[] = {
        {false, std::nullopt, Expect::Latest, 0, "the port of the last run is bound again"},
        {false, true, Expect::Latest, 0, "latest first, preferred not even tried"},
        {true, false, Expect::Preferred, 1, "latest taken: preferred"},
        {true, true, Expect::Other, 2, "both taken: any port, one warning each"},
        {true, std::nullopt, Expect::Other, 1, "latest taken and no preferred: any port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::optional<TakenPort> latestHolder, preferredHolder;
        int latest = freePort();
        if (c.latestTaken) {
            latestHolder.emplace();
            latest = latestHolder->port();
        }
        int preferred = 0;
        if (c.preferredTaken) {
            if (*c.preferredTaken) {
                preferredHolder.emplace();
                preferred = preferredHolder->port();
            } else {
                preferred = freePort();
            }
            defaults.setValue(QStringLiteral("preferredServicePort"), qint64(preferred));
        } else {
            defaults.remove(QStringLiteral("preferredServicePort"));
        }
        defaults.setValue(QStringLiteral("latestServicePort"), qint64(latest));

        log::Capture capture;
        PrinterService service(&delegate, defaults);
        service.startService();
        ASSERT_TRUE(service.isListening());
        switch (c.expect) {
        case Expect::Latest: EXPECT_EQ(service.port(), latest); break;
        case Expect::Preferred: EXPECT_EQ(service.port(), preferred); break;
        case Expect::Other:
            EXPECT_NE(service.port(), latest);
            EXPECT_NE(service.port(), preferred);
            EXPECT_GT(service.port(), 0);
            break;
        }
        EXPECT_EQ(bindWarnings(capture), c.warnings);
        EXPECT_TRUE(capture.contains(QStringLiteral("-[PrinterService startService]: Chosen port: %1").arg(service.port())));
        // The next run starts with the port bound now.
        UserDefaults reread(QStringLiteral("com.tamsel.VellumcastHelper"));
        EXPECT_EQ(reread.integerValue(QStringLiteral("latestServicePort")), service.port());
    }
}

TEST_F(PortLoop, storedPortOutOfRangeMeansAnyPort)
{
    // A port number that cannot exist must not be truncated into some other real port.
    defaults.setValue(QStringLiteral("latestServicePort"), qint64(65536 + 80));
    log::Capture capture;
    PrinterService service(&delegate, defaults);
    service.startService();
    ASSERT_TRUE(service.isListening());
    EXPECT_NE(service.port(), 80);
    EXPECT_EQ(bindWarnings(capture), 0);
}

TEST_F(PortLoop, secondStartWhileRunningChangesNothing)
{
    PrinterService service(&delegate, defaults);
    service.startService();
    const int port = service.port();
    const double started = service.startTimestamp();
    const QString identifier = service.identifier();
    service.startService();
    EXPECT_EQ(service.port(), port);
    EXPECT_EQ(service.startTimestamp(), started);
    EXPECT_EQ(service.identifier(), identifier);
}

TEST_F(PortLoop, stopClosesThePortAndClearsTheStartTime)
{
    PrinterService service(&delegate, defaults);
    service.startService();
    const int port = service.port();
    service.stopService();
    EXPECT_FALSE(service.isListening());
    EXPECT_EQ(service.startTimestamp(), 0);
    EXPECT_EQ(service.netService(), nullptr);
    vc::test::PlainClient client(port);
    EXPECT_FALSE(client.connected());
}

TEST_F(PortLoop, identifierIsStoredOnceAndKept)
{
    QString first;
    {
        PrinterService service(&delegate, defaults);
        service.startService();
        first = service.identifier();
    }
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("uuid")), first);
    PrinterService again(&delegate, defaults);
    again.startService();
    EXPECT_EQ(again.identifier(), first);
}
