#pragma once

#include "security/Fingerprint.h"
#include "security/tls/TlsContext.h"
#include "security/transfer/Connection.h"

#include <QHostAddress>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class QSocketNotifier;

namespace vc::net {
class TcpConnector;
}

namespace vc {

// One TLS connection on a non-blocking socket, driven by the event loop of its executor's
// thread (a QtExecutor). It can close its write side after a final message and go on reading,
// tells a peer's clean close (end of stream) from an error, and never raises SIGPIPE.
class TlsConnection final : public Connection, public std::enable_shared_from_this<TlsConnection> {
public:
    // Client: races the addresses as the TCP connector does (the next one after two seconds
    // without an answer, the first to connect wins); when every one fails, the state is waiting
    // (with the last error) and they are tried again a second later, until the caller cancels.
    // An address that stays silent keeps the connection preparing: the caller's deadline ends
    // it. With a local address the connection leaves from that address (of the same family).
    static std::shared_ptr<TlsConnection> connectTo(std::shared_ptr<TlsContext> context,
                                                    std::vector<QHostAddress> addresses, quint16 port,
                                                    QHostAddress localAddress = QHostAddress());
    // Server: takes over a socket a listener accepted.
    static std::shared_ptr<TlsConnection> fromAcceptedSocket(std::shared_ptr<TlsContext> context, int socket);
    ~TlsConnection() override;

    void setStateHandler(StateHandler handler) override;
    void start(std::shared_ptr<Executor> executor) override;
    std::shared_ptr<Executor> executor() const override;
    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override;
    // Decrypts straight into the target.
    void receiveInto(ReceiveTarget target, IntoHandler handler) override;
    void send(ByteSlice data, SendKind kind, SendHandler handler) override;
    void cancel() override;
    std::uint64_t bytesSent() const override { return m_bytesSent.load(std::memory_order_relaxed); }
    std::optional<Bytes> peerCertificateDer() const override;
    std::optional<int> negotiatedTlsVersion() const override;

    // The fingerprint of the certificate the peer presented; none before the connection is ready.
    std::optional<Fingerprint> peerFingerprint() const;

    static constexpr double connectRetryInterval = 1.0;

    struct SocketState {
        int fd = -1;
        int lastErrno = 0;
        bool endOfFile = false;
    };

private:
    enum class Want { none, read, write };
    struct Outgoing {
        ByteSlice data;
        std::size_t written = 0;
        SendKind kind;
        SendHandler handler;
    };
    struct PendingReceive {
        std::size_t maximum;
        ReceiveHandler handler;
        // Set for a receiveInto(): the bytes go there, and intoHandler hears how many.
        std::optional<ReceiveTarget> target;
        IntoHandler intoHandler;
    };

    TlsConnection(std::shared_ptr<TlsContext> context, bool server);
    void onExecutor(std::function<void(TlsConnection&)> work);

    void startOnExecutor();
    void connectToAddresses();
    void connected(int fd);
    void everyAddressFailed(int error);
    void beginHandshake();
    void createNotifiers();
    void onSocketEvent();
    void schedulePump();
    void pump();
    void doHandshake();
    void doWrites();
    void doReads();
    void updateNotifiers();
    NetError errorFrom(int sslError);
    void fail(NetError error);
    void completePending(const NetError& error);
    void closeSocket();
    void setState(State state, std::optional<NetError> error = std::nullopt);
    void postReceive(ReceiveHandler handler, std::optional<Bytes> data, bool endOfStream, std::optional<NetError> error);
    // Answers the pending receive of either kind; written counts the bytes put into a target.
    void answerReceive(std::optional<Bytes> data, std::size_t written, bool endOfStream, std::optional<NetError> error);
    void postSent(SendHandler handler, std::optional<NetError> error);
    bool isClosed() const { return m_state == State::failed || m_state == State::cancelled; }

    std::shared_ptr<TlsContext> m_context;
    const bool m_server;
    std::shared_ptr<Executor> m_executor;
    StateHandler m_stateHandler;
    State m_state = State::setup;
    std::optional<NetError> m_failure;

    SocketState m_socket;
    SSL* m_ssl = nullptr;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;

    std::vector<QHostAddress> m_addresses;
    quint16 m_port = 0;
    QHostAddress m_localAddress;
    net::TcpConnector* m_connector = nullptr;
    TimerHandle m_retryTimer;

    bool m_handshakeDone = false;
    Want m_handshakeWant = Want::none;
    Want m_writeWant = Want::none;
    Want m_readWant = Want::none;
    bool m_pumpPosted = false;

    std::deque<Outgoing> m_outgoing;
    std::atomic<std::uint64_t> m_bytesSent{0};
    std::optional<PendingReceive> m_receive;
    bool m_endOfStream = false;
    std::optional<NetError> m_readError;
    bool m_writeClosed = false;

    mutable std::mutex m_peerLock;
    std::optional<Bytes> m_peerCertificateDer;
    std::optional<Fingerprint> m_peerFingerprint;
    std::optional<int> m_tlsVersion;
};

} // namespace vc
