// The accept rule and the per-connection limits on a virtual clock: the real limits (60 s,
// 900 s, 600 s) are checked to the millisecond without waiting for them.
#include "helper/secure/ReceiverConnection.h"

#include "security/transfer/SecureFrame.h"
#include "security/transfer/testing/FakeConnection.h"
#include "security/transfer/testing/ManualExecutor.h"
#include "security/transfer/testing/TestCertificates.h"
#include "support/Log.h"
#include "support/Plist.h"

#include <gtest/gtest.h>

#include <map>

using namespace vc;
using vc::testing::FakeConnection;
using vc::testing::ManualExecutor;

namespace {

// A peer that got through TCP and then never finishes its handshake.
class StalledConnection : public Connection, public std::enable_shared_from_this<StalledConnection> {
public:
    // The handler is stored and never called with ready or failed. The one state it gets to hear
    // is cancelled, and that needs a cancel() first, so a receiver waiting for the handshake waits
    // until its own timer acts.
    void setStateHandler(StateHandler handler) override { m_handler = std::move(handler); }
    // Starting does nothing but keep the executor. started() reads that pointer, which lets a test
    // tell a connection that was taken on from one that was turned away unstarted.
    void start(std::shared_ptr<Executor> executor) override { m_executor = std::move(executor); }
    std::shared_ptr<Executor> executor() const override { return m_executor; }
    // Reading or writing before ready fails the test on the spot. The handler passed in is
    // dropped, so nothing continues from the forbidden call.
    void receive(std::size_t, std::size_t, ReceiveHandler) override { ADD_FAILURE() << "read before ready"; }
    void send(ByteSlice, SendKind, SendHandler) override { ADD_FAILURE() << "write before ready"; }
    void cancel() override
    {
        // The counter goes up before the early return, so repeated calls and calls before start()
        // are counted too. A second cancel() reports no second state, and a connection cancelled
        // without ever being started reports none: its count is 1 and its handler stays silent.
        if (m_cancelled++ || !m_executor)
            return;
        // The state is posted rather than reported from inside cancel(), so the caller's code is
        // finished before its handler runs, and tests must run the queue to see the effect. The
        // captured shared pointer keeps the object alive until then.
        m_executor->post([self = shared_from_this()] {
            if (self->m_handler)
                self->m_handler(State::cancelled, NetError::cancelled());
        });
    }
    std::optional<Bytes> peerCertificateDer() const override { return std::nullopt; }
    std::optional<int> negotiatedTlsVersion() const override { return std::nullopt; }

    int cancelCount() const { return m_cancelled; }
    bool started() const { return m_executor != nullptr; }

private:
    StateHandler m_handler;
    std::shared_ptr<Executor> m_executor;
    int m_cancelled = 0;
};

Bytes framedPrintout(const QByteArray& fileData)
{
    const QByteArray payload = *plist::encode(QVariantMap{{"fileData", fileData}, {"title", QStringLiteral("T")}});
    // The span only points into payload, so the framed bytes have to be built while that local is
    // still alive.
    return SecureFrame::framed(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), std::size_t(payload.size())));
}

