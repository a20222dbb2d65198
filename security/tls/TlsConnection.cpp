/*
 * Carries one TLS connection over a non-blocking TCP socket, as client or server, with OpenSSL
 * doing the protocol and Qt socket notifiers saying when to try again. After start(), a client
 * dials its addresses while a server already has its socket; both then meet in beginHandshake().
 * From there pump() drives everything: it finishes the handshake, writes the queue, serves the one
 * pending receive and finally sets the notifiers to what OpenSSL is waiting for. Connection state
 * belongs to the executor's thread, and onExecutor() brings calls there; only the peer's details
 * have a lock. Results reach handlers as posted tasks, and fail() or cancel() answers whatever is
 * still pending.
 */
#include "security/tls/TlsConnection.h"

#include "platform/net/TcpConnector.h"

#include <QSocketNotifier>

#include <openssl/err.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vc {

namespace {

// A socket BIO that writes with MSG_NOSIGNAL: a peer that resets mid-write must give an error,
// not a SIGPIPE that ends the program.
using SocketState = TlsConnection::SocketState;

// Tells OpenSSL through the retry flag whether a failed send is worth repeating. A full socket
// buffer sets it and surfaces as SSL_ERROR_WANT_WRITE; other errors leave it clear and end the
// connection.
int bioWrite(BIO* bio, const char* data, int length)
{
    auto* state = static_cast<SocketState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t written = ::send(state->fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (written >= 0)
        return static_cast<int>(written);
    // The errno is kept here because later calls may overwrite it before errorFrom() turns it into
    // the reported error.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_write(bio);
    else
        state->lastErrno = errno;
    return -1;
}

int bioRead(BIO* bio, char* data, int length)
{
    auto* state = static_cast<SocketState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t got = ::recv(state->fd, data, static_cast<size_t>(length), 0);
    if (got > 0)
        return static_cast<int>(got);
    // The peer closed its TCP side. The flag is kept so that bioControl() can answer OpenSSL's
    // end-of-file question, which tells a stream cut off without close_notify from another read
    // failure.
    if (got == 0) {
        state->endOfFile = true;
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_read(bio);
    else
        state->lastErrno = errno;
    return -1;
}

long bioControl(BIO* bio, int command, long, void*)
{
    auto* state = static_cast<SocketState*>(BIO_get_data(bio));
    switch (command) {
    // OpenSSL flushes during the handshake and takes zero or less as failure. bioWrite() holds
    // nothing back, so there is nothing to do but report success.
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return state && state->endOfFile ? 1 : 0;
    default:
        return 0;
    }
}

// One method table serves every connection. The static initialiser runs once, even when two
// threads make their first connection together.
BIO_METHOD* socketMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vellumcast socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioControl);
        // OpenSSL refuses to read or write a BIO whose init flag is unset. No destroy callback is
        // registered, so freeing the BIO leaves the descriptor open for the connection to close
        // itself.
        BIO_meth_set_create(m, [](BIO* bio) {
            BIO_set_init(bio, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

// Upper limit in bytes (1,048,576) for the buffer of one receive(). A caller asking for 5,000,000
// gets at most this much and asks again for the rest; receiveInto() is not bound by it, since it
// reads into the caller's own storage.
constexpr std::size_t maximumReadBuffer = 1 << 20;

void applySocketOptions(int fd)
{
    // Small status replies must not wait for Nagle; dead peers are found by the operations'
    // own timers, not by keep-alive probes.
    const int on = 1;
    const int off = 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &off, sizeof off);
    // The existing flags are read first so that only O_NONBLOCK is added. Without it a send or
    // recv would block the executor's thread, and the retry paths that rest on EAGAIN would not be
    // reached.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

std::string openSslText(unsigned long code)
{
    char text[256];
    // Cuts a long text to the buffer and still ends it with a zero byte, so the conversion to a
    // string is well defined.
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace

// Only stores the addresses; dialling begins with start(). An empty list is accepted here and
// fails the connection with EDESTADDRREQ once started.
std::shared_ptr<TlsConnection> TlsConnection::connectTo(std::shared_ptr<TlsContext> context,
                                                        std::vector<QHostAddress> addresses, quint16 port,
                                                        QHostAddress localAddress)
{
    std::shared_ptr<TlsConnection> connection(new TlsConnection(std::move(context), false));
    connection->m_addresses = std::move(addresses);
    connection->m_port = port;
    connection->m_localAddress = std::move(localAddress);
    return connection;
}

// Takes over the descriptor: from here on the connection closes it, in closeSocket() or in the
// destructor. The socket must already be connected, since the server path goes straight to the
// handshake.
std::shared_ptr<TlsConnection> TlsConnection::fromAcceptedSocket(std::shared_ptr<TlsContext> context, int socket)
{
    std::shared_ptr<TlsConnection> connection(new TlsConnection(std::move(context), true));
    applySocketOptions(socket);
    connection->m_socket.fd = socket;
    return connection;
}

TlsConnection::TlsConnection(std::shared_ptr<TlsContext> context, bool server)
    : m_context(std::move(context)), m_server(server)
{
}

// The last reference may be dropped on another thread than the executor's. The handles are
// therefore copied into locals, because a posted release runs after this object is gone and must
// not touch its members.
TlsConnection::~TlsConnection()
{
    m_retryTimer.cancel();
    QSocketNotifier* notifiers[] = {m_readNotifier, m_writeNotifier};
    net::TcpConnector* connector = m_connector;
    SSL* ssl = m_ssl;
    const int fd = m_socket.fd;
    // The notifiers and the connector belong to the executor's thread: they are switched off
    // and deleted there before the descriptor is closed, so the event loop never watches a
    // closed (or reused) one.
    auto release = [notifiers, connector, ssl, fd] {
        for (QSocketNotifier* notifier : notifiers) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
        if (connector) {
            connector->cancel();
            connector->deleteLater();
        }
        SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
    };
    // Without notifiers or a connector nothing is tied to a thread, so the rest is released in
    // place. This is also the path after closeSocket(), where the handles are already null and the
    // descriptor is -1.
    if (!m_readNotifier && !m_writeNotifier && !m_connector)
        release();
    else if (m_executor && m_executor->isCurrent())
        release();
    else if (m_executor)
        m_executor->post(release);
}

// Before start() there is no executor and the work runs at once on the calling thread, without a
// lock, so setup calls belong on one thread. Afterwards it runs inline on the executor's thread
// and is posted from any other; the strong reference keeps the connection alive until the posted
// work has run.
void TlsConnection::onExecutor(std::function<void(TlsConnection&)> work)
{
    if (!m_executor || m_executor->isCurrent()) {
        work(*this);
        return;
    }
    auto self = shared_from_this();
    m_executor->post([self, work = std::move(work)] { work(*self); });
}

// Set the handler before start() to hear of the preparing state: a change made while no handler is
// set is not repeated later.
void TlsConnection::setStateHandler(StateHandler handler)
{
    onExecutor([handler = std::move(handler)](TlsConnection& c) { c.m_stateHandler = handler; });
}

// Only the first call counts. Starting is posted even when the caller is on the executor's thread,
// so no state handler runs before this returns.
void TlsConnection::start(std::shared_ptr<Executor> executor)
{
    if (m_executor)
        return;
    m_executor = std::move(executor);
    auto self = shared_from_this();
    m_executor->post([self] { self->startOnExecutor(); });
}

std::shared_ptr<Executor> TlsConnection::executor() const
{
    return m_executor;
}

void TlsConnection::startOnExecutor()
{
    // A cancel() may have run between start() and this task.
    if (isClosed())
        return;
    setState(State::preparing);
    if (m_server) {
        // Made here rather than in a constructor, because a QSocketNotifier belongs to the thread
        // that creates it and must be switched and deleted there.
        createNotifiers();
        beginHandshake();
    } else {
        connectToAddresses();
    }
}

void TlsConnection::connectToAddresses()
{
    if (isClosed())
        return;
    if (m_addresses.empty()) {
        fail(NetError::posix(EDESTADDRREQ));
        return;
    }
    // Created on the first attempt and reused by each retry.
    if (!m_connector) {
        m_connector = new net::TcpConnector;
        m_connector->setLocalAddress(m_localAddress);
        // The connection owns the connector, so its handlers hold weak references; strong ones
        // would form a cycle and neither would be released.
        std::weak_ptr<TlsConnection> weak = weak_from_this();
        // The descriptor passes to whoever takes the call: when the connection is gone nobody else
        // would close it.
        m_connector->setConnectedHandler([weak](int fd, const QHostAddress&) {
            if (auto self = weak.lock())
                self->connected(fd);
            else
                ::close(fd);
        });
        m_connector->setFailedHandler([weak](int error) {
            if (auto self = weak.lock())
                self->everyAddressFailed(error);
        });
    }
    m_connector->start(QList<QHostAddress>(m_addresses.cbegin(), m_addresses.cend()), m_port);
}

void TlsConnection::connected(int fd)
{
    if (isClosed()) {
        ::close(fd);
        return;
    }
    applySocketOptions(fd);
    // Must precede both calls below: the notifiers watch this descriptor, and the BIO keeps a
    // pointer to this very member.
    m_socket = SocketState{fd, 0, false};
    createNotifiers();
    beginHandshake();
}

void TlsConnection::everyAddressFailed(int error)
{
    if (isClosed())
        return;
    // Nobody answered: wait and try every address again, as long as the caller keeps us.
    setState(State::waiting, NetError::posix(error));
    // A weak reference lets the owner end the retries simply by dropping the connection; the timer
    // does not keep it alive.
    std::weak_ptr<TlsConnection> weak = weak_from_this();
    m_retryTimer = m_executor->afterSeconds(connectRetryInterval, [weak] {
        if (auto self = weak.lock())
            self->connectToAddresses();
    });
}

// Both notifiers lead to the same pump, since TLS may have to write in order to read and the other
// way round. They are born enabled in Qt and are switched off at once, because a writable socket
// would otherwise fire before anything waits for it.
void TlsConnection::createNotifiers()
{
    std::weak_ptr<TlsConnection> weak = weak_from_this();
    auto onEvent = [weak] {
        if (auto self = weak.lock())
            self->onSocketEvent();
    };
    m_readNotifier = new QSocketNotifier(m_socket.fd, QSocketNotifier::Read);
    m_writeNotifier = new QSocketNotifier(m_socket.fd, QSocketNotifier::Write);
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    QObject::connect(m_readNotifier, &QSocketNotifier::activated, m_readNotifier, onEvent);
    QObject::connect(m_writeNotifier, &QSocketNotifier::activated, m_writeNotifier, onEvent);
}

void TlsConnection::onSocketEvent()
{
    if (isClosed())
        return;
    pump();
}

void TlsConnection::beginHandshake()
{
    m_ssl = SSL_new(m_context->native());
    BIO* bio = BIO_new(socketMethod());
    BIO_set_data(bio, &m_socket);
    // Hands the BIO to the SSL object, which frees it in SSL_free(). Passing the same BIO for both
    // directions uses up a single reference, so no extra one is taken.
    SSL_set_bio(m_ssl, bio, bio);
    if (m_server)
        SSL_set_accept_state(m_ssl);
    else
        SSL_set_connect_state(m_ssl);
    // Nothing wakes the socket on its own, as both notifiers are still off. This first pump sends
    // the client's opening message or finds out that the server must wait to read.
    pump();
}

// Gathers requests: three sends in one turn of the loop post one task, which writes all three.
// Before start() it does nothing, and what was queued is picked up by the pump that completes the
// handshake.
void TlsConnection::schedulePump()
{
    if (m_pumpPosted || !m_executor)
        return;
    m_pumpPosted = true;
    auto self = shared_from_this();
    m_executor->post([self] {
        // Cleared before pumping, so that a request made during the pump posts a new task instead
        // of being lost.
        self->m_pumpPosted = false;
        self->pump();
    });
}

// Each step may call fail(), which frees m_ssl, hence the check after each one. The pass that
// completes the handshake goes straight on to the queued messages and the pending receive. The
// notifiers come last because they depend on what the steps recorded.
void TlsConnection::pump()
{
    if (isClosed() || !m_ssl)
        return;
    if (!m_handshakeDone) {
        doHandshake();
        if (isClosed())
            return;
    }
    if (m_handshakeDone) {
        doWrites();
        if (isClosed())
            return;
        doReads();
        if (isClosed())
            return;
    }
    updateNotifiers();
}

void TlsConnection::doHandshake()
{
    // SSL_get_error() also looks at this thread's error queue, so a leftover entry from another
    // operation would make a plain retry look like a failure. The stored errno is cleared for the
    // same reason, as errorFrom() prefers it.
    ERR_clear_error();
    m_socket.lastErrno = 0;
    const int result = SSL_do_handshake(m_ssl);
    if (result != 1) {
        const int error = SSL_get_error(m_ssl, result);
        if (error == SSL_ERROR_WANT_READ)
            m_handshakeWant = Want::read;
        else if (error == SSL_ERROR_WANT_WRITE)
            m_handshakeWant = Want::write;
        else
            fail(errorFrom(error));
        return;
    }
    const unsigned char* protocol = nullptr;
    unsigned int protocolLength = 0;
    SSL_get0_alpn_selected(m_ssl, &protocol, &protocolLength);
    const std::string_view expected(TlsContext::applicationProtocol);
    // When no protocol was agreed the pointer is null and the length 0; the length test then
    // decides and memcmp() is not reached.
    if (protocolLength != expected.size() || std::memcmp(protocol, expected.data(), protocolLength) != 0) {
        fail(NetError::tls(0, "the peer does not speak " + std::string(expected)));
        return;
    }
    m_handshakeDone = true;
    m_handshakeWant = Want::none;
    {
        // The getters may be called from other threads while these fields are filled. Filling them
        // before the ready state is posted means a handler told of ready finds them in place.
        std::lock_guard guard(m_peerLock);
        // The certificate is borrowed from the SSL object and must not be freed here. The DER
        // buffer is different: i2d_X509() allocates it because it is given a null pointer.
        if (X509* peer = SSL_get0_peer_certificate(m_ssl)) {
            unsigned char* der = nullptr;
            const int length = i2d_X509(peer, &der);
            if (length > 0)
                m_peerCertificateDer = Bytes(der, der + length);
            OPENSSL_free(der);
            if (auto fingerprint = Fingerprint::fromCertificate(peer); fingerprint.ok())
                m_peerFingerprint = *fingerprint;
        }
        m_tlsVersion = SSL_version(m_ssl);
    }
    setState(State::ready);
}

void TlsConnection::doWrites()
{
    m_writeWant = Want::none;
    while (!m_outgoing.empty()) {
        Outgoing& message = m_outgoing.front();
        // A final message was already sent, so anything queued behind it is answered with EPIPE
        // and the queue still empties.
        if (m_writeClosed) {
            postSent(std::move(message.handler), NetError::posix(EPIPE));
            m_outgoing.pop_front();
            continue;
        }
        while (message.written < message.data.size) {
            ERR_clear_error();
            m_socket.lastErrno = 0;
            std::size_t written = 0;
            const int result = SSL_write_ex(m_ssl, message.data.data() + message.written,
                                            message.data.size - message.written, &written);
            if (result == 1) {
                message.written += written;
                m_bytesSent.fetch_add(written, std::memory_order_relaxed);
                continue;
            }
            const int error = SSL_get_error(m_ssl, result);
            // The message stays at the front with its progress unchanged, so the retry offers the
            // same bytes and length, as OpenSSL expects after an unfinished write.
            if (error == SSL_ERROR_WANT_WRITE) {
                m_writeWant = Want::write;
                return;
            }
            if (error == SSL_ERROR_WANT_READ) {
                m_writeWant = Want::read;
                return;
            }
            fail(errorFrom(error));
            return;
        }
        // Reached once the message's bytes are out; an empty final message skips the loop above
        // and only closes. If the shutdown has to wait, the next pump finds nothing left to write
        // and comes straight back here.
        if (message.kind == SendKind::final) {
            // close_notify, then the TCP write side; reading goes on.
            ERR_clear_error();
            const int result = SSL_shutdown(m_ssl);
            // Zero is success at this point: our close_notify is out and the peer's has not
            // arrived yet.
            if (result < 0) {
                const int error = SSL_get_error(m_ssl, result);
                if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
                    m_writeWant = error == SSL_ERROR_WANT_WRITE ? Want::write : Want::read;
                    return;
                }
                fail(errorFrom(error));
                return;
            }
            ::shutdown(m_socket.fd, SHUT_WR);
            m_writeClosed = true;
        }
        postSent(std::move(message.handler), std::nullopt);
        m_outgoing.pop_front();
    }
}

void TlsConnection::doReads()
{
    m_readWant = Want::none;
    // Without a receive nothing is read, so unread data stays in the socket and TCP slows the
    // sender down.
    if (!m_receive)
        return;
    // Left over from an earlier receive that got bytes before the error. Answering clears the
    // pending receive first, so fail() does not answer it a second time.
    if (m_readError) {
        const NetError error = *m_readError;
        answerReceive(std::nullopt, 0, false, error);
        fail(error);
        return;
    }
    // The end is remembered, and each later receive is answered with it again.
    if (m_endOfStream) {
        answerReceive(std::nullopt, 0, true, std::nullopt);
        return;
    }
    Bytes data;
    std::uint8_t* into = nullptr;
    const std::size_t room = m_receive->maximum;
    if (m_receive->target) {
        into = m_receive->target->storage->data() + m_receive->target->offset;
    } else {
        data.resize(room);
        into = data.data();
    }
    std::size_t total = 0;
    // One SSL_read_ex() yields at most one record, so the loop gathers what is ready. With room
    // for 40000 bytes and three full records of 16384 waiting, it takes 16384, 16384 and 7232; the
    // last 9152 stay inside OpenSSL, where no notifier can see them. That is why a new receive
    // pumps by itself. The room must be at least 1, or the receive would never be answered.
    while (total < room) {
        ERR_clear_error();
        m_socket.lastErrno = 0;
        std::size_t got = 0;
        const int result = SSL_read_ex(m_ssl, into + total, room - total, &got);
        if (result == 1) {
            total += got;
            continue;
        }
        const int error = SSL_get_error(m_ssl, result);
        // Running dry is no error: bytes already gathered are delivered below, and only an empty
        // result keeps the receive waiting.
        if (error == SSL_ERROR_WANT_READ) {
            m_readWant = Want::read;
        } else if (error == SSL_ERROR_WANT_WRITE) {
            m_readWant = Want::write;
        } else if (error == SSL_ERROR_ZERO_RETURN) {
            m_endOfStream = true;
        } else {
            m_readError = errorFrom(error);
        }
        break;
    }
    if (total == 0 && !m_endOfStream && !m_readError)
        return; // nothing yet: wait for the socket
    m_readWant = Want::none;
    if (total > 0) {
        data.resize(m_receive->target ? 0 : total);
        // Bytes first; an error that followed them is reported by the next receive.
        answerReceive(std::move(data), total, m_endOfStream, std::nullopt);
        return;
    }
    if (m_readError) {
        const NetError error = *m_readError;
        answerReceive(std::nullopt, 0, false, error);
        fail(error);
        return;
    }
    answerReceive(std::nullopt, 0, true, std::nullopt);
}

// A notifier keeps firing as long as its condition holds, so each is on only while some step waits
// for it. Left on, the write one would spin on an idle connection, and the read one on data nobody
// has asked for. The two directions cross over: a write may wait for reading and a read for
// writing.
void TlsConnection::updateNotifiers()
{
    if (!m_readNotifier || !m_writeNotifier)
        return;
    const bool handshaking = !m_handshakeDone && m_ssl;
    const bool wantRead = (handshaking && m_handshakeWant == Want::read) ||
                          (m_handshakeDone && m_receive && m_readWant == Want::read) || m_writeWant == Want::read;
    const bool wantWrite = (handshaking && m_handshakeWant == Want::write) ||
                           (!m_outgoing.empty() && m_writeWant == Want::write) || m_readWant == Want::write;
    if (m_readNotifier->isEnabled() != wantRead)
        m_readNotifier->setEnabled(wantRead);
    if (m_writeNotifier->isEnabled() != wantWrite)
        m_writeNotifier->setEnabled(wantWrite);
}

// Must follow the failed SSL call directly, since it relies on the errno kept by the BIO and on
// the thread's error queue. For a system failure the order is the kept errno, then a queued
// OpenSSL error, then ECONNRESET when neither says more.
NetError TlsConnection::errorFrom(int sslError)
{
    if (sslError == SSL_ERROR_SYSCALL) {
        if (m_socket.lastErrno != 0)
            return NetError::posix(m_socket.lastErrno);
        if (const unsigned long code = ERR_peek_error())
            return NetError::tls(ERR_GET_REASON(code), openSslText(code));
        return NetError::posix(ECONNRESET);
    }
    if (const unsigned long code = ERR_get_error())
        return NetError::tls(ERR_GET_REASON(code), openSslText(code));
    return NetError::tls(sslError, "TLS error " + std::to_string(sslError));
}

// Ends the connection once; later calls return at the top. Pending handlers are posted before the
// state change, so they hear the error ahead of the state handler, and m_failure answers receives
// and sends that come afterwards.
void TlsConnection::fail(NetError error)
{
    if (isClosed())
        return;
    m_failure = error;
    closeSocket();
    completePending(error);
    setState(State::failed, error);
}

void TlsConnection::completePending(const NetError& error)
{
    if (m_receive)
        answerReceive(std::nullopt, 0, false, error);
    // A message that was partly written gets the error too, so an error does not mean that none of
    // its bytes left.
    while (!m_outgoing.empty()) {
        postSent(std::move(m_outgoing.front().handler), error);
        m_outgoing.pop_front();
    }
}

void TlsConnection::closeSocket()
{
    // This may run inside a notifier's own signal, so deletion is left to the event loop. They are
    // off before the descriptor is closed, and the null pointers make a second call harmless.
    for (QSocketNotifier** notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
    if (m_ssl) {
        // Frees the BIO as well but not the descriptor, which is closed separately just below.
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_socket.fd >= 0) {
        ::close(m_socket.fd);
        m_socket.fd = -1;
    }
    if (m_connector) {
        m_connector->cancel();
        // Not deleted here: this may run inside one of its handlers.
        m_connector->deleteLater();
        m_connector = nullptr;
    }
}

// The state changes at once while the handler hears of it in a later task. A cancel() right after
// the handshake thus still delivers ready and then cancelled, in that order, although m_state is
// already cancelled when the first arrives.
void TlsConnection::setState(State state, std::optional<NetError> error)
{
    m_state = state;
    if (!m_stateHandler || !m_executor)
        return;
    auto self = shared_from_this();
    m_executor->post([self, state, error] {
        if (self->m_stateHandler)
            self->m_stateHandler(state, error);
        // Cancelled is the last state: let go of the handler, and of whatever it holds (often
        // this connection itself).
        if (state == State::cancelled)
            self->m_stateHandler = nullptr;
    });
}

// Posting instead of calling lets the handler ask for the next receive without nesting inside the
// pump.
void TlsConnection::postReceive(ReceiveHandler handler, std::optional<Bytes> data, bool endOfStream,
                                std::optional<NetError> error)
{
    m_executor->post([handler = std::move(handler), data = std::move(data), endOfStream, error]() mutable {
        handler(std::move(data), endOfStream, std::move(error));
    });
}

void TlsConnection::answerReceive(std::optional<Bytes> data, std::size_t written, bool endOfStream,
                                  std::optional<NetError> error)
{
    PendingReceive pending = std::move(*m_receive);
    // Needs a pending receive. It is cleared before the handler is posted, so a receive made from
    // that handler is not refused with EALREADY.
    m_receive.reset();
    if (!pending.target) {
        postReceive(std::move(pending.handler), std::move(data), endOfStream, std::move(error));
        return;
    }
    // The storage goes along: it stays alive until the handler has heard of it.
    m_executor->post([handler = std::move(pending.intoHandler), storage = std::move(pending.target->storage), written,
                      endOfStream, error = std::move(error)]() mutable {
        handler(written, endOfStream, std::move(error));
    });
}

void TlsConnection::postSent(SendHandler handler, std::optional<NetError> error)
{
    m_executor->post([handler = std::move(handler), error] { handler(error); });
}

void TlsConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler)
{
    onExecutor([maximum, handler = std::move(handler)](TlsConnection& c) mutable {
        // After a failure the answer is that failure; after cancel(), which clears it, the answer
        // is the cancelled error.
        if (c.m_state == State::cancelled || c.m_failure) {
            if (c.m_executor)
                c.postReceive(std::move(handler), std::nullopt, false, c.m_failure.value_or(NetError::cancelled()));
            return;
        }
        if (c.m_receive) {
            // One receive at a time; a second one is answered at once rather than lost.
            if (c.m_executor)
                c.postReceive(std::move(handler), std::nullopt, false, NetError::posix(EALREADY));
            return;
        }
        // The read buffer is allocated up front: a huge maximum must not allocate a huge buffer.
        c.m_receive = PendingReceive{std::clamp<std::size_t>(maximum, 1, maximumReadBuffer), std::move(handler), {}, {}};
        c.schedulePump();
    });
}

// Reads into the caller's storage without a buffer in between. The range must lie inside the
// storage and be at least one byte; otherwise the handler gets EINVAL. The test subtracts the
// offset, already known to fit, rather than adding, which could overflow: with 100 bytes and
// offset 60, a maximum of 40 passes and 41 is refused.
void TlsConnection::receiveInto(ReceiveTarget target, IntoHandler handler)
{
    onExecutor([target = std::move(target), handler = std::move(handler)](TlsConnection& c) mutable {
        std::optional<NetError> refusal;
        if (c.m_state == State::cancelled || c.m_failure)
            refusal = c.m_failure.value_or(NetError::cancelled());
        else if (c.m_receive)
            refusal = NetError::posix(EALREADY);
        else if (!target.storage || target.maximum == 0 || target.offset > target.storage->size() ||
                 target.maximum > target.storage->size() - target.offset)
            refusal = NetError::posix(EINVAL);
        if (refusal) {
            if (c.m_executor)
                c.m_executor->post([handler = std::move(handler), error = *refusal] { handler(0, false, error); });
            return;
        }
        const std::size_t maximum = target.maximum;
        c.m_receive = PendingReceive{maximum, {}, std::move(target), std::move(handler)};
        // Read at once, without a turn of the loop first: the handler is posted all the same,
        // and a payload is read one such receive after another.
        c.pump();
    });
}

void TlsConnection::send(ByteSlice data, SendKind kind, SendHandler handler)
{
    onExecutor([data = std::move(data), kind, handler = std::move(handler)](TlsConnection& c) mutable {
        if (c.m_state == State::cancelled || c.m_failure) {
            if (c.m_executor)
                c.postSent(std::move(handler), c.m_failure.value_or(NetError::cancelled()));
            return;
        }
        // Messages may be queued before the handshake or even before start(); they go out in this
        // order once the connection is ready.
        c.m_outgoing.push_back(Outgoing{std::move(data), 0, kind, std::move(handler)});
        c.schedulePump();
    });
}

void TlsConnection::cancel()
{
    // Also works on a failed connection, which moves on to cancelled and so lets go of its state
    // handler. Only a repeated cancel is ignored.
    onExecutor([](TlsConnection& c) {
        if (c.m_state == State::cancelled)
            return;
        c.m_retryTimer.cancel();
        // A best-effort close_notify, so that the peer sees a clean close rather than a reset.
        if (c.m_ssl && c.m_handshakeDone && !c.m_writeClosed) {
            // Has to come before closeSocket(), which frees the SSL object. It is skipped when a
            // final message has already sent the close_notify.
            ERR_clear_error();
            SSL_shutdown(c.m_ssl);
        }
        c.closeSocket();
        if (c.m_executor)
            c.completePending(NetError::cancelled());
        // From here on the connection counts as cancelled rather than failed, so later calls are
        // answered with the cancelled error.
        c.m_failure.reset();
        c.setState(State::cancelled);
    });
}

// None until the handshake is done or when the peer showed no certificate. The copy is made under
// the lock, so this can be asked from any thread, also after the connection has closed.
std::optional<Bytes> TlsConnection::peerCertificateDer() const
{
    std::lock_guard guard(m_peerLock);
    return m_peerCertificateDer;
}

// The number OpenSSL uses for the version, 772 (0x0304) for TLS 1.3 for example; none before the
// handshake is done.
std::optional<int> TlsConnection::negotiatedTlsVersion() const
{
    std::lock_guard guard(m_peerLock);
    return m_tlsVersion;
}

// Can be none even though the certificate is there, when no fingerprint could be made from it.
std::optional<Fingerprint> TlsConnection::peerFingerprint() const
{
    std::lock_guard guard(m_peerLock);
    return m_peerFingerprint;
}

} // namespace vc
