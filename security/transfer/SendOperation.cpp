/*
 * Sends a header and then the payload chunk by chunk, each chunk going out from the completion of
 * the message before it, while a one-byte read waits for the receiver's answer. A status byte, a
 * failed read, a write error's grace time, the confirmation time or the stall watch can end the
 * send. They all meet in finish, where a flag lets only the first one through. Handlers given to
 * the connection keep the operation alive; timers hold it weakly.
 */
#include "security/transfer/Locked.h"
#include "security/transfer/SecureTransfer.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace vc::SecureTransfer {

namespace {

constexpr double writeErrorGrace = 2.0;
// The stall time is watched in this many steps: a clock is not needed, and a virtual one drives
// the watch as well as a real one.
constexpr int stallSteps = 12;

class SendOperation : public std::enable_shared_from_this<SendOperation> {
public:
    // The initializers rely on the order of the fields: m_total reads m_payload and m_executor
    // reads m_connection, both already moved out of the parameters. A null payload is sent as an
    // empty one. A chunk size below 1 becomes 1, since with 0 the offset would never advance.
    SendOperation(SharedBytes payload, std::shared_ptr<Connection> connection, double confirmationTimeout,
                  std::int64_t chunkSize, Progress progress, SendCompletion completion,
                  std::optional<std::chrono::milliseconds> stallTime)
        : m_payload(payload ? std::move(payload) : std::make_shared<const Bytes>())
        , m_total(static_cast<std::int64_t>(m_payload->size()))
        , m_connection(std::move(connection))
        , m_executor(m_connection->executor())
        , m_confirmationTimeout(confirmationTimeout)
        , m_chunkSize(std::max<std::int64_t>(chunkSize, 1))
        , m_progress(std::move(progress))
        , m_completion(std::move(completion))
        , m_stallTime(stallTime)
    {
        // The connection must have been started on its executor before a send begins.
        assert(m_executor);
    }

    void start()
    {
        // The status read is armed first and stays pending for the whole transfer, so an early
        // answer (tooLarge right after the header) stops the chunks as soon as it arrives.
        auto self = shared_from_this();
        m_connection->receive(1, 1, [self](std::optional<Bytes> data, bool endOfStream, std::optional<NetError> error) {
            self->onStatus(std::move(data), std::move(error));
        });
        // An empty payload still passes through sendChunk(0): one empty slice goes out, then the
        // wait for confirmation begins.
        sendMessage(ByteSlice::of(SecureFrame::header(static_cast<std::uint64_t>(m_total))), [self] { self->sendChunk(0); });
        if (m_stallTime) {
            m_progressMark = progressMark();
            scheduleStallStep();
        }
    }

private:
    using FollowUp = std::function<void()>;

    void sendMessage(ByteSlice slice, FollowUp followUp)
    {
        if (m_finished.value())
            return;
        auto self = shared_from_this();
        m_connection->send(std::move(slice), Connection::SendKind::message,
                           [self, followUp = std::move(followUp)](std::optional<NetError> error) {
                               self->onSent(std::move(error), followUp);
                           });
    }

    void onSent(std::optional<NetError> error, const FollowUp& followUp)
    {
        // Cancelling the connection in finish can complete a pending send with an error; that late
        // call must not start a timer again.
        if (m_finished.value())
            return;
        if (!error) {
            ++m_messagesSent;
            followUp();
            return;
        }
        // The receiver may already have answered; give its status byte a moment to arrive
        // before the write error decides.
        m_sendError.setValue(error);
        // With the default 30 seconds the grace time is 2; a confirmation time of 1 second
        // shortens it to 1.
        startTimer(std::min(m_confirmationTimeout, writeErrorGrace), [](SendOperation& op) {
            op.finish(SecureTransferError::fromNetworkError(*op.m_sendError.value()));
        });
    }

    void sendChunk(std::int64_t offset)
    {
        // A payload of 600000 bytes in chunks of 262144 ends at 262144, 524288 and 600000, so the
        // last slice holds 75712.
        const std::int64_t end = std::min(m_total, offset + m_chunkSize);
        ByteSlice slice{m_payload, static_cast<std::size_t>(offset), static_cast<std::size_t>(end - offset)};
        auto self = shared_from_this();
        sendMessage(std::move(slice), [self, end] { self->chunkSent(end); });
    }

    void chunkSent(std::int64_t end)
    {
        if (m_progress)
            m_progress(end, m_total);
        // Asked again after the progress callback, because finish releases the payload that the
        // next slice needs.
        if (m_finished.value())
            return;
        if (end < m_total) {
            sendChunk(end);
            return;
        }
        // The empty pointer also tells stallStep that the last chunk is handed over.
        m_payload.reset();
        startTimer(m_confirmationTimeout, [](SendOperation& op) { op.finish(SecureTransferError::noConfirmation()); });
    }

