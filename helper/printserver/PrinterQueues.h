#pragma once

#include "helper/printserver/PrintoutCompletion.h"
#include "helper/service/PrinterServiceDelegate.h"
#include "platform/cups/CupsPrinterWatcher.h"

#include <QHash>
#include <QObject>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <optional>

namespace vc {

// The print server's CUPS side: the printers it offers and the identifiers it gives them for
// this run, the printer a received service means, and the jobs it spools. Lives on the main
// thread; only the spooling runs on workers.
class PrinterQueues : public QObject {
    Q_OBJECT
public:
    using PrinterAnswer = std::function<void(std::optional<cups::PrinterRecord> printer)>;

    explicit PrinterQueues(QObject* parent = nullptr);
    // Waits for the jobs being spooled: each reports back to this object.
    ~PrinterQueues() override;

    // Polls the scheduler at once and then every interval.
    void start(std::chrono::milliseconds pollInterval);

    // One service per printer that is not stopped, in the scheduler's order. A printer keeps its
    // identifier for the whole run, also after it went away and came back.
    QList<OfferedService> offeredPrinters();

    // Asks the scheduler afresh (the last poll may be seconds old), then answers the printer
    // the default-printer service means; none when there is no default (logged).
    void defaultPrinter(PrinterAnswer answer);
    // The same for a printer's service: the printer given that identifier in this run, or for an
    // identifier from an earlier run the one the scheduler lists under the name the device
    // showed; none when no printer fits (logged).
    void printerForService(const QString& identifier, const std::optional<QString>& serviceName, PrinterAnswer answer);

    // The queue the print dialog starts on when the printout names none: the scheduler's
    // default; none when the scheduler has not answered (the platform's own default then).
    std::optional<QString> dialogDefault() const;

    // Spools the PDF on the queue under the title (cut to what IPP allows); done hears whether
    // the scheduler took it, on the main thread.
    void submit(const QByteArray& data, const QString& title, const QString& queue, PrintoutCompletion done);

Q_SIGNALS:
    // What the printers offer changed (see CupsPrinterWatcher::changed).
    void changed();

private:
    QString identifierForPrinter(const QString& queueName);
    std::optional<cups::PrinterRecord> printerForService(const std::optional<cups::Catalog>& catalog,
                                                         const QString& identifier,
                                                         const std::optional<QString>& serviceName) const;

    cups::CupsPrinterWatcher* m_watcher;
    QHash<QString, QString> m_printerNameToIdentifier;
    QHash<QString, QString> m_printerIdentifierToName;
    QThreadPool m_jobs;
};

} // namespace vc
