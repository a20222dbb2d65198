/*
 * Runs TLS connections over loopback and checks what each end reports for transfers, refusals,
 * stalls, resets and cancellation. Most tests pair a listening TlsConnection with a connecting
 * one; a few drive one end by hand with a raw socket, sometimes through OpenSSL calls. Handlers
 * append states, errors, fingerprints and results to vectors that come from the fixture, and
 * waitFor turns events until a condition on them holds, so assertions come after the wait.
 * Blocking peers run on their own thread, because the test's thread has to keep serving the
 * TlsConnection end.
 */
#include "TlsLoopbackFixture.h"

#include "SilentAddress.h"
#include "security/transfer/testing/OpenSslWithoutAlgorithms.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace vc {
namespace {

using Status = SecureFrame::Status;
using ReceiveResult = SecureTransfer::ReceiveResult;
using State = Connection::State;
using namespace std::chrono_literals;

// The first value is the largest payload accepted; TooLargeReachesTheSenderWhileItIsStillSending
// lowers it to 1024. The second is the limit that StalledSenderTimesOutWithoutAStatusByte cuts to
// 300 ms.
const SecureTransfer::ReceiveOptions quickOptions{SecureFrame::defaultMaximumPayloadLength, 10s, 60s, 2s};

class TlsConnectionTest : public TlsLoopbackFixture {};

TEST_F(TlsConnectionTest, SenderAndReceiverExchangeAFrameAndKnowEachOther)
{
    // The extra 77 bytes keep the length off a multiple of the 16384-byte TLS record limit:
    // 3145805 = 192 * 16384 + 77.
    const Bytes payload = payloadOf(3 * 1024 * 1024 + 77);
    std::optional<Fingerprint> senderSeenByReceiver;
    const quint16 port = listen([&](std::shared_ptr<TlsConnection> connection) {
        SecureTransfer::receive(
            connection, quickOptions,
            [&, connection](const SharedBytes&) {
                // Read inside the validation callback, so the sender's identity has to be known
                // before the receiver decides on the payload. The lambda holds its own shared_ptr
                // to the connection.
                senderSeenByReceiver = connection->peerFingerprint();
                // 0x0304 is the protocol's code for TLS 1.3; both ends must report it.
                EXPECT_EQ(connection->negotiatedTlsVersion(), 0x0304);
                return Status::accepted;
            },
            [this](ReceiveResult result) { received.push_back(result); });
    });
    auto client = connectAndSend(port, payload);
    ASSERT_TRUE(waitFor([&] { return !sendResults.empty() && !received.empty(); }));

    EXPECT_EQ(sendResults[0], std::nullopt);
    ASSERT_EQ(received[0].kind(), ReceiveResult::Kind::accepted);
    EXPECT_EQ(*received[0].payload(), payload);
    // Progress is counted in payload bytes: the last report has done equal to total, and the frame
    // header adds to neither number.
    EXPECT_EQ(lastProgress, (std::pair<std::int64_t, std::int64_t>(payload.size(), payload.size())));
    EXPECT_EQ(senderSeenByReceiver, fingerprintOf(clientIdentity));
    EXPECT_EQ(client->peerFingerprint(), fingerprintOf(serverIdentity));
    EXPECT_EQ(client->negotiatedTlsVersion(), 0x0304);
    EXPECT_EQ(serverSaw, std::vector<Fingerprint>{fingerprintOf(clientIdentity)}) << "asked once per handshake";
    EXPECT_EQ(clientSaw, std::vector<Fingerprint>{fingerprintOf(serverIdentity)});
    // The sender cancels when it is done; the lingering receiver then closes too.
    ASSERT_TRUE(waitFor([&] { return contains(serverStates, State::cancelled); }));
    EXPECT_TRUE(contains(clientStates, State::cancelled));
}

TEST_F(TlsConnectionTest, TooLargeReachesTheSenderWhileItIsStillSending)
{
    // 16 MiB against a limit of 1024 bytes: the refusal comes while most of the payload is still
    // to be sent. The sender has to read the status while its own write is pending, and report
    // that status, not a broken connection.
    const quint16 port = listenAndReceive({1024, 10s, 60s, 5s});
    connectAndSend(port, payloadOf(16 * 1024 * 1024));
    ASSERT_TRUE(waitFor([&] { return !sendResults.empty() && !received.empty(); }));
    EXPECT_EQ(received[0], ReceiveResult::rejected(Status::tooLarge));
    EXPECT_EQ(sendResults[0], SecureTransferError::rejected(Status::tooLarge));
}

TEST_F(TlsConnectionTest, CertificatesOutsideTheirDatesAreAcceptedByFingerprint)
{
    // Both offsets are seconds from now. The server's certificate becomes valid in five years, and
    // the client's ran out a day ago.
    serverIdentity = testing::TestIdentity::make("Vellumcast future", 5L * 365 * 86400, 10L * 365 * 86400);
    clientIdentity = testing::TestIdentity::make("Vellumcast expired", -10L * 86400, -86400);
    // gtest has already called SetUp once before the body. It runs again here so that the fixture
    // is set up with the two replaced identities.
    SetUp();
    const quint16 port = listenAndReceive(quickOptions);
    connectAndSend(port, payloadOf(1000));
    ASSERT_TRUE(waitFor([&] { return !sendResults.empty() && !received.empty(); }));
    EXPECT_EQ(sendResults[0], std::nullopt);
    EXPECT_EQ(received[0].kind(), ReceiveResult::Kind::accepted);
}

TEST_F(TlsConnectionTest, PeersWithOtherKeyTypesAreAskedAboutByTheirKeysFingerprint)
{
    using KeyType = testing::TestIdentity::KeyType;
    // Each round sets the fixture up and tears it down itself, in addition to gtest's own calls
    // around the body. The vectors must be emptied as well: a result left from the p384 round
    // would satisfy the rsa2048 round's wait at once, and serverSaw would hold two fingerprints
    // instead of one.
    for (KeyType type : {KeyType::p384, KeyType::rsa2048}) {
        clientIdentity = testing::TestIdentity::make("Vellumcast other key", -3600, 86400, type);
        SetUp();
        serverSaw.clear();
        received.clear();
        sendResults.clear();
        const quint16 port = listenAndReceive(quickOptions);
        connectAndSend(port, payloadOf(100));
        ASSERT_TRUE(waitFor([&] { return !sendResults.empty() && !received.empty(); }));
        EXPECT_EQ(sendResults[0], std::nullopt);
        EXPECT_EQ(serverSaw, std::vector<Fingerprint>{fingerprintOf(clientIdentity)});
        TearDown();
    }
}

TEST_F(TlsConnectionTest, RefusedFingerprintFailsTheHandshake)
{
    // One refusal scenario: the answer each side gives when asked about the other's fingerprint.
    // In both rows exactly one side refuses.
    struct Case {
        const char* why;
        bool serverAccepts;
        bool clientAccepts;
    };
    for (const Case& c : {Case{"the receiver refuses the sender", false, true},
                          Case{"the sender refuses the receiver", true, false}}) {
        SetUp();
        serverAccepts = c.serverAccepts;
        clientAccepts = c.clientAccepts;
        serverSaw.clear();
        clientSaw.clear();
        serverStates.clear();
        clientStates.clear();
        sendResults.clear();
        received.clear();
        bool validated = false;
        const quint16 port = listenAndReceive(quickOptions, [&](const SharedBytes&) {
            validated = true;
            return Status::accepted;
        });
        auto client = connectAndSend(port, payloadOf(1000));
        // In TLS 1.3 the client can finish its handshake before the server has judged the client's
        // certificate. The refusal may therefore reach the client as a failed state or, once it
        // has begun to send, as a send result; either one ends the wait.
        ASSERT_TRUE(waitFor([&] {
            return contains(serverStates, State::failed) &&
                   (contains(clientStates, State::failed) || !sendResults.empty());
        })) << c.why;
        EXPECT_FALSE(validated) << c.why;
        if (!sendResults.empty()) {
            // An empty optional means that the send succeeded, so the value has to be there before
            // its kind is read.
            ASSERT_TRUE(sendResults[0]) << c.why;
            EXPECT_EQ(sendResults[0]->kind(), SecureTransferError::Kind::connection) << c.why;
        }
        // At most one, not exactly one: a client that refuses the server's certificate stops
        // before presenting its own, and the server is then not asked at all.
        EXPECT_LE(serverSaw.size(), 1u) << c.why;
        EXPECT_LE(clientSaw.size(), 1u) << c.why;
        client->cancel();
        TearDown();
    }
}

TEST_F(TlsConnectionTest, ClientWithoutCertificateCannotConnect)
{
    const quint16 port = listenAndReceive(quickOptions);
    // A null key and certificate give a usable context without an identity. Its verify callback
    // accepts any server, so the missing client certificate is what makes the handshake fail.
    auto made = TlsContext::client(nullptr, nullptr, [](const Fingerprint&) { return true; });
    ASSERT_TRUE(made.ok());
    auto anonymous = std::move(made).value();
    EXPECT_FALSE(anonymous->hasLocalIdentity());
    auto client = connect(port, anonymous);
    // The wait looks at the server's states, because under TLS 1.3 the client may believe itself
    // connected until the server's alert arrives.
    ASSERT_TRUE(waitFor([&] { return contains(serverStates, State::failed); }));
    // Without a certificate there is no fingerprint to ask about.
    EXPECT_TRUE(serverSaw.empty());
    EXPECT_TRUE(received.empty() || received[0].kind() == ReceiveResult::Kind::failed);
    client->cancel();
}

TEST_F(TlsConnectionTest, AContextOpenSslCannotMakeIsAnErrorValueNotAnException)
{
    // An exception here would end the helper: its receiver makes the context on a Qt thread.
    using Factory = TlsContext::Made (*)(EVP_PKEY*, X509*, TlsContext::Verify);
    const struct {
        const char* why;
        Factory make;
    } cases[] = {
        {"server", &TlsContext::server},
        {"client", &TlsContext::client},
    };
    for (const auto& c : cases) {
        // Scoped to one round: the algorithms come back when this object is destroyed, which the
        // check after the loop relies on.
        testing::OpenSslWithoutAlgorithms broken;
        // Without this check, a substitute that did not take effect would leave the factories
        // working and the next assertion failing for a misleading reason.
        ASSERT_TRUE(broken.active());
        const auto made = c.make(serverIdentity.key(), serverIdentity.certificate(), [](const Fingerprint&) { return true; });
        ASSERT_FALSE(made.ok()) << c.why;
        EXPECT_EQ(made.error().domain, NetError::Domain::tls) << c.why;
        EXPECT_FALSE(made.error().description().empty()) << c.why;
    }
    // With the algorithms back, a context is made again: nothing of the failure stays behind.
    EXPECT_TRUE(TlsContext::server(serverIdentity.key(), serverIdentity.certificate(), {}).ok());
}

TEST_F(TlsConnectionTest, StalledSenderTimesOutWithoutAStatusByte)
{
    const quint16 port = listenAndReceive({1000, 300ms, 60s, 2s});
    auto client = connect(port);
    std::optional<Bytes> answer;
    bool ended = false;
    client->setStateHandler([&](State state, std::optional<NetError>) {
        if (state != State::ready)
            return;
        // Half a header, then nothing.
        const Bytes header = SecureFrame::header(10);
        // Sent as a message and not as final, so the stream stays open and the receiver meets
        // silence, not an end of stream.
        client->send(ByteSlice::of(Bytes(header.begin(), header.begin() + 8)), Connection::SendKind::message,
                     [](std::optional<NetError>) {});
        // A status byte would arrive here and fill answer. Both a close and an error set ended,
        // since the test does not care which of them follows the timeout.
        client->receive(1, 100, [&](std::optional<Bytes> data, bool endOfStream, std::optional<NetError> error) {
            answer = data;
            ended = endOfStream || error;
        });
    });
    ASSERT_TRUE(waitFor([&] { return !received.empty() && ended; }));
    EXPECT_EQ(received[0], ReceiveResult::timedOut());
    EXPECT_FALSE(answer) << "no status byte after a timeout";
}

TEST_F(TlsConnectionTest, CleanCloseIsToldApartFromAReset)
{
    // A receiver that closes its side without answering: a clean close, not an error.
    const quint16 port = listen([](std::shared_ptr<TlsConnection> connection) {
        // Waits for at least one byte, then ends its sending side with an empty final send. The
        // handler's copy of connection keeps the object alive until the receive is answered.
        connection->receive(1, 16, [connection](std::optional<Bytes>, bool, std::optional<NetError>) {
            connection->send(ByteSlice::of({}), Connection::SendKind::final, [](std::optional<NetError>) {});
        });
    });
    connectAndSend(port, payloadOf(100));
    ASSERT_TRUE(waitFor([&] { return !sendResults.empty(); }));
    EXPECT_EQ(sendResults[0], SecureTransferError::closedWithoutConfirmation());
}

// A blocking peer of our own that resets the connection after reading a few bytes.
int listeningSocket(quint16& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets the system choose a free one; getsockname then reads the
    // choice back for the caller, who owns the returned descriptor.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Closes fd with lingering on and a time of zero, which makes close() discard unsent data and send
// a reset instead of the orderly end of stream.
void resetSocket(int fd)
{
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd);
}

// Writing to a socket that the peer has reset can raise SIGPIPE, which would end the whole test
// process. The test therefore passes only if the broken write comes back as an error value.
TEST_F(TlsConnectionTest, ReceiverResettingMidSendIsAConnectionErrorNotASignal)
{
    quint16 port = 0;
    const int server = listeningSocket(port);
    std::thread peer([&] {
        const int fd = ::accept(server, nullptr, nullptr);
        SSL* ssl = SSL_new(serverContext->native());
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            char buffer[4096];
            // One read of at most 4096 bytes proves that data is flowing, and leaves nearly all of
            // the 32 MiB outstanding when the reset follows.
            SSL_read(ssl, buffer, sizeof buffer);
        }
        // No SSL_shutdown comes first, so the sender gets no TLS close message. SSL_set_fd leaves
        // the descriptor to its caller, so the SSL_free below does not close it a second time.
        resetSocket(fd);
        SSL_free(ssl);
    });
    connectAndSend(port, payloadOf(32 * 1024 * 1024), 0.2);
    // The outcome is kept and asserted after join(): a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable terminates the process.
    const bool done = waitFor([&] { return !sendResults.empty(); });
    peer.join();
    ::close(server);
    ASSERT_TRUE(done);
    ASSERT_TRUE(sendResults[0]);
    EXPECT_EQ(sendResults[0]->kind(), SecureTransferError::Kind::connection) << sendResults[0]->description();
}

