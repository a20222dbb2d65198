#include "app/library/FileOperations.h"

#include "support/text/ForeignText.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vc {

namespace {

// The bytes live in a temporary, so constData() on the result holds good only within the same call
// expression.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

AppError copyFailure(int error, const QString& source)
{
    return fileError(error, QCoreApplication::translate("Printouts", "“%1” could not be copied.")
                                .arg(text::isolated(QFileInfo(source).fileName())));
}

AppError moveFailure(int error, const QString& source)
{
    return fileError(error, QCoreApplication::translate("Printouts", "“%1” could not be moved.")
                                .arg(text::isolated(QFileInfo(source).fileName())));
}

// The library's folders are the user's own: one they linked elsewhere is used where it points.
files::UniqueFd openLibraryFolder(const QString& folder, int* error)
{
    return files::openFolder(folder, error, files::FolderLink::Follow);
}

// A new file in folder under the first free candidate, written through fill; failure words the
// errno of whichever step failed.
PlacedFile fillIntoFolder(const QString& folder, const files::FileFiller& fill, const NameCandidates& names,
                          mode_t mode, const std::function<AppError(int)>& failure)
{
    PlacedFile result;
    int error = 0;
    const files::UniqueFd target = openLibraryFolder(folder, &error);
    if (!target.valid()) {
        result.error = failure(error);
        return result;
    }
    // Placing goes through the open descriptor, not the path, so the file lands in the folder that
    // was opened even if the path is renamed meanwhile.
    const files::Placement placed = files::writeUnderFreeName(target.get(), fill, names, files::Durability::Flushed, mode);
    if (placed.error)
        result.error = failure(placed.error);
    else
        result.path = folder + QLatin1Char('/') + placed.name;
    return result;
}

} // namespace

// EEXIST gets words of its own; every other value takes the system's text, which strerror gives in
// the locale's encoding.
AppError fileError(int errnoValue, const QString& description)
{
    AppError error;
    error.domain = QStringLiteral("POSIX");
    error.code = errnoValue;
    error.description = description;
    error.failureReason = errnoValue == EEXIST
        ? QCoreApplication::translate("Printouts", "An item with the same name already exists.")
        : QString::fromLocal8Bit(std::strerror(errnoValue));
    return error;
}

// The code stays 0, as there is no errno to report.
AppError actionError(const QString& description, const QString& failureReason)
{
    AppError error;
    error.domain = QStringLiteral("Printouts");
    error.description = description;
    error.failureReason = failureReason;
    return error;
}

PlacedFile copyIntoFolder(const QString& source, const QString& folder, const NameCandidates& names,
                          KeepDate keepDate)
{
    PlacedFile result;
    // The type check, the dates, the mode and the bytes all come from this one descriptor, so they
    // describe the same file even if the path is replaced during the copy.
    const files::UniqueFd in(::open(native(source).constData(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        result.error = copyFailure(errno, source);
        return result;
    }
    struct stat sourceStat {};
    // A directory opens without complaint for reading, so it has to be turned away here by its
    // type.
    if (::fstat(in.get(), &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) {
        result.error = copyFailure(S_ISREG(sourceStat.st_mode) ? errno : EISDIR, source);
        return result;
    }
    // Written to a hidden temporary file and published under its name once complete.
    const auto copy = [&](int out) {
        if (const int copyError = files::copyAll(in.get(), out))
            return copyError;
        // Set after the last write, since writing would move the modification time again. Index 0
        // is the access time, 1 the modification time.
        struct timespec times[2];
        if (keepDate == KeepDate::Yes) {
            times[0] = sourceStat.st_atim;
            times[1] = sourceStat.st_mtim;
        } else {
            // With UTIME_NOW in tv_nsec the kernel ignores tv_sec, which is why that is left
            // unset.
            times[0].tv_nsec = times[1].tv_nsec = UTIME_NOW;
        }
        ::futimens(out, times);  // the date is a courtesy; a failure here loses nothing
        return 0;
    };
    // The copy keeps the source's permission bits, plus read and write for the owner: a read-only
    // 0444 becomes 0644, and 04755 loses its set-user-ID bit and becomes 0755.
    return fillIntoFolder(folder, copy, names, (sourceStat.st_mode & 0777) | S_IRUSR | S_IWUSR,
                          [&source](int error) { return copyFailure(error, source); });
}

PlacedFile writeIntoFolder(const QByteArray& data, const QString& folder, const NameCandidates& names,
                           const QString& description)
{
    const auto write = [&data](int out) { return files::writeAll(out, data); };
    // Data has no source file to take a mode from, so the new file is for its owner alone.
    return fillIntoFolder(folder, write, names, 0600,
                          [&description](int error) { return fileError(error, description); });
}

PlacedFile moveIntoFolder(const QString& source, const QString& folder, const NameCandidates& names)
{
    PlacedFile result;
    int error = 0;
    const files::UniqueFd target = openLibraryFolder(folder, &error);
    if (!target.valid()) {
        result.error = moveFailure(error, source);
        return result;
    }
    const files::Placement placed = files::placeUnderFreeName(names, [&](const QString& name) {
        // The source is resolved as an ordinary path, the candidate name relative to the opened
        // target folder.
        return files::renameWithoutReplacing(AT_FDCWD, native(source), target.get(), native(name));
    });
    if (placed.error == 0) {
        result.path = folder + QLatin1Char('/') + placed.name;
        return result;
    }
    // EXDEV is the one failure with a way round it, because a rename cannot cross filesystems. If
    // the fallback copy fails, its error says “could not be copied”.
    if (placed.error != EXDEV) {
        result.error = moveFailure(placed.error, source);
        return result;
    }
    // Another filesystem: copy, and remove the original only once the copy is in place.
    result = copyIntoFolder(source, folder, names, KeepDate::Yes);
    if (!result.error && ::unlink(native(source).constData()) != 0) {
        // Saved first, because the unlink that takes the copy back may overwrite errno. Without
        // that removal a failed move would leave the file in both folders.
        const int unlinkError = errno;
        ::unlink(native(result.path).constData());
        result.path.clear();
        result.error = moveFailure(unlinkError, source);
    }
    return result;
}

std::optional<AppError> renameWithoutReplacing(const QString& from, const QString& to)
{
    const int error = files::renameWithoutReplacing(from, to);
    if (error == 0)
        return std::nullopt;
    return fileError(error, QCoreApplication::translate("Printouts", "“%1” could not be renamed to “%2”.")
                                .arg(text::isolated(QFileInfo(from).fileName()), text::isolated(QFileInfo(to).fileName())));
}

} // namespace vc
