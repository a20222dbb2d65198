#pragma once

#include "security/transfer/Bytes.h"
#include "security/transfer/SecureFrame.h"

#include <cstdint>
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

    // A negative maximum is a programming error and stops the program.
    explicit FramedPayloadReader(std::int64_t maximumPayloadLength);

    std::int64_t maximumPayloadLength() const { return m_maximumPayloadLength; }
    std::optional<std::int64_t> expectedPayloadLength() const { return m_expectedPayloadLength; }
    std::int64_t bytesConsumed() const { return m_bytesConsumed; }

    State consume(std::span<const std::uint8_t> chunk);
    State finish();

    // Room reserved up front for an announced payload; a larger one grows as bytes arrive, so
    // a header alone never makes the receiver hold the announced size.
    static constexpr std::size_t initialReservation = 1048576;

private:
    State enterReject(SecureFrame::Status status);
    void append(std::span<const std::uint8_t> bytes);

    std::int64_t m_maximumPayloadLength;
    std::optional<std::int64_t> m_expectedPayloadLength;
    std::int64_t m_bytesConsumed = 0;
    Bytes m_header;
    Bytes m_payload;
    std::optional<State> m_terminal;
};

} // namespace vc
