/*
 * Serves the connections handed to accept, each of which gets a place, a busy answer or an
 * immediate cancel. A served one runs from begin through becameReady, which starts the receive and
 * its payload check; finished passes an accepted printout to the hook, and the failed or cancelled
 * state then removes the entry and frees its place. The check may run on another thread, so it
 * shares only a holder with the queue, and the reply comes after the holder is filled. Handlers
 * and timers hold weak pointers, so a late callback finds nothing to act on.
 */
#include "helper/secure/ReceiverConnection.h"

#include "helper/secure/SecurePrintoutPayload.h"
#include "security/transfer/SecureFrame.h"
#include "support/Log.h"

namespace vc {

namespace {

// The payload is handed to the check without a copy; the decoded dictionary holds copies of
// everything it keeps.
QByteArray viewOf(const SharedBytes& payload)
{
    if (!payload || payload->empty())
        return QByteArray();
    // The array borrows the payload's bytes, so it must not outlive the payload; the check holds a
    // reference for as long as it uses the view.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(payload->data()), qsizetype(payload->size()));
}

} // namespace

// None stands for two cases: no certificate was presented, or no fingerprint could be made from
// it. Neither stops a transfer, as the accepted hook takes an optional key.
std::optional<Fingerprint> peerKeyFingerprint(const Connection& connection)
{
    const std::optional<Bytes> der = connection.peerCertificateDer();
    if (!der)
        return std::nullopt;
    auto fingerprint = Fingerprint::fromCertificateDER(*der);
    if (!fingerprint)
        return std::nullopt;
    return *fingerprint;
}

// ---------------------------------------------------------------------------------------------

ReceiverConnection::ReceiverConnection(std::shared_ptr<Connection> connection, std::shared_ptr<Executor> queue,
                                       std::weak_ptr<ReceiverConnections> receiver, QString peer)
    : m_connection(std::move(connection)), m_queue(std::move(queue)), m_receiver(std::move(receiver)),
      m_peer(std::move(peer))
{
}

// Needs an object already owned by a shared_ptr, as weak_from_this gives nothing inside the
// constructor. The handler and both timers are in place before start, so the first state change is
// not missed.
void ReceiverConnection::begin(const ReceiverLimits& limits)
{
    m_receiveOptions = limits.receiveOptions;
    const std::weak_ptr<ReceiverConnection> weakSelf = weak_from_this();
    // The connection keeps this handler and this object keeps the connection; a strong pointer
    // here would be a cycle that keeps both alive.
    m_connection->setStateHandler([weakSelf](Connection::State state, std::optional<NetError>) {
        if (auto self = weakSelf.lock())
            self->stateChanged(state);
    });

    const std::weak_ptr<Connection> weakConnection = m_connection;
    m_handshakeTimer = m_queue->after(limits.handshakeLimit, [weakConnection, peer = m_peer] {
        if (auto connection = weakConnection.lock()) {
            log::systemLine(QStringLiteral("SecureReceiver: TLS handshake took too long, closing the connection from %1").arg(peer));
            connection->cancel();
        }
    });
    // Counted from begin, not from ready: with the defaults, a handshake done after 10 s stops the
    // 60 s timer, and this one still closes the connection at 900 s. The timers just cancel; the
    // cleanup is left to stateChanged.
    m_totalTimer = m_queue->after(limits.lifetimeLimit, [weakConnection, peer = m_peer] {
        if (auto connection = weakConnection.lock()) {
            log::systemLine(QStringLiteral("SecureReceiver: connection from %1 open too long, closing it").arg(peer));
            connection->cancel();
        }
    });
    m_connection->start(m_queue);
}

void ReceiverConnection::stateChanged(Connection::State state)
{
    switch (state) {
    case Connection::State::ready:
        // A repeated ready must not start a second receive on the same connection, nor a late one
        // start any after close.
        if (!m_receiving && !m_ended)
            becameReady();
        break;
    case Connection::State::failed:
    case Connection::State::cancelled:
        // The first end wins. close sets the flag before it cancels, so the cancelled state that
        // follows is not reported to the receiver.
        if (!m_ended) {
            m_ended = true;
            stopTimers();
            detachStateHandler();
            if (auto receiver = m_receiver.lock())
                receiver->connectionEnded(this, m_notifiedStart);
        }
        break;
    default:
        break;
    }
}

void ReceiverConnection::becameReady()
{
    m_receiving = true;
    m_handshakeTimer.cancel();
    m_handshakeTimer = {};
    m_senderKey = peerKeyFingerprint(*m_connection);

    // Set even when no hook is installed; connectionEnded uses it to pair each willReceive with
    // one didReceive, so a connection that fails during its handshake causes neither.
    m_notifiedStart = true;
    if (auto receiver = m_receiver.lock(); receiver && receiver->m_hooks.willReceive)
        receiver->m_hooks.willReceive();

    // The receive's result brings back a status but not the decoded printout, so the check leaves
    // that here for finished to collect.
    auto holder = std::make_shared<std::optional<Validated>>();
    const std::weak_ptr<ReceiverConnection> weakSelf = weak_from_this();
    PrintoutAdmission admit;
    std::function<void(std::function<void()>)> offload;
    // Copied now, so that a check running elsewhere does not have to reach into the receiver,
    // which belongs to the queue.
    if (auto receiver = m_receiver.lock()) {
        admit = receiver->m_hooks.admit;
        offload = receiver->m_hooks.offload;
    }
    // Written wherever the check runs, read on the queue once the answer was posted there.
    const auto check = [holder, admit = std::move(admit), peer = m_peer](const SharedBytes& payload) {
        auto dictionary = SecurePrintout::checkPayload(viewOf(payload), peer);
        if (!dictionary)
            return SecureFrame::Status::invalid;
        // Accepted means the printout will be handled and is safe on disk: one the helper
        // cannot keep now is refused before the sender is told otherwise.
        Admission admission = admit ? admit(*dictionary) : Admission{};
        if (!admission.admitted)
            return SecureFrame::Status::busy;
        *holder = Validated{std::move(*dictionary), std::move(admission)};
        return SecureFrame::Status::accepted;
    };
    const auto answer = [check](const SharedBytes& payload, const SecureTransfer::ReplyBlock& reply) {
        try {
            reply(check(payload));
        } catch (...) {
            reply(SecureFrame::Status::invalid);
        }
    };
    SecureTransfer::receive(
        m_connection, m_receiveOptions,
        SecureTransfer::AsyncValidator([answer, offload = std::move(offload)](const SharedBytes& payload,
                                                                            SecureTransfer::ReplyBlock reply) {
            // The work may run after this validator has returned, so it takes its own copies of
            // the payload pointer and the reply.
            if (offload)
                offload([answer, payload, reply] { answer(payload, reply); });
            else
                answer(payload, reply);
        }),
        [weakSelf, holder](SecureTransfer::ReceiveResult result) {
            if (auto self = weakSelf.lock())
                self->finished(result, holder);
            // Releases a printout that was not handed on, with its admission, even when the
            // connection object is gone; the closures sharing the holder may live longer.
            holder->reset();
        });
}

void ReceiverConnection::finished(const SecureTransfer::ReceiveResult& result,
                                  const std::shared_ptr<std::optional<Validated>>& holder)
{
    // A result that arrives after the end is dropped, which keeps the accepted hook silent after
    // closeAll.
    if (m_ended)
        return;
    // No outcome removes the connection here: its place stays taken until the connection itself
    // reports failed or cancelled.
    switch (result.kind()) {
    case SecureTransfer::ReceiveResult::Kind::rejected:
        log::systemLine(QStringLiteral("SecureReceiver: printout from %1 rejected (%2)")
                            .arg(m_peer, QString::fromStdString(SecureFrame::statusName(result.status()))));
        break;
    case SecureTransfer::ReceiveResult::Kind::failed:
        log::systemLine(QStringLiteral("SecureReceiver: connection from %1 failed: %2")
                            .arg(m_peer, QString::fromStdString(result.error().description())));
        break;
    case SecureTransfer::ReceiveResult::Kind::timedOut:
        log::systemLine(QStringLiteral("SecureReceiver: connection from %1 idle or too slow, closed it").arg(m_peer));
        break;
    case SecureTransfer::ReceiveResult::Kind::accepted:
        if (holder->has_value()) {
            if (auto receiver = m_receiver.lock(); receiver && receiver->m_hooks.accepted)
                receiver->m_hooks.accepted(std::move((*holder)->dictionary), m_senderKey, std::move((*holder)->admission));
        }
        break;
    }
}

void ReceiverConnection::close()
{
    // Has to come before the cancel: the handler is detached by a posted task, so it may still be
    // called until that has run.
    m_ended = true;
    stopTimers();
    detachStateHandler();
    m_connection->cancel();
}

void ReceiverConnection::stopTimers()
{
    m_handshakeTimer.cancel();
    m_handshakeTimer = {};
    m_totalTimer.cancel();
    m_totalTimer = {};
}

void ReceiverConnection::detachStateHandler()
{
    // Not inline: this may run inside the state handler that is being replaced.
    m_queue->post([connection = m_connection] { connection->setStateHandler({}); });
}

// ---------------------------------------------------------------------------------------------

std::shared_ptr<ReceiverConnections> ReceiverConnections::make(std::shared_ptr<Executor> queue, ReceiverLimits limits,
                                                               Hooks hooks)
{
    // The constructor is private, out of reach of make_shared, and weak_from_this needs the object
    // to be held by a shared_ptr.
    return std::shared_ptr<ReceiverConnections>(new ReceiverConnections(std::move(queue), limits, std::move(hooks)));
}

ReceiverConnections::ReceiverConnections(std::shared_ptr<Executor> queue, ReceiverLimits limits, Hooks hooks)
    : m_queue(std::move(queue)), m_limits(limits), m_hooks(std::move(hooks)),
      m_slots(limits.servedAtOnce, limits.servedPerAddress)
{
}

void ReceiverConnections::accept(std::shared_ptr<Connection> connection, const net::Peer& peer)
{
    // With the defaults, a third connection from an address that holds 2 places gets no slot; if
    // just those 2 of 8 are in use, isFull is false and the refusal counts as over the share.
    net::ConnectionSlots::Slot slot = m_slots.take(peer);
    if (!slot) {
        // Over the share of its address while places are free: the peer learns it is busy all
        // the same, and the line says that its address holds its share.
        answerBusy(std::move(connection), peer, !m_slots.isFull());
        return;
    }
    auto served = std::make_shared<ReceiverConnection>(std::move(connection), m_queue, weak_from_this(), peer.toString());
    // Entered before begin, so that an end reported early finds its entry. The slot lives in the
    // entry, and erasing that gives the place back.
    m_connections.emplace(served.get(), Served{served, std::move(slot)});
    served->begin(m_limits);
}

void ReceiverConnections::answerBusy(std::shared_ptr<Connection> connection, const net::Peer& peer, bool overShare)
{
    // "Too many connections from" the peer: its address holds its share. Otherwise every place
    // is taken, and the line names the peer all the same.
    const QString who = peer.toString();
    // With the default of 4, a fifth connection is cancelled at once, without handler, timer or
    // entry.
    if (m_busyConnections.size() >= std::size_t(m_limits.busyAtOnce)) {
        log::systemLine((overShare ? QStringLiteral("SecureReceiver: too many connections from %1, dropping one")
                                   : QStringLiteral("SecureReceiver: too many connections, dropping one from %1"))
                            .arg(who));
        connection->cancel();
        return;
    }
    log::systemLine((overShare ? QStringLiteral("SecureReceiver: too many connections from %1, answering busy")
                               : QStringLiteral("SecureReceiver: too many connections, answering busy to %1"))
                        .arg(who));
    Connection* key = connection.get();
    m_busyConnections.emplace(key, BusyConnection{connection, false});

    const std::weak_ptr<ReceiverConnections> weakSelf = weak_from_this();
    connection->setStateHandler([weakSelf, key](Connection::State state, std::optional<NetError>) {
        if (auto self = weakSelf.lock())
            self->busyStateChanged(key, state);
    });
    const std::weak_ptr<Connection> weakConnection = connection;
    // Runs from acceptance, so it bounds a stalled handshake as well as the sending of the answer.
    m_queue->after(m_limits.busyLifetime, [weakConnection] {
        if (auto busy = weakConnection.lock())
            busy->cancel();
    });
    connection->start(m_queue);
}

void ReceiverConnections::busyStateChanged(Connection* key, Connection::State state)
{
    // The raw pointer serves as a key and is not dereferenced; after an earlier end or closeAll it
    // is no longer found.
    const auto it = m_busyConnections.find(key);
    if (it == m_busyConnections.end())
        return;
    switch (state) {
    case Connection::State::ready:
        if (!it->second.answered) {
            it->second.answered = true;
            SecureTransfer::sendStatus(SecureFrame::Status::busy, it->second.connection, m_limits.busyLifetime);
        }
        break;
    case Connection::State::failed:
    case Connection::State::cancelled: {
        // Moved out before the erase destroys the entry. The handler is cleared by a posted task
        // because this call runs inside it.
        auto connection = std::move(it->second.connection);
        m_busyConnections.erase(it);
        m_queue->post([connection] { connection->setStateHandler({}); });
        break;
    }
    default:
        break;
    }
}

void ReceiverConnections::connectionEnded(ReceiverConnection* connection, bool notifiedStart)
{
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    // Kept until this call returns: the connection is still inside its own state handler.
    const auto keepAlive = it->second.connection;
    // The place is free again before didReceive is called, so a hook that reads servedCount no
    // longer counts this connection.
    m_connections.erase(it);
    if (notifiedStart && m_hooks.didReceive)
        m_hooks.didReceive();
}

void ReceiverConnections::closeAll()
{
    // The maps are emptied first, so an end reported while the loops run finds no entry and cannot
    // erase one under the iteration. The slots go back when the local map is destroyed.
    auto connections = std::move(m_connections);
    m_connections.clear();
    for (auto& [key, served] : connections)
        served.connection->close();
    auto busy = std::move(m_busyConnections);
    m_busyConnections.clear();
    for (auto& [key, entry] : busy) {
        entry.connection->setStateHandler({});
        entry.connection->cancel();
    }
}

} // namespace vc
