/*
 * Takes each received printout from its dictionary to one of four ends: a spooled job, the print
 * dialog, a saved file or the archive. dispatch builds a shared Printout whose finish callback
 * reports the outcome, and resolveAndRun picks the action. Actions that need the user go through
 * askInTurn into m_turns, and startNextTurn lets one at a time proceed until its Answered callback
 * runs. Spooling happens on the m_jobs pool and posts its result back to this object's thread. The
 * printer catalog feeds both the offered services and the choice of queue.
 */
#include "helper/PrintServer.h"

#include "helper/Confirmation.h"
#include "helper/IncomingFolder.h"
#include "helper/PresenterWidgets.h"
#include "helper/PrintFileNames.h"
#include "helper/PrintPdfRendering.h"
#include "sending/printout/Printout.h"
#include "support/Extensions.h"
#include "support/Identifiers.h"
#include "support/Log.h"
#include "support/PdfSignature.h"
#include "support/UserDefaults.h"

#if __has_include("helper/PrinterService.h")
#include "helper/PrinterService.h"
#define VC_HAVE_PRINTER_SERVICE 1
#endif

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPdfDocument>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSaveFile>

#include <unistd.h>

namespace vc {

namespace {

constexpr int kPurgePeriodMs = 3'600'000;
// IPP limits a job name to 255 octets.
constexpr qsizetype kMaxJobNameBytes = 255;
// writeChosenFile stores the last chosen file under this key as a URL string; savePdfData reads it
// back to find the folder the next panel opens in.
const QString kPdfSaveUrl = QStringLiteral("pdfSaveURL");

// The alert and panel texts share one translation context.
QString localized(const char* text) { return QCoreApplication::translate("PrintServer", text); }

// What a service identifier leads to. PrintOnService is the remainder: it covers printers offered
// in this run as well as identifiers nobody here knows any more.
enum class Action { PrintDialog, PrintOnDefault, PrintOnService, Save, Archive };

// A missing identifier counts as a wish for the dialog, so the user still gets to choose. An
// unknown one is not rejected here: it becomes PrintOnService, and printerForService decides later
// whether it leads to a queue.
Action actionFor(const std::optional<QString>& serviceIdentifier)
{
    if (!serviceIdentifier || *serviceIdentifier == QLatin1String(printout::kShowPrintDialog))
        return Action::PrintDialog;
    if (*serviceIdentifier == QLatin1String(printout::kPrintToDefault))
        return Action::PrintOnDefault;
    if (*serviceIdentifier == QLatin1String(printout::kSaveToPDF))
        return Action::Save;
    if (*serviceIdentifier == QLatin1String(printout::kArchivePrintout))
        return Action::Archive;
    return Action::PrintOnService;
}

// Loads the bytes and calls done once the document is ready (or failed to load).
void loadPdf(const std::shared_ptr<QPdfDocument>& document, const QByteArray& data, std::function<void(bool)> done)
{
    // The document reads from this device, so the buffer must live as long as it does; as its
    // child it is deleted with it.
    auto* buffer = new QBuffer(document.get());
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    const auto settled = [](QPdfDocument::Status status) {
        return status == QPdfDocument::Status::Ready || status == QPdfDocument::Status::Error;
    };
    document->load(buffer);
    // Loading may already be over when load() returns. No further status change would come then,
    // so waiting for the signal alone could leave done uncalled.
    if (settled(document->status())) {
        done(document->status() == QPdfDocument::Status::Ready);
        return;
    }
    // The lambda has to disconnect itself, but its handle exists only after connect has returned;
    // the shared pointer lets it read the handle later.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(document.get(), &QPdfDocument::statusChanged, document.get(),
                                   [connection, settled, done = std::move(done)](QPdfDocument::Status status) {
                                       // Steps in between, such as Loading, are passed over.
                                       if (!settled(status))
                                           return;
                                       // Disconnected before done runs, so that a later status
                                       // change of the same document cannot report a second time.
                                       QObject::disconnect(*connection);
                                       done(status == QPdfDocument::Status::Ready);
                                   });
}

} // namespace

