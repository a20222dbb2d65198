#pragma once

#include "security/transfer/Bytes.h"
#include "security/transfer/Connection.h"
#include "security/transfer/Prefaulter.h"
#include "security/transfer/SecureFrame.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace vc {

// Reads one frame from chunks as they arrive and decides as early as it can: the announced
// length is checked the moment the header is complete, before any payload byte is kept, and
// the answer never depends on how the bytes were split.
class FramedPayloadReader {
public:
    class State {
    public:
        enum class Kind { complete, reject, needMore };

        static State complete(SharedBytes payload) { return State(Kind::complete, std::move(payload), {}); }
        static State reject(SecureFrame::Status status) { return State(Kind::reject, nullptr, status); }
        static State needMore() { return State(Kind::needMore, nullptr, {}); }

        Kind kind() const { return m_kind; }
        bool isComplete() const { return m_kind == Kind::complete; }
        bool isReject() const { return m_kind == Kind::reject; }
        bool isNeedMore() const { return m_kind == Kind::needMore; }
        // The completed payload, shared with the reader rather than copied.
        const SharedBytes& payload() const { return m_payload; }
        SecureFrame::Status status() const { return m_status; }

        bool operator==(const State& other) const;

    private:
        State(Kind kind, SharedBytes payload, SecureFrame::Status status)
            : m_kind(kind), m_payload(std::move(payload)), m_status(status) {}

        Kind m_kind;
        SharedBytes m_payload;
        SecureFrame::Status m_status = SecureFrame::Status::accepted;
    };

    // A large payload's pages are faulted in beside the reading (Prefaulter), unless told never.
    enum class Prefault { whenLarge, never };

    // A negative maximum is a programming error and stops the program.
    explicit FramedPayloadReader(std::int64_t maximumPayloadLength, Prefault prefault = Prefault::whenLarge);
    // The prefaulting thread stops before the payload it works on can go.
    ~FramedPayloadReader();
    FramedPayloadReader(FramedPayloadReader&&) = default;
    FramedPayloadReader& operator=(FramedPayloadReader&&) = default;

    std::int64_t maximumPayloadLength() const { return m_maximumPayloadLength; }
    std::optional<std::int64_t> expectedPayloadLength() const { return m_expectedPayloadLength; }
    std::int64_t bytesConsumed() const { return m_bytesConsumed; }

    State consume(std::span<const std::uint8_t> chunk);
    State finish();

    // Room for the next `maximum` payload bytes, to be read straight into the payload and then
    // committed, so that no chunk is copied on its way. None while the header is incomplete,
    // after the outcome, and when no more than `maximum` bytes are left: a read that may reach
    // past the frame's end goes through consume(), which tells an overrun within it.
    std::optional<Connection::ReceiveTarget> payloadTarget(std::size_t maximum);
    // The bytes a read put into the last payloadTarget(), 0 to its maximum.
    State commitPayload(std::size_t received);

    // An announced payload gets its whole address space at once, so that it never moves (a
    // moving buffer is copied and, while it is, held twice); pages become resident only as
    // bytes arrive, so a header alone never makes the receiver hold the announced size. From
    // this size on the payload asks for huge pages, a few hundred page faults instead of tens
    // of thousands.
    static constexpr std::size_t hugePageThreshold = 4 << 20;
    // How far ahead of the bytes read the pages of such a payload are faulted in.
    static constexpr std::size_t prefaultWindow = 16 << 20;

private:
    State enterReject(SecureFrame::Status status);
    State completeIfFull();
    void releasePayload();

    std::int64_t m_maximumPayloadLength;
    Prefault m_prefault;
    std::optional<std::int64_t> m_expectedPayloadLength;
    std::int64_t m_bytesConsumed = 0;
    Bytes m_header;
    // Before the payload: a move replaces (and so stops) it first.
    std::unique_ptr<Prefaulter> m_prefaulter;
    std::shared_ptr<Bytes> m_payload;
    std::size_t m_payloadFilled = 0; // the bytes before any room handed out by payloadTarget()
    std::optional<State> m_terminal;
};

} // namespace vc
