/*
 * Finds per-user base folders from the environment and makes missing folders with access for their
 * owner alone.
 */
#include "support/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <errno.h>
#include <sys/stat.h>

namespace vc {

QString xdgFolder(const char* variable, const char* fallbackUnderHome)
{
    const QString configured = qEnvironmentVariable(variable);
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackUnderHome);
}

bool makePrivateFolder(const QString& path)
{
    if (QFileInfo(path).isDir())
        return true;
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    // EEXIST counts as success because another process may make the folder between the check above
    // and this call.
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST;
}

} // namespace vc