TEST_F(TlsConnectionTest, SenderResettingMidPayloadFailsTheReceive)
{
    const quint16 port = listenAndReceive(quickOptions);
    std::thread peer([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        SSL* ssl = SSL_new(clientContext->native());
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1) {
            // The header announces 100000 bytes and 5000 follow, so the receiver is still owed
            // 95000 when the connection is reset.
            const Bytes header = SecureFrame::header(100000);
            SSL_write(ssl, header.data(), static_cast<int>(header.size()));
            const Bytes part = payloadOf(5000);
            // The pause after this write gives the bytes time to leave, because the abortive close
            // would drop whatever is still unsent.
            SSL_write(ssl, part.data(), static_cast<int>(part.size()));
            ::usleep(100000);
        }
        resetSocket(fd);
        SSL_free(ssl);
    });
    // As in the test above, the thread is joined before anything is asserted.
    const bool done = waitFor([&] { return !received.empty(); });
    peer.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(received[0].kind(), ReceiveResult::Kind::failed);
}

TEST_F(TlsConnectionTest, NothingListeningKeepsTheClientWaitingUntilCancelled)
{
    quint16 port = 0;
    ::close(listeningSocket(port)); // a port that was free a moment ago and is closed now
    auto client = connect(port);
    // A refusal does not end the connection: it reports waiting together with the error, and stays
    // there until cancel().
    ASSERT_TRUE(waitFor([&] { return contains(clientStates, State::waiting); }));
    ASSERT_FALSE(clientErrors.empty());
    EXPECT_EQ(clientErrors.back(), NetError::posix(ECONNREFUSED));
    client->cancel();
    ASSERT_TRUE(waitFor([&] { return contains(clientStates, State::cancelled); }));
}