// Runs a real ReceiverConnections against fake peers and a queue that moves only when told to.
// Hooks do nothing but count or store, so a test reads the outcome from the counters, the accepted
// list, the captured log and what the fake connection was sent.
class ReceiverConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override { makeReceiver(ReceiverLimits{}); }

    // Limits are fixed when the receiver is made, so a test that wants others changes them first
    // and then calls this again, before it accepts anything. The receiver gets whatever queue
    // m_queue holds at that moment. Counters and the accepted list are not reset here.
    void makeReceiver(ReceiverLimits limits)
    {
        m_receiver = ReceiverConnections::make(m_queue, limits,
                                               {[this] { ++willReceive; }, [this] { ++didReceive; },
                                                [this](QVariantMap dictionary, std::optional<Fingerprint> key, Admission) {
                                                    // Dictionary and sender key are stored as a pair for
                                                    // the test to inspect. The admission argument is
                                                    // ignored, and the two hooks after this one are left
                                                    // empty.
                                                    accepted.push_back({std::move(dictionary), key});
                                                },
                                                {},
                                                {}});
    }

    // Each peer from an address of its own unless the test says otherwise, so that only the
    // cases about one address meet its share; every connection from a port of its own.
    net::Peer nextPeer(std::optional<QHostAddress> address = std::nullopt)
    {
        return {address.value_or(QHostAddress(QStringLiteral("192.0.2.%1").arg(++m_lastHost))), quint16(40000 + ++m_lastPort)};
    }
    // Hands the connection over and runs the queue dry, so whatever the receiver does at once,
    // such as starting it or answering busy, is done on return. Anything the peer should have from
    // the beginning, like its certificate, must be set before this call.
    void accept(const std::shared_ptr<Connection>& connection, std::optional<QHostAddress> from = std::nullopt)
    {
        const net::Peer peer = nextPeer(from);
        // Recorded under the connection's address before the receiver sees it, so peerOf() can
        // rebuild the expected log line later. Asking for a connection that never went through
        // accept() throws from at().
        m_peers[connection.get()] = peer.toString();
        m_receiver->accept(connection, peer);
        m_queue->runUntilIdle();
    }
    std::shared_ptr<FakeConnection> acceptFake(std::optional<QHostAddress> from = std::nullopt)
    {
        auto connection = std::make_shared<FakeConnection>();
        accept(connection, from);
        return connection;
    }
    void acceptStalled(const std::shared_ptr<StalledConnection>& connection) { accept(connection); }
    // How the log lines name the connection's peer ("192.0.2.3:40003").
    QString peerOf(const Connection& connection) const { return m_peers.at(&connection); }

    // Checks that one message was sent, that it was the final one, and returns its first byte as
    // the status.
    static SecureFrame::Status onlyStatusSent(const FakeConnection& connection)
    {
        EXPECT_EQ(connection.sentMessages().size(), 1u);
        // The size check above does not stop the test, so this return keeps the index below from
        // reading an empty list. The value returned is a filler; the test has already failed.
        if (connection.sentMessages().empty())
            return SecureFrame::Status::accepted;
        EXPECT_EQ(connection.sentMessages()[0].kind, Connection::SendKind::final);
        return SecureFrame::Status(connection.sentMessages()[0].bytes.at(0));
    }

    // Open until a millisecond before the virtual moment, closed at it: without a status byte,
    // with the line of the idle and too-slow limits, and its place given back.
    void expectClosedAsIdleOrSlowAt(const FakeConnection& connection, double seconds)
    {
        // The moment is counted from the start of the queue's clock, not from now, so the time
        // already passed is taken off. With the clock at 50 s and a limit of 60 s this advances
        // 9.999 s, and the millisecond below lands exactly on 60 s.
        m_queue->advance(std::chrono::nanoseconds(std::int64_t(seconds * 1e9)) - std::chrono::milliseconds(1) - m_queue->now());
        EXPECT_FALSE(connection.isCancelled());
        m_queue->advanceSeconds(0.001);
        m_queue->runUntilIdle();
        EXPECT_TRUE(connection.isCancelled());
        EXPECT_TRUE(connection.sentMessages().empty());
        EXPECT_TRUE(m_log.contains(QStringLiteral("SecureReceiver: connection from %1 idle or too slow, closed it")
                                       .arg(peerOf(connection))))
            << m_log.lines().join('\n').toStdString();
        // Exactly one end is expected, so this helper suits a test with a single connection that
        // became ready and has not ended before.
        EXPECT_EQ(didReceive, 1);
        EXPECT_EQ(m_receiver->servedCount(), 0u);
    }

    // Created with the fixture itself, because SetUp() already passes it to the receiver.
    std::shared_ptr<ManualExecutor> m_queue = std::make_shared<ManualExecutor>();
    std::shared_ptr<ReceiverConnections> m_receiver;
    log::Capture m_log;
    int m_lastHost = 0;
    int m_lastPort = 0;
    std::map<const Connection*, QString> m_peers;
    int willReceive = 0;
    int didReceive = 0;
    // Filled by the hook for accepted payloads; it stays empty when a payload is rejected or the
    // connection fails first.
    std::vector<std::pair<QVariantMap, std::optional<Fingerprint>>> accepted;
};

