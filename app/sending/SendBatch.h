#pragma once

#include "app/library/AppError.h"
#include "app/library/PDFFile.h"
#include "app/sending/PrintService.h"
#include "app/sending/Printer.h"

#include <QList>
#include <QObject>
#include <QPointer>

namespace vc::sending {

class PdfReducer;
class SendBatch;

// What the progress sheet shows and does for a batch.
class SendBatchDelegate {
public:
    virtual ~SendBatchDelegate();
    virtual void batchDidStart(SendBatch& batch, const QString& fileName, const QString& serviceDisplayName) = 0;
    // From 0 to total(), in fractions of a send.
    virtual void batchProgress(SendBatch& batch, double value) = 0;
    virtual void batchError(SendBatch& batch, const AppError& error) = 0;
    // The file went to every service: it goes to the Trash.
    virtual void batchDidSendFile(SendBatch& batch, const PDFFilePtr& file) = 0;
    // 1: every file went to every service; 0: stopped or failed.
    virtual void batchFinished(SendBatch& batch, int returnCode) = 0;
};

// Every file to every service, files outside and services inside, one step per turn of the
// event loop so that Stop is heard between writes; the first failure or a stop ends it.
// Widget-free: the progress sheet shows it.
class SendBatch : public QObject, private PrinterDelegate {
    Q_OBJECT
public:
    SendBatch(QList<PDFFilePtr> files, QList<PrintService> services, SendBatchDelegate& delegate,
              QObject* parent = nullptr);
    ~SendBatch() override;

    void setCompressImages(bool compress) { m_compressImages = compress; }
    void setPrinterLimits(const Printer::Limits& limits) { m_printerLimits = limits; }
    PdfReducer* reducer() const { return m_reducer; }

    void start();
    void stop();
    bool isCancelled() const { return m_cancelled; }
    bool isReducing() const;
    qint64 total() const { return qint64(m_files.size()) * qint64(m_services.size()); }

private:
    void schedule(void (SendBatch::*step)());
    void processNext();
    void processOne();
    void send(const QString& reducedPath);
    void finishProcessing();
    void dropReducedCopy();

    void printerDidStart(Printer& printer) override;
    void printerDidFinish(Printer& printer) override;
    void printerProgress(Printer& printer, float fraction) override;
    void printerError(Printer& printer, const std::optional<AppError>& error) override;

    QList<PDFFilePtr> m_files;
    QList<PrintService> m_services;
    SendBatchDelegate& m_delegate;
    bool m_compressImages = false;
    Printer::Limits m_printerLimits;
    bool m_cancelled = false;
    bool m_finished = false;
    qsizetype m_fileIndex = 0;
    qsizetype m_serviceIndex = -1;
    qint64 m_processedCount = 0;
    QPointer<Printer> m_printer;
    PdfReducer* m_reducer;
    QString m_reducedCopy;
};

} // namespace vc::sending
