/*
 * Drives SecureTransfer::send against a fake receiver on a virtual clock. The header goes out
 * first, then the payload in chunks, while a one-byte read waits for the receiver's status, so a
 * refusal can stop the chunks early. Each outcome is recorded with its time and the number of
 * cancels before it. Tests that need sends to finish at chosen moments turn automatic completion
 * off and complete them one by one.
 */
#include "OperationFixture.h"

#include "security/transfer/SecureTransfer.h"

namespace vc {
namespace {

using Status = SecureFrame::Status;
using Error = SecureTransferError;

class SendOperationTest : public OperationFixture {
protected:
    // An empty error means that the receiver accepted the payload.
    struct Outcome {
        std::optional<Error> error;
        double at;
        int cancelsBefore;
    };
    std::vector<Outcome> outcomes;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;

    // The chunk size of 4 makes chunk borders visible with tiny payloads. The timeout is the time
    // to wait for the confirmation, in seconds; without a stall time a blocked send is not
    // limited.
    void startSend(const Bytes& payload, double timeout = 30.0, std::int64_t chunkSize = 4,
                   std::optional<std::chrono::milliseconds> stallTime = std::nullopt)
    {
        SecureTransfer::send(
            std::make_shared<const Bytes>(payload), connection, timeout, chunkSize,
            [this](std::int64_t sent, std::int64_t total) { progress.emplace_back(sent, total); },
            [this](std::optional<Error> error) {
                outcomes.push_back({std::move(error), executor->nowSeconds(), connection->cancelCount()});
            },
            stallTime);
        executor->runUntilIdle();
    }
    void answer(std::uint8_t byte)
    {
        connection->deliver(Bytes{byte});
        executor->runUntilIdle();
    }
    // Also checks that no part of the frame is sent as final. EXPECT is used because ASSERT
    // returns without a value and does not compile in a function that returns one.
    std::vector<Bytes> messages() const
    {
        std::vector<Bytes> out;
        for (const auto& m : connection->sentMessages()) {
            EXPECT_EQ(m.kind, Connection::SendKind::message);
            out.push_back(m.bytes);
        }
        return out;
    }
    // Holds for success as well as for errors: the connection is finished with before the caller
    // hears of it.
    void expectOneOutcome(const std::optional<Error>& expected)
    {
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].error, expected);
        EXPECT_EQ(outcomes[0].cancelsBefore, 1) << "the connection is cancelled before the completion";
    }
};

TEST_F(SendOperationTest, HeaderThenChunksWithProgressThenAcceptance)
{
    const Bytes payload = payloadOf(10); // between two and three chunks of 4
    startSend(payload);
    const std::vector<Bytes> expected{SecureFrame::header(10), Bytes(payload.begin(), payload.begin() + 4),
                                      Bytes(payload.begin() + 4, payload.begin() + 8),
                                      Bytes(payload.begin() + 8, payload.end())};
    EXPECT_EQ(messages(), expected);
    // Progress counts payload bytes only; the header is not reported.
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 10}, {8, 10}, {10, 10}}));
    // Handing over every byte is not success yet; only the status byte decides.
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(connection->lastReceiveMaximum(), 1u) << "the status read asks for exactly one byte";
    answer(0);
    expectOneOutcome(std::nullopt);
}

TEST_F(SendOperationTest, ChunkSizeBelowOneSendsByteByByte)
{
    // Sizes below one count as one, so 3 bytes become 3 chunks, and 4 messages with the header.
    // Taken literally, a size of 0 would never get through the payload.
    for (std::int64_t chunk : {0, -5}) {
        SetUp();
        progress.clear();
        startSend(payloadOf(3), 30.0, chunk);
        EXPECT_EQ(connection->sentMessages().size(), 4u) << chunk;
        EXPECT_EQ(progress.size(), 3u) << chunk;
    }
}

TEST_F(SendOperationTest, StatusByteDecidesTheOutcomeAndItsText)
{
    struct Case {
        std::uint8_t byte;
        std::optional<Error> expected;
        const char* text;
    };
    // 0 to 3 are the known statuses. Other bytes keep their value in the error and are printed in
    // hex without padding, so 4 gives 0x4.
    const Case cases[] = {
        {0, std::nullopt, ""},
        {1, Error::rejected(Status::tooLarge), "rejected by the receiver (tooLarge)"},
        {2, Error::rejected(Status::invalid), "rejected by the receiver (invalid)"},
        {3, Error::rejected(Status::busy), "rejected by the receiver (busy)"},
        {4, Error::unknownStatus(4), "rejected by the receiver (unknown status 0x4)"},
        {0x7f, Error::unknownStatus(0x7f), "rejected by the receiver (unknown status 0x7f)"},
        {0xab, Error::unknownStatus(0xab), "rejected by the receiver (unknown status 0xab)"},
    };
    for (const auto& c : cases) {
        SetUp();
        outcomes.clear();
        startSend(payloadOf(9));
        answer(c.byte);
        expectOneOutcome(c.expected);
        if (c.expected) {
            EXPECT_EQ(c.expected->description(), c.text);
        }
    }
}