TEST_F(TlsConnectionTest, ClientTriesTheNextAddressWhenOneRefuses)
{
    const quint16 port = listenAndReceive(quickOptions); // IPv4 loopback only
    // The IPv6 address comes first and refuses, since the listener is on IPv4. The handler is set
    // before start() so that no early state is missed.
    auto client = TlsConnection::connectTo(clientContext, {QHostAddress::LocalHostIPv6, QHostAddress::LocalHost}, port);
    client->setStateHandler([&](State state, std::optional<NetError>) { clientStates.push_back(state); });
    client->start(executor);
    ASSERT_TRUE(waitFor([&] { return contains(clientStates, State::ready); }));
    EXPECT_FALSE(contains(clientStates, State::waiting)) << "the second address answered at once";
    client->cancel();
}

// A device's silent address (gone from the network, or its packets dropped) used to hold the
// connection until the caller's deadline while the address that answers was never tried.
TEST_F(TlsConnectionTest, ASilentFirstAddressHoldsTheNextOneBackOnlyForTheAttemptDelay)
{
    const quint16 port = listenAndReceive(quickOptions); // IPv4 loopback only
    // Uses the listener's port number, because connectTo takes one port for all its addresses.
    test::SilentAddress silent(port);
    if (!silent.isSilent())
        GTEST_SKIP() << "no IPv6 loopback that drops connections to a full queue here";
    QElapsedTimer elapsed;
    elapsed.start();
    auto client = TlsConnection::connectTo(clientContext, {test::SilentAddress::address(), QHostAddress::LocalHost}, port);
    client->setStateHandler([&](State state, std::optional<NetError>) { clientStates.push_back(state); });
    client->start(executor);
    // The wait allows 20 s, twice the limit checked below, so a connection made after 12 s fails
    // on its measured time and not as a wait that ran out.
    ASSERT_TRUE(waitFor([&] { return contains(clientStates, State::ready); }, 20000));
    EXPECT_LT(elapsed.elapsed(), 10000);
    EXPECT_FALSE(contains(clientStates, State::waiting)) << "the listening address answered";
    client->cancel();
}

