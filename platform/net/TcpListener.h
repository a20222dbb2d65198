#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class QSocketNotifier;

namespace vc::net {

// Where an accepted connection came from. It stands in for its address where only the address
// counts (a peer's share of the places); log lines name both.
struct Peer {
    QHostAddress address;
    quint16 port = 0;

    operator const QHostAddress&() const { return address; }
    // "192.0.2.7:51234", "[2001:db8::7]:51234".
    QString toString() const;
};

// A listening TCP socket on the event loop of the thread it lives on: it binds, listens with the
// system's full backlog, accepts whatever is pending and hands each connection out with the
// address it came from. It decides nothing about who is served; its owner does. Every call must
// come from the listener's thread.
class TcpListener : public QObject {
    Q_OBJECT
public:
    enum class Family {
        ipv4,      // IPv4 only
        dualStack, // IPv6 that takes IPv4 peers too; plain IPv4 where the system has no IPv6
    };
    struct Failure {
        enum class Step { socket, bind, address, listen };
        Step step;
        int error = 0; // errno
        QString errorText() const;
    };
    // The accepted descriptor is non-blocking and close-on-exec, and belongs to the handler.
    // An IPv4 peer of a dual-stack socket comes as its IPv4 address, not the mapped IPv6 one.
    using AcceptHandler = std::function<void(int descriptor, const Peer& peer)>;
    // Accepting failed. While retrying, the listener waits and tries again by itself (the
    // process or system ran out of descriptors or memory); it says so once per shortage.
    // Otherwise it has stopped accepting for good.
    using ErrorHandler = std::function<void(int error, bool retrying)>;

    explicit TcpListener(QObject* parent = nullptr);
    ~TcpListener() override;

    // A socket bound to the port (0: any free one) on every address of the family. Replaces a
    // socket bound before; nothing is accepted yet.
    std::optional<Failure> bind(Family family, quint16 port);
    // Listens on the bound socket and starts accepting. A failure closes the socket.
    std::optional<Failure> listen();
    std::optional<Failure> open(Family family, quint16 port);
    void close();

    bool isListening() const { return m_listening; }
    // The bound port; 0 while nothing is bound.
    quint16 port() const { return m_port; }
    int descriptor() const { return m_fd; }

    void setAcceptHandler(AcceptHandler handler) { m_acceptHandler = std::move(handler); }
    void setErrorHandler(ErrorHandler handler) { m_errorHandler = std::move(handler); }
    // How long accepting waits after a shortage before it tries again.
    void setShortagePause(std::chrono::milliseconds pause) { m_shortagePause = pause; }

private:
    void acceptPending();
    void pauseForShortage(int error);

    int m_fd = -1;
    quint16 m_port = 0;
    bool m_listening = false;
    bool m_inShortage = false;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_pause;
    std::chrono::milliseconds m_shortagePause{100};
    AcceptHandler m_acceptHandler;
    ErrorHandler m_errorHandler;
};

} // namespace vc::net
