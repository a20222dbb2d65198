#pragma once

// The baselines the secure benchmarks measure against, both with the same TLS 1.3, ALPN and
// client certificate as ours: the same frame through openssl's own s_client and s_server on
// loopback, and through a plain OpenSSL loop of this program's own, memory to memory.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vc::bench {

// Starts a program with the given standard input and output (-1: inherited); its errors go to
// /dev/null. The process id, or -1.
pid_t spawn(const std::vector<std::string>& arguments, int stdinFd, int stdoutFd);

// Sends the frame through s_client into s_server, with server.crt/.key and client.crt/.key in
// dir; the seconds from the first frame byte written to the last one read back (a warm-up byte
// first keeps start-up and handshake off the clock), 0 when it did not arrive whole. With a
// cipher suite both tools are held to it; without, they negotiate OpenSSL's default.
double runOpenssl(const std::string& dir, const char* frame, std::size_t frameSize,
                  const std::string& cipherSuite = {});
// The same, with the frame read from a file first.
double runOpenssl(const std::string& dir, const std::string& framePath, std::size_t frameSize);

// Sends the frame from a client thread to a server thread of this program over a loopback TCP
// socket with OpenSSL alone: SSL_write of chunkSize bytes at a time, SSL_read into memory that
// holds the whole frame, the same certificates from dir and the given TLS 1.3 cipher suite.
// What OpenSSL reaches without the tools' pipes in the way. The seconds from the first byte
// handed to SSL_write to the last one the reader holds (both handshakes are finished before),
// 0 when the frame did not arrive whole and unchanged.
double runOpensslLoop(const std::string& dir, const char* frame, std::size_t frameSize, std::size_t chunkSize,
                      const std::string& cipherSuite);

} // namespace vc::bench
