// The secure receiver over real TLS on loopback: the library's own sender, hand-driven senders
// and openssl s_client as a peer that is not ours.
#include "helper/secure/SecureReceiver.h"

#include "SecurePeer.h"
#include "NoFreeDescriptors.h"
#include "TestEnvironment.h"
#include "security/DeviceIdentity.h"
#include "security/transfer/SecureFrame.h"
#include "security/transfer/testing/OpenSslWithoutAlgorithms.h"
#include "support/AppSupport.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using namespace vc;
using vc::test::DevicePeer;
using vc::test::NoFreeDescriptors;
using vc::test::ManualPeer;
using vc::test::OpenSslPeer;
using vc::test::Transfer;
using vc::test::waitUntil;

namespace {

// 127.0.0.n: every loopback address stands for a machine of its own.
QHostAddress loopback(int n) { return QHostAddress(QStringLiteral("127.0.0.%1").arg(n)); }

// One call of the payload handler, kept so that a test can look at it after the event loop has
// turned.
struct Received {
    QVariantMap dictionary;
    PrinterTransferInfo info;
};

class SecureReceiverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vc::test::ensureApplication(false); }

    // Sets the handlers before starting, so that no early connection is missed. A second call
    // replaces the receiver but keeps the counters and the received list.
    void start(ReceiverLimits limits = {})
    {
        m_receiver = std::make_unique<SecureReceiver>(vc::test::throwAwayIdentity("5E1F0C2A-RECEIVER"), limits);
        m_receiver->setWillReceiveHandler([this] { ++m_started; });
        m_receiver->setDidReceiveHandler([this] { ++m_ended; });
        m_receiver->setPayloadHandler([this](const QVariantMap& dictionary, const PrinterTransferInfo& info) {
            m_received.push_back({dictionary, info});
        });
        m_receiver->start();
        // The port is known only once the listener is up, so 0 means not listening yet. A failed
        // assertion leaves only this function, not the test that called it.
        ASSERT_TRUE(waitUntil([this] { return m_receiver->port() != 0; }));
        m_port = m_receiver->port();
    }

    QByteArray pdf(const QString& marker = QStringLiteral("hello")) const { return vc::test::minimalPdf(marker); }

    // Whether a line of the log names a connection from the address (%1: the address and port).
    bool logNames(const char* line, const QHostAddress& from = QHostAddress::LocalHost) const
    {
        // The lines are joined into one text, so the search covers the whole log since the test
        // began.
        return vc::test::hasLineNaming(m_log.lines().join(u'\n'), QString::fromLatin1(line), from);
    }
    std::string logText() const { return m_log.lines().join(u'\n').toStdString(); }

    vc::test::PrivateHome m_home;
    log::Capture m_log;
    // Declared after m_home and m_log, so the receiver is destroyed while both still exist.
    std::unique_ptr<SecureReceiver> m_receiver;
    quint16 m_port = 0;
    int m_started = 0;
    int m_ended = 0;
    std::vector<Received> m_received;
};

