/*
 * Runs a TLS listener on a thread of its own and brings what it receives back to the main thread.
 * start() and stop() only queue work for Queue, which opens the listener, publishes its port and
 * passes accepted sockets to ReceiverConnections. Results return through onMain(), so the handlers
 * and the running flag need no lock. The trust store opener and the admission are used off the
 * main thread, which is why they must be in place before start(). SecureReceiverForService does
 * this wiring for a PrinterService.
 */
#include "helper/secure/SecureReceiver.h"

#include "helper/service/PrinterService.h"
#include "helper/secure/ReceiverIdentity.h"
#include "helper/secure/SecurePrintoutTransfer.h"
#include "platform/avahi/ServicePublisher.h"
#include "platform/net/TcpListener.h"
#include "security/DeviceIdentity.h"
#include "security/SecureTXT.h"
#include "security/TrustStore.h"
#include "security/tls/QtExecutor.h"
#include "security/tls/TlsConnection.h"
#include "security/tls/TlsContext.h"
#include "support/Log.h"
#include "support/identity/SecureTransferFiles.h"

#include <QPointer>

#include <cstring>

namespace vc {

namespace {

std::unique_ptr<TrustStore> openSendersTrustStore() { return SecureTransferFiles::trustStore(TrustRole::Senders); }

} // namespace

// Everything that runs on the receiver's thread: the listener, its publication and the
// connections. Only this thread touches it after construction.
class SecureReceiver::Queue : public QObject {
public:
    explicit Queue(SecureReceiver* owner) : m_owner(owner) {}

    void startListening();
    void teardown();

private:
    void listenerFailed(const QString& reason);
    void closeListener();

