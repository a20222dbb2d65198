/*
 * Drives SecureTransfer::receive and sendStatus with a fake sender on a virtual clock. Frames are
 * delivered in pieces, a validator answers with a status, and the recorder notes each result
 * together with the time and cancel count at that moment, so the order of events can be checked as
 * well as the outcome. After an answer the status byte goes out, the completion runs and the
 * connection lingers until the sender closes or the linger time ends. Timeouts and connection
 * failures cancel first and send no byte. Tests that loop over cases call SetUp again for a new
 * connection and then clear what was recorded.
 */
#include "OperationFixture.h"

#include "security/transfer/SecureTransfer.h"

#include <functional>
#include <optional>
#include <thread>

namespace vc {
namespace {

using Status = SecureFrame::Status;
using ReceiveResult = SecureTransfer::ReceiveResult;
using Kind = Connection::SendKind;

class ReceiveOperationTest : public OperationFixture {
protected:
    // A snapshot taken inside the completion. A cancelsBefore of 0 means the connection was still
    // open for the linger, and 1 means it had been cancelled first.
    struct Outcome {
        ReceiveResult result;
        double at;          // virtual seconds when the completion ran
        int cancelsBefore;  // cancels of the connection when the completion ran
        // Filled from sentMessages().size(), so it counts messages, not bytes.
        std::size_t bytesSentBefore;
    };

    // In order: the largest payload, the idle limit, the total limit and the linger time. SetUp
    // does not restore these, so a change made in one case of a loop stays for the next; each test
    // starts with a new fixture object.
    SecureTransfer::ReceiveOptions options{1000, std::chrono::seconds(60), std::chrono::seconds(600), std::chrono::seconds(5)};
    std::vector<Outcome> outcomes;
    // Copies of the payloads given to the validator of startReceive; empty means that it was not
    // called.
    std::vector<Bytes> validated;