TEST_F(SecureReceiverTest, AcceptedPrintoutReachesTheMainThreadAndPinsItsSender)
{
    start();
    DevicePeer device("iPad");
    const QVariantMap sender{{"senderIdentifier", QStringLiteral("DEVICE-A")}, {"senderName", QStringLiteral("Studio iPad")}};

    Transfer first(device, m_port, vc::test::printoutPayload(pdf(), sender));
    ASSERT_TRUE(first.waitAccepted()) << (first.error() ? first.error()->description() : "timed out");
    // The sender can see its answer before the handlers have run on the main thread, so acceptance
    // alone doesn't prove delivery.
    ASSERT_TRUE(waitUntil([this] { return m_received.size() == 1 && m_ended == 1; }));
    EXPECT_EQ(m_started, 1);
    EXPECT_EQ(m_received[0].dictionary.value("fileData").toByteArray(), pdf());
    EXPECT_EQ(m_received[0].dictionary.value("serviceIdentifier").toString(), QStringLiteral("archivePrintout"));
    const PrinterTransferInfo& info = m_received[0].info;
    EXPECT_TRUE(info.secure);
    EXPECT_EQ(info.senderIdentifier, QStringLiteral("DEVICE-A"));
    EXPECT_EQ(info.senderName, QStringLiteral("Studio iPad"));
    // The expected text is computed from the device's own certificate, which ties the reported
    // fingerprint to the key that made the connection.
    EXPECT_EQ(info.senderFingerprint, QString::fromStdString(device.fingerprint().shortDisplay(4)));
    EXPECT_FALSE(info.knownSender);
    EXPECT_FALSE(info.identityChanged);
    // The first printout leaves a record of its sender on disk; the second one below is measured
    // against it.
    EXPECT_TRUE(QFile::exists(applicationSupportFolder() + "/TrustedSenders.json"));

    // Same device and same identifier, so the sender now counts as known. The other marker makes
    // this a different document.
    Transfer second(device, m_port, vc::test::printoutPayload(pdf("again"), sender));
    ASSERT_TRUE(second.waitAccepted());
    ASSERT_TRUE(waitUntil([this] { return m_received.size() == 2; }));
    EXPECT_TRUE(m_received[1].info.knownSender);
    EXPECT_FALSE(m_received[1].info.identityChanged);
}

TEST_F(SecureReceiverTest, ChangedSenderKeyIsAcceptedButFlagged)
{
    start();
    const QVariantMap sender{{"senderIdentifier", QStringLiteral("DEVICE-B")}, {"senderName", QStringLiteral("Phone")}};
    DevicePeer original("original");
    Transfer first(original, m_port, vc::test::printoutPayload(pdf(), sender));
    ASSERT_TRUE(first.waitAccepted());

    // The identifier stays the same while the connection comes from another DevicePeer with its
    // own key. That combination is what must raise the flag.
    DevicePeer impostor("impostor");
    Transfer second(impostor, m_port, vc::test::printoutPayload(pdf(), sender));
    ASSERT_TRUE(second.waitAccepted()) << "a changed key never changes the answer";
    ASSERT_TRUE(waitUntil([this] { return m_received.size() == 2; }));
    EXPECT_TRUE(m_received[1].info.identityChanged);
    // The two flags exclude each other here: a sender with a changed key is not reported as known,
    // although its identifier is.
    EXPECT_FALSE(m_received[1].info.knownSender);
    EXPECT_TRUE(m_log.contains("SecureReceiver: a known sender presented a different key (identity changed)"));
}

TEST_F(SecureReceiverTest, NonPdfIsAnsweredInvalidAndNotHandedOn)
{
    start();
    DevicePeer device;
    // The property list itself is sound and only the file data is wrong, so the refusal must come
    // from the PDF check.
    Transfer transfer(device, m_port, vc::test::printoutPayload("GIF89a not a document"));
    EXPECT_FALSE(transfer.waitAccepted());
    EXPECT_EQ(transfer.rejectedWith(), SecureFrame::Status::invalid);
    // A rejected transfer still reports its end, so whatever was begun by the start handler can be
    // closed again.
    ASSERT_TRUE(waitUntil([this] { return m_ended == 1; }));
    EXPECT_TRUE(m_received.empty());
    EXPECT_TRUE(logNames("SecureReceiver: rejecting a payload from %1 without a PDF")) << logText();
    EXPECT_TRUE(logNames("SecureReceiver: printout from %1 rejected (invalid)")) << logText();
}

TEST_F(SecureReceiverTest, TooLargeIsAnsweredRightAfterTheHeader)
{
    start();
    DevicePeer device;
    ManualPeer peer(device, m_port);
    ASSERT_TRUE(peer.waitReady());
    // One byte above 268435456, which is 256 * 1024 * 1024, so the smallest length that must be
    // refused.
    const Bytes header = SecureFrame::header(268435456 + 1);
    peer.write(QByteArray(reinterpret_cast<const char*>(header.data()), qsizetype(header.size())));
    // Only the header went out; the answer must not wait for the payload.
    ASSERT_TRUE(waitUntil([&] { return !peer.received().isEmpty(); }, 5000));
    // Comparing the whole buffer also proves that nothing follows the status byte.
    EXPECT_EQ(peer.received(), QByteArray(1, char(SecureFrame::Status::tooLarge)));
    EXPECT_TRUE(peer.waitClosed(1000)) << "the receiver closes its side after the status";
    // The line follows the byte: the operation reports once the byte was handed to the system.
    EXPECT_TRUE(waitUntil([this] { return logNames("SecureReceiver: printout from %1 rejected (tooLarge)"); })) << logText();
    EXPECT_TRUE(m_received.empty());
}