// One printout on its way through the actions. The pending callbacks share it, and its bytes stay
// in memory until the last of them lets go.
struct PrintServer::Printout {
    QByteArray data;
    QString title;
    PrinterTransferInfo transferInfo;
    std::optional<QString> serviceIdentifier;
    std::optional<QString> serviceName;
    // Built by dispatch in two layers: the inner one emits printoutHandled and calls the caller's
    // completion, the outer one deletes the copy in "Incoming" before that. Each way out of an
    // action has to end in this call.
    Completion finish;
    // Held from the moment the printout may need the user's answer until the answer is
    // complete; given back at once when it turns out to need none.
    std::shared_ptr<WaitingPlace> place;
};

// m_confirmation keeps its answers in m_defaults, so the defaults have to be declared, and thereby
// built, before it.
PrintServer::PrintServer(QObject* parent)
    : QObject(parent)
    , m_printers(new cups::CupsPrinterWatcher(this))
    , m_defaults(std::make_unique<UserDefaults>(QString::fromLatin1(kHelperIdentifier)))
    , m_confirmation(std::make_unique<PrintingConfirmation>(*m_defaults))
{
    m_purgeTimer.setInterval(kPurgePeriodMs);
    connect(&m_purgeTimer, &QTimer::timeout, this, &PrintServer::purgeIncomingFolder);
    // A changed printer list changes what offeredServices returns, so the advertisement is
    // rebuilt. The callback is empty until attach or setAdvertisementUpdate has set one.
    connect(m_printers, &cups::CupsPrinterWatcher::changed, this, [this] {
        if (const auto& catalog = m_printers->catalog())
            for (const auto& printer : catalog->printers)
                VC_LOG_INFO(QStringLiteral("Printer: %1. State: %2").arg(printer.name, QString::number(printer.state)));
        if (m_updateAdvertisement)
            m_updateAdvertisement();
    });
}

PrintServer::~PrintServer()
{
    // A job being spooled reports back to this object; let it finish first.
    m_jobs.waitForDone();
}

void PrintServer::attach(PrinterService& service)
{
#ifdef VC_HAVE_PRINTER_SERVICE
    // The callback may outlive the service; through the QPointer a printer change after the
    // service's end does nothing.
    setAdvertisementUpdate([target = QPointer<PrinterService>(&service)] {
        if (target)
            target->scheduleUpdateTXTRecord();
    });
#else
    Q_UNUSED(service);
#endif
}

// The poll interval is read here, so setPrinterPollInterval has to be called before.
void PrintServer::start()
{
    m_printers->start(m_pollInterval);
    QTimer::singleShot(0, this, &PrintServer::purgeIncomingFolder);
    m_purgeTimer.start();
}

void PrintServer::setPresenter(HelperPresenter* presenter) { m_presenter = presenter; }

void PrintServer::setAdvertisementUpdate(std::function<void()> update) { m_updateAdvertisement = std::move(update); }

void PrintServer::setPrinterPollInterval(int milliseconds) { m_pollInterval = milliseconds; }

void PrintServer::setWaitingLimits(WaitingLimits limits) { m_waitingRoom->setLimits(limits); }

// The fallback is built at its first use and then kept. A presenter set later takes precedence
// again, as m_presenter is looked at on each call.
HelperPresenter& PrintServer::presenter()
{
    if (m_presenter)
        return *m_presenter;
    if (!m_ownPresenter)
        m_ownPresenter = std::make_unique<WidgetPresenter>();
    return *m_ownPresenter;
}

