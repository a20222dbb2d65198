#include "support/AppSupport.h"

#include "support/Log.h"
#include "support/XdgPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>

namespace vc {

namespace {

constexpr auto kFolderName = "Vellumcast for Mac";
constexpr qsizetype kCrashReportLogSize = 5000;

// At most the last `units` UTF-16 units of a file. UTF-8 spends at least one byte per unit, so
// reading four bytes per unit from the end is always enough.
QString fileTail(const QString& path, qsizetype units)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    const qint64 wanted = qMin<qint64>(size, units * 4 + 4);
    if (wanted < size && !file.seek(size - wanted))
        return {};
    QByteArray bytes = file.read(wanted);
    if (wanted < size) {
        // Start at a character, not inside one.
        qsizetype start = 0;
        while (start < bytes.size() && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80)
            ++start;
        bytes.remove(0, start);
    }
    // Bytes that are not UTF-8 become U+FFFD; they never stop the excerpt.
    return QString::fromUtf8(bytes);
}

} // namespace

QString applicationSupportFolder()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share") + QLatin1Char('/')
           + QLatin1String(kFolderName);
}

QString ensureApplicationSupportFolder()
{
    const QString folder = applicationSupportFolder();
    return makePrivateFolder(folder) ? folder : QString();
}

QString logFilesContent(qsizetype maxSize)
{
    if (maxSize <= 0)
        return {};
    // Newest file first, so that the excerpt always ends with the lines of this run.
    QString text;
    for (const QString& path : log::logFilePathsNewestFirst()) {
        text.prepend(fileTail(path, maxSize - text.size()));
        if (text.size() >= maxSize)
            break;
    }
    if (text.size() > maxSize)
        text = text.right(maxSize);
    // Never begin with the second half of a surrogate pair.
    if (!text.isEmpty() && text.front().isLowSurrogate())
        text.remove(0, 1);
    return text;
}

std::optional<QString> crashReportApplicationLog()
{
    QString text = logFilesContent(kCrashReportLogSize);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void didPresentErrorWithRecovery(bool didRecover)
{
    if (didRecover)
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace vc
