#pragma once

#include "security/transfer/Bytes.h"
#include "security/transfer/Connection.h"
#include "security/transfer/MinimumRate.h"
#include "security/transfer/NetError.h"
#include "security/transfer/SecureFrame.h"
#include "security/transfer/SecureTransferError.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// One framed payload over a started connection, answered by one status byte. The caller
// creates and starts the connection on its executor; every callback and timer of these
// operations runs on that executor, and every completion is called exactly once.
namespace vc::SecureTransfer {

struct ReceiveOptions {
    std::int64_t maximumPayloadLength;
    std::optional<std::chrono::milliseconds> idleTimeout;  // between two chunks while the frame is read
    std::optional<std::chrono::milliseconds> totalTimeout; // from the start until the frame is read
    std::chrono::milliseconds linger;                      // the connection stays open after the status byte
    // What the frame, header included, must average from the start of the receive until it is
    // complete; a slower sender times out like an idle one. None: any rate.
    std::optional<MinimumRate> minimumRate = std::nullopt;
};

class ReceiveResult {
public:
    enum class Kind { accepted, rejected, failed, timedOut };

    static ReceiveResult accepted(SharedBytes payload);
    static ReceiveResult rejected(SecureFrame::Status status);
    static ReceiveResult failed(NetError error);
    static ReceiveResult timedOut();

    Kind kind() const { return m_kind; }
    const SharedBytes& payload() const { return m_payload; }
    SecureFrame::Status status() const { return m_status; }
    const NetError& error() const { return m_error; }

    bool operator==(const ReceiveResult& other) const;

private:
    explicit ReceiveResult(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    SharedBytes m_payload;
    SecureFrame::Status m_status = SecureFrame::Status::accepted;
    NetError m_error;
};

using Validator = std::function<SecureFrame::Status(const SharedBytes& payload)>;
// Must be called exactly once, from any thread; later calls are ignored.
using ReplyBlock = std::function<void(SecureFrame::Status status)>;
using AsyncValidator = std::function<void(const SharedBytes& payload, ReplyBlock reply)>;
using ReceiveCompletion = std::function<void(ReceiveResult result)>;
using StatusCompletion = std::function<void(std::optional<NetError> error)>;

// Reads one frame, asks the validator, answers its status and lingers. A validator that throws
// is answered invalid.
void receive(std::shared_ptr<Connection> connection, ReceiveOptions options, Validator validator,
             ReceiveCompletion completion);
// While the validator has not replied, the operation only waits: no timer runs, nothing is read.
void receive(std::shared_ptr<Connection> connection, ReceiveOptions options, AsyncValidator validator,
             ReceiveCompletion completion);

// Turns a connection away with one status byte, then lingers like a receive.
void sendStatus(SecureFrame::Status status, std::shared_ptr<Connection> connection, std::chrono::milliseconds linger,
                StatusCompletion completion = {});

inline constexpr double defaultConfirmationTimeout = 30.0;
inline constexpr std::int64_t defaultChunkSize = 262144;

using Progress = std::function<void(std::int64_t sent, std::int64_t total)>;
// No error means the receiver accepted the payload.
using SendCompletion = std::function<void(std::optional<SecureTransferError> error)>;

// Sends the header and the payload in chunks over a ready connection and waits for the status
// byte. The connection is always cancelled before the completion runs. With a stall time, a
// receiver that takes no byte for that long while the payload goes out ends the send with
// stalled; it is checked in twelve steps, so the send ends within a twelfth of it after that
// time. Once the last chunk is handed over, only the confirmation time counts.
void send(SharedBytes payload, std::shared_ptr<Connection> connection,
          double confirmationTimeout = defaultConfirmationTimeout, std::int64_t chunkSize = defaultChunkSize,
          Progress progress = {}, SendCompletion completion = {},
          std::optional<std::chrono::milliseconds> stallTime = std::nullopt);

} // namespace vc::SecureTransfer
