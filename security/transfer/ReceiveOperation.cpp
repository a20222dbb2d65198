/*
 * Runs the receiving side of a transfer: read one frame, have a validator judge it, answer with a
 * status byte, then linger before closing. Reads feed the FramedPayloadReader until it completes
 * or rejects, and a complete payload goes to the validator, whose reply comes back through the
 * executor. Timeouts, read errors, rejects and replies compete for one outcome, which finishOnce()
 * grants to the first. Timeouts and read errors cancel the connection without a status byte; the
 * other outcomes send one and report once that send has been processed.
 */
#include "security/transfer/FramedPayloadReader.h"
#include "security/transfer/Locked.h"
#include "security/transfer/SecureTransfer.h"

#include <atomic>
#include <cassert>
#include <optional>
#include <utility>

namespace vc::SecureTransfer {

using Status = SecureFrame::Status;

namespace {

// Both the cap on one read and the room asked of payloadTarget(), so the last 65536 bytes or fewer
// of a payload go through consume().
constexpr std::size_t readMaximum = 65536;

// Only an accepted result carries the payload; any other status leaves it behind.
ReceiveResult resultFor(Status status, const SharedBytes& payload)
{
    return status == Status::accepted ? ReceiveResult::accepted(payload) : ReceiveResult::rejected(status);
}

// Keeps a connection open after the status byte, reading and discarding, until the sender
// closes, an error comes, or the time is up; the connection is cancelled exactly once.
class Linger : public std::enable_shared_from_this<Linger> {
public:
    explicit Linger(std::shared_ptr<Connection> connection) : m_connection(std::move(connection)) {}

    void start(std::chrono::milliseconds linger)
    {
        // Nothing else owns this object: the timer task and the pending read keep it alive through
        // self.
        auto self = shared_from_this();
        m_connection->executor()->after(linger, [self] { self->cancelOnce(); });
        readNext();
    }

private:
    void cancelOnce()
    {
        // The timer and a finishing read can both get here; the exchange lets only the first
        // cancel.
        if (!m_done.exchange(true))
            m_connection->cancel();
    }
    void readNext()
    {
        auto self = shared_from_this();
        m_connection->receive(1, readMaximum, [self](std::optional<Bytes>, bool endOfStream, std::optional<NetError> error) {
            // The m_done test ends the loop when the timer has already cancelled but a read still
            // delivers data.
            if (endOfStream || error || self->m_done.value())
                self->cancelOnce();
            else
                self->readNext();
        });
    }

    std::shared_ptr<Connection> m_connection;
    Locked<bool> m_done{false};
};

// The enum's value is the byte on the wire: tooLarge goes out as 1, busy as 3.
void sendFinalStatus(Status status, const std::shared_ptr<Connection>& connection,
                     std::function<void(std::optional<NetError>)> processed)
{
    connection->send(ByteSlice::of(Bytes{static_cast<std::uint8_t>(status)}), Connection::SendKind::final,
                     std::move(processed));
}

void closeAfterStatus(const std::shared_ptr<Connection>& connection, const std::optional<NetError>& error,
                      std::chrono::milliseconds linger)
{
    // If the status byte could not be sent there is nothing to wait for, so the connection goes at
    // once.
    if (error)
        connection->cancel();
    else
        std::make_shared<Linger>(connection)->start(linger);
}

// One receive from first read to outcome. Pending reads and the validator's reply block hold it
// strongly, timers only weakly, so it lives as long as something can still move it forward. At
// most one read is outstanding, since the next starts only from onRead().
class ReceiveOperation : public std::enable_shared_from_this<ReceiveOperation> {
public:
    ReceiveOperation(std::shared_ptr<Connection> connection, ReceiveOptions options, AsyncValidator validator,
                     ReceiveCompletion completion)
        : m_connection(std::move(connection))
        , m_executor(m_connection->executor())
        , m_options(options)
        , m_validator(std::move(validator))
        , m_completion(std::move(completion))
        , m_reader(options.maximumPayloadLength)
    {
        // The connection must have been started on its executor before a receive begins.
        assert(m_executor);
    }

    void start()
    {
        // Armed once and not renewed by traffic, unlike the idle timer, which restarts with
        // received bytes.
        if (m_options.totalTimeout)
            m_totalTimer = scheduleTimeout(*m_options.totalTimeout);
        armIdleTimer();
        // From the start, header bytes included: a sender that trickles the 16-byte header never
        // trips the idle limit, and judged only from a complete header it would keep its place
        // for minutes (one byte per 55 s: the whole total limit).
        if (m_options.minimumRate) {
            // The check must exist before scheduleRateStep(), which asks it for the step length.
            m_rateCheck.emplace(*m_options.minimumRate);
            scheduleRateStep();
        }
        readNext();
    }

private:
    TimerHandle scheduleTimeout(std::chrono::milliseconds timeout)
    {
        // A weak reference, so that a long timeout does not keep a finished operation and its
        // connection alive.
        std::weak_ptr<ReceiveOperation> weak = weak_from_this();
        return m_executor->after(timeout, [weak] {
            if (auto self = weak.lock())
                self->onTimeout();
        });
    }

