// Moves one large payload from the send operation to the receive operation over loopback TLS,
// the same bytes through `openssl s_client` into `openssl s_server` on the same machine, and the
// same bytes between two threads of a plain OpenSSL loop, then prints the three throughputs, our
// ratio against each and the receiver's peak memory. All three use the cipher suite our two ends
// negotiate. The tools are fed through pipes, which cost them much of their speed; the loop
// shows what OpenSSL itself reaches.
//
//   vc_bench_transfer [--size MiB[,MiB...]] [--runs N]
//
// All are timed over the same span, with the handshake outside it: from the moment the first
// byte of the frame is handed to the sender until the receiver holds the last one, on the one
// monotonic clock the processes share. Our receiver runs in a child process (this program again,
// with --receiver), so that its peak resident size (VmHWM) is its own and not the sender's.

#include "bench/ProcStatus.h"
#include "bench/transfer/OpensslBaseline.h"
#include "platform/net/TcpListener.h"
#include "security/tls/QtExecutor.h"
#include "security/tls/TlsConnection.h"
#include "security/tls/TlsContext.h"
#include "security/transfer/SecureTransfer.h"
#include "security/transfer/testing/TestCertificates.h"
#include "tests/FreePort.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <openssl/pem.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>


namespace {

using Clock = std::chrono::steady_clock;
using vc::bench::spawn;
using vc::bench::statusField;

// The sequence starts from a fixed non-zero word, so a given size yields the same bytes in each
// run and for each contender. The start must not be zero: shifts and xors of zero give zero again,
// and the payload would be constant.
vc::Bytes makePayload(std::size_t size)
{
    vc::Bytes payload(size);
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    // Whole 8-byte words only, and the bound keeps the copy inside the buffer. A tail of up to
    // seven bytes would be left as constructed, but measure asks for multiples of 1 MiB, so there
    // is none.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(payload.data() + i, &x, 8);
    }
    return payload;
}

// Either pointer stays null when its file does not open or does not parse; readPem reports neither
// case itself.
struct PemIdentity {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
};

PemIdentity readPem(const std::string& certificatePath, const std::string& keyPath)
{
    PemIdentity identity;
    if (FILE* f = std::fopen(certificatePath.c_str(), "r")) {
        identity.certificate = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
    }
    if (FILE* f = std::fopen(keyPath.c_str(), "r")) {
        identity.key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
    }
    return identity;
}

