#include "platform/desktop/Trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstdio>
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

// Candidate names inside the Trash: the file's own name, then "name.2.ext", "name.3.ext", ...
QString candidateName(const QString& fileName, int attempt)
{
    if (attempt <= 1)
        return fileName;
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return QStringLiteral("%1.%2").arg(fileName, QString::number(attempt));
    // One pass: a name holding "%1" of its own must not take the number.
    return QStringLiteral("%1.%2%3").arg(fileName.left(dot), QString::number(attempt), fileName.mid(dot));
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
        result.error = QStringLiteral("no such file");
        return result;
    }
    const QString absolute = source.absoluteFilePath();
    const QString trash = homeTrashFolder();
    const QString filesFolder = trash + QStringLiteral("/files");
    const QString infoFolder = trash + QStringLiteral("/info");
    if (!ensurePrivateFolder(filesFolder) || !ensurePrivateFolder(infoFolder)) {
        result.error = QStringLiteral("cannot create the Trash in %1").arg(trash);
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
        const QString name = candidateName(source.fileName(), attempt);
        const QString infoPath = infoFolder + QLatin1Char('/') + name + QStringLiteral(".trashinfo");
        // The info file is the lock on the name: whoever creates it owns the slot in files/.
        const int fd = ::open(QFile::encodeName(infoPath).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            result.error = errnoText(errno);
            return result;
        }
        const bool written = ::write(fd, info.constData(), size_t(info.size())) == info.size();
        ::close(fd);
        const QString target = filesFolder + QLatin1Char('/') + name;
        if (!written) {
            result.error = QStringLiteral("cannot write %1").arg(infoPath);
            ::unlink(QFile::encodeName(infoPath).constData());
            return result;
        }
        if (::renameat2(AT_FDCWD, QFile::encodeName(absolute).constData(), AT_FDCWD,
                        QFile::encodeName(target).constData(), RENAME_NOREPLACE) == 0) {
            result.ok = true;
            result.trashedPath = target;
            return result;
        }
        const int error = errno;
        ::unlink(QFile::encodeName(infoPath).constData());
        if (error == EEXIST)
            continue;  // an orphan in files/ without its info: leave it alone
        result.error = errnoText(error);
        return result;
    }
    result.error = QStringLiteral("no free name in the Trash");
    return result;
}

} // namespace vc::desktop
