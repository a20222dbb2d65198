/*
 * Maps sub-folder names to paths under the application support folder and keeps the process-wide
 * table of folder names and titles. Registration fills the table, and foldersByTitle turns it into
 * a sorted list. folderPath does not consult it, so a name needs no registration to get a path.
 */
#include "app/library/LibraryFolders.h"

#include "support/AppSupport.h"
#include "support/Extensions.h"
#include "support/Log.h"
#include "support/text/NaturalOrder.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace vc::library {

namespace {

QMap<QString, QString>& registry()
{
    // Built on the first call, so a caller need not care about the initialization order of
    // globals.
    static QMap<QString, QString> folders;
    return folders;
}

} // namespace

QString folderPath(const QString& subFolderName, bool create)
{
    const QString path = applicationSupportFolder() + QLatin1Char('/') + subFolderName;
    if (create && !QFileInfo::exists(path)) {
        int error = 0;
        // EACCES stands in when errno is 0, because error must be non-zero for the failure to be
        // logged. EEXIST is no failure: the folder may have appeared since the check above.
        if (ensureApplicationSupportFolder().isEmpty())
            error = errno ? errno : EACCES;
        else if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
            error = errno;
        if (error != 0) {
            ErrorDescription description{QStringLiteral("POSIX"), error, nullptr};
            VC_LOG_ERROR(QStringLiteral("Failed to create: %1").arg(describePathForLog(path)));
            VC_LOG_ERROR(QStringLiteral("Error: %1").arg(describeErrorForLog(&description)));
        }
    }
    return path;
}

QMap<QString, QString> registeredFolders()
{
    return registry();
}

void registerFolder(const QString& title, const QString& name)
{
    // Registering a name again replaces its title.
    registry().insert(name, title);
}

void unregisterFolder(const QString& name)
{
    registry().remove(name);
}

QList<RegisteredFolder> foldersByTitle()
{
    QList<RegisteredFolder> folders;
    for (auto it = registry().cbegin(); it != registry().cend(); ++it)
        folders.append({it.value(), it.key()});
    const text::NaturalOrder order;
    std::sort(folders.begin(), folders.end(), [&order](const auto& a, const auto& b) { return order(a.title, b.title); });
    return folders;
}

} // namespace vc::library