// steady_clock is CLOCK_MONOTONIC: the same clock in the sender and in the receiver's process.
long long nanoseconds(Clock::time_point when)
{
    // The epoch of this clock is arbitrary, so a value means something only when subtracted from
    // another taken on the same machine, as runOurs does.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

// Set in the receiver's process when the payload is complete and printed in its RESULT line. It
// stays 0 if no payload arrives, and runOurs then leaves its seconds at 0.
long long lastByteNs = 0;

// --receiver DIR SIZE: receive one frame, then report on stdout.
int runReceiver(int argc, char** argv, const std::string& dir, std::size_t size)
{
    QCoreApplication app(argc, argv);
    const PemIdentity identity = readPem(dir + "/server.crt", dir + "/server.key");
    // Any client fingerprint is accepted here: the two ends use identities that main makes anew
    // for each start of the bench.
    auto made = vc::TlsContext::server(identity.key, identity.certificate, [](const vc::Fingerprint&) { return true; });
    if (!made) {
        std::fprintf(stderr, "no TLS context: %s\n", made.error().description().c_str());
        return 1;
    }
    auto context = std::move(made).value();
    // The executor holds a pointer to this object, so it is declared ahead of the executor, the
    // listener and the connection and is destroyed after them.
    QObject queue;
    auto executor = std::make_shared<vc::QtExecutor>(&queue);
    vc::net::TcpListener listener;
    long rssBeforeKb = 0;
    std::shared_ptr<vc::TlsConnection> connection;
    // The handler captures this function's locals by reference. That holds because it runs from
    // the event loop below, while this frame is still alive; the connection is kept out here so
    // that it outlives the handler call.
    listener.setAcceptHandler([&](int socket, const QHostAddress&) {
        connection = vc::TlsConnection::fromAcceptedSocket(context, socket);
        // The growth is counted from the finished handshake: what the payload costs.
        connection->setStateHandler([&](vc::Connection::State state, std::optional<vc::NetError>) {
            if (state == vc::Connection::State::ready)
                rssBeforeKb = statusField("VmRSS");
        });
        // Started only after the state handler is in place, so that the change to ready, where the
        // resident size is sampled, cannot be missed.
        connection->start(executor);
        // The payload limit is raised to the announced size when that exceeds the default, so a
        // large --size is not refused for its length. A smaller one keeps the default limit.
        const vc::SecureTransfer::ReceiveOptions options{
            std::max<std::int64_t>(vc::SecureFrame::defaultMaximumPayloadLength, static_cast<std::int64_t>(size)),
            std::chrono::seconds(60), std::chrono::seconds(600), std::chrono::seconds(5)};
        vc::SecureTransfer::receive(
            connection, options,
            [size](const vc::SharedBytes& payload) {
                // The time is taken before anything else in this callback, so the length check and
                // the report stay off the clock.
                lastByteNs = nanoseconds(Clock::now());
                return payload->size() == size ? vc::SecureFrame::Status::accepted : vc::SecureFrame::Status::invalid;
            },
            [&](vc::SecureTransfer::ReceiveResult result) {
                // The verdict is copied out first, because the next line overwrites the result.
                const bool accepted = result.kind() == vc::SecureTransfer::ReceiveResult::Kind::accepted;
                result = vc::SecureTransfer::ReceiveResult::timedOut(); // release the payload before leaving
                // The words and their order must match the sscanf pattern in runOurs. VmHWM is a
                // high-water mark, so reading it after the payload was released still gives the
                // peak.
                std::printf("RESULT %s RSS_BEFORE_KB %ld HWM_KB %ld LAST_NS %lld\n", accepted ? "accepted" : "refused",
                            rssBeforeKb, statusField("VmHWM"), lastByteNs);
                std::fflush(stdout);
                // The process exits with 0 for a refused frame as well; the parent learns the
                // verdict from the line, not from the exit code.
                app.quit();
            });
    });
    // Port 0 lets the system choose a free port, which is why the number has to be reported to the
    // parent.
    if (const auto failure = listener.open(vc::net::TcpListener::Family::ipv4, 0)) {
        std::fprintf(stderr, "cannot listen: %s\n", failure->errorText().toLocal8Bit().constData());
        return 1;
    }
    // Printed only once the socket is listening: the parent waits for this line and connects
    // straight after it.
    std::printf("PORT %u\n", listener.port());
    std::fflush(stdout);
    return app.exec();
}

// Blocks until a whole line, the end of the stream or 511 characters. At the end of the stream it
// returns an empty string, which the sscanf calls in runOurs fail to match.
std::string readLine(FILE* stream)
{
    char line[512];
    if (!std::fgets(line, sizeof line, stream))
        return {};
    return line;
}

// The defaults describe a failed run: measure rejects a run that is not accepted or has no
// positive time, so an early return needs no further marking.
struct OurRun {
    double seconds = 0;
    bool accepted = false;
    long rssBeforeKb = 0;
    long hwmKb = 0;
};

// Starts this program again as the receiver, learns its port through a pipe, sends from this
// process inside a local event loop, then reads the receiver's report. The time is the difference
// between a stamp taken here and one taken in the child.
OurRun runOurs(QCoreApplication& app, const std::string& self, const std::string& dir, const vc::SharedBytes& payload,
               const vc::testing::TestIdentity& clientIdentity)
{
    OurRun run;
    int out[2];
    if (::pipe(out) != 0)
        return run;
    // The child gets the size in bytes as its fourth argument, as main expects. The parent's copy
    // of the write end is closed right after, so that a child which exits early shows up as end of
    // stream instead of a read that never returns.
    const pid_t child = spawn({self, "--receiver", dir, std::to_string(payload->size())}, -1, out[1]);
    ::close(out[1]);
    // The stream takes over the descriptor, so the fclose at the end closes the read end too.
    FILE* childOut = ::fdopen(out[0], "r");
    const std::string portLine = readLine(childOut);
    unsigned port = 0;
    if (std::sscanf(portLine.c_str(), "PORT %u", &port) != 1) {
        std::fprintf(stderr, "receiver did not start\n");
        return run;
    }

    auto made = vc::TlsContext::client(clientIdentity.key(), clientIdentity.certificate(),
                                       [](const vc::Fingerprint&) { return true; });
    if (!made) {
        std::fprintf(stderr, "no TLS context: %s\n", made.error().description().c_str());
        return run;
    }
    auto context = std::move(made).value();
    QObject queue;
    auto executor = std::make_shared<vc::QtExecutor>(&queue);
    auto connection = vc::TlsConnection::connectTo(context, {QHostAddress::LocalHost}, static_cast<quint16>(port));
    // Remains 0 if the connection never becomes ready, which the check before computing the
    // seconds relies on.
    long long startedNs = 0;
    QEventLoop loop;
    connection->setStateHandler([&](vc::Connection::State state, std::optional<vc::NetError> error) {
        if (state == vc::Connection::State::ready) {
            // Taken when the handshake is done and before send is called, so the send's own
            // preparation counts towards our time.
            startedNs = nanoseconds(Clock::now());
            vc::SecureTransfer::send(payload, connection, vc::SecureTransfer::defaultConfirmationTimeout,
                                     vc::SecureTransfer::defaultChunkSize, {},
                                     [&](std::optional<vc::SecureTransferError> failure) {
                                         if (failure)
                                             std::fprintf(stderr, "send failed: %s\n", failure->description().c_str());
                                         // Leaves the loop on success and failure alike; whether
                                         // the run counts is decided by the receiver's report.
                                         loop.quit();
                                     });
        } else if (state == vc::Connection::State::failed) {
            std::fprintf(stderr, "connection failed: %s\n", error ? error->text.c_str() : "");
            loop.quit();
        }
    });
    connection->start(executor);
    loop.exec();

    const std::string result = readLine(childOut);
    // Zeroed, and one byte longer than the 31 characters sscanf may store, so a report that is
    // absent or malformed leaves an empty verdict, which counts as not accepted.
    char verdict[32] = {};
    long long lastNs = 0;
    std::sscanf(result.c_str(), "RESULT %31s RSS_BEFORE_KB %ld HWM_KB %ld LAST_NS %lld", verdict, &run.rssBeforeKb,
                &run.hwmKb, &lastNs);
    run.accepted = std::string(verdict) == "accepted";
    // For example, a start at 5,000,000,000 ns and a last byte at 5,200,000,000 ns give 0.2 s.
    if (startedNs > 0 && lastNs > startedNs)
        run.seconds = double(lastNs - startedNs) / 1e9;
    std::fclose(childOut);
    int status = 0;
    ::waitpid(child, &status, 0);
    return run;
}

// The TLS 1.3 suite our two ends agree on, from a handshake in memory between the very contexts
// our connections are made from: the baselines are held to it, so that all three encrypt alike.
std::string negotiatedSuite(const vc::testing::TestIdentity& serverIdentity,
                            const vc::testing::TestIdentity& clientIdentity)
{
    const auto anyPeer = [](const vc::Fingerprint&) { return true; };
    auto server = vc::TlsContext::server(serverIdentity.key(), serverIdentity.certificate(), anyPeer);
    auto client = vc::TlsContext::client(clientIdentity.key(), clientIdentity.certificate(), anyPeer);
    if (!server || !client)
        return {};
    SSL* accepting = SSL_new(server.value()->native());
    SSL* connecting = SSL_new(client.value()->native());
    BIO* serverEnd = nullptr;
    BIO* clientEnd = nullptr;
    std::string suite;
    // The two BIOs are joined in memory: what one side writes, the other reads. A size of 0
    // selects OpenSSL's default buffer.
    if (accepting && connecting && BIO_new_bio_pair(&serverEnd, 0, &clientEnd, 0) == 1) {
        // The same BIO serves for reading and writing, and the SSL object takes ownership of it,
        // which is why only the SSL objects are freed below.
        SSL_set_bio(accepting, serverEnd, serverEnd);
        SSL_set_bio(connecting, clientEnd, clientEnd);
        SSL_set_accept_state(accepting);
        SSL_set_connect_state(connecting);
        // Each pass moves the handshake on by one flight; TLS 1.3 needs two or three.
        for (int pass = 0; pass < 8 && !(SSL_is_init_finished(accepting) && SSL_is_init_finished(connecting)); ++pass) {
            // The client goes first because it opens the handshake. The return values are ignored,
            // since a side that has run out of input reports an error that merely means it waits
            // for the other; completion is judged by the loop condition.
            SSL_do_handshake(connecting);
            SSL_do_handshake(accepting);
        }
        const SSL_CIPHER* cipher = SSL_get_current_cipher(connecting);
        if (SSL_is_init_finished(accepting) && SSL_is_init_finished(connecting) && cipher)
            suite = SSL_CIPHER_standard_name(cipher);
    }
    SSL_free(accepting);
    SSL_free(connecting);
    return suite;
}

// Takes a copy, so sorting leaves the caller's run order alone. Three values give the middle one,
// index 1; four give index 2, the upper of the two middle ones.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The goals for the sizes that matter most; other sizes are measured without one.
double goalFor(std::size_t mebibytes)
{
    // The goal is the ratio of our median to that of the openssl tools, not to the loop's. 0
    // stands for no goal, and measure then prints none.
    switch (mebibytes) {
    case 1:
        return 0.8;
    case 16:
        return 1.0;
    case 256:
        return 1.3;
    default:
        return 0;
    }
}

// The receiver's growth as a multiple of the payload: for 256 MiB, 1.1 allows about 281.6 MiB. It
// is printed beside the result and does not affect the return value.
constexpr double peakGoal = 1.1;

// Runs the three contenders one after another in each round, so they do not compete for the
// machine. Returns false as soon as one transfer fails; missing a goal is only visible in the
// output.
bool measure(QCoreApplication& app, const std::string& self, const std::string& folder, std::size_t mebibytes,
             int runs, const vc::testing::TestIdentity& clientIdentity, const std::string& cipherSuite)
{
    const std::size_t size = mebibytes * 1024 * 1024;
    auto payload = std::make_shared<const vc::Bytes>(makePayload(size));
    // The baselines get header and payload as one block, while our send is handed the payload
    // alone.
    vc::Bytes frame = vc::SecureFrame::header(size);
    frame.insert(frame.end(), payload->begin(), payload->end());

    std::printf("payload %zu MiB, %d runs each\n", mebibytes, runs);
    std::vector<double> ours, openssl, loop, peaks;
    long hwmKb = 0;
    for (int run = 0; run < runs; ++run) {
        const OurRun mine = runOurs(app, self, folder, payload, clientIdentity);
        if (!mine.accepted || mine.seconds <= 0) {
            std::fprintf(stderr, "run %d: the transfer failed\n", run + 1);
            return false;
        }
        const char* frameBytes = reinterpret_cast<const char*>(frame.data());
        const double theirs = vc::bench::runOpenssl(folder, frameBytes, frame.size(), cipherSuite);
        if (theirs <= 0) {
            std::fprintf(stderr, "run %d: the openssl transfer failed\n", run + 1);
            return false;
        }
        const double plain = vc::bench::runOpensslLoop(folder, frameBytes, frame.size(),
                                                       vc::SecureTransfer::defaultChunkSize, cipherSuite);
        if (plain <= 0) {
            std::fprintf(stderr, "run %d: the openssl loop's transfer failed\n", run + 1);
            return false;
        }
        // Megabytes of 10^6 bytes, counting the payload without its header for all three:
        // 268,435,456 bytes in 0.2 s come to about 1342 MB/s.
        ours.push_back(size / mine.seconds / 1e6);
        openssl.push_back(size / theirs / 1e6);
        loop.push_back(size / plain / 1e6);
        // The receiver's own growth while the frame arrived: what it holds beyond the program.
        peaks.push_back((mine.hwmKb - mine.rssBeforeKb) / 1024.0 / static_cast<double>(mebibytes));
        hwmKb = std::max(hwmKb, mine.hwmKb);
        std::printf("  run %d: ours %.0f MB/s, openssl s_client->s_server %.0f MB/s, ratio %.2f, openssl loop %.0f MB/s, "
                    "ratio %.2f, receiver peak %.2f x payload (%.1f MiB resident at most)\n",
                    run + 1, ours.back(), openssl.back(), ours.back() / openssl.back(), loop.back(),
                    ours.back() / loop.back(), peaks.back(), mine.hwmKb / 1024.0);
    }
    const double ourMedian = median(ours);
    const double theirMedian = median(openssl);
    const double loopMedian = median(loop);
    const double goal = goalFor(mebibytes);
    std::printf("size %zu MiB: median ours %.0f MB/s, openssl %.0f MB/s, ratio %.2f", mebibytes, ourMedian, theirMedian,
                ourMedian / theirMedian);
    if (goal > 0)
        std::printf(" (goal >= %.2f)", goal);
    std::printf("; openssl loop %.0f MB/s, ratio %.2f", loopMedian, ourMedian / loopMedian);
    // Throughput is reported as a median, but memory as the worst of the runs.
    std::printf("; receiver peak %.2f x payload (goal <= %.2f; whole process at most %.1f MiB)\n",
                *std::max_element(peaks.begin(), peaks.end()), peakGoal, hwmKb / 1024.0);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Line buffering makes each line leave at its newline even when stdout is a pipe, as it is in
    // the receiver.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Handled before the QCoreApplication below is built, because runReceiver creates its own.
    if (argc >= 4 && std::string(argv[1]) == "--receiver")
        return runReceiver(argc, argv, argv[2], std::stoull(argv[3]));

    std::vector<std::size_t> sizes;
    int runs = 3;
    // Options are read in pairs, so a last option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--size") {
            std::string list = argv[i + 1];
            for (std::size_t at = 0; at < list.size();) {
                // Without a further comma, find returns npos and the minimum turns that into the
                // end of the list. "16,256" gives 16 from positions 0 to 2, then 256 from 3 to 6,
                // and position 7 ends the loop.
                const std::size_t comma = std::min(list.find(',', at), list.size());
                sizes.push_back(std::stoul(list.substr(at, comma - at)));
                at = comma + 1;
            }
        } else if (std::string(argv[i]) == "--runs") {
            // At least one run, so the medians and the maximum in measure have a value to work on.
            runs = std::max(1, std::stoi(argv[i + 1]));
        }
    }
    if (sizes.empty())
        sizes.push_back(256);
    QCoreApplication app(argc, argv);
    // The folder is removed when this object is destroyed, so it has to live through all
    // measurements: the receiver and both baselines read their certificates and keys from it.
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const auto serverIdentity = vc::testing::TestIdentity::make("Vellumcast bench receiver");
    const auto clientIdentity = vc::testing::TestIdentity::make("Vellumcast bench sender");
    serverIdentity.writePem(folder + "/server.crt", folder + "/server.key");
    clientIdentity.writePem(folder + "/client.crt", folder + "/client.key");
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string cipherSuite = negotiatedSuite(serverIdentity, clientIdentity);
    if (cipherSuite.empty()) {
        std::fprintf(stderr, "our two ends agree on no cipher suite\n");
        return 1;
    }
    std::printf("cipher suite %s (ours, as negotiated; both baselines held to it)\n", cipherSuite.c_str());

    // The first size that fails ends the program with 1; results of earlier sizes have been
    // printed by then.
    for (const std::size_t mebibytes : sizes) {
        if (!measure(app, self, folder, mebibytes, runs, clientIdentity, cipherSuite))
            return 1;
    }
    return 0;
}
