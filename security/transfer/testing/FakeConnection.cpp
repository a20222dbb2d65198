/*
 * Plays a connection in memory, with a test acting as the peer. The test queues inbound chunks or
 * completes writes, the code being tested calls receive() and send(), and tryDeliver() matches the
 * waiting receive with the next result. Completions are posted to the executor given to start(),
 * which must therefore come before receive() and send(). A cancel outranks a failure for both
 * reads and writes, and both conditions last once set.
 */
#include "security/transfer/testing/FakeConnection.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace vc::testing {

void FakeConnection::start(std::shared_ptr<Executor> executor)
{
    m_executor = std::move(executor);
    postState(State::preparing);
    if (m_readyOnStart)
        postState(State::ready);
}

void FakeConnection::failWith(NetError error)
{
    // Set before anything is completed, so later reads and writes fail too. Chunks still queued
    // are no longer delivered, because tryDeliver() looks at the failure first.
    m_failure = error;
    while (!m_pendingSends.empty())
        completeNextSend(error);
    tryDeliver();
    postState(State::failed, error);
}

void FakeConnection::postState(State state, std::optional<NetError> error)
{
    // Before start() there is nowhere to post to, so the state change is dropped.
    if (!m_executor)
        return;
    auto self = shared_from_this();
    m_executor->post([self, state, error] {
        if (self->m_stateHandler)
            self->m_stateHandler(state, error);
        // Cancelled is the last state reported; dropping the handler afterwards also releases what
        // it captured.
        if (state == State::cancelled)
            self->m_stateHandler = nullptr;
    });
}

void FakeConnection::deliver(Bytes data, bool endOfStream)
{
    m_inbound.push_back(Inbound{std::move(data), endOfStream, std::nullopt});
    tryDeliver();
}

void FakeConnection::deliverEnd()
{
    deliver({}, true);
}

void FakeConnection::deliverError(NetError error)
{
    m_inbound.push_back(Inbound{{}, false, std::move(error)});
    tryDeliver();
}

Bytes FakeConnection::sentBytes() const
{
    Bytes all;
    for (const auto& message : m_sent)
        all.insert(all.end(), message.bytes.begin(), message.bytes.end());
    return all;
}

void FakeConnection::tryDeliver()
{
    // Called after each change that could satisfy a receive; without a waiting one, the result
    // stays queued.
    if (!m_pendingReceive || !m_executor)
        return;
    std::optional<Bytes> data;
    bool endOfStream = false;
    std::optional<NetError> error;

    if (m_cancelCount > 0) {
        error = NetError::cancelled();
    } else if (m_failure) {
        error = m_failure;
    } else if (m_endOfStreamSeen) {
        endOfStream = true;
    } else if (!m_inbound.empty()) {
        Inbound& next = m_inbound.front();
        const std::size_t maximum = m_pendingReceive->maximum;
        // A chunk above the maximum is cut: 10 bytes with a maximum of 4 arrive as 4, 4 and 2. Its
        // end-of-stream flag and error come only with the last piece.
        if (next.data.size() > maximum) {
            data = Bytes(next.data.begin(), next.data.begin() + static_cast<std::ptrdiff_t>(maximum));
            next.data.erase(next.data.begin(), next.data.begin() + static_cast<std::ptrdiff_t>(maximum));
        } else {
            // An empty chunk gives no data at all rather than an empty buffer, which is what
            // deliverEnd() relies on.
            if (!next.data.empty())
                data = std::move(next.data);
            endOfStream = next.endOfStream;
            error = next.error;
            m_inbound.pop_front();
        }
        // Remembered so that later receives get the same end or error instead of waiting.
        m_endOfStreamSeen = endOfStream;
        if (error)
            m_failure = error;
    } else {
        return;
    }

    // The slot is emptied before the handler runs, so a handler may issue the next receive without
    // counting as an overlap.
    auto handler = std::move(m_pendingReceive->handler);
    m_pendingReceive.reset();
    m_executor->post([handler = std::move(handler), data = std::move(data), endOfStream, error]() mutable {
        handler(std::move(data), endOfStream, error);
    });
}

void FakeConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler)
{
    assert(m_executor);
    if (m_pendingReceive)
        ++m_overlappingReceives;
    m_lastReceiveMaximum = maximum;
    // A maximum of 0 is raised to 1, so a non-empty chunk always yields at least one byte.
    m_pendingReceive = PendingReceive{std::max<std::size_t>(maximum, 1), std::move(handler)};
    tryDeliver();
}

void FakeConnection::send(ByteSlice data, SendKind kind, SendHandler handler)
{
    assert(m_executor);
    SentMessage message{Bytes(data.data(), data.data() + data.size), kind};
    // Recorded before the outcome is chosen, so writes that fail or follow a cancel are listed as
    // well.
    m_sent.push_back(message);
    if (onSend && m_cancelCount == 0)
        onSend(message);

    std::optional<NetError> error;
    // Read after onSend, which may itself have cancelled or failed the connection.
    if (m_cancelCount > 0) {
        error = NetError::cancelled();
    } else if (m_failure) {
        error = m_failure;
    } else if (m_failNextSend) {
        // The exchange clears the request, so just one send fails.
        error = std::exchange(m_failNextSend, std::nullopt);
    } else if (!m_autoCompleteSends) {
        m_pendingSends.push_back(std::move(handler));
        return;
    }
    m_executor->post([handler = std::move(handler), error] { handler(error); });
}

void FakeConnection::completeNextSend(std::optional<NetError> error)
{
    if (m_pendingSends.empty())
        return;
    auto handler = std::move(m_pendingSends.front());
    m_pendingSends.pop_front();
    m_executor->post([handler = std::move(handler), error] { handler(error); });
}

void FakeConnection::cancel()
{
    // Every call is counted, but only the first has an effect. The count is already above 0 below,
    // so tryDeliver() answers a waiting receive with cancelled.
    if (m_cancelCount++ > 0)
        return;
    while (!m_pendingSends.empty())
        completeNextSend(NetError::cancelled());
    tryDeliver();
    postState(State::cancelled);
}

} // namespace vc::testing
