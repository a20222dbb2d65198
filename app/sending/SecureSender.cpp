/*
 * Sends one printout over TLS to a device looked up by its identifier, and pins the device's key
 * once a transfer has succeeded. Control goes from start to begin, through a wait if the service
 * is not yet announced, then connectTo, openConnection, stateChanged, beginSend and
 * transferFinished. Every ending sets m_finished, which makes late timer, connection and transfer
 * callbacks return without effect, so the completion handler runs at most once. VerifyState
 * carries the handshake's verdict on the key from the TLS callback to the code that picks the
 * error or records the pin.
 */
#include "app/sending/SecureSender.h"

#include "app/sending/SecureSenderContext.h"
#include "platform/avahi/ComputerName.h"
#include "printout/Printout.h"
#include "security/DeviceIdentity.h"
#include "security/TrustStore.h"
#include "security/tls/QtExecutor.h"
#include "security/tls/TlsConnection.h"
#include "security/tls/TlsContext.h"
#include "security/transfer/SecureTransfer.h"
#include "support/Log.h"
#include "support/Plist.h"
#include "support/text/ForeignText.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSysInfo>

#include <mutex>

namespace vc::sending {

namespace {

// A function-local static is built on first use, so the hook can be set or read in any
// initialisation order. Setter and recovery action share this one slot, which stays empty until it
// is set.
std::function<void()>& showTrustedDevicesHook()
{
    static std::function<void()> hook;
    return hook;
}

QString tr(const char* text)
{
    return QCoreApplication::translate("SecureSender", text);
}

// A network error as the cause of a sender's error.
std::shared_ptr<const AppError> causeOf(const NetError& error)
{
    auto cause = std::make_shared<AppError>();
    // The same number can occur in more than one domain, so domain and code together identify the
    // error.
    switch (error.domain) {
    case NetError::Domain::posix: cause->domain = QStringLiteral("POSIX"); break;
    case NetError::Domain::tls: cause->domain = QStringLiteral("TLS"); break;
    case NetError::Domain::dns: cause->domain = QStringLiteral("DNS"); break;
    }
    cause->code = error.code;
    cause->description = QString::fromStdString(error.description());
    return cause;
}

// A transfer error as the cause: its case numbered in the order of its cases, with its text.
std::shared_ptr<const AppError> causeOf(const SecureTransferError& error)
{
    auto cause = std::make_shared<AppError>();
    cause->domain = QStringLiteral("SecureTransferError");
    cause->code = qint64(error.kind());
    cause->description = QString::fromStdString(error.description());
    return cause;
}

// A cause that has only words (a request body that cannot be made, a TLS set-up refused).
std::shared_ptr<const AppError> causeOf(const QString& domain, const QString& description)
{
    auto cause = std::make_shared<AppError>();
    cause->domain = domain;
    cause->description = description;
    return cause;
}

} // namespace

void setShowTrustedDevices(std::function<void()> show)
{
    // The recovery action looks the hook up when it runs, so a hook set after an error was made
    // still counts. Setting an empty function turns that action into a no-op.
    showTrustedDevicesHook() = std::move(show);
}

QString stoppedTakingDataReason()
{
    // Looked up in the "Printer" context rather than this class's, so that both roads share one
    // translation.
    return QCoreApplication::translate("Printer", "The device stopped taking data.");
}

// What the handshake's verify step found, read on the main thread afterwards.
struct SecureSender::VerifyState {
    // Guards both fields, since the verify step may run on another thread than the reader. The TLS
    // callback owns a share of this object and so can still write here after the sender is gone.
    std::mutex lock;
    std::optional<Fingerprint> presented;
    bool rejected = false;

