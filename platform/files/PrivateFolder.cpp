/*
 * Opens a folder below an open parent, creating it on request, and returns an invalid descriptor
 * unless the effective user owns it and group and others end up without access.
 */
#include "platform/files/PrivateFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vc::files {

namespace {

UniqueFd openFolder(int parentFd, const char* name)
{
    return UniqueFd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

} // namespace

UniqueFd openPrivateFolder(int parentFd, const char* name, bool create)
{
    if (create && ::mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST)
        return UniqueFd();
    UniqueFd folder = openFolder(parentFd, name);
    // O_NOFOLLOW makes the open fail on a symbolic link; the link, not its target, is removed and
    // a real folder made.
    if (!folder.valid() && create) {
        struct stat link {};
        if (::fstatat(parentFd, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)
            && ::unlinkat(parentFd, name, 0) == 0 && ::mkdirat(parentFd, name, 0700) == 0)
            folder = openFolder(parentFd, name);
    }
    if (!folder.valid())
        return UniqueFd();
    struct stat info {};
    // Asked of the descriptor, so a later change of the name cannot alter the answer.
    if (::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return UniqueFd();
    // 0755 & 0077 leaves 0055, so the mode becomes 0700; 0500 leaves 0 and stays.
    if ((info.st_mode & 0077) != 0 && ::fchmod(folder.get(), 0700) != 0)
        return UniqueFd();
    return folder;
}

} // namespace vc::files