// The peer is started but never ready, so the receiver's handshake timer is what ends it. One
// cancel is expected, and the cancelled state that follows gives the place back.
TEST_F(ReceiverConnectionsTest, HandshakeNotFinishedIsClosedAtSixtySeconds)
{
    auto stalled = std::make_shared<StalledConnection>();
    acceptStalled(stalled);
    ASSERT_TRUE(stalled->started());

    m_queue->advanceSeconds(59.999);
    EXPECT_EQ(stalled->cancelCount(), 0);
    m_queue->advanceSeconds(0.001);
    m_queue->runUntilIdle();
    EXPECT_EQ(stalled->cancelCount(), 1);
    EXPECT_TRUE(m_log.contains(
        QStringLiteral("SecureReceiver: TLS handshake took too long, closing the connection from %1").arg(peerOf(*stalled))));
    EXPECT_EQ(m_receiver->servedCount(), 0u);
    // It never became ready, so nobody was told a transfer started or ended.
    EXPECT_EQ(willReceive, 0);
    EXPECT_EQ(didReceive, 0);
}

TEST_F(ReceiverConnectionsTest, ReadyConnectionStopsTheHandshakeTimer)
{
    auto connection = acceptFake();
    connection->deliver(Bytes(SecureFrame::header(1'000'000)));  // keeps the idle timer away for a while
    m_queue->runUntilIdle();
    m_queue->advanceSeconds(59.0);
    // By 60 s the rate rule wants 8 KiB for each second, 491,520 bytes; 600,000 are enough for
    // that and still short of the promised 1,000,000, so the transfer stays open.
    connection->deliver(Bytes(600'000, ' '));  // and the rate rule
    // Now at 61 s, past the moment an unstopped handshake timer would have fired.
    m_queue->advanceSeconds(2.0);
    EXPECT_FALSE(connection->isCancelled());
    EXPECT_FALSE(m_log.contains("TLS handshake took too long"));
    EXPECT_EQ(willReceive, 1);
}

// Nothing is sent after ready, not even a header. Becoming ready is enough for the start hook to
// run, so a sender that stays silent still counts as one transfer started and one ended.
TEST_F(ReceiverConnectionsTest, SilentSenderIsClosedByTheIdleLimitWithoutAStatus)
{
    auto connection = acceptFake();
    expectClosedAsIdleOrSlowAt(*connection, 60.0);
    EXPECT_EQ(willReceive, 1);
}

TEST_F(ReceiverConnectionsTest, TrickleIsClosedByTheTotalLimit)
{
    // Without the rate rule, the total limit still ends a trickle that keeps the idle one away.
    ReceiverLimits limits;
    limits.receiveOptions.minimumRate.reset();
    makeReceiver(limits);
    auto connection = acceptFake();
    connection->deliver(Bytes(SecureFrame::header(1000)));
    m_queue->runUntilIdle();
    // Nineteen single bytes, the last at 570 s, with gaps of 30 s that stay below the idle limit
    // and far too few to complete the 1000 announced.
    for (int second = 30; second < 600; second += 30) {
        m_queue->advanceSeconds(30);
        connection->deliver(Bytes(1, 'x'));
        m_queue->runUntilIdle();
    }
    EXPECT_FALSE(connection->isCancelled());
    // This reaches 600 s. The last byte is then 30 s old, so the idle limit cannot be what closes
    // the connection.
    m_queue->advanceSeconds(30);
    m_queue->runUntilIdle();
    EXPECT_TRUE(connection->isCancelled());
    EXPECT_TRUE(m_log.contains(QStringLiteral("SecureReceiver: connection from %1 idle or too slow, closed it").arg(peerOf(*connection))));
}

TEST_F(ReceiverConnectionsTest, TrickleBelowEightKiBPerSecondIsClosedAMinuteAfterTheHeader)
{
    // One byte every ten seconds keeps the idle limit away; it must not hold its place (one of
    // eight) for the whole total limit.
    auto connection = acceptFake();
    connection->deliver(Bytes(SecureFrame::header(1'000'000)));
    m_queue->runUntilIdle();
    // Five bytes, the last at 50 s. At 60 s that byte is ten seconds old, which rules out the idle
    // limit and leaves the rate rule.
    for (int second = 10; second < 60; second += 10) {
        m_queue->advanceSeconds(10);
        connection->deliver(Bytes(1, 'x'));
        m_queue->runUntilIdle();
    }
    expectClosedAsIdleOrSlowAt(*connection, 60.0);
}

// Eight devices from eight addresses that trickle the 16-byte header take all eight places.
// Judged only from a complete header, one byte every 55 s (never idle for 60 s) kept them for
// the whole 600 s, one every 10 s for 210 s, and every other device was answered busy. The
// header counts from the moment the connection is ready: each trickler is cut when the first
// minute ends, and the next device is served.
TEST_F(ReceiverConnectionsTest, HeaderTricklersAreCutAfterTheFirstMinuteAndFreeTheirPlaces)
{
    const Bytes header = SecureFrame::header(1'000'000);
    for (const int secondsPerByte : {55, 10}) {
        SCOPED_TRACE(secondsPerByte);
        // A new queue puts the clock back to zero for each round. It has to be replaced before
        // makeReceiver(), which hands it to the new receiver.
        m_queue = std::make_shared<ManualExecutor>();
        makeReceiver(ReceiverLimits{});
        // The count lives in the fixture and would otherwise carry the eight ends of the first
        // round into the second.
        didReceive = 0;
        std::vector<std::shared_ptr<FakeConnection>> tricklers;
        for (int i = 0; i < 8; ++i)
            tricklers.push_back(acceptFake());
        std::size_t sent = 0;
        // The first pass does not advance, so the loop ends at 59 s. At one byte every 55 s two
        // bytes are sent, at 0 and 55 s; at one every 10 s six are sent. Neither completes the
        // 16-byte header.
        for (int second = 0; second < 60; ++second) {
            if (second > 0)
                m_queue->advanceSeconds(1);
            if (second % secondsPerByte == 0) {
                for (const auto& trickler : tricklers)
                    trickler->deliver(Bytes{header[sent]});
                ++sent;
            }
            m_queue->runUntilIdle();
        }
        EXPECT_EQ(m_receiver->servedCount(), 8u) << "held until the minute is over";
        // A ninth peer, from an address of its own, proves that the eight places are really taken
        // one second before the limit.
        const auto early = acceptFake();
        EXPECT_EQ(onlyStatusSent(*early), SecureFrame::Status::busy);

        m_queue->advanceSeconds(1);
        m_queue->runUntilIdle();
        for (const auto& trickler : tricklers) {
            EXPECT_TRUE(trickler->isCancelled());
            EXPECT_TRUE(trickler->sentMessages().empty()) << "no status byte, as for the idle limit";
        }
        // Eight, not nine: the peer answered busy was no transfer and reports no end.
        EXPECT_EQ(didReceive, 8);
        EXPECT_EQ(m_receiver->servedCount(), 0u);
        const auto next = acceptFake();
        EXPECT_TRUE(next->sentMessages().empty()) << "served, not answered busy";
        EXPECT_EQ(m_receiver->servedCount(), 1u);
    }
}

TEST_F(ReceiverConnectionsTest, EveryConnectionIsClosedAfterNineHundredSeconds)
{
    // With no limit of the receive itself (the rate counts from the start), only the lifetime.
    ReceiverLimits limits;
    // The three receive limits are switched off because each of them would close a silent
    // connection long before 900 s.
    limits.receiveOptions.idleTimeout.reset();
    limits.receiveOptions.totalTimeout.reset();
    limits.receiveOptions.minimumRate.reset();
    makeReceiver(limits);
    auto connection = acceptFake();
    m_queue->advanceSeconds(899.999);
    EXPECT_FALSE(connection->isCancelled());
    m_queue->advanceSeconds(0.001);
    m_queue->runUntilIdle();
    EXPECT_TRUE(connection->isCancelled());
    EXPECT_TRUE(m_log.contains(QStringLiteral("SecureReceiver: connection from %1 open too long, closing it").arg(peerOf(*connection))));
    EXPECT_EQ(didReceive, 1);
}

TEST_F(ReceiverConnectionsTest, AcceptedPayloadIsHandedOnWithTheSenderKey)
{
    const auto sender = vc::testing::TestIdentity::make("sender");
    auto connection = std::make_shared<FakeConnection>();
    // Set before accept(), which already runs the connection through ready.
    connection->setPeerCertificateDer(sender.certificateDer());
    accept(connection);
    connection->deliver(framedPrintout("%PDF-1.7 body"));
    m_queue->runUntilIdle();

    EXPECT_EQ(onlyStatusSent(*connection), SecureFrame::Status::accepted);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].first.value("fileData").toByteArray(), QByteArray("%PDF-1.7 body"));
    ASSERT_TRUE(accepted[0].second.has_value());
    // The key handed on matches the fingerprint of the certificate the peer showed, so the sender
    // is known by its TLS key and not by anything in the payload.
    EXPECT_EQ(accepted[0].second->rawValue(), sender.fingerprint());

    connection->deliverEnd();  // the sender closes after reading its status
    m_queue->runUntilIdle();
    EXPECT_TRUE(connection->isCancelled());
    EXPECT_EQ(willReceive, 1);
    EXPECT_EQ(didReceive, 1);
}

