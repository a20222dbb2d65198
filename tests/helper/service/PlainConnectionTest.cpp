/*
 * Drives the plain, unencrypted printout service over real loopback sockets and checks what
 * reaches its delegate, what is logged and when connections are closed. A client sends one
 * property list per connection; the service reads it to the end, decodes it and hands a dictionary
 * to the delegate, or drops it with a log line naming the peer. Limits on count, idle time, total
 * time, rate and size are tested one at a time, with the others set so that they cannot interfere.
 * Since client and service share the test's event loop, steps are separated by waitUntil, and the
 * order of those waits matters.
 */
#include "ServiceTestSupport.h"

#include "TestEnvironment.h"
#include "support/Log.h"
#include "support/Plist.h"
#include "support/UserDefaults.h"

#include <QDeadlineTimer>
#include <QSignalSpy>

#include <poll.h>

#include <gtest/gtest.h>

using namespace vc;
using vc::test::PlainClient;
using vc::test::waitUntil;

namespace {

// Fixture with a service that is built but not yet listening. A test calls start() when its limits
// are chosen, and can open its log capture and clients after that.
class PlainConnections : public ::testing::Test {
protected:
    // Called without an argument it uses the default values of PlainConnectionLimits. The limits
    // are handed over before the service listens, so they hold from the first connection on.
    void start(const PlainConnectionLimits& limits = {})
    {
        service.setConnectionLimits(limits);
        service.startService();
        ASSERT_TRUE(service.isListening());
    }

    vc::test::PrivateHome home;
    UserDefaults defaults{QStringLiteral("com.tamsel.VellumcastHelper")};
    // Declared before service, which keeps a pointer to it, and therefore destroyed after it. The
    // same order keeps home and defaults alive until the service is gone.
    vc::test::RecordingDelegate delegate;
    PrinterService service{&delegate, defaults};
};

// The smallest printout the tests send. Its fileData is compared as bytes and need not be a
// complete PDF; the large tests copy the map and replace just that value.
const QVariantMap kPrintout{
    {QStringLiteral("serviceIdentifier"), QStringLiteral("printToDefault")},
    {QStringLiteral("title"), QStringLiteral("Report")},
    {QStringLiteral("fileData"), QByteArray("%PDF-1.4\n...")},
    {QStringLiteral("protocolVersion"), qint64(1)},
};

// 127.0.0.n: every loopback address stands for a machine of its own.
QByteArray loopbackText(int n) { return QByteArrayLiteral("127.0.0.") + QByteArray::number(n); }

// Opens and closes the same number of arrays, so the XML is well formed at any depth. With
// nested(1000) a refusal can then come only from the depth, not from broken markup.
QByteArray nested(int depth)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i)
        xml += "<array>";
    for (int i = 0; i < depth; ++i)
        xml += "</array>";
    return xml + "</plist>";
}

} // namespace

