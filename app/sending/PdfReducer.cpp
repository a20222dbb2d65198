/*
 * Runs Ghostscript on one file at a time and reports through finished, with the copy's path or an
 * empty string. m_running is the gate: the first of process end, failure or time limit clears it,
 * and later ones return at once. Until success the copy belongs to this object and stop deletes
 * it; on success it passes to whoever receives the signal. start calls stop first, so a run under
 * way is dropped without a signal.
 */
#include "app/sending/PdfReducer.h"

#include "support/Log.h"
#include "support/Temporary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace vc::sending {

PdfReducer::PdfReducer(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { giveUp(QStringLiteral("took too long")); });
}

PdfReducer::~PdfReducer()
{
    stop();
}

QStringList PdfReducer::arguments(const QString& inputPath, const QString& outputPath)
{
    // Ghostscript reads "%d" and the like in the output name as a page number format.
    QString output = outputPath;
    output.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // -dBATCH and -dNOPAUSE make Ghostscript exit after the file instead of waiting at a prompt,
    // which would last until the time limit.
    return {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"),
            QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-dCompatibilityLevel=1.5"),
            QStringLiteral("-dPDFSETTINGS=/ebook"), QStringLiteral("-dDetectDuplicateImages=true"),
            QStringLiteral("-sOutputFile=") + output, QStringLiteral("-f"), QFileInfo(inputPath).absoluteFilePath()};
}

void PdfReducer::start(const QString& inputPath)
{
    stop();
    m_input = QFileInfo(inputPath).absoluteFilePath();
    m_running = true;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gs"));
    const auto copy = temporaryFile(QFileInfo(m_input).fileName());
    if (program.isEmpty() || !copy) {
        // Put off to the event loop, so that finished does not come from inside start; a stop
        // before then makes giveUp do nothing.
        QTimer::singleShot(0, this, [this, missing = program.isEmpty()] {
            giveUp(missing ? QStringLiteral("Ghostscript (gs) is not installed") : QStringLiteral("no temporary file"));
        });
        return;
    }
    ::close(copy->fd);
    m_output = copy->path;
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    connect(m_process, &QProcess::finished, this, &PdfReducer::processFinished);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // QProcess sends no finished signal when the start fails; a crash does send one and is
        // handled in processFinished.
        if (error == QProcess::FailedToStart)
            giveUp(QStringLiteral("Ghostscript did not start"));
    });
    m_timer.start(m_timeLimit);
    m_process->start(program, arguments(m_input, m_output));
}

void PdfReducer::processFinished(int exitCode, QProcess::ExitStatus status)
{
    if (!m_running)
        return;
    if (status != QProcess::NormalExit || exitCode != 0) {
        giveUp(QStringLiteral("Ghostscript failed with %1").arg(exitCode));
        return;
    }
    const qint64 original = QFileInfo(m_input).size();
    const qint64 reduced = QFileInfo(m_output).size();
    VC_LOG_DEBUG(QStringLiteral("file size: %1 > %2").arg(QString::number(original), QString::number(reduced)));
    // A missing copy has size 0 and is refused too. For an original of 1000 bytes, a copy of 1000
    // is refused and one of 999 accepted.
    if (reduced <= 0 || reduced >= original) {
        giveUp(QStringLiteral("its copy is not smaller"));
        return;
    }
    m_timer.stop();
    m_running = false;
    // Emptied so that a later stop or the destructor does not delete the file just handed over.
    const QString output = std::exchange(m_output, QString());
    m_process->deleteLater();
    m_process = nullptr;
    Q_EMIT finished(output);
}

void PdfReducer::giveUp(const QString& why)
{
    if (!m_running)
        return;
    VC_LOG_DEBUG(QStringLiteral("Sending %1 unreduced: %2").arg(m_input, why));
    // Cleans up before the signal, so a receiver may call start again from its slot.
    stop();
    Q_EMIT finished(QString());
}

void PdfReducer::stop()
{
    m_timer.stop();
    m_running = false;
    if (m_process) {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            // Waits up to five seconds, so that Ghostscript is gone before removeCopy deletes its
            // output.
            m_process->waitForFinished(5000);
        }
        m_process->deleteLater();
        m_process = nullptr;
    }
    removeCopy();
}

void PdfReducer::removeCopy()
{
    if (!m_output.isEmpty())
        QFile::remove(m_output);
    m_output.clear();
}

} // namespace vc::sending