// A queue gets its identifier when it is first offered and keeps it as long as this object lives.
// Both maps are filled together, so that printerForService can lead an advertised identifier back
// to its queue. Nothing is stored on disk: after a restart the same queue has a new identifier.
QString PrintServer::identifierForPrinter(const QString& queueName)
{
    auto it = m_printerNameToIdentifier.constFind(queueName);
    if (it != m_printerNameToIdentifier.constEnd())
        return *it;
    const QString identifier = uuidString();
    m_printerNameToIdentifier.insert(queueName, identifier);
    m_printerIdentifierToName.insert(identifier, queueName);
    return identifier;
}

// Before the first catalog arrives only the fixed services are offered. A stopped printer drops
// out of the list but not out of the identifier maps, so it returns under the same identifier, and
// a device still showing an older list can reach it.
QList<OfferedService> PrintServer::offeredServices()
{
    QList<OfferedService> services{
        {localized("Send to Default Printer"), QString::fromLatin1(printout::kPrintToDefault)},
        {localized("Show Print Dialog"), QString::fromLatin1(printout::kShowPrintDialog)},
        {localized("Add to Saved Printouts"), QString::fromLatin1(printout::kArchivePrintout)},
        {localized("Save to PDF File"), QString::fromLatin1(printout::kSaveToPDF)},
    };
    if (const auto& catalog = m_printers->catalog())
        for (const auto& printer : catalog->printers)
            if (!printer.stopped())
                services.append({printer.displayName(), identifierForPrinter(printer.name)});
    return services;
}

QList<OfferedService> PrintServer::availableServices(PrinterService&) { return offeredServices(); }

void PrintServer::didReceiveDictionary(PrinterService&, const QVariantMap& dictionary,
                                       const PrinterTransferInfo& transferInfo)
{
    dispatch(dictionary, transferInfo);
}

// The returned check holds the waiting room through its own shared pointer and nothing of this
// object, so it can run on another thread and may outlast the server.
PrintoutAdmission PrintServer::admission()
{
    // Decided from the dictionary alone, on the receiver's thread: whether a printout for a
    // printer will be asked about is known only later, so it holds a place until then.
    return [room = m_waitingRoom](const QVariantMap& dictionary) -> Admission {
        const printout::ReceivedPrintout received = printout::readPrintout(dictionary);
        // Neither a dictionary without file data nor a request to archive puts a question to the
        // user, so no place is taken for them.
        if (!received.fileData || actionFor(received.serviceIdentifier) == Action::Archive)
            return {};
        // A null place makes the admission's first field false. Jobs for a printer reserve here
        // too; printOnPrinter gives the place back when no confirmation is needed.
        std::shared_ptr<WaitingPlace> place = room->reserve(received.fileData->size());
        return {place != nullptr, std::move(place)};
    };
}

// The order matters: the inner finish is set before the checks, because each refusal reports
// through it, and the copy is saved only after them, so a refused printout leaves nothing in
// "Incoming".
void PrintServer::dispatch(const QVariantMap& dictionary, const PrinterTransferInfo& transferInfo, Completion done)
{
    const printout::ReceivedPrintout received = printout::readPrintout(dictionary);
    auto job = std::make_shared<Printout>();
    job->title = safeFileNameForTitle(received.title);
    job->transferInfo = transferInfo;
    // The printout holds the place alone: copies of its transfer information must not keep it.
    job->place = std::exchange(job->transferInfo.waitingPlace, nullptr);
    job->serviceIdentifier = received.serviceIdentifier;
    job->serviceName = received.serviceName;
    job->data = received.fileData.value_or(QByteArray());
    // With the server gone there is nobody to emit the signal, but the caller's completion is
    // still called.
    job->finish = [guard = QPointer<PrintServer>(this), done](bool success) {
        if (guard)
            Q_EMIT guard->printoutHandled(success);
        if (done)
            done(success);
    };

    if (!received.fileData) {
        presenter().beep();
        job->finish(false);
        return;
    }
    // The plain road checks nothing on the way in: bytes that are no PDF are never printed,
    // saved or archived, whatever the action (the secure road already answered them invalid).
    if (!pdf::hasSignature(job->data)) {
        VC_LOG_ERROR(QStringLiteral("Refusing printout \u201C%1\u201D: it is not a PDF document").arg(job->title));
        presenter().beep();
        job->finish(false);
        return;
    }

    // Without a value no copy was kept. The action runs all the same, from the bytes in memory,
    // and only the deletion falls away.
    const std::optional<QString> copy = saveIncomingData(job->data, job->title);
    // Runs the deletion once only: a second call must not remove a later printout's copy that
    // took the freed name.
    auto deleted = std::make_shared<bool>(false);
    // Wraps the finish set above. The capture moves the old callback out before the new one is
    // assigned, so the outer layer calls the inner one and not itself.
    job->finish = [copy, deleted, finish = std::move(job->finish)](bool success) {
        if (copy && !*deleted) {
            *deleted = true;
            ::unlink(QFile::encodeName(*copy).constData());
        }
        finish(success);
    };
    VC_LOG_INFO(QStringLiteral("Received printout \u201C%1\u201D (%2 bytes)").arg(job->title, QString::number(job->data.size())));
    resolveAndRun(job);
}