TEST_F(SecureReceiverTest, PeerThatIsNotOursIsServedWithItsOwnCertificate)
{
    start();
    OpenSslPeer peer(m_port, OpenSslPeer::Certificate::own);
    const QByteArray payload = vc::test::printoutPayload(pdf(), {{"senderIdentifier", QStringLiteral("OPENSSL")}});
    peer.sendAndWait(vc::test::framedPayload(payload));
    // The output holds only what the receiver sent, so a single accepted byte is the complete
    // answer.
    EXPECT_EQ(peer.output(), QByteArray(1, char(SecureFrame::Status::accepted))) << peer.errorOutput().toStdString();
    ASSERT_TRUE(waitUntil([this] { return m_received.size() == 1; }));
    EXPECT_EQ(m_received[0].info.senderIdentifier, QStringLiteral("OPENSSL"));
    EXPECT_EQ(m_received[0].info.senderFingerprint.size(), 21);
}

// In TLS 1.3 the client completes its side before the server has judged its certificate. The
// refusal therefore arrives afterwards as an alert, which openssl prints to its error output.
TEST_F(SecureReceiverTest, PeerWithoutACertificateIsRefused)
{
    start();
    OpenSslPeer peer(m_port, OpenSslPeer::Certificate::none);
    const QByteArray payload = vc::test::printoutPayload(pdf());
    peer.sendAndWait(vc::test::framedPayload(payload));
    EXPECT_TRUE(peer.exited());
    EXPECT_TRUE(peer.output().isEmpty()) << "no status byte for a peer that never got through";
    EXPECT_TRUE(peer.errorOutput().contains("certificate required", Qt::CaseInsensitive)) << peer.errorOutput().toStdString();
    // Handler calls already queued for the main thread get to run here; without this the zeros
    // below could simply be early.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_started, 0);
    EXPECT_EQ(m_ended, 0);
    EXPECT_TRUE(m_received.empty());
}

