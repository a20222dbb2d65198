#include "platform/avahi/ComputerName.h"

#include <QFile>

namespace vc::avahi {

namespace {

// machine-info is an environment-style file: the value may be quoted and hold backslash escapes.
QString unquote(const QByteArray& raw)
{
    const QByteArray value = raw.trimmed();
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front())
        return QString::fromUtf8(value);
    const char quote = value.front();
    QByteArray result;
    for (qsizetype i = 1; i < value.size() - 1; ++i) {
        if (quote == '"' && value.at(i) == '\\' && i + 1 < value.size() - 1)
            ++i;
        result.append(value.at(i));
    }
    return QString::fromUtf8(result);
}

} // namespace

QString prettyHostName(const QString& machineInfoPath)
{
    QFile file(machineInfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A name, not a document: a few kilobytes are more than enough.
    const QList<QByteArray> lines = file.read(16384).split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("PRETTY_HOSTNAME="))
            return unquote(line.mid(int(sizeof "PRETTY_HOSTNAME=") - 1)).simplified();
    }
    return {};
}

} // namespace vc::avahi