    // The completion reads executor and connection through this, so both must still be set when it
    // runs. closeDown keeps to that by cancelling and running out the timers before it resets
    // them.
    SecureTransfer::ReceiveCompletion recorder()
    {
        return [this](ReceiveResult result) {
            outcomes.push_back({std::move(result), executor->nowSeconds(), connection->cancelCount(),
                                connection->sentMessages().size()});
        };
    }
    void startReceive(Status answer = Status::accepted)
    {
        // This form of validator returns its status directly; other tests pass one that takes a
        // ReplyBlock and answers later.
        SecureTransfer::receive(connection, options, [this, answer](const SharedBytes& payload) {
            validated.push_back(*payload);
            return answer;
        }, recorder());
        executor->runUntilIdle();
    }
    // Empty bytes with end set stand for a sender that closes without sending more.
    void deliver(Bytes bytes, bool end = false)
    {
        connection->deliver(std::move(bytes), end);
        executor->runUntilIdle();
    }
    // The whole answer is one message holding one byte, sent as the final one. A failed ASSERT
    // leaves only this helper, so the calling test goes on.
    void expectStatusSent(Status status)
    {
        ASSERT_EQ(connection->sentMessages().size(), 1u);
        EXPECT_EQ(connection->sentMessages()[0].bytes, Bytes{static_cast<std::uint8_t>(status)});
        EXPECT_EQ(connection->sentMessages()[0].kind, Kind::final);
    }
};

TEST_F(ReceiveOperationTest, ValidatorDecidesTheStatusByteAndTheResult)
{
    const Bytes payload = payloadOf(300);
    struct Case {
        Status answer;
        ReceiveResult expected;
    };
    // The accepted case holds its own copy of the payload, so the comparison below holds only if
    // results are compared by content and not by pointer.
    const Case cases[] = {
        {Status::accepted, ReceiveResult::accepted(std::make_shared<const Bytes>(payload))},
        {Status::invalid, ReceiveResult::rejected(Status::invalid)},
        {Status::busy, ReceiveResult::rejected(Status::busy)},
        {Status::tooLarge, ReceiveResult::rejected(Status::tooLarge)},
    };
    for (const auto& c : cases) {
        SetUp();
        outcomes.clear();
        validated.clear();
        startReceive(c.answer);
        const Bytes frame = frameOf(payload);
        // The first piece ends inside the 16-byte header and the second runs from the header into
        // the payload, so neither border lines up with a part of the frame.
        deliver(Bytes(frame.begin(), frame.begin() + 7));
        deliver(Bytes(frame.begin() + 7, frame.begin() + 100));
        deliver(Bytes(frame.begin() + 100, frame.end()));
        ASSERT_EQ(validated.size(), 1u);
        EXPECT_EQ(validated[0], payload);
        expectStatusSent(c.answer);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, c.expected);
        if (c.answer != Status::accepted) {
            EXPECT_FALSE(outcomes[0].result.payload()) << "a refused payload is not handed on";
        }
        EXPECT_EQ(outcomes[0].cancelsBefore, 0) << "lingering, not cancelled";
        // The sender closes: the linger ends at once, with one cancel.
        deliver({}, true);
        EXPECT_EQ(connection->cancelCount(), 1);
    }
}

TEST_F(ReceiveOperationTest, TooLargeIsAnsweredRightAfterTheHeaderThenLingersUntilTheSenderCloses)
{
    startReceive();
    // 1001 is the smallest length above the limit of 1000. No payload byte has arrived yet, so the
    // answer rests on the announced length alone.
    deliver(SecureFrame::header(1001));
    expectStatusSent(Status::tooLarge);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, ReceiveResult::rejected(Status::tooLarge));
    EXPECT_TRUE(validated.empty());
    // The sender is still sending; what it sends is read and thrown away.
    for (int i = 0; i < 3; ++i)
        deliver(payloadOf(500));
    // Still inside the 5 s linger. The pending receive shows that reading goes on after the three
    // discarded chunks.
    executor->advanceSeconds(4.9);
    EXPECT_EQ(connection->cancelCount(), 0);
    EXPECT_TRUE(connection->hasPendingReceive());
    deliver({}, true);
    EXPECT_EQ(connection->cancelCount(), 1);
    // This goes past the moment at which the linger would have ended by itself, so a timer left
    // armed would show up as a second cancel.
    executor->advanceSeconds(10);
    EXPECT_EQ(connection->cancelCount(), 1) << "the linger timer cancels only once";
    EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(ReceiveOperationTest, LingerEndsAfterItsTimeWhenTheSenderStaysOpen)
{
    startReceive();
    deliver(frameOf(payloadOf(10)));
    ASSERT_EQ(outcomes.size(), 1u);
    // Stops 1 ms short of the 5 s linger, so that the next step pins the cancel to its exact end.
    executor->advanceSeconds(4.999);
    EXPECT_EQ(connection->cancelCount(), 0);
    executor->advanceSeconds(0.001);
    EXPECT_EQ(connection->cancelCount(), 1);
}

TEST_F(ReceiveOperationTest, StreamEndingEarlyIsInvalid)
{
    const Bytes frame = frameOf(payloadOf(40));
    struct Case {
        const char* why;
        std::size_t sent;
    };
    // With a 16-byte header, 30 bytes leave the stream ending after 14 of the 40 payload bytes.
    for (const Case& c : {Case{"10 of 16 header bytes", 10}, Case{"nothing at all", 0}, Case{"inside the payload", 30}}) {
        SetUp();
        outcomes.clear();
        startReceive();
        // With nothing sent, the end of the stream must be the first thing the receiver reads, so
        // the delivery is skipped.
        if (c.sent > 0)
            deliver(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(c.sent)));
        deliver({}, true);
        expectStatusSent(Status::invalid);
        ASSERT_EQ(outcomes.size(), 1u) << c.why;
        EXPECT_EQ(outcomes[0].result, ReceiveResult::rejected(Status::invalid)) << c.why;
    }
}

TEST_F(ReceiveOperationTest, LastChunkArrivingWithTheEndOfStreamIsValidatedNormally)
{
    startReceive();
    const Bytes frame = frameOf(payloadOf(50));
    // 20 bytes are the header and 4 payload bytes; the other 46 come in the same delivery as the
    // end. An end that comes with a complete frame must not count as an early one.
    deliver(Bytes(frame.begin(), frame.begin() + 20));
    deliver(Bytes(frame.begin() + 20, frame.end()), true);
    expectStatusSent(Status::accepted);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result.kind(), ReceiveResult::Kind::accepted);
}