TEST_F(SecureReceiverTest, PeerOfferingOnlyTls12IsRefused)
{
    start();
    // The peer does bring a certificate, so the protocol version is the one thing that sets it
    // apart from the peer that is served.
    OpenSslPeer peer(m_port, OpenSslPeer::Certificate::own, OpenSslPeer::Version::tls12);
    const QByteArray payload = vc::test::printoutPayload(pdf());
    peer.sendAndWait(vc::test::framedPayload(payload));
    EXPECT_TRUE(peer.exited());
    EXPECT_TRUE(peer.output().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(m_started, 0);
    EXPECT_TRUE(m_received.empty());
}

TEST_F(SecureReceiverTest, NinthIsAnsweredBusyThirteenthIsDropped)
{
    ReceiverLimits limits;
    limits.busyLifetime = std::chrono::seconds(1);  // the real five seconds are checked on the virtual clock
    start(limits);
    // Every peer a device of its own, so only the limits of the whole receiver are met.
    std::vector<std::unique_ptr<DevicePeer>> devices;
    const auto device = [&devices] {
        devices.push_back(std::make_unique<DevicePeer>("device", loopback(int(devices.size()) + 10)));
        return std::cref(*devices.back());
    };
    // Announces 100000 bytes of which only five follow, so each of these transfers stays open and
    // holds its place.
    const Bytes header = SecureFrame::header(100000);
    std::vector<std::unique_ptr<ManualPeer>> inProgress;
    for (int i = 0; i < 8; ++i) {
        inProgress.push_back(std::make_unique<ManualPeer>(device(), m_port));
        ASSERT_TRUE(inProgress.back()->waitReady());
        inProgress.back()->write(QByteArray(reinterpret_cast<const char*>(header.data()), qsizetype(header.size())) + "%PDF-");
    }
    // A peer can be ready before the receiver has reported its transfer, so all eight must be
    // counted before the ninth arrives.
    ASSERT_TRUE(waitUntil([this] { return m_started == 8; }));

    // Busy peers that keep their side open: each gets one byte, then the receiver closes its side.
    std::vector<std::unique_ptr<ManualPeer>> busy;
    for (int i = 0; i < 4; ++i) {
        busy.push_back(std::make_unique<ManualPeer>(device(), m_port));
        ASSERT_TRUE(busy.back()->waitReady());
    }
    // These peers have sent nothing, so the busy answer doesn't depend on a header having arrived.
    for (const auto& peer : busy) {
        ASSERT_TRUE(waitUntil([&] { return !peer->received().isEmpty(); }, 3000));
        EXPECT_EQ(peer->received(), QByteArray(1, char(SecureFrame::Status::busy)));
        EXPECT_TRUE(peer->waitClosed(1000));
    }
    for (int i = 8; i < 12; ++i)
        EXPECT_TRUE(logNames("SecureReceiver: too many connections, answering busy to %1", loopback(i + 10))) << logText();

    ManualPeer thirteenth(device(), m_port);
    // Returns early with false when the connection ends; the next line tells that apart from a
    // timeout.
    EXPECT_FALSE(thirteenth.waitReady(3000));
    EXPECT_TRUE(thirteenth.hasEnded());
    EXPECT_TRUE(thirteenth.received().isEmpty());
    EXPECT_TRUE(logNames("SecureReceiver: too many connections, dropping one from %1", loopback(22))) << logText();

    EXPECT_EQ(m_started, 8) << "busy answers are no transfers";

    // Once the busy peers were closed, a newcomer is answered busy again rather than dropped.
    const DevicePeer& newcomer = device();
    // Each try is a whole new connection. While the busy places are still taken the try is dropped
    // and has no status, so the loop goes on; once one is free the answer is busy, because the
    // eight transfers are still open.
    const auto answered = [&] {
        Transfer later(newcomer, m_port, vc::test::printoutPayload(pdf()));
        later.waitAccepted(3000);
        return later.rejectedWith() == SecureFrame::Status::busy;
    };
    EXPECT_TRUE(waitUntil(answered, 3000));
}

TEST_F(SecureReceiverTest, IdleAndTricklingPeersOfOneAddressLeaveRoomForAnother)
{
    start();
    // One machine opens eight connections: one that never sends, the others trickling a frame.
    DevicePeer crowd("crowd", loopback(2));
    const Bytes header = SecureFrame::header(100000);
    std::vector<std::unique_ptr<ManualPeer>> crowded;
    // Two connections from one address are admitted. The first stays silent, yet m_started reaches
    // 2 below, so a transfer counts as started without any data.
    for (int i = 0; i < 2; ++i) {
        crowded.push_back(std::make_unique<ManualPeer>(crowd, m_port));
        ASSERT_TRUE(crowded.back()->waitReady());
    }
    // Four bytes of the announced 100000, which leaves the frame unfinished.
    crowded[1]->write(QByteArray(reinterpret_cast<const char*>(header.data()), qsizetype(header.size())) + "%PDF");
    ASSERT_TRUE(waitUntil([this] { return m_started == 2; }));
    for (int i = 2; i < 8; ++i)
        crowded.push_back(std::make_unique<ManualPeer>(crowd, m_port));
    // The third and later get busy (past four busy answers: nothing) and no transfer.
    ASSERT_TRUE(waitUntil([&] { return !crowded[2]->received().isEmpty(); }, 3000));
    // Only the third connection is certain to get the byte, so the later ones are not checked for
    // it.
    EXPECT_EQ(crowded[2]->received(), QByteArray(1, char(SecureFrame::Status::busy)));
    EXPECT_TRUE(logNames("SecureReceiver: too many connections from %1, answering busy", loopback(2))) << logText();

    // Another machine's printout is served while the first one's two are still open.
    DevicePeer other("other", loopback(3));
    Transfer printout(other, m_port, vc::test::printoutPayload(pdf("from another machine")));
    ASSERT_TRUE(printout.waitAccepted()) << (printout.error() ? printout.error()->description() : "timed out");
    ASSERT_TRUE(waitUntil([this] { return m_received.size() == 1; }));
    EXPECT_EQ(m_received[0].dictionary.value("fileData").toByteArray(), pdf("from another machine"));
    // Both early connections must still be open, otherwise the other machine might merely have
    // taken a place they had given up.
    EXPECT_FALSE(crowded[0]->hasEnded());
    EXPECT_FALSE(crowded[1]->hasEnded());
    // Two from the crowd and one from the other machine; the connections answered busy or dropped
    // add nothing.
    EXPECT_EQ(m_started, 3);
}

TEST_F(SecureReceiverTest, SilentSenderIsClosedByTheIdleLimitWithoutAnswer)
{
    ReceiverLimits limits;
    // Shortened so that the limit falls well inside the three seconds the test waits for the
    // close.
    limits.receiveOptions.idleTimeout = std::chrono::milliseconds(300);
    start(limits);
    DevicePeer device;
    ManualPeer peer(device, m_port);
    ASSERT_TRUE(peer.waitReady());
    EXPECT_TRUE(peer.waitClosed(3000));
    EXPECT_TRUE(peer.received().isEmpty());
    // The peer may see the close before the line is in the log, so the line is waited for too.
    EXPECT_TRUE(waitUntil([this] { return logNames("SecureReceiver: connection from %1 idle or too slow, closed it"); })) << logText();
    EXPECT_TRUE(waitUntil([this] { return m_ended == 1; }));
}

TEST_F(SecureReceiverTest, HandshakeThatNeverStartsIsClosed)
{
    ReceiverLimits limits;
    limits.handshakeLimit = std::chrono::milliseconds(300);
    start(limits);
    // A bare TCP socket connects but never sends the first TLS message, so only the handshake
    // limit can end the connection.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    ASSERT_TRUE(socket.waitForConnected(3000));
    EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 3000));
    EXPECT_TRUE(logNames("SecureReceiver: TLS handshake took too long, closing the connection from %1")) << logText();
    // Transfers are counted only after the handshake, so this connection leaves no trace in the
    // counter.
    EXPECT_EQ(m_started, 0);
}