// Whatever does not reach the delegate is named in the log with the peer it came from (%1),
// except a connection that sent nothing at all.
TEST_F(PlainConnections, onlyADictionaryReachesTheDelegate)
{
    // A null line means that no "Dropping" message may appear; otherwise line is the expected text
    // with %1 standing for the peer's name.
    struct Case {
        QByteArray stream;
        bool delivered;
        const char* why;
        const char* line;
    };
    QByteArray withNul = *plist::encode(QVariantMap{{QStringLiteral("title"), QStringLiteral("ab")}}, plist::Format::Xml);
    // The NUL is patched in after encoding. The length 20 must be given, as the constructor would
    // stop at the NUL: 8 for the opening tag, 3 for a, NUL and b, and 9 for the closing tag.
    withNul.replace("<string>ab</string>", QByteArray("<string>a\0b</string>", 20));
    const Case cases[] = {
        {*plist::encode(kPrintout, plist::Format::Binary), true, "binary property list", nullptr},
        {*plist::encode(kPrintout, plist::Format::Xml), true, "XML property list", nullptr},
        {QByteArray(), false, "connected and closed without a byte", nullptr},
        {QByteArray("%PDF-1.4 this is not a property list"), false, "not a property list",
         "Dropping a plain printout from %1 that does not decode: not a property list"},
        {*plist::encode(QVariantList{kPrintout}, plist::Format::Binary), false, "an array holding a printout",
         "Dropping a plain printout from %1 that is not a dictionary"},
        {nested(1000), false, "nested 1,000 deep, refused before parsing",
         "Dropping a plain printout from %1 that does not decode: nested too deeply"},
        {withNul, false, "a NUL in a string", "Dropping a plain printout from %1 that does not decode: string with a NUL character"},
    };
    // One service handles all cases in turn, so a bad stream must also leave it able to serve the
    // next one.
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A capture per case keeps the message of an earlier case from satisfying, or spoiling,
        // the checks of this one.
        log::Capture capture;
        delegate.dictionaries.clear();
        // Both spies are in place before the client connects, so a signal sent early in the
        // connection is not missed.
        QSignalSpy willReceive(&service, &PrinterService::willReceivePrintout);
        QSignalSpy didReceive(&service, &PrinterService::didReceivePrintout);
        PlainClient client(service.port());
        ASSERT_TRUE(client.connected());
        client.send(c.stream);
        // didReceivePrintout marks the end of a connection's work even when nothing is delivered,
        // and even for the empty stream. That makes it the point after which the delegate's list
        // can be judged.
        ASSERT_TRUE(waitUntil([&] { return didReceive.size() == 1; }));
        EXPECT_EQ(willReceive.size(), 1);
        // The helper answers nothing and closes.
        EXPECT_TRUE(waitUntil([&] { return client.closedByPeer(); }));
        EXPECT_TRUE(waitUntil([&] { return service.connectionCount() == 0; }));
        // The list was cleared for this case, so 0 or 1 is the exact outcome; the assertion also
        // guards the at(0) below.
        ASSERT_EQ(delegate.dictionaries.size(), c.delivered ? 1 : 0);
        if (c.line) {
            EXPECT_TRUE(capture.contains(QString::fromLatin1(c.line).arg(client.name()))) << capture.lines().join(u'\n').toStdString();
        } else {
            EXPECT_FALSE(capture.contains(QStringLiteral("Dropping"))) << capture.lines().join(u'\n').toStdString();
        }
        if (c.delivered) {
            EXPECT_EQ(delegate.dictionaries.at(0), kPrintout);
            EXPECT_EQ(delegate.transferInfos.last().peer, client.name()) << "for the print server's own lines";
            // A plain connection proves nothing about its sender, so all fields that speak of
            // identity keep their negative or empty values.
            const PrinterTransferInfo& info = delegate.transferInfos.last();
            EXPECT_FALSE(info.secure);
            EXPECT_FALSE(info.knownSender);
            EXPECT_FALSE(info.identityChanged);
            EXPECT_TRUE(info.senderIdentifier.isEmpty());
        }
    }
    EXPECT_TRUE(delegate.allOnMainThread);
}

TEST_F(PlainConnections, aSilentPeerIsClosedWhenIdle)
{
    using namespace std::chrono_literals;
    // Without a limit a peer that never sends nor closes would keep its connection for ever.
    start({.maximumConnections = 8, .idleTimeout = 150ms, .totalTimeout = 10s});
    log::Capture capture;
    PlainClient client(service.port());
    ASSERT_TRUE(client.connected());
    // Makes sure that the service has accepted the connection, so that the close seen next is one
    // of a served connection.
    ASSERT_TRUE(waitUntil([&] { return service.connectionCount() == 1; }));
    // The wait of 3 seconds is far shorter than the total limit of 10, so a close within it has to
    // come from the idle limit of 150 ms.
    EXPECT_TRUE(waitUntil([&] { return client.closedByPeer(); }, 3000));
    EXPECT_TRUE(waitUntil([&] { return service.connectionCount() == 0; }));
    // Limits are logged in seconds without trailing zeros: 150 ms appears as 0.15.
    EXPECT_TRUE(capture.contains(QStringLiteral("Closing a plain connection from %1 that sent nothing for 0.15 seconds").arg(client.name())));
    EXPECT_TRUE(delegate.dictionaries.isEmpty());
}

TEST_F(PlainConnections, aTricklingPeerIsClosedAfterTheTotalTime)
{
    using namespace std::chrono_literals;
    // The idle limit of 5 seconds is longer than the 3 seconds waited below, so only the total
    // limit of 300 ms can explain the close.
    start({.maximumConnections = 8, .idleTimeout = 5s, .totalTimeout = 300ms});
    log::Capture capture;
    PlainClient client(service.port());
    ASSERT_TRUE(client.connected());
    // Half a printout and then nothing more, well inside the idle limit.
    const QByteArray printout = *plist::encode(kPrintout, plist::Format::Binary);
    // With false the client keeps its side open after the half. Ending the stream here would make
    // it a complete but undecodable printout, which is another path.
    client.send(printout.left(printout.size() / 2), false);
    EXPECT_TRUE(waitUntil([&] { return client.closedByPeer(); }, 3000));
    EXPECT_TRUE(capture.contains(QStringLiteral("Closing a plain connection from %1 that was open for 0.3 seconds").arg(client.name())));
    EXPECT_TRUE(delegate.dictionaries.isEmpty());
}

