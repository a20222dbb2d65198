/*
 * Builds what the app tests work on and drives them: PDF and text files, a library in a temporary
 * home, child programs and alerts answered without a person. A Library comes first, because its
 * paths lie in the home it creates; the writers then put files there, and the listing helpers sort
 * names so that comparisons don't depend on folder order. Answers to alerts arrive through the
 * event loop, which waitUntil turns.
 */
#include "tests/app/AppTestSupport.h"

#include "app/library/LibraryFolders.h"
#include "support/Identifiers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace vc::test {

void writePdf(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QPdfWriter writer(path);
    writer.setTitle(text);
    QPainter painter(&writer);
    painter.setFont(QFont(QStringLiteral("Sans"), 24));
    painter.drawText(QRect(0, 0, writer.width(), writer.height() / 4), Qt::AlignCenter, text);
    // Ending the painter finishes the document; before that the size check below could see an
    // incomplete file.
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

// m_home is declared before m_defaults, so the environment already points at the private home when
// the defaults are made.
Library::Library() : m_defaults(QString::fromLatin1(kMainAppIdentifier))
{
    for (const QString& folder : {QStringLiteral("Print Queue"), QStringLiteral("Saved Printouts")})
        library::registerFolder(folder, folder);
}

Library::~Library()
{
    library::unregisterFolder(QStringLiteral("Print Queue"));
    library::unregisterFolder(QStringLiteral("Saved Printouts"));
}

QString Library::support() const
{
    // "/data" has to match the XDG_DATA_HOME that PrivateHome sets.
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

QStringList fileNames(const QList<PDFFilePtr>& printouts)
{
    QStringList names;
    for (const PDFFilePtr& printout : printouts)
        names.append(printout->fileName());
    names.sort();
    return names;
}

PDFFilePtr printoutNamed(const QList<PDFFilePtr>& printouts, const QString& fileName)
{
    for (const PDFFilePtr& printout : printouts) {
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
    // Asked once more, so a condition met during the last turn still counts, even with a limit of
    // 0.
    return done();
}

void endProgram(QProcess& program)
{
    ::kill(pid_t(program.processId()), SIGTERM);
    if (!program.waitForFinished(5000))
        program.kill();
    // kill() does not wait; this collects the ended process, and returns at once if it had already
    // gone.
    program.waitForFinished(2000);
}

void RecordingAlerts::presentAlert(const Alert& alert, QWidget*, Answered answered)
{
    alerts.append(alert);
    // The button is copied now, so changing answer later affects only later alerts.
    if (answered)
        QTimer::singleShot(0, [answered, button = answer] { answered(button); });
}

} // namespace vc::test
