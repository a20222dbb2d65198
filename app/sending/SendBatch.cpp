/*
 * Walks through every pair of file and service, sending one at a time and reporting to the
 * delegate. processNext() moves the indexes, processOne() sends the file directly or has the
 * reducer shrink it first, and both ways meet in send(), which makes a Printer for that pair. The
 * printer's callbacks count the result and schedule processNext() again. A stop or an error only
 * sets m_cancelled; the next step sees it and goes to finishProcessing(), the one place that
 * reports the end.
 */
#include "app/sending/SendBatch.h"

#include "app/sending/PdfReducer.h"
#include "support/Log.h"

#include <QFile>
#include <QTimer>

namespace vc::sending {

SendBatchDelegate::~SendBatchDelegate() = default;

SendBatch::SendBatch(QList<PDFFilePtr> files, QList<PrintService> services, SendBatchDelegate& delegate, QObject* parent)
    : QObject(parent),
      m_files(std::move(files)),
      m_services(std::move(services)),
      m_delegate(delegate),
      m_reducer(new PdfReducer(this))
{
    connect(m_reducer, &PdfReducer::finished, this, &SendBatch::send);
}

SendBatch::~SendBatch()
{
    if (m_printer) {
        // The delegate is cleared first so that the printer cannot call into a half-destroyed
        // batch, and the reduced copy is removed only once the printer that was given its path is
        // gone.
        m_printer->setDelegate(nullptr);
        delete m_printer;
    }
    dropReducedCopy();
}

bool SendBatch::isReducing() const
{
    return m_reducer->isRunning();
}

void SendBatch::schedule(void (SendBatch::*step)())
{
    // With this as the context object, a step still queued when the batch is deleted is dropped.
    QTimer::singleShot(0, this, step);
}

void SendBatch::start()
{
    m_fileIndex = 0;
    // One before the first service, so the first processNext() lands on file 0, service 0. Two
    // files and two services then run as (0,0), (0,1), (1,0), (1,1).
    m_serviceIndex = -1;
    m_processedCount = 0;
    m_cancelled = false;
    VC_LOG_INFO(QStringLiteral("Start processing: %1 * %2 = %3")
                    .arg(QString::number(m_services.size()), QString::number(m_files.size()), QString::number(total())));
    m_delegate.batchProgress(*this, 0);
    // An empty batch must skip processNext(): with one service and no files it would step to
    // service 0, and processOne() would index an empty file list. It finishes with code 1 unless
    // stopped first.
    schedule(total() >= 1 ? &SendBatch::processNext : &SendBatch::finishProcessing);
}

void SendBatch::processNext()
{
    if (m_cancelled || m_finished) {
        finishProcessing();
        return;
    }
    if (m_serviceIndex < m_services.size() - 1) {
        ++m_serviceIndex;
        schedule(&SendBatch::processOne);
        return;
    }
    if (m_fileIndex < m_files.size() - 1) {
        ++m_fileIndex;
        m_serviceIndex = 0;
        schedule(&SendBatch::processOne);
        return;
    }
    finishProcessing();
}

void SendBatch::processOne()
{
    if (m_finished)
        return;
    // A Stop between two steps: nothing more goes out.
    if (m_cancelled) {
        schedule(&SendBatch::processNext);
        return;
    }
    const PrintService& service = m_services.at(m_serviceIndex);
    VC_LOG_DEBUG(QStringLiteral("Will print to service: %1 with compression: %2")
                     .arg(service.displayName, m_compressImages ? QStringLiteral("YES") : QStringLiteral("NO")));
    if (m_compressImages)
        m_reducer->start(m_files.at(m_fileIndex)->filePath());
    else
        send(QString());
}

void SendBatch::send(const QString& reducedPath)
{
    if (m_finished || m_cancelled) {
        // This copy is not in m_reducedCopy yet, so dropReducedCopy() would miss it.
        if (!reducedPath.isEmpty())
            QFile::remove(reducedPath);
        if (!m_finished)
            schedule(&SendBatch::processNext);
        return;
    }
    const PDFFilePtr& file = m_files.at(m_fileIndex);
    m_reducedCopy = reducedPath;
    if (m_printer)
        m_printer->deleteLater();
    // Looks at files only, since each service still gets the next file. With two files and three
    // services it is true for all three sends of the first file and false for those of the second.
    const bool moreToCome = m_fileIndex < m_files.size() - 1;
    m_printer = new Printer(reducedPath.isEmpty() ? file->filePath() : reducedPath, m_services.at(m_serviceIndex), moreToCome, this);
    m_printer->setDelegate(this);
    m_printer->setLimits(m_printerLimits);
    // A reduced copy travels under the queued file's own name and title.
    m_printer->setSentFileName(file->fileName());
    AppError error;
    if (!m_printer->print(&error)) {
        m_delegate.batchError(*this, error);
        // A printer that cannot even start ends the batch like a later failure, so no further pair
        // is tried.
        m_cancelled = true;
        dropReducedCopy();
        schedule(&SendBatch::processNext);
    }
}

void SendBatch::printerDidStart(Printer&)
{
    const QString& displayName = m_services.at(m_serviceIndex).displayName;
    VC_LOG_DEBUG(QStringLiteral("Did start: %1").arg(displayName));
    m_delegate.batchDidStart(*this, m_files.at(m_fileIndex)->fileName(), displayName);
}

void SendBatch::printerProgress(Printer&, float fraction)
{
    // Whole sends plus the part of the current one: two done and the third half way gives 2.5.
    m_delegate.batchProgress(*this, double(m_processedCount) + double(fraction));
}

void SendBatch::printerDidFinish(Printer&)
{
    VC_LOG_DEBUG(QStringLiteral("Did finish: %1").arg(m_services.at(m_serviceIndex).displayName));
    ++m_processedCount;
    m_delegate.batchProgress(*this, double(m_processedCount));
    dropReducedCopy();
    // The last service is reached only after the earlier ones finished with this file, as an error
    // would have ended the run.
    if (m_serviceIndex == m_services.size() - 1)
        m_delegate.batchDidSendFile(*this, m_files.at(m_fileIndex));
    schedule(&SendBatch::processNext);
}

void SendBatch::printerError(Printer&, const std::optional<AppError>& error)
{
    // The error's domain and code with its cause's: the alert has the words, the log what failed.
    VC_LOG_ERROR(QStringLiteral("Did fail: %1 Error: %2")
                     .arg(m_services.at(m_serviceIndex).displayName, error ? describeErrorForLog(*error) : QStringLiteral("(no error)")));
    dropReducedCopy();
    m_cancelled = true;
    if (error)
        m_delegate.batchError(*this, *error);
    schedule(&SendBatch::processNext);
}

void SendBatch::stop()
{
    // With a printer running, nothing is scheduled here: the batch moves on when the printer
    // reports back. If neither it nor the reducer runs, a step already queued finds the flag.
    m_cancelled = true;
    if (m_reducer->isRunning()) {
        m_reducer->stop();
        schedule(&SendBatch::processNext);
    } else if (m_printer && m_printer->isRunning()) {
        m_printer->stop();
    }
}

void SendBatch::finishProcessing()
{
    // Several queued steps can lead here after a stop; the flag lets only the first report the
    // end.
    if (m_finished)
        return;
    m_finished = true;
    m_reducer->stop();
    dropReducedCopy();
    const int code = m_cancelled ? 0 : 1;
    VC_LOG_DEBUG(QStringLiteral("Finish processing: %1").arg(code));
    m_delegate.batchFinished(*this, code);
}

void SendBatch::dropReducedCopy()
{
    if (!m_reducedCopy.isEmpty())
        QFile::remove(m_reducedCopy);
    m_reducedCopy.clear();
}

} // namespace vc::sending
