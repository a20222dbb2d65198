#pragma once

#include "helper/service/PrinterServiceDelegate.h"
#include "platform/net/ConnectionSlots.h"
#include "platform/net/TcpListener.h"
#include "security/Fingerprint.h"
#include "security/transfer/Connection.h"
#include "security/transfer/Executor.h"
#include "security/transfer/SecureFrame.h"
#include "security/transfer/SecureTransfer.h"

#include <QHostAddress>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vc {

// How much the secure receiver takes on at once and for how long. The defaults are what the
// helper runs with; tests shorten them.
struct ReceiverLimits {
    // Connections served at once, in all and from one peer address; a further one is answered
    // busy. The share per address keeps one device from holding every place.
    int servedAtOnce = 8;
    int servedPerAddress = 2;
    // Connections being answered busy at once; a further one is dropped unanswered.
    int busyAtOnce = 4;
    // A busy connection is closed this long after it was accepted (the busy byte lingers as long).
    std::chrono::milliseconds busyLifetime = std::chrono::seconds(5);
    // A served connection whose handshake has not finished by then is closed.
    std::chrono::milliseconds handshakeLimit = std::chrono::seconds(60);
    // Every served connection is closed after this long, whatever it is doing.
    std::chrono::milliseconds lifetimeLimit = std::chrono::seconds(900);
    // A sender that trickles its frame (header included) slower than 8 KiB/s over a minute is
    // closed like an idle one, rather than holding its place for the whole 600 s.
    SecureTransfer::ReceiveOptions receiveOptions{SecureFrame::defaultMaximumPayloadLength, std::chrono::seconds(60),
                                                  std::chrono::seconds(600), std::chrono::seconds(5),
                                                  MinimumRate{8192, std::chrono::seconds(60)}};
};

class ReceiverConnections;

// One served connection, from its acceptance until it failed or was cancelled. Lives on the
// receiver's queue; only ReceiverConnections makes and keeps them.
class ReceiverConnection : public std::enable_shared_from_this<ReceiverConnection> {
public:
    // peer: where it came from, as log lines name it.
    ReceiverConnection(std::shared_ptr<Connection> connection, std::shared_ptr<Executor> queue,
                       std::weak_ptr<ReceiverConnections> receiver, QString peer);

    void begin(const ReceiverLimits& limits);
    // Ends it without calling anyone (the receiver is going away).
    void close();

    bool hasEnded() const { return m_ended; }

private:
    void stateChanged(Connection::State state);
    void becameReady();
    struct Validated {
        QVariantMap dictionary;
        Admission admission;
    };
    void finished(const SecureTransfer::ReceiveResult& result, const std::shared_ptr<std::optional<Validated>>& holder);
    void stopTimers();
    void detachStateHandler();

    std::shared_ptr<Connection> m_connection;
    std::shared_ptr<Executor> m_queue;
    std::weak_ptr<ReceiverConnections> m_receiver;
    const QString m_peer;
    SecureTransfer::ReceiveOptions m_receiveOptions{};
    std::optional<Fingerprint> m_senderKey;
    bool m_notifiedStart = false;
    bool m_receiving = false;
    bool m_ended = false;
    TimerHandle m_handshakeTimer;
    TimerHandle m_totalTimer;
};

// The secure receiver's connections: the accept rule, the busy answers, the per-connection timers
// and what a finished receive leads to. Everything here runs on the receiver's queue; the hooks
// are called there too (the admission wherever offload runs it), and whoever installs them hops
// to another thread if it needs to.
class ReceiverConnections : public std::enable_shared_from_this<ReceiverConnections> {
public:
    struct Hooks {
        std::function<void()> willReceive;  // a connection's transfer starts
        std::function<void()> didReceive;   // a connection whose transfer started has ended
        // A payload that passed the check, with the key the sender presented (if any) and what
        // the admission gave it (its place among those waiting, its copy on disk).
        std::function<void(QVariantMap dictionary, std::optional<Fingerprint> senderKey, Admission admission)>
            accepted;
        // Asked for every payload that passed the check, before the sender is answered; none:
        // every such payload is accepted.
        PrintoutAdmission admit;
        // Runs the check of a complete frame (decoding it, the admission and the copy it writes to
        // disk) away from the receiver's queue, so that a large printout being decoded and synced
        // holds up none of the other connections; none: on the queue itself.
        std::function<void(std::function<void()> work)> offload;
    };

    static std::shared_ptr<ReceiverConnections> make(std::shared_ptr<Executor> queue, ReceiverLimits limits, Hooks hooks);

    // A new connection from the listener, not yet started, and where it came from.
    void accept(std::shared_ptr<Connection> connection, const net::Peer& peer);
    // Cancels every connection; no hook is called for any of them afterwards.
    void closeAll();

    std::size_t servedCount() const { return m_connections.size(); }
    std::size_t servedCount(const QHostAddress& peer) const { return std::size_t(m_slots.inUse(peer)); }
    std::size_t busyCount() const { return m_busyConnections.size(); }

private:
    friend class ReceiverConnection;
    struct BusyConnection {
        std::shared_ptr<Connection> connection;
        bool answered = false;
    };

    ReceiverConnections(std::shared_ptr<Executor> queue, ReceiverLimits limits, Hooks hooks);
    // overShare: the peer's address holds its share while places are free.
    void answerBusy(std::shared_ptr<Connection> connection, const net::Peer& peer, bool overShare);
    void busyStateChanged(Connection* connection, Connection::State state);
    void connectionEnded(ReceiverConnection* connection, bool notifiedStart);

    std::shared_ptr<Executor> m_queue;
    ReceiverLimits m_limits;
    Hooks m_hooks;
    struct Served {
        std::shared_ptr<ReceiverConnection> connection;
        net::ConnectionSlots::Slot slot; // its place, given back when the entry goes
    };
    net::ConnectionSlots m_slots;
    std::map<ReceiverConnection*, Served> m_connections;
    std::map<Connection*, BusyConnection> m_busyConnections;
};

// The fingerprint of the key in the certificate the peer presented; none before the handshake.
std::optional<Fingerprint> peerKeyFingerprint(const Connection& connection);

} // namespace vc
