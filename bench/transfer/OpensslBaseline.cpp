#include "bench/transfer/OpensslBaseline.h"

#include "bench/Loopback.h"
#include "tests/FreePort.h"

#include <openssl/ssl.h>

#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

extern char** environ;

namespace vc::bench {

pid_t spawn(const std::vector<std::string>& arguments, int stdinFd, int stdoutFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

namespace {

using Clock = std::chrono::steady_clock;

// What both baselines speak, as our two ends do.
const std::string applicationProtocol = "vellumcast/1";

bool waitUntilListening(unsigned short port)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = connectLoopback(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        ::usleep(20000);
    }
    return false;
}

void enlargePipe(int fd)
{
    // Both ends of the baseline pass through a pipe: give it a megabyte, as our reads get.
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

} // namespace

// The same frame through the openssl tools: it is written here into s_client's standard input
// and read back from s_server's standard output, over the same span as ours. One byte goes
// first and is waited for, so that neither the start-up nor the handshake is on the clock.
double runOpenssl(const std::string& dir, const char* frame, std::size_t frameSize, const std::string& cipherSuite)
{
    const unsigned short port = vc::test::freePort();
    // s_server ends a connection when its standard input ends: give it one that stays open.
    int out[2];
    int idle[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(idle, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
        return 0;
    enlargePipe(out[0]);
    enlargePipe(in[1]);
    std::vector<std::string> suite;
    if (!cipherSuite.empty())
        suite = {"-ciphersuites", cipherSuite};
    std::vector<std::string> serverArguments = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                                "-quiet", "-tls1_3", "-alpn", applicationProtocol, "-Verify", "1",
                                                "-cert", dir + "/server.crt", "-key", dir + "/server.key"};
    serverArguments.insert(serverArguments.end(), suite.begin(), suite.end());
    const pid_t server = spawn(serverArguments, idle[0], out[1]);
    ::close(out[1]);
    ::close(idle[0]);
    if (server < 0 || !waitUntilListening(port))
        return 0;
    std::vector<std::string> clientArguments = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                                "-quiet", "-alpn", applicationProtocol, "-cert", dir + "/client.crt",
                                                "-key", dir + "/client.key"};
    clientArguments.insert(clientArguments.end(), suite.begin(), suite.end());
    const pid_t client = spawn(clientArguments, in[0], -1);
    ::close(in[0]);
    ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);

    std::vector<char> buffer(1 << 20);
    bool ok = ::write(in[1], "w", 1) == 1;
    pollfd first{out[0], POLLIN, 0};
    ok = ok && ::poll(&first, 1, 30000) == 1 && ::read(out[0], buffer.data(), 1) == 1;

    const auto started = std::chrono::steady_clock::now();
    std::size_t written = 0;
    std::size_t total = 0;
    while (ok && total < frameSize) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        const nfds_t count = written < frameSize ? 2 : 1;
        if (::poll(fds, count, 30000) <= 0)
            break;
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR))) {
            const ssize_t put = ::write(in[1], frame + written, frameSize - written);
            if (put < 0 && errno != EAGAIN)
                break;
            if (put > 0)
                written += static_cast<std::size_t>(put);
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t got = ::read(out[0], buffer.data(), buffer.size());
            if (got <= 0)
                break;
            total += static_cast<std::size_t>(got);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ::kill(client, SIGTERM);
    ::kill(server, SIGTERM);
    ::waitpid(client, nullptr, 0);
    ::waitpid(server, nullptr, 0);
    ::close(out[0]);
    ::close(idle[1]);
    ::close(in[1]);
    return total == frameSize ? seconds : 0;
}