    void armIdleTimer()
    {
        // The old timer must be cancelled before its handle is overwritten, or it would still fire
        // and end a transfer that is making progress.
        m_idleTimer.cancel();
        m_idleTimer = m_options.idleTimeout ? scheduleTimeout(*m_options.idleTimeout) : TimerHandle();
    }

    void cancelTimers()
    {
        m_idleTimer.cancel();
        m_totalTimer.cancel();
        m_rateTimer.cancel();
        m_idleTimer = {};
        m_totalTimer = {};
        m_rateTimer = {};
    }

    void scheduleRateStep()
    {
        std::weak_ptr<ReceiveOperation> weak = weak_from_this();
        // Each timer covers one step and the task arms the next. A window of 60 s gives steps of 5
        // s, so the first verdict can come after 12 of them, at about 60 s.
        m_rateTimer = m_executor->after(m_rateCheck->step(), [weak] {
            auto self = weak.lock();
            if (!self || self->m_finished.value())
                return;
            // Too slow ends the same way as an idle or total timeout: cancelled and reported as
            // timedOut.
            if (self->m_rateCheck->endStep())
                self->onTimeout();
            else
                self->scheduleRateStep();
        });
    }

    void readNext()
    {
        auto self = shared_from_this();
        // The payload's bytes are read straight into place; the header and the last read (which
        // may carry bytes past the frame's end) go through the reader's consume().
        if (auto target = m_reader.payloadTarget(readMaximum)) {
            m_connection->receiveInto(std::move(*target), [self](std::size_t received, bool endOfStream,
                                                                 std::optional<NetError> error) {
                // The lambda may capture by reference because onRead() calls it before returning.
                self->onRead(received, [&] { return self->m_reader.commitPayload(received); }, endOfStream,
                             std::move(error));
            });
            return;
        }
        m_connection->receive(1, readMaximum, [self](std::optional<Bytes> data, bool endOfStream, std::optional<NetError> error) {
            // Absent data counts as 0 bytes, and onRead() calls take only for more than 0, so
            // *data is not reached without a value.
            const std::size_t received = data ? data->size() : 0;
            self->onRead(received, [&] {
                const auto state = self->m_reader.consume(*data);
                // Frees the chunk now that the reader has its bytes, before onRead() goes on to
                // the validator or the next read.
                data.reset();
                return state;
            }, endOfStream, std::move(error));
        });
    }

    // take hands the received bytes to the reader and answers its state.
    template<class Take>
    void onRead(std::size_t received, Take take, bool endOfStream, std::optional<NetError> error)
    {
        // A read may end after a timeout has decided the outcome. The reader has been replaced by
        // then, and commitPayload() on the new one would find no payload and abort.
        if (m_finished.value())
            return;
        // Bytes are handled before the end of stream or an error that came with them, so a last
        // chunk can still complete the frame.
        if (received > 0) {
            armIdleTimer();
            if (m_rateCheck)
                m_rateCheck->received(std::int64_t(received));
            const auto state = take();
            if (state.isComplete()) {
                validate(state.payload());
                return;
            }
            if (state.isReject()) {
                reply(state.status(), ReceiveResult::rejected(state.status()));
                return;
            }
        }
        if (endOfStream) {
            // The frame is still incomplete here, so finish() rejects it as invalid, and the
            // sender is still told so with a status byte.
            const auto state = m_reader.finish();
            if (state.isReject())
                reply(state.status(), ReceiveResult::rejected(state.status()));
            return;
        }
        if (!error) {
            readNext();
            return;
        }
        // A failed connection gets no status byte; it is cancelled before the completion hears of
        // the error.
        if (auto completion = finishOnce()) {
            m_connection->cancel();
            (*completion)(ReceiveResult::failed(*error));
        }
    }

    void validate(SharedBytes payload)
    {
        // The limits cover receiving only; the time the validator takes does not count against
        // them.
        cancelTimers();
        // The old reader's stored outcome still refers to the payload; a new reader lets go of
        // that share.
        m_reader = FramedPayloadReader(m_options.maximumPayloadLength);
        auto validator = std::exchange(m_validator, {});
        if (!validator)
            return;

        auto self = shared_from_this();
        // Shared by all copies of the reply block, so that the first reply through any copy counts
        // and later ones are ignored.
        auto replied = std::make_shared<std::atomic<bool>>(false);
        ReplyBlock replyBlock = [self, payload, replied](Status status) {
            if (replied->exchange(true))
                return;
            // The validator may reply from another thread or before it returns; posting brings
            // reply() onto the executor and outside the validator's call.
            self->m_executor->post([self, payload, status] { self->reply(status, resultFor(status, payload)); });
        };
        try {
            validator(payload, replyBlock);
        } catch (...) {
            // A throw counts as invalid, unless the validator had already replied: then that first
            // status stands.
            replyBlock(Status::invalid);
        }
    }