// One row of the table below: the raw bytes delivered, the status expected back, and the log lines
// that must all appear.
struct RejectionCase {
    const char* what;
    Bytes frame;
    SecureFrame::Status status;
    std::vector<const char*> lines; // %1: the peer
};

// GoogleTest finds this through the type's namespace and prints the short name for a row instead
// of dumping the bytes of the struct.
void PrintTo(const RejectionCase& c, std::ostream* os) { *os << c.what; }

// Deriving from the fixture gives every row a receiver, clock and log of its own.
class ReceiverRejections : public ReceiverConnectionsTest, public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(ReceiverRejections, AreAnsweredAndLoggedAndNotHandedOn)
{
    auto connection = acceptFake();
    connection->deliver(GetParam().frame);
    m_queue->runUntilIdle();
    EXPECT_EQ(onlyStatusSent(*connection), GetParam().status);
    for (const char* line : GetParam().lines)
        EXPECT_TRUE(m_log.contains(QString::fromLatin1(line).arg(peerOf(*connection)))) << m_log.lines().join('\n').toStdString();
    EXPECT_TRUE(accepted.empty());
}

// The rows fail at successive depths. Bad magic fails on the header. The size 268435457, which is
// 2^28 + 1, is refused with no body delivered. "nope" is framed correctly but cannot be decoded,
// and "GIF89a" decodes but is no PDF. The last two reach the payload checks and so log a reason
// before the general rejection line.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceiverRejections,
    ::testing::Values(
        RejectionCase{"not a PDF", framedPrintout("GIF89a"), SecureFrame::Status::invalid,
                      {"SecureReceiver: rejecting a payload from %1 without a PDF",
                       "SecureReceiver: printout from %1 rejected (invalid)"}},
        RejectionCase{"not a property list", SecureFrame::framed(std::span<const std::uint8_t>(Bytes{'n', 'o', 'p', 'e'})), SecureFrame::Status::invalid,
                      {"SecureReceiver: rejecting a payload from %1 that is not a dictionary",
                       "SecureReceiver: printout from %1 rejected (invalid)"}},
        RejectionCase{"larger than allowed, answered after the header", Bytes(SecureFrame::header(268435457)),
                      SecureFrame::Status::tooLarge, {"SecureReceiver: printout from %1 rejected (tooLarge)"}},
        RejectionCase{"bad magic", Bytes{'X', 'L', 'M', 'C', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
                      SecureFrame::Status::invalid, {"SecureReceiver: printout from %1 rejected (invalid)"}}));