double runOpenssl(const std::string& dir, const std::string& framePath, std::size_t frameSize)
{
    std::vector<char> frame(frameSize);
    const int input = ::open(framePath.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t read = 0;
    while (input >= 0 && read < frameSize) {
        const ssize_t got = ::read(input, frame.data() + read, frameSize - read);
        if (got <= 0)
            break;
        read += static_cast<std::size_t>(got);
    }
    if (input >= 0)
        ::close(input);
    return read == frameSize ? runOpenssl(dir, frame.data(), frameSize) : 0;
}

namespace {

// A peer that stops answering ends a run of the loop after this long instead of hanging it.
constexpr int stallSeconds = 30;

struct FreeContext {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct FreeSsl {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using Context = std::unique_ptr<SSL_CTX, FreeContext>;
using Ssl = std::unique_ptr<SSL, FreeSsl>;

// The ALPN list on the wire: one length byte, then the name.
const std::string wireProtocols = char(applicationProtocol.size()) + applicationProtocol;

// Device certificates are self-signed: the chain's verdict is set aside, as s_server's -Verify
// does and as our ends do before they compare the key's fingerprint.
int acceptAnyChain(int, X509_STORE_CTX*)
{
    return 1;
}

int selectProtocol(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                   unsigned int inLength, void*)
{
    unsigned char* selected = nullptr;
    if (SSL_select_next_proto(&selected, outLength, reinterpret_cast<const unsigned char*>(wireProtocols.data()),
                              static_cast<unsigned int>(wireProtocols.size()), in, inLength) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

// OpenSSL's defaults, held to what our ends put on the wire: TLS 1.3 with the one suite, ALPN,
// a client certificate the server insists on, and no session tickets.
Context loopContext(bool server, const std::string& dir, const std::string& cipherSuite)
{
    Context context(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
    const std::string identity = dir + (server ? "/server" : "/client");
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_ciphersuites(context.get(), cipherSuite.c_str()) != 1 ||
        SSL_CTX_use_certificate_file(context.get(), (identity + ".crt").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), (identity + ".key").c_str(), SSL_FILETYPE_PEM) != 1)
        return nullptr;
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | (server ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                       &acceptAnyChain);
    if (server) {
        SSL_CTX_set_num_tickets(context.get(), 0);
        SSL_CTX_set_alpn_select_cb(context.get(), &selectProtocol, nullptr);
    } else if (SSL_CTX_set_alpn_protos(context.get(), reinterpret_cast<const unsigned char*>(wireProtocols.data()),
                                       static_cast<unsigned int>(wireProtocols.size())) != 0) {
        return nullptr;
    }
    return context;
}

// Blocking reads and writes that give up after stallSeconds without progress; no Nagle delay,
// as on our connections: with it a frame's short last record waits for a delayed ACK.
void setUpSocket(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const timeval limit{stallSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

struct Reader {
    std::promise<bool> handshakeDone; // set once, whatever happens
    char* into = nullptr;
    std::size_t size = 0;
    std::size_t held = 0;
    Clock::time_point lastByte;
};

// The server thread: accepts one connection, finishes the handshake and reads the frame.
void readFrame(SSL_CTX* context, int listener, Reader& reader)
{
    pollfd waiting{listener, POLLIN, 0};
    const int fd = ::poll(&waiting, 1, stallSeconds * 1000) == 1 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)
                                                                   : -1;
    if (fd < 0) {
        reader.handshakeDone.set_value(false);
        return;
    }
    setUpSocket(fd);
    Ssl ssl(SSL_new(context));
    const bool up = ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1;
    reader.handshakeDone.set_value(up);
    std::size_t total = 0;
    while (up && total < reader.size) {
        std::size_t got = 0;
        if (SSL_read_ex(ssl.get(), reader.into + total, reader.size - total, &got) != 1)
            break;
        total += got;
    }
    reader.lastByte = Clock::now();
    reader.held = total;
    ssl.reset();
    ::close(fd);
}

} // namespace

double runOpensslLoop(const std::string& dir, const char* frame, std::size_t frameSize, std::size_t chunkSize,
                      const std::string& cipherSuite)
{
    // A reader that gave up closes its end: the writer must hear EPIPE, not die of the signal.
    std::signal(SIGPIPE, SIG_IGN);
    const Context serverContext = loopContext(true, dir, cipherSuite);
    const Context clientContext = loopContext(false, dir, cipherSuite);
    unsigned short port = 0;
    const int listener = serverContext && clientContext && chunkSize > 0 ? listenLoopback(port) : -1;
    if (listener < 0)
        return 0;
    // Value-initialised, so every page is faulted in here and none of it on the clock.
    std::vector<char> received(frameSize);
    Reader reader;
    reader.into = received.data();
    reader.size = frameSize;
    std::future<bool> serverReady = reader.handshakeDone.get_future();
    std::thread server(readFrame, serverContext.get(), listener, std::ref(reader));

    const int fd = connectLoopback(port);
    if (fd < 0)
        ::shutdown(listener, SHUT_RDWR); // the server thread stops waiting for a connection
    else
        setUpSocket(fd);
    Ssl ssl(fd >= 0 ? SSL_new(clientContext.get()) : nullptr);
    // The client's handshake can end before the server has checked its certificate: wait for
    // both, so that no part of either is on the clock.
    bool ok = ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_connect(ssl.get()) == 1;
    if (!ok && fd >= 0)
        ::shutdown(fd, SHUT_RDWR); // the server's handshake ends now instead of waiting out a stall
    ok = serverReady.get() && ok;

    const auto started = Clock::now();
    for (std::size_t written = 0; ok && written < frameSize;) {
        std::size_t put = 0;
        ok = SSL_write_ex(ssl.get(), frame + written, std::min(chunkSize, frameSize - written), &put) == 1;
        written += put;
    }
    if (!ok && fd >= 0)
        ::shutdown(fd, SHUT_RDWR); // the reader ends now instead of waiting out a stall
    server.join();
    const double seconds = std::chrono::duration<double>(reader.lastByte - started).count();
    ssl.reset();
    if (fd >= 0)
        ::close(fd);
    ::close(listener);
    const bool whole = ok && reader.held == frameSize && std::memcmp(received.data(), frame, frameSize) == 0;
    return whole ? seconds : 0;
}

} // namespace vc::bench