// Saving and archiving need no printer and the dialog lets the user pick one, so those three start
// at once. Only the two printer actions wait for a fresh catalog.
void PrintServer::resolveAndRun(std::shared_ptr<Printout> job)
{
    const Action action = actionFor(job->serviceIdentifier);
    switch (action) {
    case Action::Save:
        askInTurn(job, [this, job](Answered answered) { savePdfData(job, std::move(answered)); });
        return;
    case Action::Archive:
        archivePdfData(job);
        return;
    case Action::PrintDialog:
        printPdfData(job, QString(), true);
        return;
    case Action::PrintOnDefault:
    case Action::PrintOnService:
        break;
    }
    // Ask the scheduler afresh: the last poll may be seconds old.
    m_printers->refresh([this, job, action](const std::optional<cups::Catalog>& catalog) {
        std::optional<cups::PrinterRecord> printer;
        if (action == Action::PrintOnDefault) {
            // The scheduler may name a default that its own list lacks. A bare record with just
            // the name is used then, which still takes the normal way through the confirmation.
            if (catalog && !catalog->defaultPrinter.isEmpty()) {
                if (const auto* record = catalog->find(catalog->defaultPrinter))
                    printer = *record;
                else
                    printer = cups::PrinterRecord{catalog->defaultPrinter, {}, cups::kPrinterStateIdle, false};
            }
            if (!printer)
                // Printing with no printer named would skip the confirmation: let the user pick.
                VC_LOG_WARNING(QStringLiteral("No default printer: showing the print dialog"));
        } else {
            // The identifier is present here: actionFor returns PrintOnService only after it has
            // compared an existing one.
            printer = printerForService(catalog, *job->serviceIdentifier, job->serviceName);
            if (!printer)
                VC_LOG_WARNING(QStringLiteral("No printer for the chosen service: showing the print dialog"));
        }
        if (!printer)
            printPdfData(job, QString(), true);
        else
            printOnPrinter(job, *printer);
    });
}

