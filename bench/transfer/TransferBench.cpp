// Moves one large payload from the send operation to the receive operation over loopback TLS,
// and the same bytes through `openssl s_client` into `openssl s_server` on the same machine,
// then prints both throughputs, their ratio and the receiver's peak memory.
//
// The receiver runs in a child process (this program again, with --receiver), so that its peak
// resident size (VmHWM) is its own and not the sender's.

#include "platform/net/TcpListener.h"
#include "security/tls/QtExecutor.h"
#include "security/tls/TlsConnection.h"
#include "security/tls/TlsContext.h"
#include "security/transfer/SecureTransfer.h"
#include "security/transfer/testing/TestCertificates.h"
#include "bench/ProcStatus.h"
#include "bench/transfer/OpensslBaseline.h"
#include "tests/FreePort.h"

#include <QCoreApplication>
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

extern char** environ;

using vc::bench::runOpenssl;
using vc::bench::spawn;

namespace {

using Clock = std::chrono::steady_clock;

vc::Bytes makePayload(std::size_t size)
{
    vc::Bytes payload(size);
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(payload.data() + i, &x, 8);
    }
    return payload;
}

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

// --receiver DIR SIZE: receive one frame, then report on stdout.
int runReceiver(int argc, char** argv, const std::string& dir, std::size_t size)
{
    QCoreApplication app(argc, argv);
    const PemIdentity identity = readPem(dir + "/server.crt", dir + "/server.key");
    auto made = vc::TlsContext::server(identity.key, identity.certificate, [](const vc::Fingerprint&) { return true; });
    if (!made) {
        std::fprintf(stderr, "no TLS context: %s\n", made.error().description().c_str());
        return 1;
    }
    auto context = std::move(made).value();
    QObject queue;
    auto executor = std::make_shared<vc::QtExecutor>(&queue);
    vc::net::TcpListener listener;
    long rssBeforeKb = 0;
    std::shared_ptr<vc::TlsConnection> connection;
    listener.setAcceptHandler([&](int socket, const QHostAddress&) {
        connection = vc::TlsConnection::fromAcceptedSocket(context, socket);
        connection->start(executor);
        rssBeforeKb = vc::bench::statusField("VmRSS");
        const vc::SecureTransfer::ReceiveOptions options{
            std::max<std::int64_t>(vc::SecureFrame::defaultMaximumPayloadLength, static_cast<std::int64_t>(size)),
            std::chrono::seconds(60), std::chrono::seconds(600), std::chrono::seconds(5)};
        vc::SecureTransfer::receive(
            connection, options,
            [size](const vc::SharedBytes& payload) {
                return payload->size() == size ? vc::SecureFrame::Status::accepted : vc::SecureFrame::Status::invalid;
            },
            [&](vc::SecureTransfer::ReceiveResult result) {
                const bool accepted = result.kind() == vc::SecureTransfer::ReceiveResult::Kind::accepted;
                result = vc::SecureTransfer::ReceiveResult::timedOut(); // release the payload before leaving
                std::printf("RESULT %s RSS_BEFORE_KB %ld HWM_KB %ld\n", accepted ? "accepted" : "refused", rssBeforeKb,
                            vc::bench::statusField("VmHWM"));
                std::fflush(stdout);
                app.quit();
            });
    });
    if (const auto failure = listener.open(vc::net::TcpListener::Family::ipv4, 0)) {
        std::fprintf(stderr, "cannot listen: %s\n", failure->errorText().toLocal8Bit().constData());
        return 1;
    }
    std::printf("PORT %u\n", listener.port());
    std::fflush(stdout);
    return app.exec();
}

std::string readLine(FILE* stream)
{
    char line[512];
    if (!std::fgets(line, sizeof line, stream))
        return {};
    return line;
}

struct OurRun {
    double seconds = 0;
    bool accepted = false;
    long rssBeforeKb = 0;
    long hwmKb = 0;
};

