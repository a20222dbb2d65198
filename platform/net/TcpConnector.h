#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace vc::net {

// Connects a TCP socket to a device that may be known under several addresses, the way RFC 8305
// races them: the first attempt starts at once, each further one after a short delay without an
// answer (or at once when the one before failed), earlier attempts keep running, the first that
// connects wins and the others are closed. A silent address thus costs the others two seconds,
// not the caller's whole connect time. It keeps no deadline of its own: the caller ends a
// connect that takes too long by cancelling the connector. Every call must come from the
// connector's thread; the handlers run later on its event loop, never inside start(), and must
// not delete the connector (deleteLater() does).
class TcpConnector : public QObject {
    Q_OBJECT
public:
    // RFC 8305's connection attempt delay, at the upper end of what it allows: devices on a busy
    // wireless link may take a moment to answer, and a second SYN soon after the first one
    // only adds to their load.
    static constexpr std::chrono::milliseconds defaultAttemptDelay{2000};

    // The connected descriptor is non-blocking and close-on-exec, and belongs to the handler.
    using ConnectedHandler = std::function<void(int descriptor, const QHostAddress& address)>;
    // Every address failed; error is the last attempt's errno (EDESTADDRREQ when there was no
    // address at all).
    using FailedHandler = std::function<void(int error)>;
    // One address failed (errno) while others may still answer; for the caller's log.
    using AttemptFailedHandler = std::function<void(const QHostAddress& address, int error)>;

    explicit TcpConnector(QObject* parent = nullptr);
    ~TcpConnector() override;

    void setConnectedHandler(ConnectedHandler handler) { m_connected = std::move(handler); }
    void setFailedHandler(FailedHandler handler) { m_failed = std::move(handler); }
    void setAttemptFailedHandler(AttemptFailedHandler handler) { m_attemptFailed = std::move(handler); }
    void setAttemptDelay(std::chrono::milliseconds delay) { m_attemptDelay = delay; }
    // Every attempt leaves from this address; addresses of the other family fail with
    // EAFNOSUPPORT.
    void setLocalAddress(const QHostAddress& address) { m_localAddress = address; }

    // Starts connecting to port on the addresses, tried in interleaved() order. A connect already
    // running is cancelled first.
    void start(const QList<QHostAddress>& addresses, quint16 port);
    // Closes every attempt; no handler runs afterwards.
    void cancel();
    bool isConnecting() const { return !m_attempts.empty() || m_next < m_order.size(); }

    // The order of RFC 8305 section 4: both families alternate, starting with the family of the
    // first address, each keeping its own order; the rest of the longer one follows. The
    // resolver puts the addresses a device is best reached at first.
    static QList<QHostAddress> interleaved(const QList<QHostAddress>& addresses);

private:
    struct Attempt {
        int fd = -1;
        QHostAddress address;
        QSocketNotifier* notifier = nullptr;
    };

    void startNextAttempt();
    void attemptAnswered(std::size_t index);
    void closeAttempt(Attempt& attempt);
    void closeAll();
    void reportIfNothingLeft();

    ConnectedHandler m_connected;
    FailedHandler m_failed;
    AttemptFailedHandler m_attemptFailed;
    std::chrono::milliseconds m_attemptDelay = defaultAttemptDelay;
    QHostAddress m_localAddress;

    QList<QHostAddress> m_order;
    qsizetype m_next = 0;
    quint16 m_port = 0;
    std::vector<Attempt> m_attempts;
    int m_lastError = 0;
    QTimer m_nextAttempt;
    // Bumped by every start() and cancel(), so that a report posted for an earlier connect is
    // dropped.
    quint64 m_generation = 0;
};

} // namespace vc::net
