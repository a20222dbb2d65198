#pragma once

#include "app/library/PDFFile.h"
#include "app/sending/PrintService.h"
#include "app/sending/SendBatch.h"

#include <QDialog>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vc {

class Presenter;

// The sheet that shows a batch going out: which file to which service, how far, and Stop. It
// ends with 1 when every file went to every service, else 0 (QDialog::finished).
class ProgressWindowController : public QDialog, private sending::SendBatchDelegate {
    Q_OBJECT
public:
    // sent: a file went to every service (it is moved to the Trash there).
    ProgressWindowController(QList<PDFFilePtr> files, QList<sending::PrintService> services, bool compressImages,
                             Presenter& presenter, std::function<void(const PDFFilePtr&)> sent, QWidget* parent);
    ~ProgressWindowController() override;

    // Shows the sheet window-modally and starts the batch.
    void beginSheet();
    sending::SendBatch& batch() { return m_batch; }
    QLabel* fileNameField() const { return m_fileName; }
    QLabel* serviceNameField() const { return m_serviceName; }
    QProgressBar* progressBar() const { return m_progress; }
    QPushButton* stopButton() const { return m_stop; }

private:
    void batchDidStart(sending::SendBatch& batch, const QString& fileName, const QString& serviceDisplayName) override;
    void batchProgress(sending::SendBatch& batch, double value) override;
    void batchError(sending::SendBatch& batch, const AppError& error) override;
    void batchDidSendFile(sending::SendBatch& batch, const PDFFilePtr& file) override;
    void batchFinished(sending::SendBatch& batch, int returnCode) override;
    void reject() override;

    Presenter& m_presenter;
    std::function<void(const PDFFilePtr&)> m_sent;
    sending::SendBatch m_batch;
    QLabel* m_fileName;
    QLabel* m_serviceName;
    QProgressBar* m_progress;
    QPushButton* m_stop;
};

} // namespace vc