TEST_F(ReceiverConnectionsTest, ConnectionErrorWhileReadingIsLoggedWithoutAStatus)
{
    auto connection = acceptFake();
    connection->deliver(Bytes(SecureFrame::header(100)));
    // The error comes after a complete header and before any of the 100 body bytes, so the
    // receiver is in the middle of a read. The peer is gone, hence no status, but the transfer had
    // started and its end is still reported.
    connection->deliverError(NetError::posix(ECONNRESET));
    m_queue->runUntilIdle();
    EXPECT_TRUE(connection->sentMessages().empty());
    EXPECT_TRUE(m_log.contains(QStringLiteral("SecureReceiver: connection from %1 failed: %2")
                                   .arg(peerOf(*connection), QString::fromStdString(NetError::posix(ECONNRESET).description()))))
        << m_log.lines().join('\n').toStdString();
    EXPECT_EQ(didReceive, 1);
    EXPECT_TRUE(accepted.empty());
}

TEST_F(ReceiverConnectionsTest, FailureBeforeReadyCallsNoHook)
{
    auto stalled = std::make_shared<StalledConnection>();
    acceptStalled(stalled);
    // Here the connection ends by itself rather than through the receiver's timer. The cancelled
    // state alone must free the place.
    stalled->cancel();
    m_queue->runUntilIdle();
    EXPECT_EQ(m_receiver->servedCount(), 0u);
    EXPECT_EQ(willReceive, 0);
    EXPECT_EQ(didReceive, 0);
}

