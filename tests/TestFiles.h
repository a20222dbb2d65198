#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace vc::test {

// The whole file; empty when it cannot be read.
inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace vc::test
