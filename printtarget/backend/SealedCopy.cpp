/*
 * Copies a descriptor's content into an anonymous memory file, seals it and then hashes it, so
 * that the hash covers content that can no longer change. The copy stops at the first failure or
 * excess, and a caller has to look at error and tooLarge before using the descriptor.
 */
#include "printtarget/backend/SealedCopy.h"

#include <cups/cups.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace vc::printtarget {

namespace {

std::string sha256Of(int fd, std::int64_t size)
{
    unsigned char hash[32];
    void* mapped = nullptr;
    // mmap() refuses a length of 0, so an empty document is hashed from an empty string.
    if (size > 0) {
        mapped = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED)
            return {};
    }
    const ssize_t length = cupsHashData("sha2-256", size > 0 ? mapped : "", std::size_t(size), hash, sizeof hash);
    if (mapped)
        ::munmap(mapped, std::size_t(size));
    if (length != ssize_t(sizeof hash))
        return {};
    char text[2 * sizeof hash + 1];
    return cupsHashString(hash, sizeof hash, text, sizeof text);
}

} // namespace

SealedCopy copyIntoSealedMemory(int source, std::int64_t maximumSize)
{
    SealedCopy copy;
    copy.fd = files::UniqueFd(::memfd_create("vellumcast-job", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!copy.fd.valid()) {
        copy.error = errno;
        return copy;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            copy.error = errno;
            return copy;
        }
        if (got == 0)
            break;
        // Checked before writing: with a maximum of 100000, a second full read of 65536 is
        // refused, while exactly 100000 bytes pass.
        if (copy.size + got > maximumSize) {
            copy.tooLarge = true;
            copy.fd.reset();
            return copy;
        }
        if ((copy.error = files::writeAll(copy.fd.get(), buffer.data(), std::size_t(got))) != 0)
            return copy;
        copy.size += got;
    }
    // Writing left the offset at the end, and whoever receives the descriptor shares that offset.
    if (::fcntl(copy.fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0
        || ::lseek(copy.fd.get(), 0, SEEK_SET) != 0) {
        copy.error = errno;
        return copy;
    }
    // A failed hash leaves sha256 empty without setting error.
    copy.sha256 = sha256Of(copy.fd.get(), copy.size);
    return copy;
}

} // namespace vc::printtarget