TEST_F(ReceiveOperationTest, MalformedOrOverlongFramesAreInvalid)
{
    Bytes badMagic = frameOf(payloadOf(5));
    badMagic[0] = 'X';
    Bytes overlong = frameOf(payloadOf(5));
    // One byte more than the 5 announced. The payload itself is complete and correct, yet the
    // validator must not see it.
    overlong.push_back(0);
    for (const Bytes& input : {badMagic, overlong}) {
        SetUp();
        outcomes.clear();
        validated.clear();
        startReceive();
        deliver(input);
        expectStatusSent(Status::invalid);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, ReceiveResult::rejected(Status::invalid));
        EXPECT_TRUE(validated.empty());
    }
}

TEST_F(ReceiveOperationTest, SilenceMidPayloadTimesOutAfterTheIdleLimitWithoutAStatusByte)
{
    startReceive();
    const Bytes frame = frameOf(payloadOf(100));
    executor->advanceSeconds(30);
    deliver(Bytes(frame.begin(), frame.begin() + 40));
    // The clock is now at 89.9 s. Counted from the start, the idle limit of 60 s would have run
    // out long ago.
    executor->advanceSeconds(59.9);
    EXPECT_TRUE(outcomes.empty()) << "the idle timer was re-armed by the chunk at 30 s";
    executor->advanceSeconds(0.1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, ReceiveResult::timedOut());
    EXPECT_DOUBLE_EQ(outcomes[0].at, 90.0);
    EXPECT_EQ(outcomes[0].cancelsBefore, 1) << "cancelled before the completion";
    EXPECT_TRUE(connection->sentMessages().empty());
    // Runs past the total limit of 600 s as well, which must bring neither a second outcome nor a
    // second cancel.
    executor->advanceSeconds(1000);
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(connection->cancelCount(), 1);
}

TEST_F(ReceiveOperationTest, SteadyTrickleEndsAtTheTotalLimit)
{
    startReceive();
    // At one byte a second, only about 600 of the 900 bytes arrive before the total limit, so the
    // frame stays incomplete, and the 60 s idle limit is never reached either.
    deliver(SecureFrame::header(900));
    // The bound of 700 s ends the loop if no timeout comes, so the test fails instead of running
    // forever.
    while (outcomes.empty() && executor->nowSeconds() < 700) {
        executor->advanceSeconds(1);
        connection->deliver(Bytes{7});
        executor->runUntilIdle();
    }
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, ReceiveResult::timedOut());
    EXPECT_DOUBLE_EQ(outcomes[0].at, 600.0);
    EXPECT_TRUE(connection->sentMessages().empty());
}