TEST_F(PlainConnections, theNinthConcurrentConnectionIsClosedAtOnce)
{
    start();
    // Each from a machine of its own: only the limit of the whole service is met.
    std::vector<std::unique_ptr<PlainClient>> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<PlainClient>(service.port(), loopbackText(10 + i)));
        ASSERT_TRUE(held.back()->connected());
        // Waits for each connection to be counted before the next is opened, so it is certain
        // which eight are served and that the later one is the ninth.
        ASSERT_TRUE(waitUntil([&] { return service.connectionCount() == i + 1; }));
    }
    log::Capture capture;
    PlainClient ninth(service.port(), loopbackText(18));
    // Still true for a refused peer: the kernel completes the handshake before the service accepts
    // the connection and closes it.
    ASSERT_TRUE(ninth.connected());
    EXPECT_TRUE(waitUntil([&] { return ninth.closedByPeer(); }, 2000));
    EXPECT_TRUE(capture.contains(QStringLiteral("Too many plain connections, closing a new one from %1").arg(ninth.name())));
    EXPECT_EQ(service.connectionCount(), 8);
    for (const auto& client : held)
        EXPECT_FALSE(client->closedByPeer());

    // Once one of the eight finished, a new printout is served again.
    held.front()->send(*plist::encode(kPrintout, plist::Format::Binary));
    ASSERT_TRUE(waitUntil([&] { return delegate.dictionaries.size() == 1; }));
    // The delegate may have the printout before its connection is gone. Connecting before the
    // count is down to 7 would make the next client a ninth again.
    ASSERT_TRUE(waitUntil([&] { return service.connectionCount() == 7; }));
    PlainClient next(service.port(), loopbackText(19));
    next.send(*plist::encode(kPrintout, plist::Format::Xml));
    EXPECT_TRUE(waitUntil([&] { return delegate.dictionaries.size() == 2; }));
}

TEST_F(PlainConnections, idleAndTricklingPeersOfOneAddressLeaveRoomForAnother)
{
    // Runs with the default limits, under which one address may hold two connections while the
    // whole service takes eight.
    start();
    log::Capture capture;
    // One machine opens eight connections: one that never sends, the others half a printout.
    const QByteArray printout = *plist::encode(kPrintout, plist::Format::Binary);
    std::vector<std::unique_ptr<PlainClient>> crowd;
    for (int i = 0; i < 8; ++i) {
        crowd.push_back(std::make_unique<PlainClient>(service.port(), "127.0.0.2"));
        ASSERT_TRUE(crowd.back()->connected());
        if (i > 0)
            crowd.back()->send(printout.left(printout.size() / 2), false);
        // In turn, so that the first two are the ones served.
        ASSERT_TRUE(waitUntil([&] { return service.connectionCount() == std::min(i + 1, 2) && (i < 2 || crowd.back()->closedByPeer()); }));
    }
    // The wording differs from the message for a full service, where the peer is named at the end.
    // So this also checks which of the two limits refused the connection.
    for (std::size_t i = 2; i < crowd.size(); ++i)
        EXPECT_TRUE(capture.contains(QStringLiteral("Too many plain connections from %1, closing a new one").arg(crowd[i]->name())));
    // A client's name is its address and port, which confirms that the crowd really came from
    // 127.0.0.2.
    EXPECT_TRUE(crowd[2]->name().startsWith(QStringLiteral("127.0.0.2:")));
    EXPECT_FALSE(crowd[0]->closedByPeer());
    EXPECT_FALSE(crowd[1]->closedByPeer());

    // Another machine's printout gets through while the first one's two are still open.
    PlainClient other(service.port(), "127.0.0.3");
    // Third open connection of the service but first of its address, so it passes both limits.
    other.send(printout);
    ASSERT_TRUE(waitUntil([&] { return delegate.dictionaries.size() == 1; }));
    EXPECT_EQ(delegate.dictionaries.at(0), kPrintout);
    // Room for the other machine was there already; the connections being served were not closed
    // to make it.
    EXPECT_FALSE(crowd[0]->closedByPeer());
    EXPECT_FALSE(crowd[1]->closedByPeer());
}

