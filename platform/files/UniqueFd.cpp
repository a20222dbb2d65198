/*
 * Hands a descriptor from owner to owner by leaving -1 behind, so that one object at most closes
 * it, and writes whole buffers to a descriptor.
 */
#include "platform/files/UniqueFd.h"

#include <cerrno>
#include <unistd.h>

namespace vc::files {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release() noexcept
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void UniqueFd::reset(int fd) noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

int UniqueFd::close() noexcept
{
    if (m_fd < 0)
        return EBADF;
    // release() empties the object first, so the destructor does not close the number again even
    // when this close fails.
    return ::close(release()) == 0 ? 0 : errno;
}

int writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        size -= std::size_t(written);
    }
    return 0;
}

} // namespace vc::files