// A receiver that reads slowly keeps a large message from completing for a long time; what the
// system took of it so far is what tells such a receiver from one that stopped.
TEST_F(TlsConnectionTest, BytesSentCountsWhatTheSystemTookOfAMessageNotYetComplete)
{
    std::shared_ptr<TlsConnection> receiver;
    const quint16 port = listen([&](std::shared_ptr<TlsConnection> connection) { receiver = connection; });
    auto client = connect(port);
    ASSERT_TRUE(waitFor([&] { return contains(clientStates, State::ready) && receiver; }));
    // 64 MiB is 67108864 bytes. The completion handler belongs to the whole message, so it must
    // stay silent while any part is held back.
    constexpr std::size_t size = 64u << 20; // far more than both sides' buffers hold
    bool completed = false;
    client->send(ByteSlice::of(payloadOf(size)), Connection::SendKind::message,
                 [&](std::optional<NetError>) { completed = true; });
    // The receiver reads nothing: the count grows until the buffers are full, then stands.
    std::uint64_t taken = 0;
    // Compares the count before and after 300 ms of events and accepts it once it has stopped
    // moving. The test for more than zero rules out the moment before the first write, when 0
    // equals 0.
    ASSERT_TRUE(waitFor([&] {
        const std::uint64_t before = client->bytesSent();
        drainEvents(300);
        taken = client->bytesSent();
        return taken > 0 && taken == before;
    }));
    EXPECT_LT(taken, size);
    EXPECT_FALSE(completed);

    // It takes 4 MiB: as much more goes out, and the message is still not complete.
    std::size_t read = 0;
    // A std::function, so that the handler can call it again by reference. Each answer brings at
    // most 1 MiB and reading stops at 4 MiB or more, so the total stays below 5 MiB.
    std::function<void()> readSome = [&] {
        receiver->receive(1, 1 << 20, [&](std::optional<Bytes> data, bool, std::optional<NetError>) {
            read += data ? data->size() : 0;
            if (data && read < (4u << 20))
                readSome();
        });
    };
    readSome();
    ASSERT_TRUE(waitFor([&] { return read >= (4u << 20); }));
    // Asks for 3 MiB more, not 4: the spare 1 MiB allows for buffers that do not refill byte for
    // byte as the receiver drains them.
    EXPECT_TRUE(waitFor([&] { return client->bytesSent() >= taken + (4u << 20) - (1u << 20); }));
    EXPECT_FALSE(completed);
    client->cancel();
}

