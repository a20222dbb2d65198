#pragma once

// Peers of the secure receiver for tests and the load bench: a device-like sender on the
// library's own TLS client connection and send operation, a hand-driven sender that can stop
// half-way, and a peer that is not ours (openssl s_client). Everything runs on the calling
// (main) thread's event loop; waitUntil() turns it.

#include "security/Fingerprint.h"
#include "security/tls/QtExecutor.h"
#include "security/tls/TlsConnection.h"
#include "security/transfer/SecureTransferError.h"
#include "security/transfer/testing/TestCertificates.h"
#include "tests/WaitUntil.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace vc {
class DeviceIdentity;
}

namespace vc::test {

// Whether the text holds the line with %1 standing for a peer at the address, from whatever port
// the system gave the peer's connection ("127.0.0.1:41234").
bool hasLineNaming(const QString& text, const QString& line, const QHostAddress& address = QHostAddress::LocalHost);

// A device identity on a throw-away key, for a receiver that needs no stored identity.
std::shared_ptr<const DeviceIdentity> throwAwayIdentity(const std::string& identifier);

// The application object the receiver's main-thread hops need; a widget one when asked (the
// print server's dialogs), made once per process.
void ensureApplication(bool widgets = false);

// The payload of a printout as a device sends it (binary property list).
QByteArray printoutPayload(const QByteArray& fileData, const QVariantMap& extra = {});
// The payload behind its 16-byte header, as it goes on the wire.
QByteArray framedPayload(const QByteArray& payload);
QByteArray minimalPdf(const QString& marker = QStringLiteral("hello"));

// A device with its own key and certificate. Its connections leave from the given loopback
// address (127.0.0.2 and so on stand for other machines), or from wherever the system picks.
class DevicePeer {
public:
    explicit DevicePeer(const std::string& name = "device", QHostAddress address = QHostAddress());

    const vc::testing::TestIdentity& identity() const { return m_identity; }
    Fingerprint fingerprint() const;

    // A started client connection to the port on loopback; it verifies nothing.
    std::shared_ptr<TlsConnection> connect(quint16 port) const;
    std::shared_ptr<Executor> executor() const { return m_executor; }

private:
    vc::testing::TestIdentity m_identity;
    QHostAddress m_address;
    std::unique_ptr<QObject> m_context;
    std::shared_ptr<QtExecutor> m_executor;
};

// One whole transfer with the library's send operation.
class Transfer {
public:
    Transfer(const DevicePeer& device, quint16 port, QByteArray payload);

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer();

    bool isDone() const { return m_state->done; }
    // Nothing when the receiver accepted; valid once done.
    const std::optional<SecureTransferError>& error() const { return m_state->error; }
    // Waits for the end and answers whether the receiver accepted.
    bool waitAccepted(int timeoutMsecs = 10000);
    std::optional<SecureFrame::Status> rejectedWith() const;

private:
    struct State {
        bool done = false;
        std::optional<SecureTransferError> error;
    };
    std::shared_ptr<TlsConnection> m_connection;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A sender driven by hand: it connects, then writes what it is told and reads what comes back.
class ManualPeer {
public:
    ManualPeer(const DevicePeer& device, quint16 port);
    ~ManualPeer();

    ManualPeer(const ManualPeer&) = delete;
    ManualPeer& operator=(const ManualPeer&) = delete;

    bool waitReady(int timeoutMsecs = 10000);
    bool isReady() const { return m_state->ready; }
    // The connection failed or was closed (by either side).
    bool hasEnded() const { return m_state->ended; }
    void write(const QByteArray& bytes);
    // Keeps reading; what arrived so far and whether the receiver closed its side.
    const QByteArray& received() const { return m_state->received; }
    bool receivedEnd() const { return m_state->endOfStream; }
    // Waits for the receiver to close its side or the connection to end.
    bool waitClosed(int timeoutMsecs = 10000);
    void close();

private:
    struct State {
        bool ready = false;
        bool ended = false;
        bool endOfStream = false;
        QByteArray received;
    };
    static void readMore(const std::shared_ptr<TlsConnection>& connection, const std::shared_ptr<State>& state);

    std::shared_ptr<TlsConnection> m_connection;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// openssl s_client as a peer: with a certificate of its own making or without one.
class OpenSslPeer {
public:
    enum class Certificate { none, own };
    enum class Version { tls13, tls12 };
    OpenSslPeer(quint16 port, Certificate certificate, Version version = Version::tls13);
    ~OpenSslPeer();

    // Writes the bytes, then waits for the peer to exit (the receiver closed) or the time to end.
    void sendAndWait(const QByteArray& bytes, int timeoutMsecs = 15000);
    QByteArray output() const { return m_output; }
    QString errorOutput() const { return QString::fromLocal8Bit(m_error); }
    bool exited() const { return m_process.state() == QProcess::NotRunning; }
    QProcess& process() { return m_process; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    QByteArray m_error;
};

} // namespace vc::test
