#pragma once

#include "app/library/AppError.h"
#include "app/sending/SecureSenderContext.h"
#include "app/sending/SecureServiceBrowser.h"
#include "security/Bytes.h"
#include "security/transfer/Connection.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vc {
class SecureTransferError;
class TlsConnection;
class TlsContext;
} // namespace vc

namespace vc::sending {

// Opens the Trusted Devices window; the program's owner sets it (none in tests that do not).
void setShowTrustedDevices(std::function<void()> show);

// Why a send ended when the device stopped taking data, on either road.
QString stoppedTakingDataReason();

// Sends one printout to one device over mutually authenticated TLS 1.3 as one frame answered by
// one status byte. The receiver's key must match its pin (the first accepted transfer pins it);
// a key that does not is refused during the handshake, before any byte of the printout. One
// sender, one transfer: start once; the completion comes exactly once, later, unless cancelled.
class SecureSender : public QObject {
    Q_OBJECT
public:
    static constexpr auto kErrorDomain = "SecureSender";
    enum ErrorCode {
        keyChanged = 1,         // the receiver presented another key than its pin; nothing was sent
        downgrade = 2,          // a pinned receiver no longer offers the secure transfer
        serviceUnavailable = 3, // its secure service was not found, or the connection not ready in time
        connectionFailed = 4,   // no sender identity, no request body, a failed or cancelled connection
        tooLarge = 5,
        invalid = 6,            // also a status byte outside the defined ones
        busy = 7,
        noConfirmation = 8,     // no status byte in time, or a close without one
    };

    using Timing = SecureSenderTiming;

    // The request body, made once the sender identifier is known: the printout with
    // "senderIdentifier" (when there is one) and "senderName" set; none when it cannot be made.
    using BodyMaker = std::function<std::optional<Bytes>(const std::optional<QString>& senderIdentifier,
                                                         const QString& senderName, QString* error)>;
    // The body of a printout dictionary, as an XML property list.
    static BodyMaker dictionaryBody(QVariantMap payload);

    SecureSender(BodyMaker body, QString receiverIdentifier, QString receiverName,
                 std::optional<QString> senderIdentifier, std::shared_ptr<SecureSenderContext> context = {},
                 QObject* parent = nullptr);
    ~SecureSender() override;

    void setProgressHandler(std::function<void(double fraction)> handler) { m_progressHandler = std::move(handler); }
    // No error: the receiver accepted the printout.
    void setCompletionHandler(std::function<void(const std::optional<AppError>& error)> handler)
    {
        m_completionHandler = std::move(handler);
    }
    void setTiming(const Timing& timing) { m_timing = timing; }

    void start();
    // Ends the transfer without any callback.
    void cancel();

    // The error of a code with its texts for the device; an absent name reads "Unnamed", a
    // present one is set apart from the text around it (a device names itself). The underlying
    // error, kept with it, is what the log names as the cause.
    static AppError makeError(ErrorCode code, const std::optional<QString>& deviceName,
                              std::shared_ptr<const AppError> underlying = {});
    // What a device that was pinned and no longer offers the secure transfer answers.
    static AppError downgradeError(const std::optional<QString>& deviceName) { return makeError(downgrade, deviceName); }
    // The name this computer goes by on the receiver: the pretty host name when one is set,
    // else the host name.
    static QString computerName();

private:
    struct VerifyState;

    void begin();
    void recheckService();
    void connectTo(const SecureServiceBrowser::Instance& instance);
    void openConnection(const SecureServiceBrowser::Endpoint& endpoint);
    void stateChanged(const TlsConnection* connection, Connection::State state, const std::optional<NetError>& error);
    void beginSend();
    void transferFinished(const std::optional<SecureTransferError>& error);
    // A reason, when given, replaces the code's own (the device stopped taking data).
    void finish(ErrorCode code, std::shared_ptr<const AppError> underlying = {}, const QString& reason = {});
    void dropConnection();

    BodyMaker m_body;
    QString m_receiverIdentifier;
    QString m_receiverName;
    std::optional<QString> m_senderIdentifier;
    std::shared_ptr<SecureSenderContext> m_context;
    Timing m_timing;
    std::function<void(double)> m_progressHandler;
    std::function<void(const std::optional<AppError>&)> m_completionHandler;

    SecureServiceBrowser::Instance m_instance;
    SecureServiceBrowser::Endpoint m_endpoint;
    std::shared_ptr<TlsContext> m_tls;
    std::shared_ptr<TlsConnection> m_connection;
    std::shared_ptr<const Bytes> m_requestBody;
    std::shared_ptr<VerifyState> m_verifyState;
    QMetaObject::Connection m_observer;
    QTimer m_serviceWait;
    QTimer m_connectionDeadline;
    bool m_started = false;
    bool m_waiting = false;
    bool m_finished = false;
    bool m_progressStarted = false;
};

} // namespace vc::sending