OurRun runOurs(QCoreApplication& app, const std::string& self, const std::string& dir, const vc::SharedBytes& payload,
               const vc::testing::TestIdentity& clientIdentity)
{
    OurRun run;
    int out[2];
    if (::pipe(out) != 0)
        return run;
    const pid_t child = spawn({self, "--receiver", dir, std::to_string(payload->size())}, -1, out[1]);
    ::close(out[1]);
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
    Clock::time_point started;
    bool done = false;
    connection->setStateHandler([&](vc::Connection::State state, std::optional<vc::NetError> error) {
        if (state == vc::Connection::State::ready) {
            started = Clock::now();
            vc::SecureTransfer::send(payload, connection, vc::SecureTransfer::defaultConfirmationTimeout,
                                     vc::SecureTransfer::defaultChunkSize, {},
                                     [&](std::optional<vc::SecureTransferError> failure) {
                                         run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
                                         if (failure)
                                             std::fprintf(stderr, "send failed: %s\n", failure->description().c_str());
                                         done = true;
                                     });
        } else if (state == vc::Connection::State::failed) {
            std::fprintf(stderr, "connection failed: %s\n", error ? error->text.c_str() : "");
            done = true;
        }
    });
    connection->start(executor);
    while (!done)
        app.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);

    const std::string result = readLine(childOut);
    char verdict[32] = {};
    std::sscanf(result.c_str(), "RESULT %31s RSS_BEFORE_KB %ld HWM_KB %ld", verdict, &run.rssBeforeKb, &run.hwmKb);
    run.accepted = std::string(verdict) == "accepted";
    std::fclose(childOut);
    int status = 0;
    ::waitpid(child, &status, 0);
    return run;
}


double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 4 && std::string(argv[1]) == "--receiver")
        return runReceiver(argc, argv, argv[2], std::stoull(argv[3]));

    std::size_t mebibytes = 256;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--size")
            mebibytes = std::stoul(argv[i + 1]);
        else if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::stoi(argv[i + 1]));
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const auto serverIdentity = vc::testing::TestIdentity::make("Vellumcast bench receiver");
    const auto clientIdentity = vc::testing::TestIdentity::make("Vellumcast bench sender");
    serverIdentity.writePem(folder + "/server.crt", folder + "/server.key");
    clientIdentity.writePem(folder + "/client.crt", folder + "/client.key");

    const std::size_t size = mebibytes * 1024 * 1024;
    auto payload = std::make_shared<const vc::Bytes>(makePayload(size));
    const std::string framePath = folder + "/frame.bin";
    {
        const vc::Bytes header = vc::SecureFrame::header(size);
        std::ofstream frame(framePath, std::ios::binary);
        frame.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
        frame.write(reinterpret_cast<const char*>(payload->data()), static_cast<std::streamsize>(payload->size()));
    }
    const std::string self = QCoreApplication::applicationFilePath().toStdString();

    std::printf("payload %zu MiB, %d runs each\n", mebibytes, runs);
    std::vector<double> ours, openssl;
    long hwmKb = 0;
    long growthKb = 0;
    for (int run = 0; run < runs; ++run) {
        const OurRun mine = runOurs(app, self, folder, payload, clientIdentity);
        if (!mine.accepted || mine.seconds <= 0) {
            std::fprintf(stderr, "run %d: the transfer failed\n", run + 1);
            return 1;
        }
        const double theirs = runOpenssl(folder, framePath, size + 16);
        if (theirs <= 0) {
            std::fprintf(stderr, "run %d: the openssl transfer failed\n", run + 1);
            return 1;
        }
        ours.push_back(size / mine.seconds / 1e6);
        openssl.push_back(size / theirs / 1e6);
        hwmKb = std::max(hwmKb, mine.hwmKb);
        growthKb = std::max(growthKb, mine.hwmKb - mine.rssBeforeKb);
        std::printf("run %d: send/receive %.0f MB/s, openssl s_client->s_server %.0f MB/s, receiver peak RSS %.1f MiB\n",
                    run + 1, ours.back(), openssl.back(), mine.hwmKb / 1024.0);
    }
    const double ourMedian = median(ours);
    const double theirMedian = median(openssl);
    const double payloadMiB = static_cast<double>(mebibytes);
    std::printf("median throughput: ours %.0f MB/s, openssl %.0f MB/s, ratio %.2f (goal >= 0.80)\n", ourMedian,
                theirMedian, ourMedian / theirMedian);
    std::printf("receiver peak RSS %.1f MiB = %.2f x payload (growth during the transfer %.1f MiB = %.2f x; goal <= 1.50)\n",
                hwmKb / 1024.0, hwmKb / 1024.0 / payloadMiB, growthKb / 1024.0, growthKb / 1024.0 / payloadMiB);
    return 0;
}
