#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace vc::cups {

// IPP printer-state values (RFC 8011 5.4.11).
inline constexpr int kPrinterStateIdle = 3;
inline constexpr int kPrinterStateProcessing = 4;
inline constexpr int kPrinterStateStopped = 5;

// The scheme of the device URI of a queue that our own print target's backend serves: what is
// printed there lands in the Print Queue of the user who printed it, on this computer.
inline constexpr char kPrintTargetScheme[] = "vellumcast";

// One local queue as the scheduler reports it.
struct PrinterRecord {
    QString name;        // the queue name: unique, what jobs and stored choices refer to
    QString info;        // the description a user gave the queue; may be empty
    int state = kPrinterStateIdle; // IPP printer-state
    bool fax = false;    // the queue is a fax queue (printer-type carries the fax bit)
    QString deviceUri;   // where the scheduler sends the queue's jobs; may be empty

    bool stopped() const { return state == kPrinterStateStopped; }
    // The queue hands its jobs to our print target's backend, not to a printer.
    bool isPrintTarget() const;
    // What a user recognises the printer by.
    QString displayName() const { return info.isEmpty() ? name : info; }
    friend bool operator==(const PrinterRecord&, const PrinterRecord&) = default;
};

struct Catalog {
    QList<PrinterRecord> printers;   // in the scheduler's order
    QString defaultPrinter;          // empty when there is none
    const PrinterRecord* find(const QString& queueName) const;
    friend bool operator==(const Catalog&, const Catalog&) = default;
};

// Blocking IPP requests: call them from a worker thread. They use the scheduler that libcups
// finds for the calling thread (CUPS_SERVER, client.conf, or the local default).

// The local queues (temporary queues that the scheduler makes for network printers on demand
// are left out) and the default printer. Nothing when the scheduler cannot be asked.
std::optional<Catalog> fetchCatalog(QString* error = nullptr);

struct JobResult {
    int jobId = 0;
    QString error;
    bool ok() const { return jobId > 0; }
};

// Spools the PDF bytes on the queue as one job, scaled to fit the page, without margins. The
// job is handed to the scheduler as it is: converting it is the scheduler's filters' business.
// jobName must already fit an IPP name (255 bytes of UTF-8).
JobResult submitPdfJob(const QString& queueName, const QString& jobName, const QByteArray& pdf);

} // namespace vc::cups
