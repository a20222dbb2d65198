#include "helper/printserver/IncomingFolder.h"

#include "helper/printserver/PrintFileNames.h"
#include "support/AppSupport.h"
#include "support/Extensions.h"
#include "support/Log.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vc {

namespace {

constexpr qint64 kPurgeAgeMs = 86'400'000;
// Far more than any run makes; it only stops a loop over a folder someone filled with names.
constexpr int kMaxAlternatives = 100'000;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

QString folder(const QString& name, bool create)
{
    const QString base = applicationSupportFolder();
    const QString path = base + QLatin1Char('/') + name;
    if (!create || QFileInfo::exists(path))
        return path;
    int error = 0;
    if (ensureApplicationSupportFolder().isEmpty())
        error = errno ? errno : EACCES;
    else if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        error = errno;
    if (error) {
        VC_LOG_ERROR(QStringLiteral("Failed to create: %1").arg(describePathForLog(path)));
        VC_LOG_ERROR(QStringLiteral("Error: %1").arg(describeErrnoForLog(error)));
        return {};
    }
    return path;
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* bytes = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, bytes, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        left -= written;
    }
    return true;
}

QString candidate(const QString& fileName, int n)
{
    return n == 0 ? fileName : numberedFileName(fileName, n);
}

QString baseFileName(const QString& title)
{
    return pdfFileName(title.isEmpty() ? uuidString() : title);
}

// Moves the finished temporary file to the first free name; never replaces a file.
int publish(int dirFd, const QByteArray& tempName, const QString& fileName, QString* chosen)
{
    bool linkFallback = false;
    for (int n = 0; n < kMaxAlternatives; ++n) {
        const QString name = candidate(fileName, n);
        const QByteArray encoded = QFile::encodeName(name);
        int result;
        if (!linkFallback) {
            result = ::renameat2(dirFd, tempName.constData(), dirFd, encoded.constData(), RENAME_NOREPLACE);
            if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // File systems without the flag: a hard link fails on a taken name as well.
                linkFallback = true;
                --n;
                continue;
            }
        } else {
            result = ::linkat(dirFd, tempName.constData(), dirFd, encoded.constData(), 0);
            if (result == 0)
                ::unlinkat(dirFd, tempName.constData(), 0);
        }
        if (result == 0) {
            *chosen = name;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int removeTree(int parentFd, const char* name)
{
    struct stat info {};
    if (::fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(parentFd, name, 0) == 0 ? 0 : errno;
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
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
        if (const int error = removeTree(::dirfd(dir), entry->d_name); error && !firstError)
            firstError = error;
    }
    ::closedir(dir);
    if (firstError)
        return firstError;
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

} // namespace

QString describeErrnoForLog(int error)
{
    const ErrorDescription description{QStringLiteral("NSPOSIXErrorDomain"), error, nullptr};
    return describeErrorForLog(&description);
}

QString incomingFolder(bool create) { return folder(QStringLiteral("Incoming"), create); }

QString archiveFolder(bool create) { return folder(QStringLiteral("Saved Printouts"), create); }

std::optional<QString> saveIncomingData(const QByteArray& data, const QString& title)
{
    if (data.isEmpty())
        return std::nullopt;
    const QString dir = incomingFolder(true);
    if (dir.isEmpty())
        return std::nullopt;
    const QString fileName = baseFileName(title);
    int error = 0;
    Fd dirFd(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid())
        error = errno;
    for (int n = 0; !error && n < kMaxAlternatives; ++n) {
        const QString name = candidate(fileName, n);
        const QByteArray encoded = QFile::encodeName(name);
        Fd fd(::openat(dirFd.get(), encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            if (errno == EEXIST)
                continue;
            error = errno;
            break;
        }
        if (!writeAll(fd.get(), data) || ::close(fd.release()) != 0) {
            error = errno;
            ::unlinkat(dirFd.get(), encoded.constData(), 0);
            break;
        }
        return dir + QLatin1Char('/') + name;
    }
    VC_LOG_ERROR(QStringLiteral("Failed to save incoming data: %1").arg(describeErrnoForLog(error ? error : EEXIST)));
    return std::nullopt;
}

ArchiveOutcome archiveData(const QByteArray& data, const QString& title)
{
    ArchiveOutcome outcome;
    const QString dir = archiveFolder(true);
    if (dir.isEmpty()) {
        outcome.error = EACCES;
        return outcome;
    }
    Fd dirFd(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid()) {
        outcome.error = errno;
        return outcome;
    }
    QByteArray tempPath = QFile::encodeName(dir) + "/.archive-XXXXXX";
    Fd fd(::mkostemp(tempPath.data(), O_CLOEXEC));
    if (!fd.valid()) {
        outcome.error = errno;
        return outcome;
    }
    const QByteArray tempName = tempPath.mid(tempPath.lastIndexOf('/') + 1);
    if (!writeAll(fd.get(), data) || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        outcome.error = errno;
        ::unlinkat(dirFd.get(), tempName.constData(), 0);
        return outcome;
    }
    QString chosen;
    if (const int error = publish(dirFd.get(), tempName, baseFileName(title), &chosen)) {
        outcome.error = error;
        ::unlinkat(dirFd.get(), tempName.constData(), 0);
        return outcome;
    }
    outcome.path = dir + QLatin1Char('/') + chosen;
    return outcome;
}

void purgeIncomingFolder(const QDateTime& now)
{
    const QString dir = incomingFolder(false);
    // A link in place of the folder is not ours to clean: old files wherever it points would go.
    Fd dirFd(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd.valid())
        return;
    DIR* listing = ::fdopendir(::dup(dirFd.get()));
    if (!listing)
        return;
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(listing))
        if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
            names.append(QByteArray(entry->d_name));
    ::closedir(listing);

    const qint64 nowMs = now.toMSecsSinceEpoch();
    for (const QByteArray& name : names) {
        const QString path = dir + QLatin1Char('/') + QFile::decodeName(name);
        struct stat info {};
        if (::fstatat(dirFd.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;   // the copy's printout finished meanwhile
            VC_LOG_ERROR(QStringLiteral("Unable to fetch attributes from %1: %2")
                             .arg(describeRedactedPathForLog(path), describeErrnoForLog(errno)));
            continue;
        }
        const qint64 modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
        if (nowMs - modifiedMs <= kPurgeAgeMs)
            continue;
        if (const int error = removeTree(dirFd.get(), name.constData()); error && error != ENOENT) {
            VC_LOG_ERROR(QStringLiteral("Failed to remove: %1").arg(describeRedactedPathForLog(path)));
            VC_LOG_ERROR(QStringLiteral("Error: %1").arg(describeErrnoForLog(error)));
        }
    }
}

QString describeRedactedPathForLog(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("(none)");
    return describePathForLog(QFileInfo(path).path()) + QStringLiteral("/<file>");
}

} // namespace vc