TEST_F(SendOperationTest, EarlyRefusalAfterTheHeaderStopsTheChunks)
{
    // Answers as soon as the header is out, while sending is still going on. This works only if
    // the status read is already pending by then.
    connection->onSend = [this](const testing::FakeConnection::SentMessage& message) {
        if (connection->sentMessages().size() == 1)
            connection->deliver(Bytes{1});
    };
    startSend(payloadOf(40));
    expectOneOutcome(Error::rejected(Status::tooLarge));
    EXPECT_EQ(connection->sentMessages().size(), 1u) << "only the header went out";
    EXPECT_TRUE(progress.empty());
}

TEST_F(SendOperationTest, ReceiverClosingWithoutAByte)
{
    startSend(payloadOf(8));
    // An end without a byte gets an error of its own, since the receiver may or may not have kept
    // the payload.
    connection->deliverEnd();
    executor->runUntilIdle();
    expectOneOutcome(Error::closedWithoutConfirmation());
    EXPECT_EQ(outcomes[0].error->description(), "the receiver closed the connection without confirmation");
}

TEST_F(SendOperationTest, SilenceIsNoConfirmationCountedFromTheLastChunk)
{
    connection->setAutoCompleteSends(false);
    // 8 bytes make a header and two chunks, so three sends have to be completed by hand.
    startSend(payloadOf(8));
    connection->completeNextSend(); // header
    executor->runUntilIdle();
    executor->advanceSeconds(10);
    connection->completeNextSend();
    executor->runUntilIdle();
    connection->completeNextSend(); // last chunk handed over at 10 s
    executor->runUntilIdle();
    // The 30 s count from the last chunk at 10 s, so the limit is at 40 s and not at 30 s.
    executor->advanceSeconds(29.999);
    EXPECT_TRUE(outcomes.empty());
    executor->advanceSeconds(0.001);
    expectOneOutcome(Error::noConfirmation());
    EXPECT_DOUBLE_EQ(outcomes[0].at, 40.0);
    EXPECT_EQ(outcomes[0].error->description(), "no confirmation from the receiver");
    answer(0);
    EXPECT_EQ(outcomes.size(), 1u) << "a late byte changes nothing";
}

TEST_F(SendOperationTest, WriteErrorWaitsAGracePeriodForTheStatusByte)
{
    struct Case {
        double timeout;
        double grace;
    };
    // The grace period is the shorter of 2 s and the confirmation timeout: 30 s gives 2 s, while 1
    // s and 0.5 s stay as they are.
    for (const Case& c : {Case{1.0, 1.0}, Case{30.0, 2.0}, Case{0.5, 0.5}}) {
        SetUp();
        outcomes.clear();
        connection->failNextSend(NetError::posix(ECONNRESET));
        startSend(payloadOf(8), c.timeout);
        EXPECT_EQ(connection->sentMessages().size(), 1u) << "nothing more is sent after a write error";
        executor->advanceSeconds(c.grace - 0.001);
        EXPECT_TRUE(outcomes.empty()) << c.timeout;
        executor->advanceSeconds(0.001);
        expectOneOutcome(Error::connection(NetError::posix(ECONNRESET)));
        EXPECT_EQ(outcomes[0].error->description(), "connection failed: Connection reset by peer");
    }
}

TEST_F(SendOperationTest, StatusByteWithinTheGracePeriodWins)
{
    connection->failNextSend(NetError::posix(EPIPE));
    startSend(payloadOf(8));
    // Inside the 2 s grace period. The receiver's own reason says more than the broken pipe that
    // it caused, so it is the one reported.
    executor->advanceSeconds(1.5);
    answer(2);
    expectOneOutcome(Error::rejected(Status::invalid));
    // Runs past the end of the grace period, which must not add the write error as a second
    // outcome.
    executor->advanceSeconds(5);
    EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(SendOperationTest, FailedStatusReadReportsTheWriteErrorFirst)
{
    connection->failNextSend(NetError::posix(EPIPE));
    startSend(payloadOf(8));
    // With the read failed, no status byte can come any more, so the outcome is there without
    // moving the clock. The write error came first and is the one kept.
    connection->deliverError(NetError::posix(ECONNRESET));
    executor->runUntilIdle();
    expectOneOutcome(Error::connection(NetError::posix(EPIPE)));
}

TEST_F(SendOperationTest, FailedStatusReadWithoutWriteErrorReportsTheReadError)
{
    startSend(payloadOf(8));
    // No send failed here, so the read error is the only cause to report.
    connection->deliverError(NetError::tls(1, "alert unknown ca"));
    executor->runUntilIdle();
    expectOneOutcome(Error::connection(NetError::tls(1, "alert unknown ca")));
}

TEST_F(SendOperationTest, SomeoneElseCancellingIsCancelled)
{
    // Holds the header back, so that the cancel arrives in the middle of sending.
    connection->setAutoCompleteSends(false);
    startSend(payloadOf(8));
    connection->cancel();
    executor->runUntilIdle();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].error, Error::cancelled());
    EXPECT_EQ(outcomes[0].error->description(), "cancelled");
}

