#pragma once

#include "platform/files/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <sys/types.h>

// Files that other people's names can reach (printouts from the network, the user's library, the
// Trash) are written so that nothing is ever replaced, followed through a planted link or seen
// half-written. Every function answers 0 or the errno of the step that failed.
namespace vc::files {

// When a large file's bytes go to disk: whenever the kernel gets to them, or piece by piece as
// they are written, for a file that is synced once it is complete (the sync then waits for the
// last pieces only). Small files are written in one go either way.
enum class Writeback { Lazy, AsWritten };

// Every byte of data, through short writes and EINTR.
int writeAll(int fd, const QByteArray& data, Writeback writeback = Writeback::Lazy);
// Every byte from one descriptor to the other, from where each stands to the end of from.
int copyAll(int from, int to);

// Refuse: a link in the folder's place is not opened (ELOOP or ENOTDIR), for folders that
// another party's names or links can reach. Follow: a folder the user linked elsewhere on
// purpose (their own library) is used where it points.
enum class FolderLink { Refuse, Follow };

// A folder opened for the *at() calls.
UniqueFd openFolder(const QString& path, int* error = nullptr, FolderLink link = FolderLink::Refuse);

// rename(2) that fails with EEXIST instead of replacing the target. Filesystems without
// RENAME_NOREPLACE get link and unlink, which fail the same way on a taken name.
int renameWithoutReplacing(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to);
int renameWithoutReplacing(const QString& from, const QString& to);

// A new file, created exclusively and never through a link (O_EXCL|O_NOFOLLOW).
UniqueFd createExclusive(int folder, const QByteArray& name, mode_t mode, int* error = nullptr);

// Flushed: handed to the kernel. Synced: on disk (fsync) before the call returns, so a full disk
// or a failing device is known then, not later.
enum class Durability { Flushed, Synced };

// A new file holding the bytes, created exclusively and never through a link. A taken name is
// EEXIST; a write, sync or close that fails removes the file again and sets *unwritten, so the
// caller can tell a name it could not claim from a file it could not fill.
int writeNewFile(int folder, const QByteArray& name, const QByteArray& data, mode_t mode = 0600,
                 bool* unwritten = nullptr, Writeback writeback = Writeback::Lazy,
                 Durability durability = Durability::Flushed);

// Candidate names for attempt 0, 1, 2, ...; an empty name means there are no more.
using NameCandidates = std::function<QString(int attempt)>;

struct Placement {
    QString name;   // the candidate that was taken, on success
    int error = 0;
};

// Calls place(name) for one candidate after another while it answers EEXIST; the first other
// answer ends the search. Running out of candidates is EEXIST.
Placement placeUnderFreeName(const NameCandidates& names, const std::function<int(const QString& name)>& place);

// A hidden file ("." + prefix + random) in the folder, created exclusively, mode 0600, to be
// written and then published under its real name.
struct HiddenTemporary {
    UniqueFd fd;
    QByteArray name;
};
HiddenTemporary createHiddenTemporary(int folder, const char* prefix, int* error = nullptr);

// Moves a finished temporary file to the first free candidate; on failure it is removed.
Placement publishUnderFreeName(int folder, const QByteArray& temporaryName, const NameCandidates& names);

// The bytes as a new file under the first free candidate: complete under its name or not at all
// (a folder watcher never lists half a file, a name taken meanwhile is never overwritten).
Placement writeUnderFreeName(int folder, const QByteArray& data, const NameCandidates& names,
                             Durability durability, mode_t mode = 0600);

// The same for content that is not in memory: fill writes the file through the descriptor it is
// given (a copy of another file, its dates) and answers 0 or the errno that spoils the file.
using FileFiller = std::function<int(int fd)>;
Placement writeUnderFreeName(int folder, const FileFiller& fill, const NameCandidates& names,
                             Durability durability, mode_t mode = 0600);

// A second name for an open file, under the first free candidate in the folder; with Synced
// the file's bytes are on disk before the name appears. The name goes through /proc/self/fd,
// so it is given to the very file that was opened, never to one swapped in under its old name,
// and like every link it never replaces a name that is taken. Fails with linkat's errno where
// no link can be made: EXDEV across file systems, EPERM where the file system has none, ENOENT
// without /proc.
Placement linkUnderFreeName(int fd, int folder, const NameCandidates& names, Durability durability);

} // namespace vc::files
