#include "helper/printserver/PrintServer.h"

#include "helper/printserver/Confirmation.h"
#include "helper/printserver/IncomingFolder.h"
#include "helper/printserver/Presenter.h"
#include "helper/printserver/PrintFileNames.h"
#include "helper/printserver/PrinterQueues.h"
#include "helper/printserver/PrintoutSaving.h"
#include "helper/service/PrinterService.h"
#include "printout/Printout.h"
#include "support/Log.h"
#include "support/PdfSignature.h"
#include "support/UserDefaults.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QPointer>

namespace vc {

namespace {

constexpr std::chrono::hours kPurgePeriod{1};

enum class Action { PrintDialog, PrintOnDefault, PrintOnService, Save, Archive };

// Compares with the fixed identifiers first; whatever is left counts as a printer's identifier,
// even an unknown one. If the queues find no printer for it, the printout still ends up in the
// print dialog, just as it does with no identifier at all.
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

// " from <address:port>" for a log line about a printout, when it is known where it came from.
QString fromPeer(const PrinterTransferInfo& info)
{
    return info.peer.isEmpty() ? QString() : QStringLiteral(" from %1").arg(info.peer);
}

// Loads the bytes and calls done once the document is ready (or failed to load).
void loadPdf(const std::shared_ptr<QPdfDocument>& document, const QByteArray& data, std::function<void(bool)> done)
{
    // The document reads from the buffer after this function has returned, so the buffer is its
    // child and lives exactly as long.
    auto* buffer = new QBuffer(document.get());
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    const auto settled = [](QPdfDocument::Status status) {
        return status == QPdfDocument::Status::Ready || status == QPdfDocument::Status::Error;
    };
    document->load(buffer);
    // A load that settles inside the call has already sent its status change, so waiting for the
    // signal would never call done.
    if (settled(document->status())) {
        done(document->status() == QPdfDocument::Status::Ready);
        return;
    }
    // Shared with the slot so that it can disconnect itself: the connection is known only after
    // connect has returned, when the lambda has already been built.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(document.get(), &QPdfDocument::statusChanged, document.get(),
                                   [connection, settled, done = std::move(done)](QPdfDocument::Status status) {
                                       if (!settled(status))
                                           return;
                                       // Disconnected before done runs, so that a later status
                                       // change of the same document cannot call done a second
                                       // time.
                                       QObject::disconnect(*connection);
                                       done(status == QPdfDocument::Status::Ready);
                                   });
}

} // namespace

struct PrintServer::Printout {
    QByteArray data;
    QString title;
    PrinterTransferInfo transferInfo;
    // The copy in "Incoming", which the archive can take over instead of writing the bytes again.
    std::optional<QString> incomingCopy;
    std::optional<QString> serviceIdentifier;
    std::optional<QString> serviceName;
    // Reports once, whatever path the action takes; reports failure when the last holder of
    // the printout drops it unreported.
    PrintoutCompletion finish;
    // Held from the moment the printout may need the user's answer until the answer is
    // complete; given back at once when it turns out to need none.
    std::shared_ptr<WaitingPlace> place;
};