TEST_F(ReceiveOperationTest, FrameBelowTheMinimumRateTimesOutOnceAWholeWindowWasTooSlow)
{
    // 8 KiB/s averaged over a minute: 480 KiB in any 60 s from the start, header included.
    constexpr std::size_t KiB = 1024;
    // Announces 200 MiB. The fastest case sends about 10 MiB in the 300 s, so no case ends by
    // completing its frame.
    const Bytes header = SecureFrame::header(200 * KiB * KiB);
    struct Case {
        const char* what;
        // Empty bytes mean that the sender is silent in that second.
        std::function<Bytes(int second)> sentAt; // what the sender writes at that second
        // No value means that the transfer must still be running when the 300 s are over.
        std::optional<double> timedOutAt;        // within the first 300 s
    };
    // Puts size filler bytes behind head. The cases pass the real header once and an empty head
    // afterwards, which gives one continuous frame.
    const auto after = [](const Bytes& head, std::size_t size) {
        Bytes bytes = head;
        bytes.resize(head.size() + size, 'x');
        return bytes;
    };
    // The cases are judged against 480 KiB per 60 s. 10 KiB a second gives 600 KiB and passes. In
    // the burst case, the minute before 160 s holds only single bytes, while the average since the
    // start is still about 63 KiB/s, so an average would let it through. In the last case, seconds
    // 50 to 59 bring 500 KiB, just enough for the first minute, and 50 s of silence stays under
    // the idle limit.
    const Case cases[] = {
        {"a byte every ten seconds, never idle for long", [&](int s) { return s % 10 ? Bytes() : after(s ? Bytes() : header, 1); },
         60.0},
        {"10 KiB every second, a quarter above the rate", [&](int s) { return after(s ? Bytes() : header, 10 * KiB); },
         std::nullopt},
        {"100 KiB/s for 100 s, then a byte a second: judged over the last minute, not the average so far",
         [&](int s) { return after(s ? Bytes() : header, s <= 100 ? 100 * KiB : 1); }, 160.0},
        {"the header a byte every ten seconds: it counts, and the sender is cut after the first minute",
         [&](int s) {
             // 16 header bytes, one every ten seconds, would take until second 150, so the index s
             // / 10 runs from 0 to 15 and stays inside the header.
             if (s <= 150)
                 return s % 10 ? Bytes() : Bytes{header[std::size_t(s / 10)]};
             return Bytes(10 * KiB, 'x');
         },
         60.0},
        {"silent for 50 s, then the header and 50 KiB/s: the first minute still carries enough",
         [&](int s) {
             if (s < 50)
                 return Bytes();
             return after(s == 50 ? header : Bytes(), 50 * KiB);
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Must come after SetUp: a case that ended without an outcome is cancelled there, and its
        // completion then still records one.
        outcomes.clear();
        // Raised above the announced 200 MiB, which would otherwise be refused as too large right
        // after the header.
        options.maximumPayloadLength = 256 * KiB * KiB;
        options.minimumRate = MinimumRate{8192, std::chrono::seconds(60)};
        startReceive();
        // The clock does not move before second 0, so the first bytes arrive at the very start of
        // the first window.
        for (int second = 0; second < 300 && outcomes.empty(); ++second) {
            if (second > 0)
                executor->advanceSeconds(1);
            // The timeout can fire during the step above and cancel the connection, so the outcome
            // is looked at again before more is delivered.
            if (Bytes bytes = c.sentAt(second); outcomes.empty() && !bytes.empty())
                deliver(std::move(bytes));
        }
        if (c.timedOutAt) {
            ASSERT_EQ(outcomes.size(), 1u);
            EXPECT_EQ(outcomes[0].result, ReceiveResult::timedOut());
            EXPECT_DOUBLE_EQ(outcomes[0].at, *c.timedOutAt);
            EXPECT_EQ(outcomes[0].cancelsBefore, 1);
            EXPECT_TRUE(connection->sentMessages().empty()) << "no status byte, as for the idle limit";
        } else {
            EXPECT_TRUE(outcomes.empty());
            EXPECT_FALSE(connection->isCancelled());
        }
    }
}

TEST_F(ReceiveOperationTest, MinimumRateStopsCountingOnceTheFrameIsComplete)
{
    // A validator that takes minutes is not the sender's slowness.
    options.minimumRate = MinimumRate{8192, std::chrono::seconds(60)};
    // Keeping the reply block leaves the validator unanswered until the test calls it, which lets
    // the clock run on in between.
    SecureTransfer::ReplyBlock pendingReply;
    SecureTransfer::receive(connection, options,
                            [&](const SharedBytes&, SecureTransfer::ReplyBlock reply) { pendingReply = std::move(reply); },
                            recorder());
    executor->runUntilIdle();
    // The frame is far below 480 KiB, so a rate check that went on would end the transfer at 60 s.
    deliver(frameOf(payloadOf(500)));
    ASSERT_TRUE(pendingReply);
    executor->advanceSeconds(300);
    EXPECT_TRUE(outcomes.empty());
    // No timer is left at all: the idle and total limits have stopped counting too, not only the
    // minimum rate.
    EXPECT_EQ(executor->pendingTimerCount(), 0u);
    pendingReply(Status::accepted);
    executor->runUntilIdle();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result.kind(), ReceiveResult::Kind::accepted);
}

TEST_F(ReceiveOperationTest, WithoutLimitsASilentSenderWaitsUntilTheConnectionFails)
{
    // Both limits are optional. With neither set, and no minimum rate given, no timer is armed,
    // which the pending timer count confirms.
    options.idleTimeout.reset();
    options.totalTimeout.reset();
    startReceive();
    deliver(SecureFrame::header(10));
    executor->advanceSeconds(100000);
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(executor->pendingTimerCount(), 0u);
    connection->deliverError(NetError::posix(ECONNRESET));
    executor->runUntilIdle();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, ReceiveResult::failed(NetError::posix(ECONNRESET)));
    // A failure cancels the connection before it is reported, the same order as for a timeout.
    EXPECT_EQ(outcomes[0].cancelsBefore, 1);
    EXPECT_TRUE(connection->sentMessages().empty());
}

