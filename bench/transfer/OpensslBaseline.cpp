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

} // namespace

// The same frame through the openssl tools: s_client reads it from a file, s_server writes what
// it receives into a pipe that is drained here; the clock runs from the first byte to the last.
double runOpenssl(const std::string& dir, const std::string& framePath, std::size_t frameSize)
{
    const unsigned short port = vc::test::freePort();
    // s_server ends a connection when its standard input ends: give it one that stays open.
    int out[2];
    int idle[2];
    if (::pipe(out) != 0 || ::pipe(idle) != 0)
        return 0;
    const pid_t server = spawn({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-quiet",
                                "-tls1_3", "-alpn", "vellumcast/1", "-Verify", "1", "-cert", dir + "/server.crt", "-key",
                                dir + "/server.key"},
                               idle[0], out[1]);
    ::close(out[1]);
    ::close(idle[0]);
    if (server < 0 || !waitUntilListening(port))
        return 0;
    const int input = ::open(framePath.c_str(), O_RDONLY);
    const pid_t client = spawn({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet",
                                "-alpn", "vellumcast/1", "-cert", dir + "/client.crt", "-key", dir + "/client.key"},
                               input, -1);
    ::close(input);

    std::vector<char> buffer(1 << 20);
    std::size_t total = 0;
    std::chrono::steady_clock::time_point first;
    while (total < frameSize) {
        pollfd readable{out[0], POLLIN, 0};
        if (::poll(&readable, 1, 30000) <= 0)
            break;
        const ssize_t got = ::read(out[0], buffer.data(), buffer.size());
        if (got <= 0)
            break;
        if (total == 0)
            first = std::chrono::steady_clock::now();
        total += static_cast<std::size_t>(got);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    ::kill(client, SIGTERM);
    ::kill(server, SIGTERM);
    ::waitpid(client, nullptr, 0);
    ::waitpid(server, nullptr, 0);
    ::close(out[0]);
    ::close(idle[1]);
    return total == frameSize ? seconds : 0;
}

} // namespace vc::bench
