/*
 * Assembles a length-prefixed frame from chunks of any size. consume() first fills the header,
 * checks the announced length, then gathers payload until the length is met; finish() is for the
 * end of the stream. Once an answer is final it is kept in m_terminal and repeated, except that
 * feeding more after a complete frame turns it into a reject.
 */
#include "security/transfer/FramedPayloadReader.h"

#include <algorithm>
#include <cstdlib>

namespace vc {

using Status = SecureFrame::Status;

bool FramedPayloadReader::State::operator==(const State& other) const
{
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
    case Kind::complete:
        // The same storage, or null on both sides, is equal without comparing bytes.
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

FramedPayloadReader::FramedPayloadReader(std::int64_t maximumPayloadLength)
    : m_maximumPayloadLength(maximumPayloadLength)
{
    // consume() casts the maximum to unsigned, where -1 would become the largest value and admit
    // every length.
    if (maximumPayloadLength < 0)
        std::abort();
}

FramedPayloadReader::State FramedPayloadReader::enterReject(Status status)
{
    m_terminal = State::reject(status);
    // Swapping with an empty vector frees the memory; clear() would keep the capacity.
    Bytes().swap(m_payload);
    return *m_terminal;
}

void FramedPayloadReader::append(std::span<const std::uint8_t> bytes)
{
    const std::size_t needed = m_payload.size() + bytes.size();
    if (needed > m_payload.capacity()) {
        // Grow geometrically but never past the announced length, so that a full frame holds
        // exactly its own size and no spare half.
        const auto expected = static_cast<std::size_t>(*m_expectedPayloadLength);
        // The caller has checked that needed fits the announced length. For 3 MiB announced,
        // capacity goes from 1 MiB to 2 MiB, and then to 3 MiB rather than 4.
        m_payload.reserve(std::min(expected, std::max(needed, m_payload.capacity() * 2)));
    }
    m_payload.insert(m_payload.end(), bytes.begin(), bytes.end());
}

FramedPayloadReader::State FramedPayloadReader::consume(std::span<const std::uint8_t> chunk)
{
    if (m_terminal) {
        // This comes before the test for an empty chunk, so even an empty one after completion
        // rejects.
        if (m_terminal->isComplete())
            return enterReject(Status::invalid);
        return *m_terminal;
    }
    if (chunk.empty())
        return State::needMore();
    m_bytesConsumed += static_cast<std::int64_t>(chunk.size());

    if (!m_expectedPayloadLength) {
        // The header may itself arrive in pieces; whatever follows it in this chunk is left for
        // the payload.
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
        // Compared unsigned, before the cast below, so a huge length cannot turn negative and
        // pass.
        if (announced > static_cast<std::uint64_t>(m_maximumPayloadLength))
            return enterReject(Status::tooLarge);
        m_expectedPayloadLength = static_cast<std::int64_t>(announced);
        m_payload.reserve(std::min<std::uint64_t>(announced, initialReservation));
    }

    const auto expected = static_cast<std::uint64_t>(*m_expectedPayloadLength);
    // Surplus bytes reject the frame: with 10 expected and 8 held, a chunk of 3 makes 11.
    if (m_payload.size() + chunk.size() > expected)
        return enterReject(Status::invalid);
    append(chunk);
    // A zero-length payload completes here as soon as its header does.
    if (m_payload.size() == expected) {
        m_terminal = State::complete(std::make_shared<const Bytes>(std::move(m_payload)));
        m_payload = Bytes();
        return *m_terminal;
    }
    return State::needMore();
}

FramedPayloadReader::State FramedPayloadReader::finish()
{
    if (m_terminal)
        return *m_terminal;
    // The stream ended inside the header or the payload.
    return enterReject(Status::invalid);
}

} // namespace vc
