#pragma once

#include "app/library/AppError.h"
#include "app/sending/PrintService.h"
#include "app/sending/SecureSenderContext.h"
#include "security/Bytes.h"
#include "security/transfer/SecureFrame.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

class QFile;
class QSocketNotifier;

namespace vc::net {
class TcpConnector;
}

namespace vc::sending {

class Printer;
class SecureSender;

// Told how one send goes; every call comes from the printer's thread, never from inside
// print() except printerDidStart.
class PrinterDelegate {
public:
    virtual ~PrinterDelegate();
    virtual void printerDidStart(Printer& printer) = 0;
    // The receiver has the whole printout: it closed the connection after the last byte, or
    // stayed silent past the close wait.
    virtual void printerDidFinish(Printer& printer) = 0;
    virtual void printerProgress(Printer& printer, float fraction) = 0;
    // The send failed; no error means it was stopped.
    virtual void printerError(Printer& printer, const std::optional<AppError>& error) = 0;
};

// Sends one file to one service of one device: over the plain stream (the printout dictionary as
// an XML property list and nothing else, ended by closing the write side), or with the secure
// sender to a device that uses encryption, or not at all to a pinned device that no longer
// offers it. One send per printer.
class Printer : public QObject {
    Q_OBJECT
public:
    static constexpr auto kErrorDomain = "Printer";
    enum ErrorCode { loadFailed = 1, sendFailed = 2, tooLarge = 3 };
    // Pieces as the socket takes them, so the event loop never blocks on the network.
    static constexpr qsizetype kPieceSize = 2048;

    struct Limits {
        std::chrono::milliseconds connect{30000};
        // Without a byte taken for this long the device counts as gone.
        std::chrono::milliseconds stall{60000};
        // After the last byte the receiver closes once it has read everything; silence for this
        // long counts as delivered.
        std::chrono::milliseconds closeWait{30000};
        // What the receiver takes at most; a larger printout would be dropped there unanswered.
        qint64 maximumPayload = SecureFrame::defaultMaximumPayloadLength;
    };

    Printer(QString filePath, PrintService service, bool moreToCome, QObject* parent = nullptr);
    ~Printer() override;

    void setDelegate(PrinterDelegate* delegate) { m_delegate = delegate; }
    void setLimits(const Limits& limits) { m_limits = limits; }
    // The name the printout carries ("fileName" and "title") when it is not the file's own: a
    // reduced copy travels under the queued file's name.
    void setSentFileName(const QString& name) { m_sentFileName = name; }
    // The context that decides the route and sends securely; the program's own unless a test
    // sets one.
    void setSecureContext(std::shared_ptr<SecureSenderContext> context);
    // Shorter waits of the secure sender, for tests.
    void setSecureTiming(const SecureSenderTiming& timing) { m_secureTiming = timing; }

    // Starts the send; false with the error when it did not start (the delegate hears nothing).
    bool print(AppError* error = nullptr);
    // Ends a running send at once and tells the delegate with no error.
    void stop();

    QString filePath() const { return m_filePath; }
    const PrintService& printService() const { return m_service; }
    bool moreToCome() const { return m_moreToCome; }
    bool isRunning() const { return m_phase != Phase::idle && m_phase != Phase::done; }
    SecureSender* secureSender() const { return m_secureSender.get(); }

    // The identifier this computer's helper advertises ("serviceIdentifier" in its defaults), so
    // that devices know this computer under one identifier as sender and receiver.
    static std::optional<QString> ownServiceIdentifier();

    // The serialised printout of a file, as print() sends it; nothing when the file cannot be
    // read.
    static std::optional<QByteArray> serialise(const QString& filePath, const QString& fileName,
                                               const PrintService& service, bool moreToCome);
    // The same with more entries (the sender of a secure printout), in the secure library's
    // bytes.
    static std::optional<Bytes> serialiseBytes(const QString& filePath, const QString& fileName,
                                               const PrintService& service, bool moreToCome, const QVariantMap& extra);

    // A file's bytes for one send, opened (and mapped where it can be) once: what is sent is
    // what was read when the send was set up, also when the file changes or loses its
    // permissions meanwhile. Nothing when the file cannot be opened and read.
    class Contents;
    static std::shared_ptr<const Contents> load(const QString& filePath);

private:
    enum class Phase { idle, connecting, writing, closing, secure, done };

    void sendSecurely(const QString& fileName, std::shared_ptr<const Contents> contents);
    void connected(int fd);
    void sendQueuedOutput();
    void readable();
    void finish();
    void fail(const QString& failureReason, std::shared_ptr<const AppError> underlying);
    void closeSocket();

    QString m_filePath;
    PrintService m_service;
    bool m_moreToCome = false;
    QString m_sentFileName;
    PrinterDelegate* m_delegate = nullptr;
    Limits m_limits;
    std::shared_ptr<SecureSenderContext> m_secureContext;
    std::unique_ptr<SecureSender> m_secureSender;
    std::optional<SecureSenderTiming> m_secureTiming;

    Phase m_phase = Phase::idle;
    QByteArray m_output;
    qsizetype m_outputIndex = 0;
    net::TcpConnector* m_connector = nullptr;
    int m_fd = -1;
    QSocketNotifier* m_writeNotifier = nullptr;
    QSocketNotifier* m_readNotifier = nullptr;
    QTimer m_connectTimer;
    QTimer m_stallTimer;
    QTimer m_closeTimer;
};

} // namespace vc::sending
