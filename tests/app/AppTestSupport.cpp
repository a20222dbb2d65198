#include "AppTestSupport.h"

#include "app/AppDelegate.h"
#include "app/ui/PrintoutViewController.h"
#include "support/Identifiers.h"
#include "support/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTimer>

#include <gtest/gtest.h>

namespace vc::test {

void writePdf(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QPdfWriter writer(path);
    writer.setTitle(text);
    QPainter painter(&writer);
    painter.setFont(QFont(QStringLiteral("Sans"), 24));
    painter.drawText(QRect(0, 0, writer.width(), writer.height() / 4), Qt::AlignCenter, text);
    painter.end();
    ASSERT_TRUE(QFileInfo(path).size() > 0) << path.toStdString();
}

void writeText(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

void RecordingPresenter::openFile(const QString& path, DesktopFailure failed)
{
    opened.append(path);
    answerDesktop(std::move(failed));
}

void RecordingPresenter::openFolder(const QString& path, DesktopFailure failed)
{
    openedFolders.append(path);
    answerDesktop(std::move(failed));
}

void RecordingPresenter::revealFiles(const QStringList& paths, DesktopFailure failed)
{
    revealed.append(paths);
    answerDesktop(std::move(failed));
}

void RecordingPresenter::answerDesktop(DesktopFailure failed)
{
    if (!desktopFailure.isEmpty())
        QTimer::singleShot(0, [failed = std::move(failed), reason = desktopFailure] { failed(reason); });
}

Library::Library()
{
    UserDefaults::setStandardDomain(QString::fromLatin1(kMainAppIdentifier));
    AppDelegate::registerPrintoutFolders();
}

Library::~Library()
{
    PrintoutViewController::unregisterSubFolder(QStringLiteral("Print Queue"));
    PrintoutViewController::unregisterSubFolder(QStringLiteral("Saved Printouts"));
}

QString Library::support() const
{
    return m_home.path() + QStringLiteral("/data/Vellumcast for Mac");
}

QString Library::queue() const
{
    return support() + QStringLiteral("/Print Queue");
}

QString Library::saved() const
{
    return support() + QStringLiteral("/Saved Printouts");
}

QString Library::source(const QString& name) const
{
    return m_home.path() + QStringLiteral("/Documents/") + name;
}

PDFFilePtr printoutNamed(const PrintoutViewController& controller, const QString& fileName)
{
    for (const PDFFilePtr& printout : controller.printouts()) {
        if (printout->fileName() == fileName)
            return printout;
    }
    return nullptr;
}

bool waitUntil(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace vc::test
