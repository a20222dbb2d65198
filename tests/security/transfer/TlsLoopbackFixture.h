/*
 * Runs a TLS receiver and a TLS sender in one process and records what each of them reports. SetUp
 * builds a context for each side from its identity, listen or listenAndReceive opens a port, and
 * connect or connectAndSend starts a client towards it. Nothing moves until waitFor or drainEvents
 * runs the event loop, whose callbacks fill the vectors that the tests read. The recorded vectors
 * are not cleared by SetUp, so a test that runs several rounds has to clear those it checks.
 */
#pragma once

#include "platform/net/TcpListener.h"
#include "security/tls/QtExecutor.h"
#include "security/tls/TlsConnection.h"
#include "security/tls/TlsContext.h"
#include "security/transfer/SecureTransfer.h"
#include "security/transfer/testing/TestCertificates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>

namespace vc {

// A receiver and a sender of our own over 127.0.0.1, each with a certificate made for the test,
// both run by the main thread's event loop.
class TlsLoopbackFixture : public ::testing::Test {
protected:
    // QCoreApplication keeps references to argc and argv, so they are static and outlive this
    // call. A process may hold only one such object, hence the check for other suites. SIGPIPE is
    // set to its default action, which ends the process, so a write that raises it can't go
    // unnoticed.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "vc_security_tls_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        // A peer that resets must give an error value, never kill the process.
        std::signal(SIGPIPE, SIG_DFL);
    }

    // May be called again inside a test to rebuild the contexts after an identity or its key was
    // changed.
    void SetUp() override
    {
        executor = std::make_shared<QtExecutor>(&contextObject);
        auto server = TlsContext::server(serverIdentity.key(), serverIdentity.certificate(),
                                         [this](const Fingerprint& peer) { return serverVerify(peer); });
        auto client = TlsContext::client(clientIdentity.key(), clientIdentity.certificate(),
                                         [this](const Fingerprint& peer) { return clientVerify(peer); });
        ASSERT_TRUE(server.ok() && client.ok());
        serverContext = std::move(server).value();
        clientContext = std::move(client).value();
    }
    // The listener is null in tests that never listen. The last 50 ms of events let cancelled
    // connections finish their callbacks, which capture this, while the members still exist.
    void TearDown() override
    {
        for (auto& connection : accepted)
            connection->cancel();
        if (listener)
            listener->close();
        drainEvents(50);
    }

    // Notes the fingerprint before answering, so refused peers are recorded as well.
    bool serverVerify(const Fingerprint& peer)
    {
        std::lock_guard guard(m_lock);
        serverSaw.push_back(peer);
        return serverAccepts;
    }
    bool clientVerify(const Fingerprint& peer)
    {
        std::lock_guard guard(m_lock);
        clientSaw.push_back(peer);
        return clientAccepts;
    }

    static Fingerprint fingerprintOf(const testing::TestIdentity& identity)
    {
        // The optional is read unchecked, so the identity must supply a raw value that Fingerprint
        // accepts.
        return *Fingerprint::fromRawValue(identity.fingerprint());
    }

    // Starts listening; every accepted connection is started and handed to onAccepted.
    quint16 listen(std::function<void(std::shared_ptr<TlsConnection>)> onAccepted = {})
    {
        listener = std::make_unique<net::TcpListener>();
        listener->setAcceptHandler([this, onAccepted](int socket, const QHostAddress&) {
            // The context is looked up at each accept and not when listening starts, so
            // connections use whatever SetUp built last.
            auto connection = TlsConnection::fromAcceptedSocket(serverContext, socket);
            accepted.push_back(connection);
            // The handler is in place before start, so no state is missed. onAccepted runs after
            // start and may find the handshake still unfinished.
            connection->setStateHandler([this](Connection::State state, std::optional<NetError> error) {
                serverStates.push_back(state);
                if (error)
                    serverErrors.push_back(*error);
            });
            connection->start(executor);
            if (onAccepted)
                onAccepted(connection);
        });
        // Port 0 lets the kernel choose a free port, so tests don't compete for a fixed one;
        // callers connect to the port returned.
        const auto failure = listener->open(net::TcpListener::Family::ipv4, 0);
        // The message is built only when the check fails, which is when failure holds a value to
        // read.
        EXPECT_FALSE(failure) << failure->errorText().toStdString();
        return listener->port();
    }

