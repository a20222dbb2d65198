/*
 * Stores printouts in two folders below the application support folder: short-lived copies in
 * "Incoming" and lasting ones in "Saved Printouts". An IncomingCopy owns its file and deletes it
 * when the last owner lets go. archiveData() first tries to link that copy into the archive and
 * writes the bytes anew if it cannot, so it gains from running while the copy still exists. The
 * purge clears what was left behind in "Incoming". Files are created and purged relative to an
 * open folder descriptor, so replacing the folder's path midway does not redirect them.
 */
#include "helper/printserver/IncomingFolder.h"

#include "helper/printserver/PrintFileNames.h"
#include "platform/files/SafeFile.h"
#include "support/AppSupport.h"
#include "support/Extensions.h"
#include "support/Log.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vc {

namespace {

// One day: 24 * 60 * 60 * 1000 milliseconds.
constexpr qint64 kPurgeAgeMs = 86'400'000;

// Returns the folder's path, or an empty string after logging why it could not be made. Without
// create the path comes back unchecked and may not exist.
QString folder(const QString& name, bool create)
{
    const QString base = applicationSupportFolder();
    const QString path = base + QLatin1Char('/') + name;
    if (!create)
        return path;
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    int error = 0;
    // stat() follows links, so a link to a directory is accepted as the folder.
    if (::stat(encoded.constData(), &info) == 0) {
        error = S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    } else if (ensureApplicationSupportFolder().isEmpty()) {
        // errno may be 0 here, and an error of 0 would pass for success below; EACCES stands in
        // for it.
        error = errno ? errno : EACCES;
    } else if (::mkdir(encoded.constData(), 0700) != 0) {
        error = errno;
        // Something has the name: a link that leads nowhere (stat cannot follow it), or a folder
        // made meanwhile.
        if (error == EEXIST)
            error = ::stat(encoded.constData(), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    }
    if (error) {
        VC_LOG_ERROR(QStringLiteral("Failed to create: %1").arg(describePathForLog(path)));
        VC_LOG_ERROR(QStringLiteral("Error: %1").arg(describeErrnoForLog(error)));
        return {};
    }
    return path;
}

// The title's file name, then "<name>-1.pdf", "<name>-2.pdf" and so on.
files::NameCandidates candidatesFor(const QString& title)
{
    // Chosen once and captured by the lambda: an untitled printout keeps the same UUID through all
    // attempts, and only the number changes.
    const QString fileName = pdfFileName(title.isEmpty() ? uuidString() : title);
    return [fileName](int attempt) { return attempt == 0 ? fileName : numberedFileName(fileName, attempt); };
}

// Deletes an entry and everything below it, and returns 0 or the first errno met. A symbolic link
// is itself unlinked, never followed. Each level of nesting keeps one directory descriptor open
// during the recursion.
int removeTree(int parentFd, const char* name)
{
    struct stat info {};
    if (::fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(parentFd, name, 0) == 0 ? 0 : errno;
    // The entry may have been swapped for a link since fstatat(); O_NOFOLLOW makes the open fail
    // then instead of descending into the link's target.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // On success the stream owns fd and closedir() closes it. On failure fd is still ours, and
    // errno is saved first because close() may change it.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int firstError = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
            continue;
        // A failure does not stop the loop, so as much as possible is removed.
        if (const int error = removeTree(::dirfd(dir), entry->d_name); error && !firstError)
            firstError = error;
    }
    ::closedir(dir);
    // Something is still inside, so removing the directory would only fail and replace the real
    // reason with "not empty".
    if (firstError)
        return firstError;
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

} // namespace

QString describeErrnoForLog(int error)
{
    const ErrorDescription description{QStringLiteral("NSPOSIXErrorDomain"), error, nullptr};
    // The number alone ("NSPOSIXErrorDomain 28") leaves whoever reads the log to look it up.
    return describeErrorForLog(&description) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

QString incomingFolder(bool create) { return folder(QStringLiteral("Incoming"), create); }

QString archiveFolder(bool create) { return folder(QStringLiteral("Saved Printouts"), create); }

// Returns the path of the written file, whose name can differ from the title's when that was
// taken. Empty data gives nothing and is not logged; other failures are.
std::optional<QString> saveIncomingData(const QByteArray& data, const QString& title, IncomingDurability durability)
{
    if (data.isEmpty())
        return std::nullopt;
    const QString dir = incomingFolder(true);
    if (dir.isEmpty())
        return std::nullopt;
    int error = 0;
    // The folders may be links the user made; only the purge refuses to follow one.
    const files::UniqueFd dirFd = files::openFolder(dir, &error, files::FolderLink::Follow);
    if (dirFd.valid()) {
        // Written in place: the copy only has to last while its printout is handled.
        const files::Placement placement = files::placeUnderFreeName(candidatesFor(title), [&](const QString& name) {
            // Lazy selects lazy writeback with a plain flush, Synced selects writeback as written
            // plus a sync, and any other value gets writeback as written with a flush. The mode
            // 0600 is also what linkIncomingCopy() insists on: change one without the other and
            // archiving would always write a second file.
            return files::writeNewFile(dirFd.get(), QFile::encodeName(name), data, 0600, nullptr,
                                       durability == IncomingDurability::Lazy ? files::Writeback::Lazy
                                                                              : files::Writeback::AsWritten,
                                       durability == IncomingDurability::Synced ? files::Durability::Synced
                                                                                : files::Durability::Flushed);
        });
        if (!placement.error)
            return dir + QLatin1Char('/') + placement.name;
        error = placement.error;
    }
    VC_LOG_ERROR(QStringLiteral("Failed to save incoming data: %1").arg(describeErrnoForLog(error)));
    return std::nullopt;
}

// Null when nothing was saved, so an IncomingCopy stands only for a file that was written.
std::shared_ptr<IncomingCopy> IncomingCopy::save(const QByteArray& data, const QString& title,
                                                 IncomingDurability durability)
{
    const std::optional<QString> path = saveIncomingData(data, title, durability);
    if (!path)
        return nullptr;
    return std::shared_ptr<IncomingCopy>(new IncomingCopy(*path, title));
}

IncomingCopy::IncomingCopy(QString path, QString title) : m_path(std::move(path)), m_title(std::move(title)) {}

IncomingCopy::~IncomingCopy() { remove(); }

void IncomingCopy::remove()
{
    // The exchange lets only the first call unlink, whether it is explicit or from the destructor.
    // A second unlink could hit a later printout that was given the freed name.
    if (!m_removed.exchange(true))
        ::unlink(QFile::encodeName(m_path).constData());
}

namespace {

// The Incoming copy as the archived file, or the errno that rules the link out.
files::Placement linkIncomingCopy(int archiveFd, const QByteArray& data, const QString& incomingCopy,
                                  const QString& title)
{
    // Kept open so that the checks and the link concern the same file, even if the path is
    // replaced in between.
    const files::UniqueFd copy(::open(QFile::encodeName(incomingCopy).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy.valid())
        return {{}, errno};
    // The link count also rules out a copy that was archived already: its count is 2 after the
    // first link, so a second archiving gets EINVAL here and writes a file of its own.
    struct stat info {};
    if (::fstat(copy.get(), &info) != 0)
        return {{}, errno};
    // What saveIncomingData() wrote: a file only this copy names, only the user reads, as large
    // as the printout. Anything else is not linked into the library.
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || (info.st_mode & 07777) != 0600 || info.st_uid != ::geteuid() ||
        info.st_size != data.size())
        return {{}, EINVAL};
    return files::linkUnderFreeName(copy.get(), archiveFd, candidatesFor(title), files::Durability::Synced);
}

} // namespace

// On success the outcome holds the path of the archived file. A linked file shares its data with
// the copy in "Incoming", so deleting that copy later removes only one of the two names.
ArchiveOutcome archiveData(const QByteArray& data, const QString& title, const QString& incomingCopy)
{
    ArchiveOutcome outcome;
    const QString dir = archiveFolder(true);
    if (dir.isEmpty()) {
        // folder() has logged the actual reason; the caller gets a general error.
        outcome.error = EACCES;
        return outcome;
    }
    const files::UniqueFd dirFd = files::openFolder(dir, &outcome.error, files::FolderLink::Follow);
    if (!dirFd.valid())
        return outcome;
    if (!incomingCopy.isEmpty()) {
        const files::Placement linked = linkIncomingCopy(dirFd.get(), data, incomingCopy, title);
        // A failed link is not reported, since the copy may simply be gone or on another file
        // system; the full write below decides the outcome.
        if (!linked.error) {
            outcome.path = dir + QLatin1Char('/') + linked.name;
            return outcome;
        }
    }
    // The library watches the folder: the file appears complete under its name or not at all.
    const files::Placement placement =
        files::writeUnderFreeName(dirFd.get(), data, candidatesFor(title), files::Durability::Synced);
    outcome.error = placement.error;
    if (!placement.error)
        outcome.path = dir + QLatin1Char('/') + placement.name;
    return outcome;
}

void purgeIncomingFolder(const QDateTime& now)
{
    // Not created when missing: there would be nothing to purge.
    const QString dir = incomingFolder(false);
    // A link in place of the folder is not ours to clean: old files wherever it points would go.
    const files::UniqueFd dirFd = files::openFolder(dir);
    if (!dirFd.valid())
        return;
    // closedir() closes the descriptor its stream was given, so the stream gets a duplicate and
    // dirFd stays usable for the removals below.
    DIR* listing = ::fdopendir(::dup(dirFd.get()));
    if (!listing)
        return;
    // Names are collected first, so that deleting entries cannot disturb a listing still being
    // read.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
            names.append(QByteArray(entry->d_name));
    ::closedir(listing);

    const qint64 nowMs = now.toMSecsSinceEpoch();
    for (const QByteArray& name : names) {
        const QString path = dir + QLatin1Char('/') + QFile::decodeName(name);
        struct stat info {};
        // A link is judged by its own age, not its target's.
        if (::fstatat(dirFd.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;   // the copy's printout finished meanwhile
            VC_LOG_ERROR(QStringLiteral("Unable to fetch attributes from %1: %2")
                             .arg(describeRedactedPathForLog(path), describeErrnoForLog(errno)));
            continue;
        }
        const qint64 modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
        // Exactly one day old still stays: with now at 100,000,000 ms, a file modified at
        // 13,600,000 is kept and one at 13,599,999 goes. A time in the future gives a negative age
        // and stays too.
        if (nowMs - modifiedMs <= kPurgeAgeMs)
            continue;
        // ENOENT means the entry vanished meanwhile, which is the result wanted.
        if (const int error = removeTree(dirFd.get(), name.constData()); error && error != ENOENT) {
            VC_LOG_ERROR(QStringLiteral("Failed to remove: %1").arg(describeRedactedPathForLog(path)));
            VC_LOG_ERROR(QStringLiteral("Error: %1").arg(describeErrnoForLog(error)));
        }
    }
}

// File names here derive from printout titles, so the log gets the folder and a fixed placeholder
// instead of the name.
QString describeRedactedPathForLog(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("(none)");
    return describePathForLog(QFileInfo(path).path()) + QStringLiteral("/<file>");
}

} // namespace vc