TEST_F(ReceiveOperationTest, CancelledConnectionReportsFailedWithTheCancellation)
{
    startReceive();
    // The cancel comes from outside the operation. It is reported as a failure carrying a
    // cancellation error, not as a timeout.
    connection->cancel();
    executor->runUntilIdle();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result.kind(), ReceiveResult::Kind::failed);
    EXPECT_TRUE(outcomes[0].result.error().isCancelled());
}

TEST_F(ReceiveOperationTest, SlowValidatorIsNotTimedOutAndItsSecondReplyIsIgnored)
{
    SecureTransfer::ReplyBlock pendingReply;
    SecureTransfer::receive(connection, options,
                            [&](const SharedBytes&, SecureTransfer::ReplyBlock reply) { pendingReply = std::move(reply); },
                            recorder());
    deliver(frameOf(payloadOf(20)));
    ASSERT_TRUE(pendingReply);
    EXPECT_FALSE(connection->hasPendingReceive()) << "nothing is read while the validator works";
    // Far beyond the idle limit of 60 s and the total limit of 600 s; neither counts once the
    // payload is with the validator.
    executor->advanceSeconds(5000);
    EXPECT_TRUE(outcomes.empty());
    // The validator may answer from any thread.
    std::thread([&] { pendingReply(Status::accepted); }).join();
    // The join above puts this call after the first reply, but the executor has not run yet. The
    // first reply must win by the order of the calls, not by having been processed.
    pendingReply(Status::invalid);
    executor->runUntilIdle();
    expectStatusSent(Status::accepted);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(*outcomes[0].result.payload(), payloadOf(20));
}

TEST_F(ReceiveOperationTest, ThrowingValidatorIsAnsweredInvalid)
{
    // An exception must not escape through the executor; it is turned into the same answer as a
    // payload found invalid.
    SecureTransfer::receive(connection, options,
                            [](const SharedBytes&) -> Status { throw std::runtime_error("bad plist"); }, recorder());
    deliver(frameOf(payloadOf(3)));
    expectStatusSent(Status::invalid);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, ReceiveResult::rejected(Status::invalid));
}

TEST_F(ReceiveOperationTest, CompletionComesOnceTheStatusByteIsProcessedAndTimersNoLongerCount)
{
    // Holds the status byte back until completeNextSend, which separates deciding the status from
    // finishing its send.
    connection->setAutoCompleteSends(false);
    options.idleTimeout = std::chrono::seconds(1);
    startReceive();
    deliver(SecureFrame::header(5000));
    EXPECT_EQ(connection->pendingSendCount(), 1u);
    // Longer than the idle limit of 1 s and the total limit of 600 s, either of which would cancel
    // if it were still running.
    executor->advanceSeconds(700);
    EXPECT_TRUE(outcomes.empty()) << "neither a timer nor anything else reports while the byte is being sent";
    EXPECT_EQ(connection->cancelCount(), 0);
    connection->completeNextSend();
    executor->runUntilIdle();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, ReceiveResult::rejected(Status::tooLarge));
    EXPECT_EQ(outcomes[0].cancelsBefore, 0);
    EXPECT_TRUE(connection->hasPendingReceive()) << "lingering starts after the completion";
}

TEST_F(ReceiveOperationTest, FailedStatusSendStillReportsTheResultAndCancelsWithoutLingering)
{
    // The status byte is the first thing the receiver sends, so this failure hits it. The payload
    // was already accepted, and that result stands.
    connection->failNextSend(NetError::posix(EPIPE));
    startReceive();
    deliver(frameOf(payloadOf(8)));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result.kind(), ReceiveResult::Kind::accepted);
    EXPECT_EQ(connection->cancelCount(), 1);
    EXPECT_FALSE(connection->hasPendingReceive());
}

TEST_F(ReceiveOperationTest, ReadsAreAtMost64KiB)
{
    startReceive();
    // The full 64 KiB are asked for even though the payload limit is only 1000 bytes.
    EXPECT_EQ(connection->lastReceiveMaximum(), 65536u);
}

