#include "app/library/FileOperations.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vc {

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// rename(2) without ever replacing the target; errno, or 0. Filesystems without
// RENAME_NOREPLACE get link and unlink, which fail the same way on a taken name.
int renameNoReplace(const QString& from, const QString& to)
{
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(native(from).constData(), native(to).constData()) != 0)
        return errno;
    ::unlink(native(from).constData());
    return 0;
}

// No folder holds this many printouts of one name; the bound only keeps a loop finite.
constexpr int kMaxAttempts = 100000;

// Copies the bytes of source into the open descriptor; errno of the failure, or 0.
int copyBytes(int from, int to)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += put;
        }
    }
}

// Links temporary in under the first free candidate; errno, or 0 with *placed set.
int linkInUnderFreeName(const QString& temporary, const QString& folder, const NameCandidates& names,
                        QString* placed)
{
    for (int attempt = 0;; ++attempt) {
        const QString name = names(attempt);
        if (name.isEmpty())
            return EEXIST;
        const QString target = folder + QLatin1Char('/') + name;
        const int error = renameNoReplace(temporary, target);
        if (error == 0) {
            *placed = target;
            return 0;
        }
        if (error != EEXIST || attempt >= kMaxAttempts)
            return error;
    }
}

AppError copyFailure(int error, const QString& source)
{
    return fileError(error, QCoreApplication::translate("Printouts", "“%1” could not be copied.")
                                .arg(QFileInfo(source).fileName()));
}

} // namespace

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
    const int in = ::open(native(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        result.error = copyFailure(errno, source);
        return result;
    }
    struct stat sourceStat {};
    if (::fstat(in, &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) {
        const int error = S_ISREG(sourceStat.st_mode) ? errno : EISDIR;
        ::close(in);
        result.error = copyFailure(error, source);
        return result;
    }
    // A leading dot keeps the half-written copy out of every listing of the folder.
    QByteArray temporary = native(folder + QStringLiteral("/.vellumcast-copy-XXXXXX"));
    const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        result.error = copyFailure(error, source);
        return result;
    }
    int error = copyBytes(in, out);
    ::close(in);
    if (error == 0)
        ::fchmod(out, (sourceStat.st_mode & 0777) | S_IRUSR | S_IWUSR);
    if (error == 0) {
        struct timespec times[2];
        if (keepDate == KeepDate::Yes) {
            times[0] = sourceStat.st_atim;
            times[1] = sourceStat.st_mtim;
        } else {
            times[0].tv_nsec = times[1].tv_nsec = UTIME_NOW;
        }
        ::futimens(out, times);  // the date is a courtesy; a failure here loses nothing
    }
    if (::close(out) != 0 && error == 0)
        error = errno;
    const QString temporaryPath = QFile::decodeName(temporary);
    if (error == 0)
        error = linkInUnderFreeName(temporaryPath, folder, names, &result.path);
    if (error != 0) {
        ::unlink(temporary.constData());
        result.path.clear();
        result.error = copyFailure(error, source);
    }
    return result;
}

PlacedFile moveIntoFolder(const QString& source, const QString& folder, const NameCandidates& names)
{
    PlacedFile result;
    for (int attempt = 0;; ++attempt) {
        const QString name = names(attempt);
        if (name.isEmpty()) {
            result.error = fileError(EEXIST, QCoreApplication::translate("Printouts", "“%1” could not be moved.")
                                                 .arg(QFileInfo(source).fileName()));
            return result;
        }
        const QString target = folder + QLatin1Char('/') + name;
        const int error = renameNoReplace(source, target);
        if (error == 0) {
            result.path = target;
            return result;
        }
        if (error == EEXIST && attempt < kMaxAttempts)
            continue;
        if (error != EXDEV) {
            result.error = fileError(error, QCoreApplication::translate("Printouts", "“%1” could not be moved.")
                                                .arg(QFileInfo(source).fileName()));
            return result;
        }
        // Another filesystem: copy, and remove the original only once the copy is in place.
        result = copyIntoFolder(source, folder, names, KeepDate::Yes);
        if (!result.error && ::unlink(native(source).constData()) != 0) {
            const int error = errno;
            ::unlink(native(result.path).constData());
            result.path.clear();
            result.error = fileError(error, QCoreApplication::translate("Printouts", "“%1” could not be moved.")
                                                .arg(QFileInfo(source).fileName()));
        }
        return result;
    }
}

std::optional<AppError> renameWithoutReplacing(const QString& from, const QString& to)
{
    const int error = renameNoReplace(from, to);
    if (error == 0)
        return std::nullopt;
    return fileError(error, QCoreApplication::translate("Printouts", "“%1” could not be renamed to “%2”.")
                                .arg(QFileInfo(from).fileName(), QFileInfo(to).fileName()));
}

} // namespace vc