TEST_F(TlsConnectionTest, PlaintextClientFailsTheHandshakeAndNothingElse)
{
    const quint16 port = listenAndReceive(quickOptions);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // This blocking connect needs no events turned: the system completes a TCP connection to a
    // listening socket before the program accepts it.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    // Leaves out the string's terminating zero. MSG_NOSIGNAL turns a write to a closed connection
    // into an error instead of a signal.
    ASSERT_GT(::send(fd, request, sizeof request - 1, MSG_NOSIGNAL), 0);
    ASSERT_TRUE(waitFor([&] { return contains(serverStates, State::failed); }));
    ASSERT_FALSE(serverErrors.empty());
    EXPECT_EQ(serverErrors[0].domain, NetError::Domain::tls);
    EXPECT_TRUE(serverSaw.empty());
    ::close(fd);
}

TEST_F(TlsConnectionTest, PeerFingerprintIsNoneBeforeTheConnectionIsReady)
{
    // start() is not called, so nothing is contacted; the getters have to cope with having no
    // handshake to look at.
    auto client = TlsConnection::connectTo(clientContext, {QHostAddress::LocalHost}, 9);
    EXPECT_EQ(client->peerFingerprint(), std::nullopt);
    EXPECT_EQ(client->peerCertificateDer(), std::nullopt);
    EXPECT_EQ(client->negotiatedTlsVersion(), std::nullopt);
}

