#pragma once

#include "security/transfer/Bytes.h"
#include "security/transfer/Executor.h"
#include "security/transfer/NetError.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vc {

// The part of a network connection the transfer operations use. What every implementation
// (and every fake) must keep to:
// - every handler runs later on executor(), never inside receive(), send(), cancel() or start();
// - every handler runs exactly once; cancel() completes pending ones with ECANCELED, and
//   later calls complete the same way;
// - sends complete in the order they were made; "complete" means handed to the system, and for
//   a final message also that the write side was closed after it;
// - a receive answers 1 to maximum bytes, or no bytes with end of stream, or an error; after
//   the end of stream every receive answers the end of stream again;
// - at most one receive is pending at a time;
// - handlers are held until they have run, then dropped; the state handler is dropped once it
//   has been told the connection was cancelled.
class Connection {
public:
    enum class State { setup, preparing, waiting, ready, failed, cancelled };
    enum class SendKind {
        message,
        final, // the write side is closed after it; reading goes on
    };

    using ReceiveHandler = std::function<void(std::optional<Bytes> data, bool endOfStream, std::optional<NetError> error)>;
    using SendHandler = std::function<void(std::optional<NetError> error)>;
    using StateHandler = std::function<void(State state, std::optional<NetError> error)>;
    // How many bytes a receiveInto() wrote, with the end of stream or an error as for receive().
    using IntoHandler = std::function<void(std::size_t received, bool endOfStream, std::optional<NetError> error)>;

    // Room in a buffer a receive may write into: [offset, offset + maximum) of the storage,
    // which must already cover it. The connection holds the storage until the handler has run,
    // so a caller that lets go of it early never has its bytes written into freed memory.
    struct ReceiveTarget {
        std::shared_ptr<Bytes> storage;
        std::size_t offset = 0;
        std::size_t maximum = 0;
    };

    virtual ~Connection();

    virtual void setStateHandler(StateHandler handler) = 0;
    virtual void start(std::shared_ptr<Executor> executor) = 0;
    virtual std::shared_ptr<Executor> executor() const = 0;

    virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) = 0;
    // A receive of 1 to target.maximum bytes straight into the target, under the same rules
    // (one pending receive of either kind). This one receives and copies; a connection that can
    // put its bytes in place without the copy does so.
    virtual void receiveInto(ReceiveTarget target, IntoHandler handler);
    virtual void send(ByteSlice data, SendKind kind, SendHandler handler) = 0;
    virtual void cancel() = 0;
    // The bytes of sends handed to the system so far, counted as they go, also within a message
    // that has not completed: what tells a receiver that reads slowly from one that stopped.
    // Read on the executor. A connection that cannot tell answers 0; then only completed
    // messages show that the receiver takes data.
    virtual std::uint64_t bytesSent() const;

    // The certificate the peer presented (DER); none before the connection is ready.
    virtual std::optional<Bytes> peerCertificateDer() const = 0;
    // The negotiated TLS version (0x0304 for TLS 1.3); none before the connection is ready.
    virtual std::optional<int> negotiatedTlsVersion() const = 0;
};

} // namespace vc
