/*
 * Creates, fills and names files relative to folder descriptors, reporting a taken name as EEXIST
 * and leaving the file there alone. New content goes from createHiddenTemporary() through a
 * filler, an optional fsync and a close to publishUnderFreeName(), which renames it to a free
 * candidate; a failure on the way removes the temporary file. placeUnderFreeName() is the search
 * loop that renaming and linking share, each handing it a callable that answers 0 or an errno.
 * When several steps can fail, the first error is the one returned.
 */
#include "platform/files/SafeFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vc::files {

namespace {

// No folder holds this many files of one name; the bound only keeps a loop finite against a
// folder someone filled with candidates.
constexpr int kMaximumAttempts = 100'000;

} // namespace

int writeAll(int fd, const QByteArray& data, Writeback writeback)
{
    constexpr qsizetype kPiece = 8 << 20;
    if (writeback == Writeback::Lazy || data.size() < 2 * kPiece)
        return writeAll(fd, data.constData(), std::size_t(data.size()));
    // Pieces are 8 MiB: 20 MiB goes out as 8, 8 and 4, while anything under 16 MiB took the branch
    // above. The offsets passed to sync_file_range() count from the start of data, so they match
    // the file only if the descriptor stands at its beginning, as in a file just created.
    for (qsizetype at = 0; at < data.size(); at += kPiece) {
        const qsizetype size = std::min(kPiece, data.size() - at);
        if (const int error = writeAll(fd, data.constData() + at, std::size_t(size)))
            return error;
        // Only a start: what goes wrong on the way to the disk shows at the sync, as it would
        // without it.
        ::sync_file_range(fd, at, size, SYNC_FILE_RANGE_WRITE);
    }
    return 0;
}

int copyAll(int from, int to)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0)
            return 0;
        if (got < 0) {
            // An interrupted read has taken no bytes, so repeating it loses nothing.
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (const int error = writeAll(to, buffer, got))
            return error;
    }
}

UniqueFd openFolder(const QString& path, int* error, FolderLink link)
{
    const int noFollow = link == FolderLink::Refuse ? O_NOFOLLOW : 0;
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | noFollow | O_CLOEXEC));
    if (error)
        *error = fd.valid() ? 0 : errno;
    return fd;
}

