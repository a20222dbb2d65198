#include "platform/desktop/Trash.h"

#include "platform/files/SafeFile.h"
#include "support/text/TextPrefix.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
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

// Candidate names inside the Trash: the file's own name, then "name.2.ext", "name.3.ext", ...; a
// name too long for its info file is shortened before the extension, so that the file keeps its
// type (the full name stays in the info file's Path, for restoring).
QString candidateName(const QString& fileName, int attempt)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? fileName.mid(dot) : QString();
    const bool keepsExtension = !extension.isEmpty() && extension.toUtf8().size() <= kMaxKeptExtensionBytes;
    const QString base = keepsExtension ? fileName.left(dot) : fileName;
    const QString kept = keepsExtension ? extension : QString();
    const QString number = attempt <= 1 ? QString() : QLatin1Char('.') + QString::number(attempt);
    const qsizetype room = kMaxTrashNameBytes - number.size() - kept.toUtf8().size();
    return text::prefixWithinUtf8Bytes(base, room) + number + kept;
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

    int error = 0;
    const files::UniqueFd filesFd = files::openFolder(filesFolder, &error);
    const files::UniqueFd infoFd = filesFd.valid() ? files::openFolder(infoFolder, &error) : files::UniqueFd();
    if (!infoFd.valid()) {
        result.error = errnoText(error);
        return result;
    }
    const QByteArray from = QFile::encodeName(absolute);
    QString unwrittenInfo;
    const files::Placement placed = files::placeUnderFreeName(
        [&source](int attempt) { return candidateName(source.fileName(), attempt + 1); },
        [&](const QString& name) {
            const QByteArray target = QFile::encodeName(name);
            const QByteArray infoName = target + ".trashinfo";
            // The info file is the lock on the name: whoever creates it owns the slot in files/.
            bool unwritten = false;
            int failure = files::writeNewFile(infoFd.get(), infoName, info, 0600, &unwritten);
            if (unwritten)
                unwrittenInfo = infoFolder + QLatin1Char('/') + QFile::decodeName(infoName);
            if (failure)
                return failure;
            // A taken name in files/ is an orphan without its info: it is left alone, and the next
            // name is tried.
            failure = files::renameWithoutReplacing(AT_FDCWD, from, filesFd.get(), target);
            if (failure)
                ::unlinkat(infoFd.get(), infoName.constData(), 0);
            return failure;
        });
    if (placed.error == 0) {
        result.ok = true;
        result.trashedPath = filesFolder + QLatin1Char('/') + placed.name;
    } else if (!unwrittenInfo.isEmpty()) {
        result.error = QStringLiteral("The Trash information “%1” cannot be written.").arg(unwrittenInfo);
    } else if (placed.error == EEXIST) {
        result.error = QStringLiteral("The Trash has no free name for the file.");
    } else {
        result.error = errnoText(placed.error);
    }
    return result;
}

} // namespace vc::desktop