TEST_F(SendOperationTest, EmptyPayloadSendsAZeroHeaderAndOneEmptyMessage)
{
    // An empty payload still makes one chunk, so the progress callback runs once, with 0 of 0, and
    // the receiver still gives the verdict.
    startSend({});
    EXPECT_EQ(messages(), (std::vector<Bytes>{SecureFrame::header(0), Bytes{}}));
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
    answer(2);
    expectOneOutcome(Error::rejected(Status::invalid));
}

// A receiver that stops taking data mid-payload used to hold the send until someone stopped it.
// With a stall time the send ends once that long went by without the receiver taking anything;
// a slow receiver that still takes data is left alone, and after the last chunk only the
// confirmation time counts.
TEST_F(SendOperationTest, AReceiverThatStopsTakingDataEndsTheSendAfterTheStallTime)
{
    using namespace std::chrono_literals;
    {
        SCOPED_TRACE("stops after the first chunk");
        SetUp();
        outcomes.clear();
        connection->setAutoCompleteSends(false);
        startSend(payloadOf(16), 30.0, 4, 60s);
        connection->completeNextSend(); // the header
        executor->runUntilIdle();
        connection->completeNextSend(); // the first chunk, at 10 s
        executor->advanceSeconds(10);
        connection->completeNextSend();
        executor->runUntilIdle();
        // The last send was completed at 10 s, so the stall time runs out at 70 s; this stops at
        // 69.9 s.
        executor->advanceSeconds(59.9);
        EXPECT_TRUE(outcomes.empty()) << "60 s without progress have not passed yet";
        // Goes on to 75.1 s. The test asks only that the stall is reported between 70 s and then,
        // not at an exact moment.
        executor->advanceSeconds(5.2);
        expectOneOutcome(Error::stalled());
        EXPECT_GE(outcomes[0].at, 70.0);
        EXPECT_EQ(outcomes[0].error->description(), "the receiver stopped taking data");
    }
    {
        SCOPED_TRACE("takes a chunk every 50 s");
        SetUp();
        outcomes.clear();
        progress.clear();
        connection->setAutoCompleteSends(false);
        startSend(payloadOf(16), 30.0, 4, 60s);
        // The header and four chunks take 250 s in all, far more than the stall time, but each
        // completed send starts it afresh. The confirmation time of 30 s has not begun yet either.
        while (connection->pendingSendCount() > 0) {
            executor->advanceSeconds(50);
            connection->completeNextSend();
            executor->runUntilIdle();
        }
        EXPECT_EQ(progress.size(), 4u);
        EXPECT_TRUE(outcomes.empty());
        answer(0);
        expectOneOutcome(std::nullopt);
    }
    {
        SCOPED_TRACE("everything handed over, the answer takes longer than the stall time");
        SetUp();
        outcomes.clear();
        startSend(payloadOf(16), 120.0, 4, 60s);
        // Everything was handed over at 0 s, so this is past the 60 s stall time but short of the
        // 120 s confirmation time, which alone counts now.
        executor->advanceSeconds(119);
        EXPECT_TRUE(outcomes.empty());
        executor->advanceSeconds(1);
        expectOneOutcome(Error::noConfirmation());
    }
}

TEST_F(SendOperationTest, DefaultsMatchTheSender)
{
    EXPECT_EQ(SecureTransfer::defaultConfirmationTimeout, 30.0);
    // 256 KiB.
    EXPECT_EQ(SecureTransfer::defaultChunkSize, 262144);
}

TEST_F(SendOperationTest, ConnectionFailingMidSendIsAConnectionError)
{
    connection->setAutoCompleteSends(false);
    startSend(payloadOf(8));
    connection->failWith(NetError::posix(ENETDOWN));
    executor->runUntilIdle();
    // Covers the 2 s grace period that follows a write error, so the test holds whether the
    // failure is reported at once or after it.
    executor->advanceSeconds(2);
    expectOneOutcome(Error::connection(NetError::posix(ENETDOWN)));
}

} // namespace
} // namespace vc
