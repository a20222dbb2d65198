/*
 * Assembles one frame's payload from received bytes and settles on an outcome. consume() gathers
 * the header, checks the announced length and appends to the payload; once the header is known,
 * payloadTarget() and commitPayload() together fill the same buffer in place. The outcome is kept
 * in m_terminal, which later calls look at first, while m_payloadFilled marks where real bytes end
 * and handed-out room begins.
 */
#include "security/transfer/FramedPayloadReader.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vc {

using Status = SecureFrame::Status;

// Complete states compare by content, so equal bytes in two buffers are equal; the pointer test
// spares that work for a shared buffer and covers two null payloads.
bool FramedPayloadReader::State::operator==(const State& other) const
{
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::complete:
        if (m_payload == other.m_payload)
            return true;
        return m_payload && other.m_payload && *m_payload == *other.m_payload;
    case Kind::reject:
        return m_status == other.m_status;
    case Kind::needMore:
        return true;
    }
    return false;
}

FramedPayloadReader::FramedPayloadReader(std::int64_t maximumPayloadLength, Prefault prefault)
    : m_maximumPayloadLength(maximumPayloadLength), m_prefault(prefault)
{
    // consume() casts the maximum to unsigned, where -1 would become the largest value and let any
    // length through.
    if (maximumPayloadLength < 0)
        std::abort();
}

FramedPayloadReader::~FramedPayloadReader()
{
    releasePayload();
}

void FramedPayloadReader::releasePayload()
{
    // The thread holds only a raw pointer into the payload, so it must be joined before the buffer
    // can be freed.
    m_prefaulter.reset();
    m_payload.reset();
    m_payloadFilled = 0;
}

FramedPayloadReader::State FramedPayloadReader::enterReject(Status status)
{
    // This may replace a stored complete state, which drops the reader's share of that payload.
    m_terminal = State::reject(status);
    releasePayload();
    return *m_terminal;
}

FramedPayloadReader::State FramedPayloadReader::completeIfFull()
{
    if (m_payloadFilled != static_cast<std::size_t>(*m_expectedPayloadLength))
        return State::needMore();
    m_prefaulter.reset();
    // m_terminal keeps its reference after releasePayload() clears m_payload, until the reader
    // rejects or is replaced.
    m_terminal = State::complete(m_payload);
    releasePayload();
    return *m_terminal;
}

FramedPayloadReader::State FramedPayloadReader::consume(std::span<const std::uint8_t> chunk)
{
    // More input after a complete frame turns the outcome into a reject; an earlier reject is
    // repeated unchanged.
    if (m_terminal) {
        if (m_terminal->isComplete())
            return enterReject(Status::invalid);
        return *m_terminal;
    }
    if (chunk.empty())
        return State::needMore();
    m_bytesConsumed += static_cast<std::int64_t>(chunk.size());

    if (!m_expectedPayloadLength) {
        // With 10 header bytes held and a chunk of 20, 6 complete the header and the other 14 go
        // on as payload.
        const std::size_t missing = SecureFrame::headerLength - m_header.size();
        const std::size_t taken = std::min(missing, chunk.size());
        m_header.insert(m_header.end(), chunk.begin(), chunk.begin() + taken);
        chunk = chunk.subspan(taken);
        if (m_header.size() < static_cast<std::size_t>(SecureFrame::headerLength))
            return State::needMore();

        const auto parsed = SecureFrame::parseHeader(m_header);
        if (std::holds_alternative<SecureFrame::HeaderError>(parsed))
            return enterReject(Status::invalid);
        const std::uint64_t announced = std::get<std::uint64_t>(parsed);
        // Compared as unsigned, before the cast below, so a huge length cannot pass as a negative
        // one.
        if (announced > static_cast<std::uint64_t>(m_maximumPayloadLength))
            return enterReject(Status::tooLarge);
        m_expectedPayloadLength = static_cast<std::int64_t>(announced);
        m_payload = std::make_shared<Bytes>();
        m_payload->reserve(static_cast<std::size_t>(announced));
        if (announced >= hugePageThreshold) {
            adviseHugePages(m_payload->data(), static_cast<std::size_t>(announced));
            if (m_prefault == Prefault::whenLarge)
                m_prefaulter = std::make_unique<Prefaulter>(m_payload->data(), static_cast<std::size_t>(announced),
                                                            prefaultWindow);
        }
    }

    const auto expected = static_cast<std::uint64_t>(*m_expectedPayloadLength);
    if (m_payloadFilled + chunk.size() > expected)
        return enterReject(Status::invalid);
    // Cuts off room that payloadTarget() added but no commit filled, so the chunk lands right
    // after the real bytes.
    m_payload->resize(m_payloadFilled);
    m_payload->insert(m_payload->end(), chunk.begin(), chunk.end());
    m_payloadFilled += chunk.size();
    if (m_prefaulter)
        m_prefaulter->filled(m_payloadFilled);
    return completeIfFull();
}

std::optional<Connection::ReceiveTarget> FramedPayloadReader::payloadTarget(std::size_t maximum)
{
    if (m_terminal || !m_expectedPayloadLength || maximum == 0)
        return std::nullopt;
    const auto left = static_cast<std::size_t>(*m_expectedPayloadLength) - m_payloadFilled;
    // With 100000 bytes expected and a maximum of 65536, the first call gives room; after a full
    // commit 34464 are left and consume() must take them.
    if (left <= maximum)
        return std::nullopt;
    // Within the reserved room: no allocation, and the pages are faulted in by the fill.
    m_payload->resize(m_payloadFilled + maximum);
    return Connection::ReceiveTarget{m_payload, m_payloadFilled, maximum};
}

FramedPayloadReader::State FramedPayloadReader::commitPayload(std::size_t received)
{
    if (m_terminal)
        return *m_terminal;
    if (!m_payload || m_payloadFilled + received > m_payload->size())
        std::abort(); // more than the room handed out: the caller's fault
    m_bytesConsumed += static_cast<std::int64_t>(received);
    m_payloadFilled += received;
    // Trims the unread part of the room. A target leaves more than its maximum outstanding, so the
    // completing bytes come through consume().
    m_payload->resize(m_payloadFilled);
    if (m_prefaulter)
        m_prefaulter->filled(m_payloadFilled);
    return completeIfFull();
}

FramedPayloadReader::State FramedPayloadReader::finish()
{
    if (m_terminal)
        return *m_terminal;
    // The stream ended inside the header or the payload, or before any byte came.
    return enterReject(Status::invalid);
}

} // namespace vc