TEST_F(ReceiverConnectionsTest, EightAreServedFourAnsweredBusyTheRestDropped)
{
    std::vector<std::shared_ptr<FakeConnection>> served;
    // Each peer has its own address, so the total of eight is reached without touching the share
    // of a single address.
    for (int i = 0; i < 8; ++i)
        served.push_back(acceptFake());
    EXPECT_EQ(m_receiver->servedCount(), 8u);

    std::vector<std::shared_ptr<FakeConnection>> busy;
    for (int i = 0; i < 4; ++i)
        busy.push_back(acceptFake());
    EXPECT_EQ(m_receiver->busyCount(), 4u);
    for (const auto& connection : busy) {
        EXPECT_EQ(onlyStatusSent(*connection), SecureFrame::Status::busy);
        EXPECT_TRUE(m_log.contains(QStringLiteral("SecureReceiver: too many connections, answering busy to %1").arg(peerOf(*connection))));
    }

    // The thirteenth connection. The stalled kind is used because it can show that it was never
    // started: it is cancelled once, without a handshake or a busy answer.
    auto dropped = std::make_shared<StalledConnection>();
    acceptStalled(dropped);
    EXPECT_FALSE(dropped->started());
    EXPECT_EQ(dropped->cancelCount(), 1);
    EXPECT_TRUE(m_log.contains(QStringLiteral("SecureReceiver: too many connections, dropping one from %1").arg(peerOf(*dropped))));

    // A busy peer that never closes is gone five seconds after it was accepted.
    m_queue->advanceSeconds(4.999);
    EXPECT_FALSE(busy[0]->isCancelled());
    m_queue->advanceSeconds(0.001);
    m_queue->runUntilIdle();
    for (const auto& connection : busy)
        EXPECT_TRUE(connection->isCancelled());
    EXPECT_EQ(m_receiver->busyCount(), 0u);
    EXPECT_EQ(willReceive, 8);  // busy answers are no transfers

    // Once one served connection ends, a newcomer is served again.
    served[0]->cancel();
    m_queue->runUntilIdle();
    // The other seven are untouched, since five seconds is far below their own limits.
    EXPECT_EQ(m_receiver->servedCount(), 7u);
    auto next = acceptFake();
    EXPECT_EQ(m_receiver->servedCount(), 8u);
    EXPECT_TRUE(next->sentMessages().empty());
}

