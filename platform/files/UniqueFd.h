#pragma once

#include <cstddef>

// The descriptor handling under every file we write, without Qt: the print target's backend runs
// as root and links nothing of the programs, yet writes through the same code.
namespace vc::files {

// Owns one descriptor and closes it once.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }
    int release() noexcept;
    void reset(int fd = -1) noexcept;
    // Closes now and answers close()'s errno: a failed close can be a failed write on some
    // filesystems, and a file that was not written must not be published.
    int close() noexcept;

private:
    int m_fd;
};

// Every byte, through short writes and EINTR; 0 or the errno of the write that failed.
int writeAll(int fd, const char* data, std::size_t size);

} // namespace vc::files
