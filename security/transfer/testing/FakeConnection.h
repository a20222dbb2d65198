#pragma once

#include "security/transfer/Connection.h"

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace vc::testing {

// A connection the test plays the peer of. It keeps the contract of Connection by itself:
// handlers are posted to the executor, each runs once, cancel completes what is pending with
// ECANCELED. Chunks handed to deliver() arrive as they were given (split only at a receive's
// maximum), so a test chooses exactly how the bytes are cut.
class FakeConnection : public Connection, public std::enable_shared_from_this<FakeConnection> {
public:
    struct SentMessage {
        Bytes bytes;
        SendKind kind;
    };

    // --- the peer's side
    void deliver(Bytes data, bool endOfStream = false);
    void deliverEnd();
    void deliverError(NetError error);

    const std::vector<SentMessage>& sentMessages() const { return m_sent; }
    // Every byte sent so far, messages joined.
    Bytes sentBytes() const;
    // Called as each message is handed over, before its completion is posted.
    std::function<void(const SentMessage&)> onSend;

    // With auto-completion off, sends wait for completeNextSend().
    void setAutoCompleteSends(bool on) { m_autoCompleteSends = on; }
    void failNextSend(NetError error) { m_failNextSend = std::move(error); }
    std::size_t pendingSendCount() const { return m_pendingSends.size(); }
    void completeNextSend(std::optional<NetError> error = std::nullopt);

    bool hasPendingReceive() const { return m_pendingReceive.has_value(); }
    std::size_t lastReceiveMaximum() const { return m_lastReceiveMaximum; }
    int cancelCount() const { return m_cancelCount; }
    bool isCancelled() const { return m_cancelCount > 0; }
    // Receives issued while one was still pending (must stay 0).
    int overlappingReceives() const { return m_overlappingReceives; }

    // With ready-on-start off, start() only reports preparing; the test then calls
    // becomeReady() or failWith(), so a handshake can be made to hang for as long as it likes.
    void setReadyOnStart(bool on) { m_readyOnStart = on; }
    void becomeReady() { postState(State::ready); }
    void failWith(NetError error);

    void setPeerCertificateDer(Bytes der) { m_peerCertificate = std::move(der); }
    void setNegotiatedTlsVersion(int version) { m_tlsVersion = version; }

    // --- Connection
    void setStateHandler(StateHandler handler) override { m_stateHandler = std::move(handler); }
    void start(std::shared_ptr<Executor> executor) override;
    std::shared_ptr<Executor> executor() const override { return m_executor; }
    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override;
    void send(ByteSlice data, SendKind kind, SendHandler handler) override;
    void cancel() override;
    std::optional<Bytes> peerCertificateDer() const override { return m_peerCertificate; }
    std::optional<int> negotiatedTlsVersion() const override { return m_tlsVersion; }

private:
    struct Inbound {
        Bytes data;
        bool endOfStream = false;
        std::optional<NetError> error;
    };
    struct PendingReceive {
        std::size_t maximum;
        ReceiveHandler handler;
    };
    void tryDeliver();
    void postState(State state, std::optional<NetError> error = std::nullopt);

    std::shared_ptr<Executor> m_executor;
    StateHandler m_stateHandler;
    std::deque<Inbound> m_inbound;
    std::optional<PendingReceive> m_pendingReceive;
    bool m_endOfStreamSeen = false;
    std::optional<NetError> m_failure;
    std::vector<SentMessage> m_sent;
    std::deque<SendHandler> m_pendingSends;
    bool m_autoCompleteSends = true;
    bool m_readyOnStart = true;
    std::optional<NetError> m_failNextSend;
    std::size_t m_lastReceiveMaximum = 0;
    int m_cancelCount = 0;
    int m_overlappingReceives = 0;
    std::optional<Bytes> m_peerCertificate;
    std::optional<int> m_tlsVersion;
};

} // namespace vc::testing