    void reply(Status status, ReceiveResult result)
    {
        auto completion = finishOnce();
        if (!completion)
            return;
        auto connection = m_connection;
        const std::chrono::milliseconds linger = m_options.linger;
        // The callback captures what it needs instead of the operation, which can go while the
        // byte is being sent. The completion runs before the linger starts, and a send error
        // affects only how the connection closes.
        sendFinalStatus(status, connection,
                        [connection, linger, completion = std::move(*completion), result = std::move(result)](
                            std::optional<NetError> error) {
                            completion(result);
                            closeAfterStatus(connection, error, linger);
                        });
    }

    void onTimeout()
    {
        if (auto completion = finishOnce()) {
            m_connection->cancel();
            (*completion)(ReceiveResult::timedOut());
        }
    }

    // Decides the outcome once: the first caller gets the completion, every later one nothing.
    std::optional<ReceiveCompletion> finishOnce()
    {
        if (m_finished.exchange(true))
            return std::nullopt;
        cancelTimers();
        // Drops a partly received payload and stops its prefaulting thread, even if the operation
        // itself lives on in a pending callback.
        m_reader = FramedPayloadReader(m_options.maximumPayloadLength);
        m_validator = {};
        // Moved out, so the completion and whatever it captured leave the operation with the one
        // caller that won.
        return std::exchange(m_completion, {});
    }

    // Must stay declared before m_executor, whose initializer reads it after the constructor's
    // parameter has been moved from.
    std::shared_ptr<Connection> m_connection;
    std::shared_ptr<Executor> m_executor;
    ReceiveOptions m_options;
    AsyncValidator m_validator;
    ReceiveCompletion m_completion;
    FramedPayloadReader m_reader;
    // Set once in finishOnce() and never cleared.
    Locked<bool> m_finished{false};
    TimerHandle m_idleTimer;
    TimerHandle m_totalTimer;
    TimerHandle m_rateTimer;
    // Empty when the options set no minimum rate; onRead() then counts nothing.
    std::optional<MinimumRateCheck> m_rateCheck;
};

} // namespace

ReceiveResult ReceiveResult::accepted(SharedBytes payload)
{
    ReceiveResult result(Kind::accepted);
    result.m_payload = std::move(payload);
    return result;
}

ReceiveResult ReceiveResult::rejected(Status status)
{
    ReceiveResult result(Kind::rejected);
    result.m_status = status;
    return result;
}

ReceiveResult ReceiveResult::failed(NetError error)
{
    ReceiveResult result(Kind::failed);
    result.m_error = std::move(error);
    return result;
}

ReceiveResult ReceiveResult::timedOut()
{
    return ReceiveResult(Kind::timedOut);
}

// Compares only what belongs to the kind; accepted payloads are equal by content, even in separate
// buffers.
bool ReceiveResult::operator==(const ReceiveResult& other) const
{
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::accepted:
        return m_payload == other.m_payload || (m_payload && other.m_payload && *m_payload == *other.m_payload);
    case Kind::rejected:
        return m_status == other.m_status;
    case Kind::failed:
        return m_error == other.m_error;
    case Kind::timedOut:
        return true;
    }
    return false;
}

void receive(std::shared_ptr<Connection> connection, ReceiveOptions options, AsyncValidator validator,
             ReceiveCompletion completion)
{
    // No handle is returned: the operation stays alive through the callbacks that start()
    // registers.
    std::make_shared<ReceiveOperation>(std::move(connection), options, std::move(validator), std::move(completion))
        ->start();
}

void receive(std::shared_ptr<Connection> connection, ReceiveOptions options, Validator validator,
             ReceiveCompletion completion)
{
    // Replies inside the call; validate() posts that reply, so both kinds of validator take the
    // same path. If the validator throws, no reply was given and the payload is rejected as
    // invalid.
    AsyncValidator asyncValidator = [validator = std::move(validator)](const SharedBytes& payload, ReplyBlock reply) {
        reply(validator(payload));
    };
    receive(std::move(connection), options, std::move(asyncValidator), std::move(completion));
}

// Answers without reading a frame, for instance with busy, then closes as a receive does.
void sendStatus(Status status, std::shared_ptr<Connection> connection, std::chrono::milliseconds linger,
                StatusCompletion completion)
{
    auto target = connection;
    sendFinalStatus(status, target, [connection, linger, completion = std::move(completion)](std::optional<NetError> error) {
        // The completion is optional here, and calling an empty std::function would throw.
        if (completion)
            completion(error);
        closeAfterStatus(connection, error, linger);
    });
}

} // namespace vc::SecureTransfer
