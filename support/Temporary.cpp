#include "support/Temporary.h"

#include "support/Extensions.h"
#include "support/Log.h"
#include "support/XdgPaths.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cmath>

namespace vc {

namespace {

constexpr auto kRandomPart = ".XXXXXXXXXXXX";
// Deeper trees inside a temporary item are left alone rather than holding a descriptor per level.
constexpr int kMaxRemovalDepth = 64;

QString cacheHome()
{
    return xdgFolder("XDG_CACHE_HOME", ".cache");
}

QString processName()
{
    return QString::fromLocal8Bit(program_invocation_short_name);
}

// A folder we keep private: created 0700 when missing; a symbolic link in its place is removed
// (it can only be stale or planted, and we never write through it); a folder of another user
// is refused; a folder of ours that others can enter is tightened.
bool ensurePrivateFolder(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat link {};
    if (::lstat(path.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (::unlink(path.constData()) != 0 || ::mkdir(path.constData(), 0700) != 0)
            return false;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    if (ok && (info.st_mode & 0077) != 0)
        ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

bool ensureTemporaryFolder()
{
    const QString base = cacheHome();
    if (!QDir().mkpath(base))
        return false;
    const QByteArray vellumcast = QFile::encodeName(base + QStringLiteral("/vellumcast"));
    const QByteArray tmp = vellumcast + "/tmp";
    return ensurePrivateFolder(vellumcast) && ensurePrivateFolder(tmp)
           && ensurePrivateFolder(QFile::encodeName(temporaryFolder()));
}

// The caller's name is one component: a slash must not place the item outside the folder.
QString singleComponent(QString name)
{
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.remove(QChar(0));
    return name;
}

void removeContents(int dirFd, int depth);

// Removes one entry of an open folder; a folder with everything in it. Never follows a
// symbolic link: the link itself is what goes.
void removeEntry(int dirFd, const char* name, const struct stat& info, int depth)
{
    if (!S_ISDIR(info.st_mode)) {
        ::unlinkat(dirFd, name, 0);
        return;
    }
    if (depth >= kMaxRemovalDepth)
        return;
    const int child = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0)
        return;
    removeContents(child, depth + 1);
    ::unlinkat(dirFd, name, AT_REMOVEDIR);
}

// Calls visit(dirFd, name, info) for every entry but "." and ".."; takes over dirFd.
template<class Visit>
void forEachEntry(int dirFd, Visit visit)
{
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (qstrcmp(name, ".") == 0 || qstrcmp(name, "..") == 0)
            continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            visit(::dirfd(dir), name, info);
    }
    ::closedir(dir);
}

void removeContents(int dirFd, int depth)
{
    forEachEntry(dirFd, [depth](int fd, const char* name, const struct stat& info) {
        removeEntry(fd, name, info, depth);
    });
}

bool isBefore(const struct timespec& time, qint64 cutOffNanoseconds)
{
    const qint64 nanoseconds = qint64(time.tv_sec) * 1000000000LL + time.tv_nsec;
    return nanoseconds < cutOffNanoseconds;
}

} // namespace

QString temporaryFolder()
{
    return cacheHome() + QStringLiteral("/vellumcast/tmp/") + processName()
           + QStringLiteral("_TSTemporary");
}

std::optional<TemporaryFile> temporaryFile(const QString& name, bool removeOnClose)
{
    // Never create anything in a folder that failed the checks: it may be someone else's.
    const bool folderOk = ensureTemporaryFolder();
    const QString component = singleComponent(name);
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? component.left(dot) : QString();
    const QString extension = dot > 0 ? component.mid(dot + 1) : QString();
    QString fileName;
    QByteArray suffix;
    if (!base.isEmpty() && !extension.isEmpty()) {
        fileName = base + QLatin1String(kRandomPart) + QLatin1Char('.') + extension;
        suffix = QFile::encodeName(QLatin1Char('.') + extension);
    } else {
        fileName = component + QLatin1String(kRandomPart);
    }
    QByteArray buffer = QFile::encodeName(temporaryFolder() + QLatin1Char('/') + fileName);
    const int fd = folderOk ? ::mkostemps(buffer.data(), int(suffix.size()), O_CLOEXEC) : -1;
    if (fd < 0) {
        VC_LOG_ERROR(QStringLiteral("Failed to create temporary file within: %1")
                         .arg(describePathForLog(temporaryFolder())));
        return std::nullopt;
    }
    TemporaryFile file{fd, QFile::decodeName(buffer)};
    if (removeOnClose)
        ::unlink(buffer.constData());
    return file;
}

std::optional<QString> temporaryDirectory(const QString& name)
{
    const bool folderOk = ensureTemporaryFolder();
    QByteArray buffer = QFile::encodeName(temporaryFolder() + QLatin1Char('/')
                                          + singleComponent(name) + QLatin1String(kRandomPart));
    if (!folderOk || !::mkdtemp(buffer.data())) {
        VC_LOG_ERROR(QStringLiteral("Failed to create temporary directory within: %1")
                         .arg(describePathForLog(temporaryFolder())));
        return std::nullopt;
    }
    return QFile::decodeName(buffer);
}

void removeTemporaryItemsOlderThan(double seconds)
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 cutOff = qint64(now.tv_sec) * 1000000000LL + now.tv_nsec
                          - static_cast<qint64>(std::llround(seconds * 1e9));

    const QByteArray folder = QFile::encodeName(temporaryFolder());
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return;
    struct stat folderInfo {};
    if (::fstat(folderFd, &folderInfo) != 0 || folderInfo.st_uid != ::geteuid()) {
        ::close(folderFd);
        return;
    }
    forEachEntry(folderFd, [cutOff](int fd, const char* name, const struct stat& info) {
        if (isBefore(info.st_mtim, cutOff))
            removeEntry(fd, name, info, 0);
    });
}

} // namespace vc