    void onStatus(std::optional<Bytes> data, std::optional<NetError> error)
    {
        // A status byte counts even when an error comes with it.
        if (data && !data->empty()) {
            const std::uint8_t byte = data->front();
            if (byte == static_cast<std::uint8_t>(SecureFrame::Status::accepted))
                finish(std::nullopt);
            else if (const auto status = SecureFrame::statusFromRaw(byte))
                finish(SecureTransferError::rejected(*status));
            else
                finish(SecureTransferError::unknownStatus(byte));
            return;
        }
        if (!error) {
            finish(SecureTransferError::closedWithoutConfirmation());
            return;
        }
        // An earlier write error is reported in place of the read error that followed it.
        const auto sendError = m_sendError.value();
        finish(SecureTransferError::fromNetworkError(sendError ? *sendError : *error));
    }

    // How far the payload has gone: bytes the connection handed over, and messages completed for
    // a connection that cannot count its bytes.
    std::uint64_t progressMark() const { return m_connection->bytesSent() + m_messagesSent; }

    void scheduleStallStep()
    {
        std::weak_ptr<SendOperation> weak = weak_from_this();
        // Converting to nanoseconds before dividing keeps the fraction: 100 ms gives steps of
        // about 8.33 ms, not 8. The minimum keeps the delay above zero for tiny stall times.
        const auto step = std::max<std::chrono::nanoseconds>(std::chrono::nanoseconds(*m_stallTime) / stallSteps,
                                                             std::chrono::nanoseconds(1));
        m_stallTimer = m_executor->after(step, [weak] {
            if (auto self = weak.lock())
                self->stallStep();
        });
    }

    void stallStep()
    {
        // Past the last chunk the confirmation time decides, after a write error the grace time.
        if (m_finished.value() || !m_payload || m_sendError.value())
            return;
        const std::uint64_t mark = progressMark();
        if (mark != m_progressMark) {
            m_progressMark = mark;
            // With 60 seconds a step is 5. A last byte at second 1 is noticed at second 5, and the
            // twelfth quiet step falls at second 65, 64 seconds after that byte.
            m_quietSteps = 0;
        } else if (++m_quietSteps >= stallSteps) {
            finish(SecureTransferError::stalled());
            return;
        }
        scheduleStallStep();
    }

    void startTimer(double seconds, void (*fire)(SendOperation&))
    {
        // The grace time and the confirmation time share one timer, so a new deadline replaces the
        // old one.
        m_timer.cancel();
        std::weak_ptr<SendOperation> weak = weak_from_this();
        m_timer = m_executor->afterSeconds(seconds, [weak, fire] {
            if (auto self = weak.lock())
                fire(*self);
        });
    }

    void finish(std::optional<SecureTransferError> result)
    {
        // Setting and testing the flag in one step keeps the completion to a single call, even
        // when cancel below brings further errors.
        if (m_finished.exchange(true))
            return;
        m_timer.cancel();
        m_timer = {};
        m_stallTimer.cancel();
        m_stallTimer = {};
        m_payload.reset();
        m_progress = {};
        // Taken out of the field first, so the operation no longer holds the caller's callback
        // when it runs.
        auto completion = std::exchange(m_completion, {});
        m_connection->cancel();
        if (completion)
            completion(std::move(result));
    }

    SharedBytes m_payload;
    const std::int64_t m_total;
    std::shared_ptr<Connection> m_connection;
    std::shared_ptr<Executor> m_executor;
    const double m_confirmationTimeout;
    const std::int64_t m_chunkSize;
    Progress m_progress;
    SendCompletion m_completion;
    Locked<bool> m_finished{false};
    Locked<std::optional<NetError>> m_sendError;
    TimerHandle m_timer;
    const std::optional<std::chrono::milliseconds> m_stallTime;
    TimerHandle m_stallTimer;
    // Counts the header too, so a send in three chunks ends at 4.
    std::uint64_t m_messagesSent = 0;
    std::uint64_t m_progressMark = 0;
    int m_quietSteps = 0;
};

} // namespace

void send(SharedBytes payload, std::shared_ptr<Connection> connection, double confirmationTimeout,
          std::int64_t chunkSize, Progress progress, SendCompletion completion,
          std::optional<std::chrono::milliseconds> stallTime)
{
    // Nothing here keeps the operation; the handlers armed in start do. It has to be owned by a
    // shared_ptr before start runs, because start calls shared_from_this. The connection must not
    // be null.
    std::make_shared<SendOperation>(std::move(payload), std::move(connection), confirmationTimeout, chunkSize,
                                    std::move(progress), std::move(completion), stallTime)
        ->start();
}

} // namespace vc::SecureTransfer
