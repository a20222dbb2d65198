#include "support/Temporary.h"

#include "platform/files/PrivateFolder.h"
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
#include <utility>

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

// An open folder, closed when it goes.
class FolderFd {
public:
    explicit FolderFd(int fd = -1) : m_fd(fd) {}
    FolderFd(FolderFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FolderFd& operator=(FolderFd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~FolderFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Hands the descriptor over to the caller.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

enum class Walk {
    Existing, // open what is there; a missing folder or a link ends the walk
    Create,   // create what is missing and put a real folder in place of a link
};

// One folder of the walk: private, ours, never reached through a link.
FolderFd openPrivateFolder(int parentFd, const char* name, Walk walk)
{
    return FolderFd(files::openPrivateFolder(parentFd, name, walk == Walk::Create).release());
}

// The components below the cache folder, which is the user's own choice and trusted as it is;
// every folder below it is walked one at a time, so that a link planted in place of any of them
// is never followed.
QList<QByteArray> temporaryFolderComponents()
{
    return {"vellumcast", "tmp", QFile::encodeName(processName() + QStringLiteral("_TSTemporary"))};
}

FolderFd walkToTemporaryFolder(Walk walk)
{
    const QString base = cacheHome();
    if (walk == Walk::Create && !QDir().mkpath(base))
        return FolderFd();
    FolderFd folder(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const QByteArray& component : temporaryFolderComponents()) {
        if (!folder.isOpen())
            break;
        folder = openPrivateFolder(folder.get(), component.constData(), walk);
    }
    return folder;
}

// Names an item inside the folder that was walked to, whatever happens to the path meanwhile:
// the system's unique-name functions take a path, and this one goes through the open folder.
QByteArray pathThrough(const FolderFd& folder, const QByteArray& name)
{
    return "/proc/self/fd/" + QByteArray::number(folder.get()) + '/' + name;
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
    QString folder = cacheHome();
    for (const QByteArray& component : temporaryFolderComponents())
        folder += QLatin1Char('/') + QFile::decodeName(component);
    return folder;
}

std::optional<TemporaryFile> temporaryFile(const QString& name, bool removeOnClose)
{
    // Never create anything in a folder that failed the checks: it may be someone else's.
    const FolderFd folder = walkToTemporaryFolder(Walk::Create);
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
    QByteArray buffer = pathThrough(folder, QFile::encodeName(fileName));
    const int fd = folder.isOpen() ? ::mkostemps(buffer.data(), int(suffix.size()), O_CLOEXEC) : -1;
    if (fd < 0) {
        VC_LOG_ERROR(QStringLiteral("Failed to create temporary file within: %1")
                         .arg(describePathForLog(temporaryFolder())));
        return std::nullopt;
    }
    const QByteArray created = buffer.mid(buffer.lastIndexOf('/') + 1);
    if (removeOnClose)
        ::unlinkat(folder.get(), created.constData(), 0);
    return TemporaryFile{fd, temporaryFolder() + QLatin1Char('/') + QFile::decodeName(created)};
}

std::optional<QString> temporaryDirectory(const QString& name)
{
    const FolderFd folder = walkToTemporaryFolder(Walk::Create);
    QByteArray buffer = pathThrough(folder, QFile::encodeName(singleComponent(name) + QLatin1String(kRandomPart)));
    if (!folder.isOpen() || !::mkdtemp(buffer.data())) {
        VC_LOG_ERROR(QStringLiteral("Failed to create temporary directory within: %1")
                         .arg(describePathForLog(temporaryFolder())));
        return std::nullopt;
    }
    return temporaryFolder() + QLatin1Char('/') + QFile::decodeName(buffer.mid(buffer.lastIndexOf('/') + 1));
}

void removeTemporaryItemsOlderThan(double seconds)
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 cutOff = qint64(now.tv_sec) * 1000000000LL + now.tv_nsec
                          - static_cast<qint64>(std::llround(seconds * 1e9));

    // Nothing is created here: a missing folder has nothing to clean, and a link anywhere on
    // the way ends the walk, so nothing outside our own folders is ever deleted.
    FolderFd folder = walkToTemporaryFolder(Walk::Existing);
    if (!folder.isOpen())
        return;
    forEachEntry(folder.release(), [cutOff](int fd, const char* name, const struct stat& info) {
        if (isBefore(info.st_mtim, cutOff))
            removeEntry(fd, name, info, 0);
    });
}

} // namespace vc
