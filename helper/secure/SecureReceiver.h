#pragma once

#include "helper/service/PrinterTransferInfo.h"
#include "helper/secure/ReceiverConnection.h"
#include "helper/service/SecureReceiverHook.h"
#include "security/TxtRecord.h"

#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

namespace vc {

class DeviceIdentity;
class TrustStore;
class UserDefaults;

// The helper's TLS side: a listener on an ephemeral port published as "_vellumcast-tls._tcp",
// mutually authenticated TLS 1.3, at most a few connections served at once, one framed printout
// per connection. Accepted printouts reach the payload handler on the main thread.
//
// The object itself lives on the main thread: the handlers and the running state are set, read
// and called there only. The listener, its publication, the connections and their timers live on
// the receiver's own thread ("com.tamsel.VellumcastHelper.SecureReceiver").
class SecureReceiver : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void()>;
    using PayloadHandler = std::function<void(const QVariantMap& dictionary, const PrinterTransferInfo& transferInfo)>;
    using RunningHandler = std::function<void(bool running)>;
    // Opens the senders' trust store for one printout (on the receiver's thread).
    using TrustStoreOpener = std::function<std::unique_ptr<TrustStore>()>;

    static constexpr const char* queueLabel = "com.tamsel.VellumcastHelper.SecureReceiver";
    static constexpr const char* deviceType = "MacOS";

    // The receiver for the identity whose identifier lives under the given key of the helper's
    // defaults; none when that identity can be neither loaded nor made.
    static std::unique_ptr<SecureReceiver> makeReceiver(const QString& identifierKey, UserDefaults& defaults);

    explicit SecureReceiver(std::shared_ptr<const DeviceIdentity> identity, ReceiverLimits limits = {},
                            QObject* parent = nullptr);
    ~SecureReceiver() override;

    QString identifier() const;
    // 22 characters.
    QString keyID() const;
    // What the plain service's record carries while the secure service is registered.
    TxtRecord plaintextTXTEntries() const;
    static QList<QByteArray> plaintextTXTKeys();

    // Later, on the receiver's thread: listen and publish. Does nothing while listening.
    void start();
    // Clears the handlers and the running state at once; the listener, its publication and every
    // connection are torn down later on the receiver's thread, without calling anyone.
    void stop();

    void setWillReceiveHandler(Handler handler) { m_willReceiveHandler = std::move(handler); }
    void setDidReceiveHandler(Handler handler) { m_didReceiveHandler = std::move(handler); }
    void setPayloadHandler(PayloadHandler handler) { m_payloadHandler = std::move(handler); }
    void setRunningHandler(RunningHandler handler) { m_runningHandler = std::move(handler); }
    const Handler& willReceiveHandler() const { return m_willReceiveHandler; }
    const Handler& didReceiveHandler() const { return m_didReceiveHandler; }
    const PayloadHandler& payloadHandler() const { return m_payloadHandler; }
    const RunningHandler& runningHandler() const { return m_runningHandler; }
    bool isRunning() const { return m_isRunning; }

    // Where a different trust store is wanted than the senders' file in the shared folder.
    // Set before start().
    void setTrustStoreOpener(TrustStoreOpener opener) { m_openTrustStore = std::move(opener); }
    // Asked on the receiver's thread before a checked payload is answered; a refused one is
    // answered busy. Set before start().
    void setAdmission(PrintoutAdmission admission) { m_admission = std::move(admission); }

    // The port the listener is bound to; 0 before it listens and after stop(). Any thread.
    quint16 port() const { return m_port.load(); }

Q_SIGNALS:
    // Main thread: the listener is bound (for local peers and tests that cannot browse).
    void listening(quint16 port);

private:
    class Queue;

    void reportRunning(bool running);
    void deliverPayload(QVariantMap dictionary, std::optional<Fingerprint> senderKey, Admission admission);
    void onMain(std::function<void()> work);

    std::shared_ptr<const DeviceIdentity> m_identity;
    ReceiverLimits m_limits;
    Handler m_willReceiveHandler;
    Handler m_didReceiveHandler;
    PayloadHandler m_payloadHandler;
    RunningHandler m_runningHandler;
    bool m_isRunning = false;
    TrustStoreOpener m_openTrustStore;
    PrintoutAdmission m_admission;
    std::atomic<quint16> m_port{0};

    // Where received frames are checked and written to disk, beside the receiver's thread.
    QThreadPool m_checks;
    QThread m_thread;
    Queue* m_queue = nullptr; // lives on m_thread
};

// The receiver as the plain print service drives it: its handlers feed the service's payload,
// transfer and running-state hooks, each holding the service weakly.
class SecureReceiverForService final : public SecureReceiverHook {
public:
    explicit SecureReceiverForService(std::unique_ptr<SecureReceiver> receiver);

    QString identifier() const override { return m_receiver->identifier(); }
    TxtRecord plaintextTXTEntries() const override { return m_receiver->plaintextTXTEntries(); }
    void start(PrinterService& service) override;
    void stop() override { m_receiver->stop(); }

    SecureReceiver& receiver() const { return *m_receiver; }

private:
    std::unique_ptr<SecureReceiver> m_receiver;
};

// The factory the helper hands its print service: the receiver for the identity under the
// key, or none (plain service only).
std::shared_ptr<SecureReceiverHook> makeSecureReceiverForService(const QString& identifierKey, UserDefaults& defaults);

} // namespace vc