TEST_F(PlainConnections, peersArrivingTogetherWaitInTheBacklog)
{
    start();
    // While the main thread is busy, every connection of a burst must complete its handshake and
    // wait to be accepted (a backlog of one left all but two hanging in the kernel).
    constexpr int burst = 64;
    std::vector<int> sockets;
    for (int i = 0; i < burst; ++i) {
        // Raw non-blocking sockets, because connect() has to return at once for all 64 without an
        // event loop. It normally reports that the attempt is in progress, so its result is not
        // looked at; the outcome is read further down.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(service.port()));
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        sockets.push_back(fd);
    }
    // No event loop turns here: nothing is accepted while the kernel finishes the handshakes.
    int connected = 0;
    // One deadline shared by all sockets: the whole burst has 1.5 seconds, not each connection.
    QDeadlineTimer deadline(1500);
    for (const int fd : sockets) {
        pollfd entry{fd, POLLOUT, 0};
        // Never below 0, because poll() takes a negative timeout as waiting without end. With 0 it
        // still reports sockets that are ready, so late entries in the list are counted properly.
        const int remaining = int(std::max<qint64>(deadline.remainingTime(), 0));
        int error = 0;
        socklen_t length = sizeof error;
        // poll() also wakes for a connection that failed. Only SO_ERROR being 0 tells a completed
        // handshake from a refused one.
        if (::poll(&entry, 1, remaining) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            ++connected;
    }
    EXPECT_EQ(connected, burst);
    for (const int fd : sockets)
        ::close(fd);
}

TEST_F(PlainConnections, aPeerBelowTheMinimumRateIsClosed)
{
    using namespace std::chrono_literals;
    // The real rule (8 KiB/s over a minute) scaled down to 8 KiB/s over 0.6 s, so 4.8 KiB per
    // window; the idle and total limits are kept out of the way.
    PlainConnectionLimits limits{.maximumConnections = 8, .idleTimeout = 5s, .totalTimeout = 20s};
    // 8192 bytes per second over 0.6 s asks for about 4915 bytes per window. Pieces of 20 bytes
    // every 50 ms bring 12 × 20 = 240, far too few; pieces of 4096 bring 12 × 4096 = 49152.
    limits.minimumRate = MinimumRate{8192, 600ms};
    struct Case {
        const char* what;
        qsizetype piece;
        std::chrono::milliseconds interval;
        bool delivered;
    };
    QVariantMap large = kPrintout;
    // Large enough for the fast peer to be measured over several windows: 200,000 bytes in pieces
    // of 4096 are about 49 pieces, or some 2.5 seconds. The slow peer would need over 8 minutes,
    // so it cannot finish within the test.
    large[QStringLiteral("fileData")] = QByteArray("%PDF-1.4\n") + QByteArray(200000, 'p');
    const QByteArray printout = *plist::encode(large, plist::Format::Binary);
    const Case cases[] = {
        {"20 bytes every 50 ms, never idle", 20, 50ms, false},
        {"4 KiB every 50 ms, ten times the rate", 4096, 50ms, true},
    };
    start(limits);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delegate.dictionaries.clear();
        log::Capture capture;
        PlainClient client(service.port());
        ASSERT_TRUE(client.connected());
        client.sendPaced(printout, c.piece, c.interval);
        // The helper closes the connection in both cases, after a complete printout as well as
        // after a slow one. What tells them apart is the delegate's list and the log line checked
        // next.
        ASSERT_TRUE(waitUntil([&] { return client.closedByPeer(); }, 10000));
        EXPECT_TRUE(waitUntil([&] { return service.connectionCount() == 0; }));
        EXPECT_EQ(delegate.dictionaries.size(), c.delivered ? 1 : 0);
        EXPECT_EQ(capture.contains(QStringLiteral("Closing a plain connection from %1 that sent less than 8192 bytes per second over 0.6 seconds")
                                       .arg(client.name())),
                  !c.delivered);
    }
}