    // Receives one frame on every accepted connection.
    quint16 listenAndReceive(SecureTransfer::ReceiveOptions options, SecureTransfer::Validator validator = {})
    {
        if (!validator)
            validator = [](const SharedBytes&) { return SecureFrame::Status::accepted; };
        // The options and the validator are captured by value, because connections arrive after
        // this call has returned.
        return listen([this, options, validator](std::shared_ptr<TlsConnection> connection) {
            SecureTransfer::receive(connection, options, validator,
                                    [this](SecureTransfer::ReceiveResult result) { received.push_back(result); });
        });
    }

    std::shared_ptr<TlsConnection> connect(quint16 port, std::shared_ptr<TlsContext> context = {})
    {
        auto connection = TlsConnection::connectTo(context ? context : clientContext, {QHostAddress::LocalHost}, port);
        connection->setStateHandler([this](Connection::State state, std::optional<NetError> error) {
            clientStates.push_back(state);
            if (error)
                clientErrors.push_back(*error);
        });
        connection->start(executor);
        return connection;
    }

    // Sends the payload once the connection is ready.
    std::shared_ptr<TlsConnection> connectAndSend(quint16 port, Bytes payload, double confirmationTimeout = 10.0)
    {
        auto connection = connect(port);
        auto shared = std::make_shared<const Bytes>(std::move(payload));
        // Replaces the handler set by connect, so it has to record states and errors itself. It
        // also holds the connection, which lets a caller ignore the returned pointer while the
        // transfer runs.
        connection->setStateHandler([this, connection, shared, confirmationTimeout](Connection::State state,
                                                                                 std::optional<NetError> error) {
            clientStates.push_back(state);
            if (error)
                clientErrors.push_back(*error);
            // Sending starts from the ready state, so a handshake that fails before it leaves
            // sendResults empty.
            if (state == Connection::State::ready) {
                SecureTransfer::send(
                    shared, connection, confirmationTimeout, SecureTransfer::defaultChunkSize,
                    [this](std::int64_t sent, std::int64_t total) { lastProgress = {sent, total}; },
                    [this](std::optional<SecureTransferError> error) { sendResults.push_back(error); });
            }
        });
        return connection;
    }

    // Tests the condition before the time, so a result that is already there returns true without
    // running the loop. The condition is called between slices of events, on the same thread as
    // the Qt callbacks.
    static bool waitFor(const std::function<bool()>& done, int timeoutMs = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        }
        return true;
    }
    // Uses up the full time even when no event is pending, so that events arriving late in the
    // span are still handled.
    static void drainEvents(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    static bool contains(const std::vector<Connection::State>& states, Connection::State state)
    {
        return std::find(states.begin(), states.end(), state) != states.end();
    }
    // Fills the payload from a shift-and-xor generator with a fixed start value, so the same size
    // gives the same bytes in each run. The varied bytes let a comparison notice chunks that are
    // lost or swapped. The start value must not be 0, since the generator would then produce
    // nothing but zeros.
    static Bytes payloadOf(std::size_t size)
    {
        Bytes out(size);
        std::uint32_t x = 2463534242u;
        for (auto& byte : out) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            byte = static_cast<std::uint8_t>(x);
        }
        return out;
    }

    testing::TestIdentity serverIdentity = testing::TestIdentity::make("Vellumcast server");
    testing::TestIdentity clientIdentity = testing::TestIdentity::make("Vellumcast client");
    // Declared before the executor that is given its address, so it is destroyed after the
    // fixture's own pointer to that executor.
    QObject contextObject;
    std::shared_ptr<QtExecutor> executor;
    std::shared_ptr<TlsContext> serverContext;
    std::shared_ptr<TlsContext> clientContext;
    std::unique_ptr<net::TcpListener> listener;
    // Keeps accepted connections alive for the test. It is not emptied between rounds, so TearDown
    // cancels earlier ones again.
    std::vector<std::shared_ptr<TlsConnection>> accepted;

    // Taken by both verify functions, since a test may run a handshake on a thread of its own.
    std::mutex m_lock;
    bool serverAccepts = true;
    bool clientAccepts = true;
    std::vector<Fingerprint> serverSaw;
    std::vector<Fingerprint> clientSaw;

    std::vector<Connection::State> serverStates;
    std::vector<NetError> serverErrors;
    std::vector<Connection::State> clientStates;
    std::vector<NetError> clientErrors;
    std::vector<SecureTransfer::ReceiveResult> received;
    // An entry without a value means the receiver accepted the payload; an empty vector means that
    // no send has finished.
    std::vector<std::optional<SecureTransferError>> sendResults;
    // The -1 pair stands for no progress yet, which differs from the 0 of 0 that an empty payload
    // reports.
    std::pair<std::int64_t, std::int64_t> lastProgress{-1, -1};
};

} // namespace vc