// What one receiveInto call answered, kept so that the sizes and the end can be checked after the
// transfer.
struct IntoAnswer {
    std::size_t received;
    bool endOfStream;
    std::optional<NetError> error;
};

TEST_F(TlsConnectionTest, ReceiveIntoDecryptsInPlaceAndEndsLikeReceive)
{
    const Bytes message = payloadOf(150000);
    constexpr std::size_t offset = 10;
    constexpr std::size_t room = 50000;
    // 10 guard bytes, 150000 for the message and 10 more guard bytes, all 0xAA, so a write outside
    // the message's place shows.
    auto storage = std::make_shared<Bytes>(offset + message.size() + 10, 0xAA);
    std::vector<IntoAnswer> answers;
    std::size_t filled = 0;
    std::function<void(std::shared_ptr<TlsConnection>)> readMore = [&](std::shared_ptr<TlsConnection> connection) {
        // The first call offers 50000 bytes. With all 150000 filled, 150020 - 10 - 150000 leaves
        // 10, so the receive that meets the end of stream still has room; a maximum of zero would
        // be refused with EINVAL.
        const std::size_t maximum = std::min(room, storage->size() - offset - filled);
        connection->receiveInto({storage, offset + filled, maximum},
                                [&, connection](std::size_t received, bool endOfStream, std::optional<NetError> error) {
                                    answers.push_back({received, endOfStream, error});
                                    filled += received;
                                    // The cap of 1000 answers stops the recursion if receives keep
                                    // returning nothing without ending.
                                    if (!endOfStream && !error && answers.size() < 1000)
                                        readMore(connection);
                                });
    };
    const quint16 port = listen(readMore);
    auto client = connect(port);
    ASSERT_TRUE(waitFor([&] { return contains(clientStates, State::ready); }));
    client->send(ByteSlice::of(message), Connection::SendKind::final, [](std::optional<NetError>) {});
    ASSERT_TRUE(waitFor([&] { return !answers.empty() && (answers.back().endOfStream || answers.back().error); }));

    EXPECT_EQ(answers.back().error, std::nullopt);
    EXPECT_EQ(filled, message.size());
    for (const auto& answer : answers)
        EXPECT_LE(answer.received, room);
    EXPECT_TRUE(std::equal(message.begin(), message.end(), storage->begin() + offset));
    EXPECT_EQ(Bytes(storage->begin(), storage->begin() + offset), Bytes(offset, 0xAA)) << "nothing before the room";
    EXPECT_EQ(Bytes(storage->end() - 10, storage->end()), Bytes(10, 0xAA)) << "nothing after the message";

    // After the end of stream, every receive of either kind answers the end again.
    std::vector<IntoAnswer> after;
    accepted[0]->receiveInto({storage, 0, 1}, [&](std::size_t received, bool endOfStream, std::optional<NetError> error) {
        after.push_back({received, endOfStream, error});
    });
    ASSERT_TRUE(waitFor([&] { return !after.empty(); }));
    EXPECT_EQ(after[0].received, 0u);
    EXPECT_TRUE(after[0].endOfStream);
}

