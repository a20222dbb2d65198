#include "platform/desktop/Trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vc::desktop {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool ensurePrivateFolder(const QString& path)
{
    if (QFileInfo(path).isDir())
        return true;
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), 0700) == 0;
}

// A .trashinfo name has to fit in one directory entry (NAME_MAX bytes) with its suffix; a longer
// name made the info file, and so the whole move, fail.
constexpr qsizetype kMaxTrashNameBytes = NAME_MAX - qsizetype(sizeof(".trashinfo") - 1);
// Past this an "extension" is a sentence with a dot in it, not a type worth keeping.
constexpr qsizetype kMaxKeptExtensionBytes = 32;

// The longest start of utf8 within maxBytes that ends on a character boundary.
QByteArray cutAtCharacter(const QByteArray& utf8, qsizetype maxBytes)
{
    if (utf8.size() <= maxBytes)
        return utf8;
    qsizetype end = qMax<qsizetype>(0, maxBytes);
    while (end > 0 && (uchar(utf8.at(end)) & 0xC0) == 0x80)
        --end;
    return utf8.left(end);
}

// Candidate names inside the Trash (file-system bytes): the file's own name, then "name.2.ext",
// "name.3.ext", ...; a name too long for its info file is shortened before the extension, so that
// the file keeps its type (the full name stays in the info file's Path, for restoring).
QByteArray candidateName(const QByteArray& fileName, int attempt)
{
    const qsizetype dot = fileName.lastIndexOf('.');
    const bool keepsExtension = dot > 0 && fileName.size() - dot <= kMaxKeptExtensionBytes;
    const QByteArray base = keepsExtension ? fileName.left(dot) : fileName;
    const QByteArray extension = keepsExtension ? fileName.mid(dot) : QByteArray();
    const QByteArray number = attempt <= 1 ? QByteArray() : '.' + QByteArray::number(attempt);
    return cutAtCharacter(base, kMaxTrashNameBytes - number.size() - extension.size()) + number + extension;
}

} // namespace

QString homeTrashFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Trash");
}

TrashResult moveToTrash(const QString& path)
{
    TrashResult result;
    const QFileInfo source(path);
    if (!source.exists() && !source.isSymLink()) {
        result.error = QStringLiteral("The file no longer exists.");
        return result;
    }
    const QString absolute = source.absoluteFilePath();
    const QString trash = homeTrashFolder();
    const QString filesFolder = trash + QStringLiteral("/files");
    const QString infoFolder = trash + QStringLiteral("/info");
    if (!ensurePrivateFolder(filesFolder) || !ensurePrivateFolder(infoFolder)) {
        result.error = QStringLiteral("The Trash folder “%1” cannot be made.").arg(trash);
        return result;
    }

    struct stat sourceStat {};
    struct stat trashStat {};
    if (::lstat(QFile::encodeName(absolute).constData(), &sourceStat) != 0
        || ::stat(QFile::encodeName(filesFolder).constData(), &trashStat) != 0) {
        result.error = errnoText(errno);
        return result;
    }
    if (sourceStat.st_dev != trashStat.st_dev) {
        // The home Trash cannot take a file from another filesystem without copying it;
        // Qt knows that filesystem's own $topdir/.Trash-$uid.
        QFile file(absolute);
        result.ok = file.moveToTrash();
        result.trashedPath = file.fileName();
        if (!result.ok)
            result.error = file.errorString();
        return result;
    }

    const QByteArray info = QByteArrayLiteral("[Trash Info]\nPath=")
        + QUrl::toPercentEncoding(absolute, "/")
        + QByteArrayLiteral("\nDeletionDate=")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toUtf8()
        + QByteArrayLiteral("\n");

    for (int attempt = 1; attempt < 10000; ++attempt) {
        const QByteArray name = candidateName(QFile::encodeName(source.fileName()), attempt);
        const QByteArray infoPath = QFile::encodeName(infoFolder) + '/' + name + ".trashinfo";
        // The info file is the lock on the name: whoever creates it owns the slot in files/.
        const int fd = ::open(infoPath.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            result.error = errnoText(errno);
            return result;
        }
        const bool written = ::write(fd, info.constData(), size_t(info.size())) == info.size();
        ::close(fd);
        const QByteArray target = QFile::encodeName(filesFolder) + '/' + name;
        if (!written) {
            result.error = QStringLiteral("The Trash information “%1” cannot be written.").arg(QFile::decodeName(infoPath));
            ::unlink(infoPath.constData());
            return result;
        }
        if (::renameat2(AT_FDCWD, QFile::encodeName(absolute).constData(), AT_FDCWD, target.constData(),
                        RENAME_NOREPLACE) == 0) {
            result.ok = true;
            result.trashedPath = QFile::decodeName(target);
            return result;
        }
        const int error = errno;
        ::unlink(infoPath.constData());
        if (error == EEXIST)
            continue;  // an orphan in files/ without its info: leave it alone
        result.error = errnoText(error);
        return result;
    }
    result.error = QStringLiteral("The Trash has no free name for the file.");
    return result;
}

} // namespace vc::desktop
