#include "support/PdfSignature.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vc::pdf {

bool hasSignature(const QByteArray& data)
{
    return data.left(kSignatureWindow).contains("%PDF-");
}

bool isPdfFile(const QString& path)
{
    // Non-blocking, and the type checked on the open descriptor: a name that is (or becomes) a
    // FIFO must not hang the caller.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat status{};
    QFile file;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return hasSignature(file.read(kSignatureWindow));
}

} // namespace vc::pdf