PrintServer::PrintServer(HelperPresenter& presenter, UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_presenter(presenter)
    , m_defaults(defaults)
    , m_confirmation(std::make_unique<PrintingConfirmation>(defaults))
    , m_queues(new PrinterQueues(this))
    , m_saving(new PrintoutSaving(presenter, defaults, this))
{
    m_purgeTimer.setInterval(kPurgePeriod);
    connect(&m_purgeTimer, &QTimer::timeout, this, &PrintServer::purgeIncomingFolder);
    // The advertisement lists the printers, so it has to follow their changes. The callback is
    // looked up at each change because it is set only after construction, and until then changes
    // go nowhere.
    connect(m_queues, &PrinterQueues::changed, this, [this] {
        if (m_updateAdvertisement)
            m_updateAdvertisement();
    });
}

PrintServer::~PrintServer()
{
    // The guards in the callbacks still point here during destruction, since QPointer is cleared
    // only in QObject's destructor. This flag is what stops the reports set off below from
    // emitting signals or starting another turn.
    m_destroying = true;
    // Dropped while this object is whole: their reports look at it.
    m_turns.clear();
    // A job being spooled reports back to the queues; let it finish first.
    delete m_queues;
    m_queues = nullptr;
}

void PrintServer::attach(PrinterService& service)
{
    // Held weakly, so that a printer change arriving after the service is gone does nothing.
    setAdvertisementUpdate([target = QPointer<PrinterService>(&service)] {
        if (target)
            target->scheduleUpdateTXTRecord();
    });
}

void PrintServer::start()
{
    // The interval is read here once; setPrinterPollInterval has to be called before start to have
    // an effect on the polling.
    m_queues->start(m_pollInterval);
    QTimer::singleShot(0, this, &PrintServer::purgeIncomingFolder);
    m_purgeTimer.start();
}

void PrintServer::setAdvertisementUpdate(std::function<void()> update) { m_updateAdvertisement = std::move(update); }

void PrintServer::setPrinterPollInterval(std::chrono::milliseconds interval) { m_pollInterval = interval; }

// Functions already handed out by admission() share this same room, so the new limits apply to
// them too.
void PrintServer::setWaitingLimits(WaitingLimits limits) { m_waitingRoom->setLimits(limits); }

QList<OfferedService> PrintServer::offeredServices()
{
    // These identifiers are the constants actionFor compares with, so a choice made from the
    // advertisement leads back to its action. A fixed service added here without a case there
    // would be taken for a printer.
    QList<OfferedService> services{
        {localizedPrintServerText("Send to Default Printer"), QString::fromLatin1(printout::kPrintToDefault)},
        {localizedPrintServerText("Show Print Dialog"), QString::fromLatin1(printout::kShowPrintDialog)},
        {localizedPrintServerText("Add to Saved Printouts"), QString::fromLatin1(printout::kArchivePrintout)},
        {localizedPrintServerText("Save to PDF File"), QString::fromLatin1(printout::kSaveToPDF)},
    };
    services.append(m_queues->offeredPrinters());
    return services;
}

QList<OfferedService> PrintServer::availableServices(PrinterService&) { return offeredServices(); }

void PrintServer::didReceiveDictionary(PrinterService&, const QVariantMap& dictionary,
                                       const PrinterTransferInfo& transferInfo)
{
    dispatch(dictionary, transferInfo);
}

PrintoutAdmission PrintServer::admission()
{
    // Decided from the dictionary alone, on a thread of the receiver's: whether a printout for
    // a printer will be asked about is known only later, so it holds a place until then.
    return [room = m_waitingRoom](const QVariantMap& dictionary) -> Admission {
        const printout::ReceivedPrintout received = printout::readPrintout(dictionary);
        if (!received.fileData)
            return {};
        const bool archive = actionFor(received.serviceIdentifier) == Action::Archive;
        std::shared_ptr<WaitingPlace> place;
        if (!archive) {
            place = room->reserve(received.fileData->size());
            if (!place)
                return {false, {}, {}};
        }
        // "Accepted" tells the device it may let go of its document: with the disk full, or the
        // folder a link to nowhere, it hears busy instead and keeps it. A printout for Saved
        // Printouts needs that folder as well.
        std::shared_ptr<IncomingCopy> copy =
            IncomingCopy::save(*received.fileData, safeFileNameForTitle(received.title), IncomingDurability::Synced);
        if (!copy || (archive && archiveFolder(true).isEmpty()))
            return {false, {}, {}};
        return {true, std::move(place), std::move(copy)};
    };
}

void PrintServer::dispatch(const QVariantMap& dictionary, const PrinterTransferInfo& transferInfo, Completion done)
{
    const printout::ReceivedPrintout received = printout::readPrintout(dictionary);
    auto job = std::make_shared<Printout>();
    job->transferInfo = transferInfo;
    // The printout holds its place and its copy alone: copies of its transfer information must
    // not keep them.
    job->place = std::exchange(job->transferInfo.waitingPlace, nullptr);
    std::shared_ptr<IncomingCopy> copy = std::exchange(job->transferInfo.incomingCopy, nullptr);
    job->title = copy ? copy->title() : safeFileNameForTitle(received.title);
    job->serviceIdentifier = received.serviceIdentifier;
    job->serviceName = received.serviceName;
    job->data = received.fileData.value_or(QByteArray());

    // The plain road checks nothing on the way in: bytes that are no PDF are never printed,
    // saved or archived, whatever the action (the secure road already answered them invalid).
    const bool refused = !received.fileData || !pdf::hasSignature(job->data);
    // The secure receiver wrote its copy before it answered; only the plain road writes one here.
    if (!copy && !refused)
        copy = IncomingCopy::save(job->data, job->title,
                                  actionFor(job->serviceIdentifier) == Action::Archive ? IncomingDurability::AsWritten
                                                                                       : IncomingDurability::Lazy);
    if (copy)
        job->incomingCopy = copy->path();
    // The copy goes with the one report, so no second report can remove a later printout's
    // copy that took the freed name.
    job->finish = PrintoutCompletion([guard = QPointer<PrintServer>(this), copy, done](bool success) {
        if (copy)
            copy->remove();
        if (!guard || guard->m_destroying)
            return;
        Q_EMIT guard->printoutHandled(success);
        if (done)
            done(success);
    });

    if (!received.fileData) {
        m_presenter.beep();
        job->finish(false);
        return;
    }
    if (refused) {
        VC_LOG_ERROR(QStringLiteral("Refusing printout \u201C%1\u201D%2: it is not a PDF document")
                         .arg(job->title, fromPeer(job->transferInfo)));
        m_presenter.beep();
        job->finish(false);
        return;
    }
    VC_LOG_INFO(QStringLiteral("Received printout \u201C%1\u201D (%2 bytes)").arg(job->title, QString::number(job->data.size())));
    resolveAndRun(job);
}

void PrintServer::resolveAndRun(std::shared_ptr<Printout> job)
{
    // Runs once the queues have answered, possibly much later. No printer leads to the print
    // dialog with an empty queue name; a found one goes on to the confirmation check.
    const auto run = [guard = QPointer<PrintServer>(this), job](std::optional<cups::PrinterRecord> printer) {
        if (!guard)
            return;
        if (!printer)
            guard->printPdfData(job, QString(), true);
        else
            guard->printOnPrinter(job, *printer);
    };
    switch (actionFor(job->serviceIdentifier)) {
    case Action::Save:
        // Capturing this directly is enough here: the function waits only in m_turns, which the
        // destructor clears, and is called only from startNextTurn.
        askInTurn(job, [this, job](PrintoutTurn turn) { m_saving->save(job->data, job->title, job->finish, turn); });
        return;
    case Action::Archive:
        archivePdfData(job);
        return;
    case Action::PrintDialog:
        printPdfData(job, QString(), true);
        return;
    case Action::PrintOnDefault:
        m_queues->defaultPrinter(run);
        return;
    case Action::PrintOnService:
        // The identifier is present here, because actionFor sends a missing one to the print
        // dialog.
        m_queues->printerForService(*job->serviceIdentifier, job->serviceName, run);
        return;
    }
}

void PrintServer::printOnPrinter(std::shared_ptr<Printout> job, const cups::PrinterRecord& printer)
{
    // A fax needs its number and cover page: always through the dialog, never unasked.
    if (printer.fax) {
        printPdfData(job, printer.name, true);
        return;
    }
    if (!m_confirmation->needsAsking(printer.name, job->transferInfo)) {
        job->place.reset();
        printPdfData(job, printer.name, false);
        return;
    }
    askInTurn(job, [this, job, printer](PrintoutTurn turn) { askToPrint(job, printer, std::move(turn)); });
}

void PrintServer::askToPrint(std::shared_ptr<Printout> job, const cups::PrinterRecord& printer, PrintoutTurn turn)
{
    // While this one waited, the user may have chosen to print on this printer without asking.
    if (!m_confirmation->needsAsking(printer.name, job->transferInfo)) {
        // Nothing is shown, so the turn ends right away and the next printout need not wait for
        // the spooling.
        turn();
        printPdfData(job, printer.name, false);
        return;
    }
    const ConfirmationAlert alert = confirmationAlertFor(job->title, printer.displayName(), job->transferInfo);
    m_presenter.confirmPrinting(alert, [guard = QPointer<PrintServer>(this), job, queue = printer.name,
                                        turn = std::move(turn)](ConfirmationAnswer reply) {
        // Returning without a word is enough: destroying this callback releases the turn and the
        // completion, which then end by themselves.
        if (!guard)
            return;
        // Recorded before the next turn can start, so that askToPrint's second check already sees
        // the choice for the printouts that waited behind this one.
        guard->m_confirmation->record(queue, job->transferInfo, reply);
        turn();
        if (reply.print)
            guard->printPdfData(job, queue, false);
        else
            job->finish(false);
    });
}

void PrintServer::askInTurn(std::shared_ptr<Printout> job, std::function<void(PrintoutTurn)> ask)
{
    if (!job->place)
        job->place = m_waitingRoom->reserve(job->data.size());
    if (!job->place) {
        VC_LOG_WARNING(QStringLiteral("Refusing printout \u201C%1\u201D%2: too many printouts are waiting for an answer")
                           .arg(job->title, fromPeer(job->transferInfo)));
        job->finish(false);
        return;
    }
    m_turns.emplace_back(std::move(job), std::move(ask));
    startNextTurn();
}

void PrintServer::startNextTurn()
{
    if (m_turnTaken || m_turns.empty())
        return;
    auto [job, ask] = std::move(m_turns.front());
    m_turns.pop_front();
    // Set before ask is called, since ask may end the turn before it returns, as askToPrint does
    // when no question is needed. Set afterwards, it would overwrite that end and block every
    // later turn.
    m_turnTaken = true;
    ask(PrintoutTurn([guard = QPointer<PrintServer>(this), job] {
        // Given back even if the print server is gone, because the room is shared and may still be
        // in use by a receiver.
        job->place.reset();
        if (!guard || guard->m_destroying)
            return;
        guard->m_turnTaken = false;
        // Later: the answered alert or panel is still closing.
        QMetaObject::invokeMethod(guard, &PrintServer::startNextTurn, Qt::QueuedConnection);
    }));
}

void PrintServer::printPdfData(std::shared_ptr<Printout> job, const QString& printer, bool showsPrintPanel)
{
    // The direct way goes to a named queue and takes no turn; only the dialog needs the user and
    // has to line up.
    if (showsPrintPanel)
        askInTurn(job, [this, job, printer](PrintoutTurn turn) { printWithDialog(job, printer, std::move(turn)); });
    else
        m_queues->submit(job->data, job->title, printer, job->finish);
}

void PrintServer::printWithDialog(std::shared_ptr<Printout> job, const QString& printer, PrintoutTurn turn)
{
    auto document = std::make_shared<QPdfDocument>();
    loadPdf(document, job->data, [guard = QPointer<PrintServer>(this), document, job, printer,
                                  turn = std::move(turn)](bool loaded) {
        if (!guard)
            return;
        // A document can load properly and still have no pages, which leaves nothing to show in
        // the dialog.
        if (!loaded || document->pageCount() <= 0) {
            VC_LOG_ERROR(QStringLiteral("Failed to print: the document cannot be read"));
            guard->m_presenter.beep();
            turn();
            job->finish(false);
            return;
        }
        // An empty name means the dialog should start on the scheduler's default, which may itself
        // be unknown.
        const PrintDialogRequest request{job->title, printer.isEmpty() ? guard->m_queues->dialogDefault()
                                                                       : std::optional<QString>(printer)};
        // Needs no guard of its own: it touches only the turn and the completion, and both check
        // whether the print server still exists.
        guard->m_presenter.runPrintDialog(document, request, [job, turn](bool printed) {
            turn();
            job->finish(printed);
        });
    });
}

void PrintServer::archivePdfData(std::shared_ptr<Printout> job)
{
    if (job->data.isEmpty() || archiveFolder(true).isEmpty()) {
        job->finish(false);
        return;
    }
    const ArchiveOutcome outcome = archiveData(job->data, job->title, job->incomingCopy.value_or(QString()));
    if (outcome.path.isEmpty())
        VC_LOG_ERROR(QStringLiteral("Failed to save incoming data: %1").arg(describeErrnoForLog(outcome.error)));
    job->finish(!outcome.path.isEmpty());
}

// The qualified name picks the free function; inside the class the plain name would find this
// member instead.
void PrintServer::purgeIncomingFolder() { ::vc::purgeIncomingFolder(QDateTime::currentDateTimeUtc()); }

} // namespace vc
