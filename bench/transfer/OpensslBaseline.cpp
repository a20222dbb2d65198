#include "bench/transfer/OpensslBaseline.h"

#include "tests/FreePort.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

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

bool waitUntilListening(unsigned short port)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (up)
            return true;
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
double runOpenssl(const std::string& dir, const char* frame, std::size_t frameSize)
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
    const pid_t server = spawn({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-quiet",
                                "-tls1_3", "-alpn", "vellumcast/1", "-Verify", "1", "-cert", dir + "/server.crt", "-key",
                                dir + "/server.key"},
                               idle[0], out[1]);
    ::close(out[1]);
    ::close(idle[0]);
    if (server < 0 || !waitUntilListening(port))
        return 0;
    const pid_t client = spawn({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet",
                                "-alpn", "vellumcast/1", "-cert", dir + "/client.crt", "-key", dir + "/client.key"},
                               in[0], -1);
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

} // namespace vc::bench
