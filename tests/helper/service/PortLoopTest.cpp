/*
 * Checks which port PrinterService listens on after a start and what it stores for the next run.
 * The candidates are the latest port, then the preferred one, then any free port. The tests make
 * candidates fail by holding ports with TakenPort or by using up all descriptors, and read the
 * outcome from the service, the log and the defaults. Stored ports have to be written before
 * startService(), so each test builds its own service.
 */
#include "ServiceTestSupport.h"

#include "TestEnvironment.h"
#include "support/Log.h"
#include "support/UserDefaults.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

using namespace vc;
using vc::test::freePort;

namespace {

// Holds a port the way another program would: listening on it.
class TakenPort {
public:
    // The address is bound with port 0, which lets the kernel pick a free port; getsockname() then
    // reads back which one it was.
    TakenPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Bound on all IPv4 addresses of the machine, so the port counts as taken whichever local
        // address the service asks for.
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

// The service is left out of the fixture, because tests prepare the defaults first and some run
// more than one service on them.
class PortLoop : public ::testing::Test {
protected:
    vc::test::PrivateHome home;
    UserDefaults defaults{QStringLiteral("com.tamsel.VellumcastHelper")};
    vc::test::RecordingDelegate delegate;
};

// Counts one line per candidate that could not be bound. The pattern stops at the opening quote,
// so the system's error text does not matter, and failures of socket() are worded differently and
// not counted.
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
    // In the second case the preferred port is taken as well, so trying it would leave a warning;
    // zero warnings prove that it was not touched.
    const Case cases[] = {
        {false, std::nullopt, Expect::Latest, 0, "the port of the last run is bound again"},
        {false, true, Expect::Latest, 0, "latest first, preferred not even tried"},
        {true, false, Expect::Preferred, 1, "latest taken: preferred"},
        {true, true, Expect::Other, 2, "both taken: any port, one warning each"},
        {true, std::nullopt, Expect::Other, 1, "latest taken and no preferred: any port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The holders are built in place, as the destructor closes the descriptor and a copy would
        // close it twice. Declared before the service, they keep their ports until it is gone, and
        // each case starts with new ones.
        std::optional<TakenPort> latestHolder, preferredHolder;
        int latest = freePort();
        if (c.latestTaken) {
            latestHolder.emplace();
            latest = latestHolder->port();
        }
        // Stays 0 when no preferred port is stored. The check for another port below then holds by
        // itself, as a bound port is above 0.
        int preferred = 0;
        if (c.preferredTaken) {
            // The outer test asks whether a preferred port is stored at all, this one whether it
            // is taken.
            if (*c.preferredTaken) {
                preferredHolder.emplace();
                preferred = preferredHolder->port();
            } else {
                preferred = freePort();
            }
            defaults.setValue(QStringLiteral("preferredServicePort"), qint64(preferred));
        } else {
            // The defaults live on from case to case, so without this the last case would still
            // find the preferred port of the one before.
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
        // The kernel chooses here, so the test can only say which ports it must not be.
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
        // Where the latest port was taken, this shows that the stored number was replaced by the
        // one really bound.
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
    // 65536 + 80 is 65616, and cut down to 16 bits that would be port 80.
    EXPECT_NE(service.port(), 80);
    // Also catches a cut number when binding port 80 is refused: the service would end up on
    // another port, but with a warning in the log.
    EXPECT_EQ(bindWarnings(capture), 0);
}

TEST_F(PortLoop, secondStartWhileRunningChangesNothing)
{
    PrinterService service(&delegate, defaults);
    service.startService();
    const int port = service.port();
    const double started = service.startTimestamp();
    const QString identifier = service.identifier();
    // The values were read before this call, so a second start that bound, stamped or named anew
    // would differ from them.
    service.startService();
    EXPECT_EQ(service.port(), port);
    EXPECT_EQ(service.startTimestamp(), started);
    EXPECT_EQ(service.identifier(), identifier);
}

TEST_F(PortLoop, stopClosesThePortAndClearsTheStartTime)
{
    PrinterService service(&delegate, defaults);
    service.startService();
    // Read before the stop, as the port is needed afterwards to show that nobody answers on it.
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
        // Copied inside the block, because the first service is destroyed at its end and the
        // second one has nothing but the defaults to learn the identifier from.
        first = service.identifier();
    }
    // A UUID as text without braces: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("uuid")), first);
    PrinterService again(&delegate, defaults);
    again.startService();
    EXPECT_EQ(again.identifier(), first);
}

TEST_F(PortLoop, aListeningSocketOnDescriptorZeroIsServed)
{
    // A helper started with standard input closed gets descriptor 0 for its socket; that is a
    // valid descriptor, not a failure.
    ASSERT_EQ(::close(0), 0);
    {
        // The system hands out the lowest free descriptor, so with 0 closed the next one opened
        // gets that number.
        PrinterService service(&delegate, defaults);
        service.startService();
        EXPECT_TRUE(service.isListening());
        vc::test::PlainClient client(service.port());
        EXPECT_TRUE(client.connected());
        client.send(QByteArray());
        EXPECT_TRUE(vc::test::waitUntil([&] { return client.closedByPeer(); }));
    }
    // Puts something back in place of standard input for the tests that follow. Getting 0 here
    // also proves that the service gave the descriptor back.
    ASSERT_EQ(::open("/dev/null", O_RDONLY), 0);
}

TEST_F(PortLoop, noSocketAtAllLeavesTheServiceUnpublishedWithoutRetrying)
{
    defaults.setValue(QStringLiteral("latestServicePort"), qint64(freePort()));
    const qint64 latest = defaults.integerValue(QStringLiteral("latestServicePort"));
    // Use up every descriptor the process may have, so socket() fails for every candidate.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    // Looks for the highest descriptor in use, because the new limit has to lie above it.
    for (int fd = 0; fd < 4096; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            highest = fd;
    }
    rlimit tight = saved;
    // The limit is one more than the highest number allowed. With 20 as the highest in use it
    // becomes 28, which leaves 21 to 27 and any gaps below to be filled. Only the soft limit
    // changes, so it can be raised again afterwards.
    tight.rlim_cur = rlim_t(highest + 8);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
        fillers.push_back(fd);

    log::Capture capture;
    PrinterService service(&delegate, defaults);
    service.startService();
    // The results are kept in variables and checked after the descriptors are free again, so that
    // a failing check does not run without any to open.
    const bool listening = service.isListening();
    const int port = service.port();

    for (int fd : fillers)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_FALSE(listening);
    EXPECT_EQ(port, 0);
    // One line per attempt and then no more, so the round was not started over.
    EXPECT_EQ(capture.lines().filter(QStringLiteral("socket failed with error")).size(), 3);
    EXPECT_TRUE(capture.contains(QStringLiteral("no port could be bound")));
    // The next start tries the last good port again.
    defaults.sync();
    // A failed start must leave the stored port alone, not replace it with 0.
    EXPECT_EQ(defaults.integerValue(QStringLiteral("latestServicePort")), latest);
}