// Tries an identifier of this run first, then the queue name, then the description. If queues
// "office-1" and "office-2" are both described as "Office", the name "office-1" finds its queue,
// while "Office" fits two and yields nothing, so resolveAndRun shows the dialog.
std::optional<cups::PrinterRecord> PrintServer::printerForService(const std::optional<cups::Catalog>& catalog,
                                                                  const QString& identifier,
                                                                  const std::optional<QString>& serviceName) const
{
    if (const auto it = m_printerIdentifierToName.constFind(identifier); it != m_printerIdentifierToName.constEnd()) {
        // The refresh brought no catalog, but an identifier given out in this run is enough to
        // name its queue, so printing is still tried.
        if (!catalog)
            return cups::PrinterRecord{*it, {}, cups::kPrinterStateIdle, false};
        if (const auto* record = catalog->find(*it))
            return *record;
        // The queue has disappeared since it was offered. The service name is not tried as well,
        // so the printout cannot end up on a different queue with a similar name.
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

// The record names a queue by now; what remains open is whether the user sees the dialog, a
// confirmation or nothing before the job is spooled.
void PrintServer::printOnPrinter(std::shared_ptr<Printout> job, const cups::PrinterRecord& printer)
{
    // A fax needs its number and cover page: always through the dialog, never unasked.
    if (printer.fax) {
        // The queue name only preselects the printer in the dialog.
        printPdfData(job, printer.name, true);
        return;
    }
    if (!m_confirmation->needsAsking(printer.name, job->transferInfo)) {
        // Returned before spooling, so that a long transfer to the scheduler does not use up room
        // meant for printouts waiting on the user.
        job->place.reset();
        printPdfData(job, printer.name, false);
        return;
    }
    // The turn may come much later, so the lambda keeps its own copy of the record; the caller's
    // ends with the refresh callback.
    askInTurn(job, [this, job, printer](Answered answered) { askToPrint(job, printer, std::move(answered)); });
}

void PrintServer::askToPrint(std::shared_ptr<Printout> job, const cups::PrinterRecord& printer, Answered answered)
{
    // While this one waited, the user may have chosen to print on this printer without asking.
    if (!m_confirmation->needsAsking(printer.name, job->transferInfo)) {
        // The turn is given up before the job is spooled, so the next printout can be asked about
        // meanwhile.
        answered();
        printPdfData(job, printer.name, false);
        return;
    }
    const ConfirmationAlert alert = confirmationAlertFor(job->title, printer.displayName(), job->transferInfo);
    presenter().confirmPrinting(alert, [guard = QPointer<PrintServer>(this), job, queue = printer.name,
                                        answered = std::move(answered)](ConfirmationAnswer reply) {
        if (!guard)
            return;
        // Recorded before the turn ends, so that the next printout's check in askToPrint already
        // sees this answer. If it allows printing on this queue unasked, those behind it for the
        // same queue go through without an alert.
        guard->m_confirmation->record(queue, job->transferInfo, reply);
        answered();
        if (reply.print)
            guard->printPdfData(job, queue, false);
        else
            job->finish(false);
    });
}

void PrintServer::askInTurn(std::shared_ptr<Printout> job, std::function<void(Answered)> ask)
{
    // A printout that passed the admission check brings its place along. One handed straight to
    // dispatch has none yet and applies for it here, with its size in bytes.
    if (!job->place)
        job->place = m_waitingRoom->reserve(job->data.size());
    if (!job->place) {
        VC_LOG_WARNING(QStringLiteral("Refusing printout \u201C%1\u201D: too many printouts are waiting for an answer")
                           .arg(job->title));
        job->finish(false);
        return;
    }
    m_turns.emplace_back(std::move(job), std::move(ask));
    startNextTurn();
}

// Called after each new entry and after each finished turn. If A, B and C arrive together, A
// starts at once while B and C stay in m_turns. A's answer clears the flag and posts another call,
// which starts B.
void PrintServer::startNextTurn()
{
    if (m_turnTaken || m_turns.empty())
        return;
    auto [job, ask] = std::move(m_turns.front());
    m_turns.pop_front();
    // Set before ask runs, because ask may answer immediately, as askToPrint does when no question
    // is left, and its callback has to find the flag set in order to clear it.
    m_turnTaken = true;
    // Several lambdas hold copies of the callback. The shared flag turns a second call into
    // nothing; otherwise it would free a turn that by then belongs to another printout.
    auto once = std::make_shared<bool>(false);
    ask([guard = QPointer<PrintServer>(this), job, once] {
        if (std::exchange(*once, true))
            return;
        // Comes before the guard check because the room can outlive the server through the
        // admission check.
        job->place.reset();
        if (!guard)
            return;
        guard->m_turnTaken = false;
        // Later: the answered alert or panel is still closing.
        QMetaObject::invokeMethod(guard, &PrintServer::startNextTurn, Qt::QueuedConnection);
    });
}

// An empty printer name comes only together with the panel. Without the panel, the callers pass
// the queue they have settled on.
void PrintServer::printPdfData(std::shared_ptr<Printout> job, const QString& printer, bool showsPrintPanel)
{
    if (showsPrintPanel)
        askInTurn(job, [this, job, printer](Answered answered) { printWithDialog(job, printer, std::move(answered)); });
    else
        submitJob(std::move(job), printer);
}

void PrintServer::submitJob(std::shared_ptr<Printout> job, const QString& printer)
{
    // The limit counts bytes, not letters: 200 letters of two bytes each take 400 bytes, so at
    // most 127 of them, or 254 bytes, fit.
    const QString jobName = prefixWithinUtf8Bytes(job->title, kMaxJobNameBytes);
    // Spooling talks to the scheduler and may take a while for a large document.
    m_jobs.start([this, job, jobName, printer] {
        // Runs on a pool thread. The plain this pointer holds because the destructor waits for the
        // pool, and the job's bytes are only read here.
        const cups::JobResult result = cups::submitPdfJob(printer, jobName, job->data);
        // finish deletes the copy and emits a signal, so it is posted to this object's thread
        // instead of being called on the pool's.
        QMetaObject::invokeMethod(this, [result, job] { job->finish(result.ok()); }, Qt::QueuedConnection);
    });
}

// Unlike submitJob, which hands over the bytes, this way loads the document first: the dialog
// needs its page count, and the pages are painted on the printer afterwards.
void PrintServer::printWithDialog(std::shared_ptr<Printout> job, const QString& printer, Answered answered)
{
    auto document = std::make_shared<QPdfDocument>();
    loadPdf(document, job->data, [this, guard = QPointer<PrintServer>(this), document, job, printer,
                                  answered = std::move(answered)](bool loaded) {
        if (!guard)
            return;
        // Bytes with a PDF signature can still be damaged or hold no page. The turn has to be
        // given back here too, or the printouts behind this one would wait for good.
        if (!loaded || document->pageCount() <= 0) {
            VC_LOG_ERROR(QStringLiteral("Failed to print: the document cannot be read"));
            presenter().beep();
            answered();
            job->finish(false);
            return;
        }
        if (!m_printer)
            m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        QString chosen = printer;
        // With no queue given, the scheduler's default from the last catalog is preselected, or
        // the one Qt reports while there is no catalog.
        if (chosen.isEmpty())
            chosen = m_printers->catalog() ? m_printers->catalog()->defaultPrinter : QPrinterInfo::defaultPrinterName();
        // A file the user printed to last time must not be overwritten by the next job.
        m_printer->setOutputFileName(QString());
        // The last dialog may have left the shared printer on PDF output; this leads it back to
        // real queues before the name is set.
        m_printer->setOutputFormat(QPrinter::NativeFormat);
        m_printer->setPrinterName(chosen);
        // The settings stay on the shared printer, so the next dialog starts with them too.
        m_printer->setFullPage(true);
        // Together with full-page mode this places the origin at the corner of the sheet rather
        // than inside the printer's margins.
        m_printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        // A page range picked for the previous printout must not cut this one short.
        m_printer->setPrintRange(QPrinter::AllPages);
        m_printer->setDocName(job->title);
        presenter().runPrintDialog(*m_printer, document->pageCount(), [guard, document, job, answered](bool accepted) {
            bool printed = false;
            // Painted before answered(), since the next turn's dialog would reconfigure the same
            // m_printer. The captured document stays loaded until then.
            if (guard && accepted)
                printed = paintPdfOnPrinter(*document, *guard->m_printer);
            answered();
            job->finish(printed);
        });
    });
}

// Also entered again from the error alert in writeChosenFile, with the same Answered callback, so
// the turn stays with this printout across retries.
void PrintServer::savePdfData(std::shared_ptr<Printout> job, Answered answered)
{
    const QUrl stored(m_defaults->stringValue(kPdfSaveUrl));
    const QString directory = stored.isLocalFile() ? QFileInfo(stored.toLocalFile()).path() : QString();
    presenter().chooseSaveLocation(job->title, directory, [guard = QPointer<PrintServer>(this), job,
                                                           answered = std::move(answered)](std::optional<QUrl> chosen) {
        if (!guard)
            return;
        // Two cases share this exit: a cancelled panel finishes as a success, a URL that is not a
        // local file as a failure.
        if (!chosen || !chosen->isLocalFile()) {
            answered();
            // Cancelling is an answer too: the copy in "Incoming" can go.
            job->finish(!chosen);
            return;
        }
        guard->writeChosenFile(job, *chosen, answered);
    });
}

void PrintServer::writeChosenFile(std::shared_ptr<Printout> job, const QUrl& url, Answered answered)
{
    // Remembered before the write, so that the next panel starts there even when this one fails.
    m_defaults->setValue(kPdfSaveUrl, url.toString());
    const QString path = url.toLocalFile();
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed attempt
    // leaves an older file of that name as it was.
    QSaveFile file(path);
    // A short write stops the chain before commit, so part of a document never replaces the
    // target.
    if (file.open(QIODevice::WriteOnly) && file.write(job->data) == job->data.size() && file.commit()) {
        answered();
        job->finish(true);
        return;
    }
    // The alert shows bare names: /home/me/Docs/a.pdf appears as file "a.pdf" in folder "Docs".
    const QFileInfo target(path);
    const QString description = localized("The file \u201C%1\u201D couldn\u2019t be saved in the folder \u201C%2\u201D.")
                                    .arg(target.fileName(), QFileInfo(target.path()).fileName());
    // The error's description, then its reason with nothing between: the alert's text as users know it.
    const QString text = description + file.errorString();
    // The alert and a new panel after "Try Again" belong to this printout's turn.
    presenter().presentSaveError(text, localized("Would you like save again?"),
                                 [guard = QPointer<PrintServer>(this), job, path, answered](bool tryAgain) {
                                     if (!guard)
                                         return;
                                     if (tryAgain) {
                                         // The retry writes job->data again and has no need of the
                                         // copy in "Incoming".
                                         guard->savePdfData(job, answered);
                                         return;
                                     }
                                     VC_LOG_ERROR(QStringLiteral("Failed save operation: %1")
                                                      .arg(describeRedactedPathForLog(path)));
                                     answered();
                                     job->finish(false);
                                 });
    // Reports the failed attempt without waiting for the alert's answer, which also removes the
    // copy in "Incoming". A later finish from the alert or a new panel reports again; the flag in
    // dispatch keeps it from deleting twice.
    job->finish(false);
}

// Runs to its end within the call, without a turn or a place. Empty data or an empty folder path
// ends it as a failure before anything is written.
void PrintServer::archivePdfData(std::shared_ptr<Printout> job)
{
    if (job->data.isEmpty() || archiveFolder(true).isEmpty()) {
        job->finish(false);
        return;
    }
    const ArchiveOutcome outcome = archiveData(job->data, job->title);
    if (outcome.path.isEmpty())
        VC_LOG_ERROR(QStringLiteral("Failed to save incoming data: %1").arg(describeErrnoForLog(outcome.error)));
    job->finish(!outcome.path.isEmpty());
}

// The leading :: picks the free function; without it the name would mean this method, which takes
// no argument.
void PrintServer::purgeIncomingFolder() { ::vc::purgeIncomingFolder(QDateTime::currentDateTimeUtc()); }

} // namespace vc
