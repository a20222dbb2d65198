#include "helper/printserver/PrinterQueues.h"

#include "support/Extensions.h"
#include "support/Log.h"
#include "support/text/TextPrefix.h"

namespace vc {

namespace {

// IPP limits a job name to 255 octets.
constexpr qsizetype kMaxJobNameBytes = 255;

// Our own print target is this computer's Print Queue, not a printer: a device's printout sent
// there would land in the library by a detour. It is never offered nor printed on, not even as
// the default printer; the print dialog still lists it, where the user chooses.
std::optional<cups::Catalog> printersOnly(const std::optional<cups::Catalog>& catalog)
{
    if (!catalog)
        return catalog;
    cups::Catalog printers = *catalog;
    printers.printers.removeIf([](const cups::PrinterRecord& printer) { return printer.isPrintTarget(); });
    if (const auto* record = catalog->find(catalog->defaultPrinter); record && record->isPrintTarget())
        printers.defaultPrinter.clear();
    return printers;
}

} // namespace

PrinterQueues::PrinterQueues(QObject* parent) : QObject(parent), m_watcher(new cups::CupsPrinterWatcher(this))
{
    connect(m_watcher, &cups::CupsPrinterWatcher::changed, this, [this] {
        // There may be no catalog when the scheduler gave no answer; the change is passed on all
        // the same.
        if (const auto& catalog = m_watcher->catalog())
            for (const auto& printer : catalog->printers)
                VC_LOG_INFO(QStringLiteral("Printer: %1. State: %2").arg(printer.name, QString::number(printer.state)));
        Q_EMIT changed();
    });
}

// The workers post their results to this object, so none may still be running when it goes.
// Results not yet delivered are discarded with it, and their dropped completions then report
// failure.
PrinterQueues::~PrinterQueues() { m_jobs.waitForDone(); }

void PrinterQueues::start(std::chrono::milliseconds pollInterval) { m_watcher->start(pollInterval); }

QString PrinterQueues::identifierForPrinter(const QString& queueName)
{
    // The identifier is made on first use and both tables are filled together. Entries are never
    // removed, which lets an older choice by a sender still find its queue.
    auto it = m_printerNameToIdentifier.constFind(queueName);
    if (it != m_printerNameToIdentifier.constEnd())
        return *it;
    const QString identifier = uuidString();
    m_printerNameToIdentifier.insert(queueName, identifier);
    m_printerIdentifierToName.insert(identifier, queueName);
    return identifier;
}

QList<OfferedService> PrinterQueues::offeredPrinters()
{
    QList<OfferedService> services;
    if (const auto catalog = printersOnly(m_watcher->catalog()))
        for (const auto& printer : catalog->printers)
            if (!printer.stopped())
                services.append({printer.displayName(), identifierForPrinter(printer.name)});
    return services;
}

void PrinterQueues::defaultPrinter(PrinterAnswer answer)
{
    m_watcher->refresh([answer = std::move(answer)](const std::optional<cups::Catalog>& scheduler) {
        const std::optional<cups::Catalog> catalog = printersOnly(scheduler);
        std::optional<cups::PrinterRecord> printer;
        if (catalog && !catalog->defaultPrinter.isEmpty()) {
            if (const auto* record = catalog->find(catalog->defaultPrinter))
                printer = *record;
            else
                printer = cups::PrinterRecord{catalog->defaultPrinter, {}, cups::kPrinterStateIdle, false, {}};
        }
        if (!printer)
            // Printing with no printer named would skip the confirmation: let the user pick.
            VC_LOG_WARNING(QStringLiteral("No default printer: showing the print dialog"));
        answer(std::move(printer));
    });
}

void PrinterQueues::printerForService(const QString& identifier, const std::optional<QString>& serviceName,
                                      PrinterAnswer answer)
{
    m_watcher->refresh([this, identifier, serviceName, answer = std::move(answer)](const std::optional<cups::Catalog>& scheduler) {
        std::optional<cups::PrinterRecord> printer = printerForService(printersOnly(scheduler), identifier, serviceName);
        if (!printer)
            VC_LOG_WARNING(QStringLiteral("No printer for the chosen service: showing the print dialog"));
        answer(std::move(printer));
    });
}

std::optional<cups::PrinterRecord> PrinterQueues::printerForService(const std::optional<cups::Catalog>& catalog,
                                                                    const QString& identifier,
                                                                    const std::optional<QString>& serviceName) const
{
    if (const auto it = m_printerIdentifierToName.constFind(identifier); it != m_printerIdentifierToName.constEnd()) {
        if (!catalog)
            return cups::PrinterRecord{*it, {}, cups::kPrinterStateIdle, false, {}};
        if (const auto* record = catalog->find(*it))
            return *record;
        return std::nullopt;
    }
    // An identifier from an earlier run: the name the device showed. Only names the scheduler
    // listed are ever handed on.
    if (!serviceName || !catalog)
        return std::nullopt;
    if (const auto* record = catalog->find(*serviceName))
        return *record;
    const cups::PrinterRecord* match = nullptr;
    for (const auto& printer : catalog->printers) {
        if (printer.info != *serviceName)
            continue;
        if (match)
            return std::nullopt;   // two queues share the description: no guessing
        match = &printer;
    }
    if (match)
        return *match;
    return std::nullopt;
}

std::optional<QString> PrinterQueues::dialogDefault() const
{
    // Uses the catalog at hand without a refresh, because the dialog needs its answer at once. The
    // name can be empty when the scheduler has no default.
    if (const auto& catalog = m_watcher->catalog())
        return catalog->defaultPrinter;
    return std::nullopt;
}

void PrinterQueues::submit(const QByteArray& data, const QString& title, const QString& queue, PrintoutCompletion done)
{
    // The limit counts bytes, not letters: a title of 200 letters that take two bytes each in
    // UTF-8 makes 400 bytes and has to be cut.
    const QString jobName = text::prefixWithinUtf8Bytes(title, kMaxJobNameBytes);
    // Spooling talks to the scheduler and may take a while for a large document.
    m_jobs.start([this, data, jobName, queue, done] {
        const cups::JobResult result = cups::submitPdfJob(queue, jobName, data);
        // The worker does not call done itself, because the report leads into the print server's
        // signal and its caller's code, which belong to this object's thread.
        QMetaObject::invokeMethod(this, [result, done] { done(result.ok()); }, Qt::QueuedConnection);
    });
}

} // namespace vc
