#pragma once

// Small file helpers of the support tests: reading a file whole and spoiling one in place.

#include "tests/TestFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace vc::test {

// Writes over the file in place, so its owner and mode stay as they were.
inline void overwrite(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// The names of the copies a damaged file was kept aside as ("<name>.corrupt-<stamp>").
inline QStringList setAsideBeside(const QString& path)
{
    const QFileInfo info(path);
    return info.dir().entryList({info.fileName() + QStringLiteral(".corrupt-*")}, QDir::Files);
}

} // namespace vc::test