TEST_F(TlsConnectionTest, ReceiveIntoRefusesBadRoomAndASecondReceiveAndKeepsItsStorageUntilAnswered)
{
    const quint16 port = listen();
    auto client = connect(port);
    ASSERT_TRUE(waitFor([&] { return !accepted.empty() && contains(clientStates, State::ready); }));
    auto server = accepted[0];

    std::vector<std::pair<std::string, std::optional<NetError>>> answers;
    // Makes a handler that files its error under a label. The label is captured by value because
    // the parameter is gone when the handler runs.
    const auto record = [&](std::string what) {
        return [&answers, what](std::size_t, bool, std::optional<NetError> error) { answers.emplace_back(what, error); };
    };
    // 90 + 11 = 101, one byte more than the storage holds.
    server->receiveInto({std::make_shared<Bytes>(100), 90, 11}, record("past the end"));
    server->receiveInto({std::make_shared<Bytes>(100), 0, 0}, record("no room"));
    server->receiveInto({nullptr, 0, 1}, record("no storage"));

    auto storage = std::make_shared<Bytes>(100);
    // Watches the storage without owning it. The shared_ptr is moved into the call below, so from
    // then on the connection has to keep the bytes alive.
    const std::weak_ptr<Bytes> watched = storage;
    bool aliveWhenAnswered = false;
    server->receiveInto({std::move(storage), 0, 100}, [&](std::size_t, bool, std::optional<NetError> error) {
        // Checked inside the handler: the storage may be released after the answer, not before it.
        aliveWhenAnswered = !watched.expired();
        answers.emplace_back("pending", error);
    });
    // One receive is still pending, so this one is refused with EALREADY and the pending one goes
    // on undisturbed.
    server->receive(1, 16, [&](std::optional<Bytes>, bool, std::optional<NetError> error) {
        answers.emplace_back("second", error);
    });
    // Three refused rooms and the second receive make four answers; the fifth, for the pending
    // receive, comes with cancel().
    ASSERT_TRUE(waitFor([&] { return answers.size() == 4; }));
    EXPECT_FALSE(watched.expired()) << "the connection holds the pending receive's storage";
    server->cancel();
    ASSERT_TRUE(waitFor([&] { return answers.size() == 5; }));

    const std::vector<std::pair<std::string, std::optional<NetError>>> expected = {
        {"past the end", NetError::posix(EINVAL)},
        {"no room", NetError::posix(EINVAL)},
        {"no storage", NetError::posix(EINVAL)},
        {"second", NetError::posix(EALREADY)},
        {"pending", NetError::cancelled()},
    };
    // Compares the order too: refusals arrive in the order of the calls, and the cancelled receive
    // comes last.
    EXPECT_EQ(answers, expected);
    EXPECT_TRUE(aliveWhenAnswered);
    drainEvents(10);
    EXPECT_TRUE(watched.expired()) << "and lets go of it once answered";
}

} // namespace
} // namespace vc