    // Stays valid for the queue's whole life, because the owner's destructor waits until the queue
    // is deleted.
    SecureReceiver* const m_owner;
    const std::shared_ptr<QtExecutor> m_executor = std::make_shared<QtExecutor>(this);
    std::shared_ptr<TlsContext> m_tls;
    std::shared_ptr<ReceiverConnections> m_connections;
    // Made on the receiver's thread, where its socket is watched.
    net::TcpListener* m_listener = nullptr;
    // Set only from just before publishing until closeListener(), which deletes it.
    avahi::ServicePublisher* m_publisher = nullptr;
};

// The order matters: accepted sockets need the TLS context, and publishing needs the bound port.
// The first two failures come before a publisher is made, so they just report not running; a
// failed publish must also close the listener that is already open.
void SecureReceiver::Queue::startListening()
{
    if (m_listener && m_listener->isListening())
        return;
    const DeviceIdentity& identity = *m_owner->m_identity;
    // Any client certificate is let through here: the sender's key is compared with its pin
    // only once its printout was accepted.
    auto tls = TlsContext::server(identity.privateKey(), identity.certificate(), [](const Fingerprint&) { return true; });
    if (!tls) {
        log::systemLine(QStringLiteral("SecureReceiver: cannot create TLS context: %1")
                            .arg(QString::fromStdString(tls.error().description())));
        m_owner->reportRunning(false);
        return;
    }
    m_tls = std::move(tls).value();

    if (!m_listener) {
        m_listener = new net::TcpListener(this);
        // Reads m_tls and m_connections through this at each accept rather than capturing them.
        // The listener object is kept over a stop and a new start, and so picks up the context
        // made for the latest start.
        m_listener->setAcceptHandler([this](int socket, const net::Peer& peer) {
            m_connections->accept(TlsConnection::fromAcceptedSocket(m_tls, socket), peer);
        });
        // A shortage of descriptors is waited out by the listener itself.
        m_listener->setErrorHandler([this](int error, bool retrying) {
            if (!retrying)
                listenerFailed(QString::fromLocal8Bit(std::strerror(error)));
        });
    }
    // Port 0 lets the system pick a free port, so the real number has to be read back from the
    // listener before it can be published.
    if (const auto failure = m_listener->open(net::TcpListener::Family::dualStack, 0)) {
        log::systemLine(QStringLiteral("SecureReceiver: cannot create listener: %1").arg(failure->errorText()));
        m_owner->reportRunning(false);
        return;
    }
    const quint16 port = m_listener->port();

    // Made on the first successful open and reused by later starts, with the limits and admission
    // handed over at that time. The callbacks hold the owner, not the queue; the first two just
    // hop to the main thread, where the handler is looked up when the work runs, so one cleared in
    // between is not called.
    if (!m_connections) {
        SecureReceiver* owner = m_owner;
        m_connections = ReceiverConnections::make(
            m_executor, owner->m_limits,
            {[owner] {
                 owner->onMain([owner] {
                     if (owner->m_willReceiveHandler)
                         owner->m_willReceiveHandler();
                 });
             },
             [owner] {
                 owner->onMain([owner] {
                     if (owner->m_didReceiveHandler)
                         owner->m_didReceiveHandler();
                 });
             },
             [owner](QVariantMap dictionary, std::optional<Fingerprint> senderKey, Admission admission) {
                 owner->deliverPayload(std::move(dictionary), senderKey, std::move(admission));
             },
             owner->m_admission,
             [checks = &owner->m_checks](std::function<void()> work) { checks->start(std::move(work)); }});
    }

    m_publisher = new avahi::ServicePublisher(this);
    // Running follows the publication, not the socket: a bound listener counts as running only
    // once its service is established.
    connect(m_publisher, &avahi::ServicePublisher::established, this, [this] { m_owner->reportRunning(true); });
    connect(m_publisher, &avahi::ServicePublisher::unregistered, this, [this] { m_owner->reportRunning(false); });
    connect(m_publisher, &avahi::ServicePublisher::failed, this, [this](const QString&) { m_owner->reportRunning(false); });
    const TxtRecord txt = SecureTXT::txtRecord(
        SecureTXT::secureEntries(identity.identifier(), SecureReceiver::deviceType, identity.keyID()));
    QString error;
    if (!m_publisher->publish(QString(), QString::fromLatin1(SecureTXT::secureServiceType), port, txt, &error)) {
        listenerFailed(error);
        return;
    }

    // Stored only after publish() succeeded, so port() stays 0 through every failed start.
    m_owner->m_port = port;
    m_owner->onMain([owner = m_owner, port] { Q_EMIT owner->listening(port); });
}

void SecureReceiver::Queue::listenerFailed(const QString& reason)
{
    log::systemLine(QStringLiteral("SecureReceiver: listener failed: %1").arg(reason));
    closeListener();
    m_owner->reportRunning(false);
}

void SecureReceiver::Queue::closeListener()
{
    if (m_listener)
        m_listener->close();
    if (m_publisher) {
        // Disconnected before withdrawing, so that no signal from the withdrawal reaches
        // reportRunning(). A caller that wants the change reported does so itself, as
        // listenerFailed() does and teardown() does not.
        m_publisher->disconnect(this);
        m_publisher->withdraw();
        delete m_publisher;
        m_publisher = nullptr;
    }
    m_owner->m_port = 0;
}

void SecureReceiver::Queue::teardown()
{
    closeListener();
    if (m_connections)
        m_connections->closeAll();
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<SecureReceiver> SecureReceiver::makeReceiver(const QString& identifierKey, UserDefaults& defaults)
{
    std::shared_ptr<const DeviceIdentity> identity = SecureTransferIdentity::receiverIdentity(identifierKey, defaults);
    if (!identity)
        return nullptr;
    return std::make_unique<SecureReceiver>(std::move(identity));
}

SecureReceiver::SecureReceiver(std::shared_ptr<const DeviceIdentity> identity, ReceiverLimits limits, QObject* parent)
    : QObject(parent), m_identity(std::move(identity)), m_limits(limits), m_openTrustStore(&openSendersTrustStore)
{
    // One check per served connection at most.
    m_checks.setMaxThreadCount(std::max(1, m_limits.servedAtOnce));
    m_thread.setObjectName(QString::fromLatin1(queueLabel));
    // Made without a parent, since Qt refuses to move an object that has one to another thread. It
    // is deleted by hand in the destructor instead.
    m_queue = new Queue(this);
    m_queue->moveToThread(&m_thread);
    m_thread.start();
}

SecureReceiver::~SecureReceiver()
{
    m_willReceiveHandler = {};
    m_didReceiveHandler = {};
    m_payloadHandler = {};
    m_runningHandler = {};
    // A check still running answers through the queue: it must be done before the queue goes.
    m_checks.waitForDone();
    // Teardown and deletion run on the receiver's thread, where the listener and publisher were
    // made. The blocking call needs that thread's event loop, so quit() may only follow it; it
    // would deadlock if the receiver were destroyed on its own thread.
    Queue* queue = m_queue;
    QMetaObject::invokeMethod(
        queue,
        [queue] {
            queue->teardown();
            delete queue;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString SecureReceiver::identifier() const { return QString::fromStdString(m_identity->identifier()); }

QString SecureReceiver::keyID() const { return QString::fromStdString(m_identity->keyID()); }

TxtRecord SecureReceiver::plaintextTXTEntries() const
{
    return SecureTXT::txtRecord(SecureTXT::plaintextEntries(m_identity->keyID()));
}

QList<QByteArray> SecureReceiver::plaintextTXTKeys()
{
    return {QByteArray(SecureTXT::secureKey), QByteArray(SecureTXT::keyIDKey)};
}

void SecureReceiver::start()
{
    // Queued calls run in the order they were made, so stop() followed by start() tears down first
    // and then listens again.
    QMetaObject::invokeMethod(m_queue, [queue = m_queue] { queue->startListening(); }, Qt::QueuedConnection);
}

void SecureReceiver::stop()
{
    // Payloads and reports already queued for the main thread find an empty handler when they run
    // and do nothing. A later start() therefore needs the handlers set again.
    m_willReceiveHandler = {};
    m_didReceiveHandler = {};
    m_payloadHandler = {};
    m_runningHandler = {};
    m_isRunning = false;
    QMetaObject::invokeMethod(m_queue, [queue = m_queue] { queue->teardown(); }, Qt::QueuedConnection);
}

void SecureReceiver::onMain(std::function<void()> work)
{
    // Dropped by Qt when the receiver is gone before the main thread gets to it.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void SecureReceiver::reportRunning(bool running)
{
    onMain([this, running] {
        // Only changes are passed on: a first start that fails reports false while the flag is
        // already false, and the handler is not called. Without a handler the flag stays as it is,
        // so a late report after stop() cannot set it to true again.
        if (running == m_isRunning || !m_runningHandler)
            return;
        m_isRunning = running;
        m_runningHandler(running);
    });
}

// Reads the dictionary for the transfer info before moving it into the queued call. The
// admission's place and copy travel inside the info, so they reach the payload handler together
// with the printout.
void SecureReceiver::deliverPayload(QVariantMap dictionary, std::optional<Fingerprint> senderKey, Admission admission)
{
    // The trust-store file is read and written here, off the main thread.
    const std::unique_ptr<TrustStore> store = m_openTrustStore();
    PrinterTransferInfo info = SecurePrintout::makeTransferInfo(dictionary, senderKey, *store);
    info.waitingPlace = std::move(admission.place);
    info.incomingCopy = std::move(admission.copy);
    onMain([this, dictionary = std::move(dictionary), info] {
        if (m_payloadHandler)
            m_payloadHandler(dictionary, info);
    });
}

// ---------------------------------------------------------------------------------------------

SecureReceiverForService::SecureReceiverForService(std::unique_ptr<SecureReceiver> receiver)
    : m_receiver(std::move(receiver))
{
}

void SecureReceiverForService::start(PrinterService& service)
{
    // Becomes null when the service is destroyed, so a handler that runs later does nothing
    // instead of using a dead object.
    const QPointer<PrinterService> weak(&service);
    m_receiver->setWillReceiveHandler([weak] {
        if (weak)
            Q_EMIT weak->willReceivePrintout();
    });
    m_receiver->setDidReceiveHandler([weak] {
        if (weak)
            Q_EMIT weak->didReceivePrintout();
    });
    m_receiver->setPayloadHandler([weak](const QVariantMap& dictionary, const PrinterTransferInfo& info) {
        if (weak)
            weak->receiveDictionary(dictionary, info);
    });
    // Without a delegate the receiver keeps the admission it already has.
    if (PrinterServiceDelegate* delegate = service.delegate())
        m_receiver->setAdmission(delegate->admission());
    // Only while this is still the service's receiver: a stopped one must not touch the record.
    m_receiver->setRunningHandler([weak, self = static_cast<SecureReceiverHook*>(this)](bool running) {
        if (weak && weak->secureReceiver() == self)
            weak->setSecureTransferAvailable(running);
    });
    // Comes last, so that the handlers and the admission are in place before the receiver's thread
    // begins to listen.
    m_receiver->start();
}

std::shared_ptr<SecureReceiverHook> makeSecureReceiverForService(const QString& identifierKey, UserDefaults& defaults)
{
    std::unique_ptr<SecureReceiver> receiver = SecureReceiver::makeReceiver(identifierKey, defaults);
    // Null tells the caller that there is no identity, and no thread or listener has been created
    // by then.
    if (!receiver)
        return nullptr;
    return std::make_shared<SecureReceiverForService>(std::move(receiver));
}

} // namespace vc