    void set(const Fingerprint& fingerprint, bool accepted)
    {
        // Key and verdict change under one lock, so a reader never pairs a new key with an old
        // verdict. A later handshake overwrites what an earlier one left.
        const std::lock_guard guard(lock);
        presented = fingerprint;
        rejected = !accepted;
    }
    // Also false when no verify step has run yet, so callers then report an ordinary connection
    // error.
    bool wasRejected()
    {
        const std::lock_guard guard(lock);
        return rejected;
    }
    std::optional<Fingerprint> acceptedKey()
    {
        const std::lock_guard guard(lock);
        // Empty in two cases: the key was refused, or none was presented.
        return rejected ? std::nullopt : presented;
    }
};

SecureSender::BodyMaker SecureSender::dictionaryBody(QVariantMap payload)
{
    // Encoding is put off until connectTo calls the maker, because the sender's identifier and
    // name are handed in only there.
    return [payload = std::move(payload)](const std::optional<QString>& senderIdentifier, const QString& senderName,
                                          QString* error) -> std::optional<Bytes> {
        const auto encoded = plist::encode(printout::withSender(payload, senderIdentifier, senderName), plist::Format::Xml);
        if (!encoded) {
            if (error)
                *error = QStringLiteral("the printout cannot be written as a property list");
            return std::nullopt;
        }
        return Bytes(encoded->cbegin(), encoded->cend());
    };
}

SecureSender::SecureSender(BodyMaker body, QString receiverIdentifier, QString receiverName,
                           std::optional<QString> senderIdentifier, std::shared_ptr<SecureSenderContext> context,
                           QObject* parent)
    : QObject(parent),
      m_body(std::move(body)),
      m_receiverIdentifier(std::move(receiverIdentifier)),
      m_receiverName(std::move(receiverName)),
      m_senderIdentifier(std::move(senderIdentifier)),
      m_context(context ? std::move(context) : SecureSenderContext::shared()),
      m_verifyState(std::make_shared<VerifyState>())
{
    // Precise: a coarse timer may end the wait for the service 5% early.
    for (QTimer* timer : {&m_serviceWait, &m_connectionDeadline}) {
        // Single shot matters to recheckService: such a timer is already inactive when its timeout
        // slot runs, and that is how the slot knows the wait is over.
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&m_serviceWait, &QTimer::timeout, this, &SecureSender::recheckService);
    connect(&m_connectionDeadline, &QTimer::timeout, this, [this] {
        // Only the way to a ready connection is limited here; the send has limits of its own.
        if (m_finished || !m_connection || m_progressStarted)
            return;
        // A refused key is checked first, because the verdict can be recorded before the
        // connection has reported its failure.
        finish(m_verifyState->wasRejected() ? keyChanged : serviceUnavailable);
    });
}

SecureSender::~SecureSender()
{
    // Set before the connection is cancelled: a state report arriving during destruction then
    // returns early, and no handler is called from a half-destroyed object.
    m_finished = true;
    m_progressHandler = {};
    m_completionHandler = {};
    dropConnection();
}

void SecureSender::start()
{
    // One start per sender; the flag is not reset, so a second call does nothing even after the
    // send has ended.
    if (m_started)
        return;
    m_started = true;
    // Never inside start(): the caller has not told its own delegate that the send began.
    QMetaObject::invokeMethod(this, &SecureSender::begin, Qt::QueuedConnection);
}

void SecureSender::begin()
{
    // cancel() may have run between start() and this queued call.
    if (m_finished)
        return;
    if (!m_context->identity()) {
        finish(connectionFailed);
        return;
    }
    // A service that is already known is used at once; only an unknown one costs a wait.
    if (const auto instance = m_context->browser().lookupInstance(m_receiverIdentifier, m_receiverName)) {
        connectTo(*instance);
        return;
    }
    m_waiting = true;
    m_observer = connect(&m_context->browser(), &SecureServiceBrowser::changed, this, &SecureSender::recheckService);
    m_serviceWait.start(m_timing.serviceWait);
}

// Runs both when the browser's list changes and when the service wait times out.
void SecureSender::recheckService()
{
    // An instance may already have been found, in which case further changes in the list must not
    // open a second connection.
    if (m_finished || m_connection || !m_waiting || !m_context->identity())
        return;
    if (const auto instance = m_context->browser().lookupInstance(m_receiverIdentifier, m_receiverName)) {
        m_waiting = false;
        connectTo(*instance);
        return;
    }
    // With the timer still running, the change concerned some other service and the wait goes on.
    // At the timeout the lookup above has just been made once more, so a service that appeared at
    // the last moment is still used.
    if (m_serviceWait.isActive())
        return;
    m_waiting = false;
    finish(serviceUnavailable);
}

void SecureSender::connectTo(const SecureServiceBrowser::Instance& instance)
{
    // The wait ends here whichever way the instance was found; from now on the connection deadline
    // applies.
    disconnect(m_observer);
    m_serviceWait.stop();
    const auto endpoint = m_context->browser().endpointOf(instance);
    if (!endpoint) {
        finish(serviceUnavailable);
        return;
    }
    const std::shared_ptr<const DeviceIdentity> identity = m_context->identity();
    // An identifier given by the caller wins; otherwise the one in the device identity is sent.
    const std::optional<QString> senderIdentifier =
        m_senderIdentifier ? m_senderIdentifier : std::optional(QString::fromStdString(identity->identifier()));
    QString bodyError;
    // A missing maker and a maker that fails end the same way, before any connection is opened.
    std::optional<Bytes> body = m_body ? m_body(senderIdentifier, computerName(), &bodyError) : std::nullopt;
    if (!body) {
        finish(connectionFailed, causeOf(QStringLiteral("PropertyList"), bodyError));
        return;
    }
    m_requestBody = std::make_shared<const Bytes>(std::move(*body));
    // Drops the maker together with the payload it captured, so the printout is not held twice
    // during the transfer.
    m_body = {};

    // Read once: a pin forgotten or made while this transfer runs counts from the next one.
    std::optional<Fingerprint> pin;
    // No stored peer leaves the pin empty, and the check below then accepts whichever key is
    // presented.
    if (const auto peer = m_context->trustStore()->peer(m_receiverIdentifier.toStdString(), TrustRole::Receivers))
        pin = peer->fingerprint;
    auto tls = TlsContext::client(identity->platformIdentity().privateKey.get(), identity->platformIdentity().certificate.get(),
                                  [pin, state = m_verifyState](const Fingerprint& presented) {
                                      // Trust on first use: the key is pinned only once a transfer was accepted.
                                      const bool accepted = !pin || *pin == presented;
                                      // Stored before the answer is returned, so that when the
                                      // refused handshake comes back as a connection error,
                                      // wasRejected() already tells the reason.
                                      state->set(presented, accepted);
                                      return accepted;
                                  });
    if (!tls) {
        finish(connectionFailed, causeOf(QStringLiteral("TLS"), QString::fromStdString(tls.error().description())));
        return;
    }
    m_tls = std::move(tls).value();
    // Kept so that stateChanged can ask the browser for this service's current endpoint.
    m_instance = instance;
    openConnection(*endpoint);
    // Started here and not in openConnection, so that moving to a new endpoint does not extend the
    // time allowed.
    m_connectionDeadline.start(m_timing.connectionDeadline);
}

void SecureSender::openConnection(const SecureServiceBrowser::Endpoint& endpoint)
{
    // The member is emptied before the cancel, so a state report from the old connection no longer
    // matches in stateChanged and is dropped.
    if (const auto previous = std::exchange(m_connection, {}))
        previous->cancel();
    m_endpoint = endpoint;
    std::vector<QHostAddress> addresses(endpoint.addresses.cbegin(), endpoint.addresses.cend());
    m_connection = TlsConnection::connectTo(m_tls, std::move(addresses), endpoint.port);
    QPointer<SecureSender> self(this);
    // Only compared with the current connection, never dereferenced, so it may outlive what it
    // points to.
    const TlsConnection* current = m_connection.get();
    m_connection->setStateHandler([self, current](Connection::State state, std::optional<NetError> error) {
        if (self)
            self->stateChanged(current, state, error);
    });
    m_connection->start(std::make_shared<QtExecutor>(this));
}

void SecureSender::stateChanged(const TlsConnection* connection, Connection::State state, const std::optional<NetError>& error)
{
    // Reports from a connection that openConnection has replaced must not end the send running on
    // the new one.
    if (m_finished || connection != m_connection.get())
        return;
    const std::shared_ptr<const AppError> why = error ? causeOf(*error) : nullptr;
    switch (state) {
    case Connection::State::waiting:
        // An address that does not answer is tried again until the deadline; a TLS error will
        // not go away by itself.
        if (m_verifyState->wasRejected()) {
            // Tested before the TLS case, because a refused key may itself surface as a TLS error
            // and would then be shown as a mere interruption.
            finish(keyChanged, why);
        } else if (error && error->domain == NetError::Domain::tls) {
            finish(connectionFailed, why);
        } else if (const auto endpoint = m_context->browser().endpointOf(m_instance); endpoint && *endpoint != m_endpoint) {
            // The device was announced anew (a restart, another port or address) while this
            // connection waited: the next attempt goes where it is now.
            openConnection(*endpoint);
        }
        break;
    case Connection::State::failed:
        finish(m_verifyState->wasRejected() ? keyChanged : connectionFailed, why);
        break;
    case Connection::State::ready:
        // From here the deadline handler returns at once; the send is bounded by its own stall and
        // confirmation timeouts.
        m_progressStarted = true;
        m_connectionDeadline.stop();
        beginSend();
        break;
    case Connection::State::setup:
    case Connection::State::preparing:
    case Connection::State::cancelled:
        break;
    }
}

void SecureSender::beginSend()
{
    // An empty body counts as 1.0 to avoid dividing by zero. With a body of 1000 bytes, 250 sent
    // gives 0.25.
    const double total = m_requestBody->empty() ? 1.0 : double(m_requestBody->size());
    QPointer<SecureSender> self(this);
    const TlsConnection* current = m_connection.get();
    SecureTransfer::send(
        m_requestBody, m_connection, m_timing.confirmationTimeout, m_timing.chunkSize,
        [self, current, total](std::int64_t sent, std::int64_t) {
            // The sender's existence is tested first, since the other conditions read its members.
            if (self && !self->m_finished && self->m_connection.get() == current && self->m_progressHandler)
                self->m_progressHandler(double(sent) / total);
        },
        [self, current](std::optional<SecureTransferError> error) {
            if (self && !self->m_finished && self->m_connection.get() == current)
                self->transferFinished(error);
        },
        m_timing.stall);
}

void SecureSender::transferFinished(const std::optional<SecureTransferError>& error)
{
    if (error) {
        log::systemLine(QStringLiteral("SecureSender: transfer failed: %1").arg(QString::fromStdString(error->description())));
        ErrorCode code = connectionFailed;
        std::shared_ptr<const AppError> underlying = causeOf(*error);
        QString reason;
        switch (error->kind()) {
        case SecureTransferError::Kind::rejected:
            // Only busy and tooLarge have codes of their own; a rejection with any other status
            // becomes invalid.
            code = error->status() == SecureFrame::Status::busy       ? busy
                 : error->status() == SecureFrame::Status::tooLarge ? tooLarge
                                                                     : invalid;
            break;
        case SecureTransferError::Kind::unknownStatus:
            code = invalid;
            break;
        case SecureTransferError::Kind::connection:
            code = m_verifyState->wasRejected() ? keyChanged : connectionFailed;
            // Replaces the transfer error with the network error inside it, so the cause carries
            // the POSIX, TLS or DNS domain and its code.
            underlying = causeOf(error->networkError());
            break;
        case SecureTransferError::Kind::noConfirmation:
        case SecureTransferError::Kind::closedWithoutConfirmation:
            code = noConfirmation;
            break;
        case SecureTransferError::Kind::cancelled:
            code = connectionFailed;
            break;
        case SecureTransferError::Kind::stalled:
            // In the plain road's words: to the user both roads fail alike.
            code = connectionFailed;
            reason = stoppedTakingDataReason();
            break;
        }
        finish(code, std::move(underlying), reason);
        return;
    }
    if (m_progressHandler)
        m_progressHandler(1.0);
    // A progress handler may have cancelled the sender.
    if (m_finished)
        return;
    // Set before the completion runs, so a cancel or a late callback from there finds the send
    // already over.
    m_finished = true;
    // The send operation closed the connection itself.
    m_connection.reset();
    m_tls.reset();
    m_requestBody.reset();
    if (const auto presented = m_verifyState->acceptedKey()) {
        // A pin that cannot be saved is only logged: the printout was accepted, so the completion
        // still reports success.
        auto stored = m_context->trustStore()->record(m_receiverIdentifier.toStdString(), *presented,
                                                      m_receiverName.toStdString(), TrustRole::Receivers);
        if (!stored)
            log::systemLine(QStringLiteral("SecureSender: cannot save receiver pin: %1")
                                .arg(QString::fromStdString(stored.error().description)));
    }
    // Moved into a local because the completion may destroy the sender; nothing touches a member
    // after the call.
    auto completion = std::exchange(m_completionHandler, {});
    m_progressHandler = {};
    if (completion)
        completion(std::nullopt);
}

void SecureSender::finish(ErrorCode code, std::shared_ptr<const AppError> underlying, const QString& reason)
{
    // The first ending wins; a later failure neither replaces its error nor reports again.
    if (m_finished)
        return;
    m_finished = true;
    dropConnection();
    if (code == keyChanged)
        log::systemLine(QStringLiteral("SecureSender: receiver presented a different key; nothing was sent"));
    auto completion = std::exchange(m_completionHandler, {});
    m_progressHandler = {};
    if (!completion)
        return;
    if (underlying)
        VC_LOG_DEBUG(QStringLiteral("SecureSender: %1 (code %2): %3")
                         .arg(m_receiverName, QString::number(int(code)), underlying->description));
    AppError error = makeError(code, m_receiverName, std::move(underlying));
    // The reason replaces only the explanatory text. A stall keeps the code connectionFailed but
    // says that the device stopped taking data instead of "Connection interrupted".
    if (!reason.isEmpty())
        error.failureReason = reason;
    completion(error);
}

void SecureSender::cancel()
{
    // Ends silently: both handlers are dropped, so whoever cancels must do its own reporting.
    m_finished = true;
    m_progressHandler = {};
    m_completionHandler = {};
    dropConnection();
}

void SecureSender::dropConnection()
{
    // Can be called at any stage and more than once: stopping an idle timer, disconnecting an
    // empty connection handle and resetting an empty pointer do nothing.
    m_serviceWait.stop();
    m_connectionDeadline.stop();
    disconnect(m_observer);
    if (const auto connection = std::exchange(m_connection, {}))
        connection->cancel();
    m_tls.reset();
    m_requestBody.reset();
}

AppError SecureSender::makeError(ErrorCode code, const std::optional<QString>& deviceName,
                                 std::shared_ptr<const AppError> underlying)
{
    // A right-to-left override in a device's name must not turn the words around it.
    const QString name = deviceName ? text::isolated(*deviceName) : tr("Unnamed");
    AppError error;
    error.domain = QString::fromLatin1(kErrorDomain);
    error.code = code;
    error.underlying = std::move(underlying);
    const QString failed = tr("Failed to print to device");
    switch (code) {
    case keyChanged:
    case downgrade:
        error.description = code == keyChanged ? tr("Can’t verify “%1”").arg(name)
                                               : tr("“%1” no longer offers secure transfer").arg(name);
        error.failureReason = code == keyChanged
            ? tr("This device presented a different identity than before. If it was reset or reinstalled, forget it "
                 "in Settings → Trusted Devices and try again. Otherwise someone on your network may be impersonating it.")
            : tr("This device used encrypted transfer before, so Vellumcast won’t send to it unencrypted. If an older "
                 "version of Vellumcast was installed on it, forget it in Settings → Trusted Devices to send without "
                 "encryption.");
        // The order matters: recover receives the index of the chosen option, and 1 stands for
        // Trusted Devices.
        error.recoveryOptions = {tr("OK"), tr("Trusted Devices…")};
        error.recover = [](int option) {
            // After the alert has closed, not inside it.
            if (option == 1)
                QMetaObject::invokeMethod(QCoreApplication::instance(), [] {
                    // Runs in the application object's event loop and captures nothing, so it
                    // works after the sender is gone.
                    if (const auto& show = showTrustedDevicesHook())
                        show();
                }, Qt::QueuedConnection);
        };
        break;
    case serviceUnavailable:
        error.description = failed;
        error.failureReason = tr("“%1” offers encrypted transfer, but it could not be reached. Nothing was sent.").arg(name);
        break;
    case connectionFailed:
        error.description = failed;
        error.failureReason = tr("Connection interrupted");
        break;
    case tooLarge:
        error.description = failed;
        error.failureReason = tr("The document is too large for “%1”.").arg(name);
        break;
    case invalid:
        error.description = failed;
        error.failureReason = tr("“%1” could not accept the document.").arg(name);
        break;
    case busy:
        error.description = failed;
        error.failureReason = tr("“%1” is busy. Try again in a moment.").arg(name);
        break;
    case noConfirmation:
        error.description = failed;
        error.failureReason = tr("“%1” did not confirm receiving the document.").arg(name);
        break;
    }
    return error;
}

QString SecureSender::computerName()
{
    const QString pretty = avahi::prettyHostName();
    // Falls back to the machine's host name when no pretty name is set.
    return pretty.isEmpty() ? QSysInfo::machineHostName() : pretty;
}

} // namespace vc::sending