TEST_F(ReceiverConnectionsTest, OneAddressIsServedTwiceAndAnsweredBusyBeyond)
{
    const QHostAddress crowded(QStringLiteral("192.0.2.200"));
    const auto first = acceptFake(crowded);
    const auto second = acceptFake(crowded);
    // The third is refused although six of the eight places are free, so the share of the address
    // decides here and not the total.
    const auto third = acceptFake(crowded);
    EXPECT_TRUE(first->sentMessages().empty());
    EXPECT_TRUE(second->sentMessages().empty());
    EXPECT_EQ(onlyStatusSent(*third), SecureFrame::Status::busy);
    EXPECT_TRUE(m_log.contains(QStringLiteral("SecureReceiver: too many connections from %1, answering busy").arg(peerOf(*third))));
    EXPECT_TRUE(peerOf(*third).startsWith(QStringLiteral("192.0.2.200:")));
    EXPECT_EQ(m_receiver->servedCount(crowded), 2u);

    // Places are left for everyone else, and the address gets its place back when one ends.
    const auto other = acceptFake();
    EXPECT_TRUE(other->sentMessages().empty());
    EXPECT_EQ(m_receiver->servedCount(), 3u);
    first->cancel();
    m_queue->runUntilIdle();
    const auto again = acceptFake(crowded);
    EXPECT_TRUE(again->sentMessages().empty());
    EXPECT_EQ(m_receiver->servedCount(crowded), 2u);
    // First, second, other and again; the third was answered busy and started no transfer.
    EXPECT_EQ(willReceive, 4);
}

TEST_F(ReceiverConnectionsTest, BusyPeerThatClosesLeavesAtOnce)
{
    for (int i = 0; i < 8; ++i)
        acceptFake();
    auto busy = acceptFake();
    ASSERT_EQ(m_receiver->busyCount(), 1u);
    // The clock never moves in this test, so the busy peer leaves because it closed and not
    // because its five seconds ran out.
    busy->deliverEnd();
    m_queue->runUntilIdle();
    EXPECT_TRUE(busy->isCancelled());
    EXPECT_EQ(m_receiver->busyCount(), 0u);
}

TEST_F(ReceiverConnectionsTest, CloseAllCancelsEverythingAndCallsNoHook)
{
    std::vector<std::shared_ptr<FakeConnection>> all;
    // Eight are served and two answered busy, so closeAll() has both kinds to deal with.
    for (int i = 0; i < 10; ++i)
        all.push_back(acceptFake());
    const int startedBefore = willReceive;
    all[0]->deliver(framedPrintout("%PDF-"));  // arrives after the close: must go nowhere
    m_receiver->closeAll();
    m_queue->runUntilIdle();
    // Far beyond the 60, 600 and 900 s limits: a timer that survived the close would fire here and
    // show in the counters.
    m_queue->advanceSeconds(1000);
    for (const auto& connection : all)
        EXPECT_TRUE(connection->isCancelled());
    EXPECT_EQ(m_receiver->servedCount(), 0u);
    EXPECT_EQ(m_receiver->busyCount(), 0u);
    EXPECT_EQ(willReceive, startedBefore);
    // Not even the eight transfers that had started report an end, so closeAll() leaves the start
    // and end hooks unpaired.
    EXPECT_EQ(didReceive, 0);
    EXPECT_TRUE(accepted.empty());
}

} // namespace