// From 16 MiB on the stream's room is reserved up to the cap and faulted in beside the reading:
// printouts on either side of that size, in either form, arrive byte for byte.
TEST_F(PlainConnections, largePrintoutsArriveByteForByte)
{
    start();
    // The documents are slightly smaller than their streams. 16 MiB less 4096 stays below the
    // threshold with its wrapping, while exactly 16 MiB goes just over it. XML carries data as
    // Base64, which adds a third, so 24 MiB become more than 32.
    const struct {
        qsizetype documentSize;
        plist::Format format;
    } cases[] = {
        {(qsizetype(16) << 20) - 4096, plist::Format::Binary},
        {qsizetype(16) << 20, plist::Format::Binary},
        {(qsizetype(48) << 20) + 7, plist::Format::Binary},
        {(qsizetype(24) << 20) + 1, plist::Format::Xml},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.documentSize);
        // Left uninitialized to save a pass over up to 48 MiB; the loop below writes each byte
        // before it is read.
        QByteArray document(testCase.documentSize, Qt::Uninitialized);
        // Gives neighbouring bytes different values: the first three are 0, 60 and 120 (316 and
        // 632 cut to 8 bits). A constant fill would hide bytes that arrive in the wrong place.
        for (qsizetype i = 0; i < document.size(); ++i)
            document[i] = char((i * 40503u) >> 7);
        QVariantMap printout = kPrintout;
        printout[QStringLiteral("fileData")] = document;
        delegate.dictionaries.clear();
        PlainClient client(service.port());
        ASSERT_TRUE(client.connected());
        client.send(*plist::encode(printout, testCase.format));
        ASSERT_TRUE(waitUntil([&] { return !delegate.dictionaries.isEmpty(); }, 60000));
        // A plain comparison inside EXPECT_TRUE, so that a failure does not print megabytes of
        // document.
        EXPECT_TRUE(delegate.dictionaries.at(0) == printout);
        EXPECT_TRUE(waitUntil([&] { return service.connectionCount() == 0; }));
    }
}

TEST_F(PlainConnections, largestPrintoutIsAcceptedAndOneByteMoreIsDropped)
{
    // A real-size stream: 268,435,456 bytes exactly, made of one large data value.
    constexpr qint64 limit = PrinterService::kMaximumPrintoutSize;
    QVariantMap printout = kPrintout;
    // A first guess that leaves 200 bytes for the wrapping, whose real size is known only after
    // encoding.
    qint64 dataSize = limit - 200;
    QByteArray stream;
    // Each pass corrects the guess by the difference. If the wrapping took 260 bytes, the first
    // stream would be 60 too long, dataSize would drop by 60, and the second would fit exactly.
    // Four passes allow for length fields that change size themselves.
    for (int attempt = 0; attempt < 4 && stream.size() != limit; ++attempt) {
        printout[QStringLiteral("fileData")] = QByteArray(qsizetype(dataSize), 'x');
        stream = *plist::encode(printout, plist::Format::Binary);
        dataSize += limit - stream.size();
    }
    // Releases the map's quarter of a GiB before the stream is sent; only the encoded form is
    // needed from here on.
    printout.clear();
    ASSERT_EQ(stream.size(), limit);
    start();
    {
        PlainClient client(service.port());
        client.send(stream);
        ASSERT_TRUE(waitUntil([&] { return !delegate.dictionaries.isEmpty(); }, 60000));
        // The loop adjusts dataSize once more after its last encoding. That adjustment is 0 when
        // the stream fits, so the expression gives the size of the data really encoded.
        EXPECT_EQ(delegate.dictionaries.at(0).value(QStringLiteral("fileData")).toByteArray().size(), dataSize - (limit - stream.size()));
        // Frees the delivered document and lets the final check speak of the second stream alone.
        delegate.dictionaries.clear();
    }
    log::Capture capture;
    // The first stream was accepted with exactly the limit, so this one byte is what puts the
    // second one over it.
    stream.append('x');
    PlainClient client(service.port());
    // Moved, not copied, as the stream is not needed again and is over 256 MiB in size.
    client.send(std::move(stream));
    EXPECT_TRUE(waitUntil([&] { return capture.contains(QStringLiteral("Dropping printout larger than 268435456 bytes from %1").arg(client.name())); }, 60000));
    EXPECT_TRUE(waitUntil([&] { return service.connectionCount() == 0; }));
    // That nothing is delivered cannot be waited for, so the event loop runs another 100 ms to
    // give a wrong late delivery the chance to show.
    vc::test::spin(100);
    EXPECT_TRUE(delegate.dictionaries.isEmpty());
}