TEST_F(SecureReceiverTest, ListenerThatCannotBeCreatedNeverReportsRunning)
{
    // Each obstacle lasts as long as what it returns lives; none when it could not be set up.
    using Obstacle = std::function<std::shared_ptr<const void>()>;
    // Every row pairs an obstacle with the log line it must cause. The obstacle is handed back as
    // a shared_ptr<const void>, which still runs the right destructor, so one loop can lift either
    // kind.
    const struct {
        const char* why;
        Obstacle obstruct;
        const char* logLine;
    } cases[] = {
        {"no descriptor left for the process: the listening socket cannot be made",
         [] {
             auto full = std::make_shared<const NoFreeDescriptors>();
             return full->active() ? full : nullptr;
         },
         "SecureReceiver: cannot create listener: "},
        // Before it was an error value, the context's exception ended the program.
        {"OpenSSL cannot make the TLS context",
         [] {
             auto broken = std::make_shared<const vc::testing::OpenSslWithoutAlgorithms>();
             return broken->active() ? broken : nullptr;
         },
         "SecureReceiver: cannot create TLS context: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Once listening and stopped again, the receiver's thread has every descriptor it needs
        // for its own event loop, and its identity is made; only the listener is left to make.
        ASSERT_NO_FATAL_FAILURE(start());
        m_receiver->stop();
        // stop() takes effect on the port later, and the port must be back at 0 for the check at
        // the end of the loop to mean anything.
        ASSERT_TRUE(waitUntil([this] { return m_receiver->port() == 0; }));
        int runningCalls = 0;
        // Set only after the first run has ended, so that the count covers the obstructed start
        // alone.
        m_receiver->setRunningHandler([&](bool) { ++runningCalls; });

        std::shared_ptr<const void> obstacle = c.obstruct();
        // An obstacle that could not be set up fails the test here, since the start would then
        // succeed and prove nothing.
        ASSERT_TRUE(obstacle);
        m_receiver->start();
        const bool logged = waitUntil([this, &c] { return m_log.contains(c.logLine); }, 5000);
        // Lifted before anything is checked, so the checks and the rest of the process run under
        // normal conditions again.
        obstacle.reset();

        EXPECT_TRUE(logged);
        // The condition is never true, so this just turns the event loop for 200 ms and gives a
        // late running call the chance to show up.
        waitUntil([] { return false; }, 200);
        EXPECT_EQ(runningCalls, 0);
        EXPECT_FALSE(m_receiver->isRunning());
        EXPECT_EQ(m_receiver->port(), 0);
    }
}

TEST_F(SecureReceiverTest, OutOfDescriptorsTheListenerWaitsAndAcceptsLater)
{
    ReceiverLimits limits;
    limits.handshakeLimit = std::chrono::milliseconds(300);
    start(limits);
    // A peer in a process of its own, so that it needs none of this process's descriptors.
    QProcess peer;
    // Started while descriptors are still free, as launching a process needs some. The first sleep
    // delays the connection until they are used up; the last one keeps it open without a byte
    // being sent.
    peer.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("sleep 0.2; exec 3<>/dev/tcp/127.0.0.1/%1; sleep 5").arg(m_port)});
    ASSERT_TRUE(peer.waitForStarted(5000));

    std::optional<NoFreeDescriptors> full(std::in_place);
    ASSERT_TRUE(full->active());
    // The connection comes after about 200 ms and the handshake limit is 300 ms, so an accepted
    // peer would be logged at around 500 ms. Waiting 700 ms makes the missing line meaningful.
    waitUntil([] { return false; }, 700);  // the peer connects; accepting it fails for now
    // Noted now but checked only after the descriptors are released, because reporting a failure
    // may need one.
    const bool handledWhileFull = m_log.contains("SecureReceiver: TLS handshake took too long");
    full.reset();

    EXPECT_FALSE(handledWhileFull);
    // Once descriptors are free again the waiting connection is taken (and, speaking no TLS, closed).
    EXPECT_TRUE(waitUntil([this] { return m_log.contains("SecureReceiver: TLS handshake took too long, closing the connection"); }, 3000));
    // Running out of descriptors must count as a passing condition, not as the end of the
    // listener.
    EXPECT_FALSE(m_log.contains("SecureReceiver: listener failed"));
    peer.kill();
    peer.waitForFinished(2000);
}

TEST_F(SecureReceiverTest, StopClosesTheListenerAndDeliversNothingMore)
{
    start();
    DevicePeer device;
    ManualPeer peer(device, m_port);
    ASSERT_TRUE(peer.waitReady());
    // The transfer has to be under way before the stop, otherwise the zero at the end would hold
    // without proving anything.
    ASSERT_TRUE(waitUntil([this] { return m_started == 1; }));

    m_receiver->stop();
    // The handler is gone as soon as stop() returns, without the event loop having turned.
    EXPECT_FALSE(m_receiver->payloadHandler());
    EXPECT_FALSE(m_receiver->isRunning());
    EXPECT_TRUE(peer.waitClosed(3000));
    EXPECT_TRUE(waitUntil([this] { return m_receiver->port() == 0; }));
    QTcpSocket socket;
    // m_port still holds the old number although the receiver now reports 0, so this tries the
    // very port that was listening.
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    EXPECT_FALSE(socket.waitForConnected(1000));
    // One transfer was started and is never reported as ended, so code that counts the two
    // handlers against each other can't rely on them balancing across a stop.
    EXPECT_EQ(m_ended, 0) << "no handler is called after stop";
}

} // namespace