TEST_F(ReceiveOperationTest, ALargePayloadIsReadInPlaceWithTheSameAnswers)
{
    // The fake connection has no in-place reads of its own: it gets the copying fall-back.
    const Bytes payload = payloadOf(300000);
    struct Case {
        const char* why;
        Bytes extra;
        Status status;
    };
    const Case cases[] = {
        {"exactly the announced bytes", {}, Status::accepted},
        {"one byte more in the last read", {0xEE}, Status::invalid},
    };
    for (const auto& c : cases) {
        SetUp();
        outcomes.clear();
        validated.clear();
        // The payload of 300000 bytes would be refused under the default limit of 1000.
        options.maximumPayloadLength = 1 << 20;
        startReceive();
        Bytes frame = frameOf(payload);
        frame.insert(frame.end(), c.extra.begin(), c.extra.end());
        // The frame is 300016 bytes long, so it goes out as three pieces of 100000 and a last one
        // of 16, or 17 with the extra byte. The surplus thus arrives together with the end of the
        // payload.
        for (std::size_t at = 0; at < frame.size(); at += 100000) {
            deliver(Bytes(frame.begin() + std::ptrdiff_t(at), frame.begin() + std::ptrdiff_t(std::min(frame.size(), at + 100000))));
            // Once the outcome is there, later reads belong to the linger, so their size is not
            // checked.
            if (!outcomes.empty())
                break;
            EXPECT_EQ(connection->lastReceiveMaximum(), 65536u) << c.why << ": reads stay at most 64 KiB";
        }
        expectStatusSent(c.status);
        ASSERT_EQ(outcomes.size(), 1u) << c.why;
        if (c.status == Status::accepted) {
            ASSERT_EQ(validated.size(), 1u);
            EXPECT_EQ(validated[0], payload) << c.why;
        } else {
            EXPECT_EQ(outcomes[0].result, ReceiveResult::rejected(c.status)) << c.why;
            EXPECT_TRUE(validated.empty()) << c.why;
        }
    }
}

// sendStatus answers a connection without any receive operation, so the plain fixture is enough.
class StatusReplyTest : public OperationFixture {};

TEST_F(StatusReplyTest, BusyReplyClosesWhenTheSenderClosesOrAfterTheLinger)
{
    struct Case {
        const char* why;
        std::optional<double> senderClosesAt;
        double cancelledAt;
    };
    for (const Case& c : {Case{"sender closes after 1 s", 1.0, 1.0}, Case{"sender stays silent", std::nullopt, 5.0}}) {
        SetUp();
        std::vector<std::optional<NetError>> completions;
        SecureTransfer::sendStatus(Status::busy, connection, std::chrono::seconds(5),
                                   [&](std::optional<NetError> error) { completions.push_back(error); });
        executor->runUntilIdle();
        ASSERT_EQ(connection->sentMessages().size(), 1u);
        // Spells out the number instead of casting the enum, which ties the busy status to its
        // value on the wire.
        EXPECT_EQ(connection->sentMessages()[0].bytes, Bytes{3});
        EXPECT_EQ(connection->sentMessages()[0].kind, Connection::SendKind::final);
        // The completion reports that the byte was sent and does not wait for the linger; the
        // connection is still open at this point.
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_FALSE(completions[0]);
        // A sender that never closes gets a time far in the future, so that the minimum below
        // picks the linger end at 5 s.
        const double closeAt = c.senderClosesAt.value_or(1e9);
        executor->advanceSeconds(std::min(closeAt, c.cancelledAt) - 0.001);
        EXPECT_EQ(connection->cancelCount(), 0) << c.why;
        executor->advanceSeconds(0.001);
        if (c.senderClosesAt) {
            connection->deliverEnd();
            executor->runUntilIdle();
        }
        EXPECT_EQ(connection->cancelCount(), 1) << c.why;
        EXPECT_DOUBLE_EQ(executor->nowSeconds(), c.cancelledAt) << c.why;
        // For the sender that closed after 1 s, this passes the end of the linger too, which must
        // not cancel a second time.
        executor->advanceSeconds(10);
        EXPECT_EQ(connection->cancelCount(), 1) << c.why;
    }
}

TEST_F(StatusReplyTest, WithoutCompletionAFailedSendCancels)
{
    connection->failNextSend(NetError::posix(ECONNRESET));
    // No completion is given, so nobody else could close the connection after the error. The clock
    // does not move, which shows that the cancel does not wait for the linger.
    SecureTransfer::sendStatus(Status::busy, connection, std::chrono::seconds(5));
    executor->runUntilIdle();
    EXPECT_EQ(connection->cancelCount(), 1);
}

} // namespace
} // namespace vc