int renameWithoutReplacing(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to)
{
    if (::renameat2(fromFolder, from.constData(), toFolder, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL is the answer of a file system without the flag, ENOSYS that of a kernel without the
    // call. Any other error, EEXIST included, is a real result and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // Link first, then unlink: the file briefly has both names, but never none. Hard links work
    // for files only, so a folder cannot be moved this way.
    if (::linkat(fromFolder, from.constData(), toFolder, to.constData(), 0) != 0)
        return errno;
    ::unlinkat(fromFolder, from.constData(), 0);
    return 0;
}

int renameWithoutReplacing(const QString& from, const QString& to)
{
    return renameWithoutReplacing(AT_FDCWD, QFile::encodeName(from), AT_FDCWD, QFile::encodeName(to));
}

UniqueFd createExclusive(int folder, const QByteArray& name, mode_t mode, int* error)
{
    UniqueFd fd(::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (error)
        *error = fd.valid() ? 0 : errno;
    return fd;
}

int writeNewFile(int folder, const QByteArray& name, const QByteArray& data, mode_t mode, bool* unwritten,
                 Writeback writeback, Durability durability)
{
    // Cleared before the create, so a taken name returns EEXIST with the flag still false.
    if (unwritten)
        *unwritten = false;
    int error = 0;
    UniqueFd fd = createExclusive(folder, name, mode, &error);
    if (!fd.valid())
        return error;
    error = writeAll(fd.get(), data, writeback);
    if (!error && durability == Durability::Synced && ::fsync(fd.get()) != 0)
        error = errno;
    // The close runs even after a failed write, but its error counts only if nothing failed
    // earlier: ENOSPC from the write is not hidden by a close that succeeds.
    if (const int closeError = fd.close(); !error)
        error = closeError;
    if (error) {
        ::unlinkat(folder, name.constData(), 0);
        if (unwritten)
            *unwritten = true;
    }
    return error;
}

Placement placeUnderFreeName(const NameCandidates& names, const std::function<int(const QString& name)>& place)
{
    for (int attempt = 0; attempt < kMaximumAttempts; ++attempt) {
        const QString name = names(attempt);
        if (name.isEmpty())
            break;
        const int error = place(name);
        if (error == 0)
            return {name, 0};
        // Only a taken name is worth another candidate; any other error ends the search here
        // instead of being repeated for up to 100,000 names.
        if (error != EEXIST)
            return {{}, error};
    }
    return {{}, EEXIST};
}

HiddenTemporary createHiddenTemporary(int folder, const char* prefix, int* error)
{
    HiddenTemporary temporary;
    int lastError = EEXIST;
    for (int attempt = 0; attempt < 100 && !temporary.fd.valid(); ++attempt) {
        // Sixteen hex digits and the terminating zero; the padding keeps the length fixed, so 255
        // becomes 00000000000000ff. A collision draws a new number on the next round.
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx",
                      static_cast<unsigned long long>(QRandomGenerator::system()->generate64()));
        const QByteArray name = QByteArray(".") + prefix + suffix;
        temporary.fd = createExclusive(folder, name, 0600, &lastError);
        if (temporary.fd.valid())
            temporary.name = name;
        else if (lastError != EEXIST)
            break;
    }
    if (error)
        *error = temporary.fd.valid() ? 0 : lastError;
    return temporary;
}

Placement publishUnderFreeName(int folder, const QByteArray& temporaryName, const NameCandidates& names)
{
    Placement placement = placeUnderFreeName(names, [&](const QString& name) {
        return renameWithoutReplacing(folder, temporaryName, folder, QFile::encodeName(name));
    });
    // Only a failed search leaves the temporary name behind; after success the rename has already
    // taken it away.
    if (placement.error)
        ::unlinkat(folder, temporaryName.constData(), 0);
    return placement;
}

Placement writeUnderFreeName(int folder, const QByteArray& data, const NameCandidates& names,
                             Durability durability, mode_t mode)
{
    const Writeback writeback = durability == Durability::Synced ? Writeback::AsWritten : Writeback::Lazy;
    // Capturing data by reference is enough, because the filler runs before this call returns.
    return writeUnderFreeName(
        folder, [&data, writeback](int fd) { return writeAll(fd, data, writeback); }, names, durability, mode);
}

Placement writeUnderFreeName(int folder, const FileFiller& fill, const NameCandidates& names,
                             Durability durability, mode_t mode)
{
    int error = 0;
    HiddenTemporary temporary = createHiddenTemporary(folder, "vellumcast-", &error);
    if (!temporary.fd.valid())
        return {{}, error};
    error = fill(temporary.fd.get());
    // The file stays 0600 while it is filled and gets its final mode only when complete. Unlike
    // the mode given at creation, fchmod() is not reduced by the umask. It comes before the fsync
    // so that the sync covers the new mode too.
    if (!error && mode != 0600 && ::fchmod(temporary.fd.get(), mode) != 0)
        error = errno;
    if (!error && durability == Durability::Synced && ::fsync(temporary.fd.get()) != 0)
        error = errno;
    if (const int closeError = temporary.fd.close(); !error)
        error = closeError;
    if (error) {
        ::unlinkat(folder, temporary.name.constData(), 0);
        return {{}, error};
    }
    return publishUnderFreeName(folder, temporary.name, names);
}

Placement linkUnderFreeName(int fd, int folder, const NameCandidates& names, Durability durability)
{
    if (durability == Durability::Synced && ::fsync(fd) != 0)
        return {{}, errno};
    // Descriptor 7 gives /proc/self/fd/7, which is itself a symbolic link; without
    // AT_SYMLINK_FOLLOW, linkat() would try to link that entry and not the open file.
    const QByteArray source = "/proc/self/fd/" + QByteArray::number(fd);
    return placeUnderFreeName(names, [&](const QString& name) {
        return ::linkat(AT_FDCWD, source.constData(), folder, QFile::encodeName(name).constData(), AT_SYMLINK_FOLLOW) == 0
                   ? 0
                   : errno;
    });
}

} // namespace vc::files
