/*
 * Runs one send batch behind a window-modal sheet. The class owns the batch and is also its
 * delegate: beginSheet() shows the sheet and starts the batch, whose callbacks then fill the
 * labels, move the bar, present errors and pass sent files on to the owner. Stop and Escape only
 * ask the batch to stop; the sheet closes when the batch reports its end, with the batch's return
 * code as the dialog result.
 */
#include "app/ui/ProgressWindowController.h"

#include "app/ui/Presenter.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vc {

namespace {
// QProgressBar counts in integers; a send is this many steps.
constexpr int kStepsPerSend = 1000;
} // namespace

// m_batch is handed this object as delegate before the labels and the bar exist, so it must not be
// started until construction is complete.
ProgressWindowController::ProgressWindowController(QList<PDFFilePtr> files, QList<sending::PrintService> services,
                                                   bool compressImages, Presenter& presenter,
                                                   std::function<void(const PDFFilePtr&)> sent, QWidget* parent)
    : QDialog(parent),
      m_presenter(presenter),
      m_sent(std::move(sent)),
      m_batch(std::move(files), std::move(services), *this),
      m_fileName(new QLabel(this)),
      m_serviceName(new QLabel(this)),
      m_progress(new QProgressBar(this)),
      m_stop(new QPushButton(tr("Stop"), this))
{
    setWindowTitle(tr("Sending"));
    setWindowModality(Qt::WindowModal);
    m_batch.setCompressImages(compressImages);
    // File and service names come from the user and the network: never read as markup.
    for (QLabel* label : {m_fileName, m_serviceName}) {
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    // A total of 3 gives the range 0 to 3000; the cap is there because the bar takes an int.
    m_progress->setRange(0, int(std::min<qint64>(m_batch.total() * kStepsPerSend, INT_MAX)));
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_batch.stop(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_fileName);
    layout->addWidget(m_serviceName);
    layout->addWidget(m_progress);
    layout->addWidget(m_stop, 0, Qt::AlignRight);
    setMinimumWidth(380);
}

ProgressWindowController::~ProgressWindowController() = default;

void ProgressWindowController::beginSheet()
{
    // Opened first, so that a batch ending inside start() closes a sheet that is already up.
    open();
    m_batch.start();
}

void ProgressWindowController::batchDidStart(sending::SendBatch&, const QString& fileName, const QString& serviceDisplayName)
{
    m_fileName->setText(fileName);
    m_serviceName->setText(serviceDisplayName);
}

void ProgressWindowController::batchProgress(sending::SendBatch&, double value)
{
    // The value counts sends: 1.5 puts the bar at 1500. The limit is applied as a double, before
    // the cast, so a large value cannot overflow the int.
    m_progress->setValue(int(std::min(value * kStepsPerSend, double(m_progress->maximum()))));
}

void ProgressWindowController::batchError(sending::SendBatch&, const AppError& error)
{
    if (error.recoveryOptions.isEmpty()) {
        m_presenter.presentError(error, parentWidget());
        return;
    }
    // An error with a way out ("Trusted Devices…") asks which button the user chose.
    m_presenter.presentAlert(Alert{Alert::Style::Warning, error.description, error.failureReason, error.recoveryOptions},
                             nullptr, [recover = error.recover](int option) {
                                 // The handler is a copy, since the answer can come after the
                                 // error object is gone.
                                 if (recover)
                                     recover(option);
                             });
}

void ProgressWindowController::batchDidSendFile(sending::SendBatch&, const PDFFilePtr& file)
{
    if (m_sent)
        m_sent(file);
}

void ProgressWindowController::batchFinished(sending::SendBatch&, int returnCode)
{
    // Not reject(), which is overridden below and would only stop the batch again.
    done(returnCode);
}

void ProgressWindowController::reject()
{
    // Escape is Stop: the batch ends and then closes the sheet.
    m_batch.stop();
}

} // namespace vc
