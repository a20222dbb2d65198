#pragma once

// The baseline the secure benchmarks measure against: the same frame through openssl's own
// s_client and s_server on loopback, with the same TLS 1.3, ALPN and client certificate.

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
// first keeps start-up and handshake off the clock), 0 when it did not arrive whole.
double runOpenssl(const std::string& dir, const char* frame, std::size_t frameSize);
// The same, with the frame read from a file first.
double runOpenssl(const std::string& dir, const std::string& framePath, std::size_t frameSize);

} // namespace vc::bench
