#pragma once

#include "helper/printserver/PrintoutCompletion.h"
#include "helper/printserver/WaitingRoom.h"
#include "helper/service/PrinterServiceDelegate.h"
#include "platform/cups/CupsPrinters.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace vc {

class HelperPresenter;
class PrinterQueues;
class PrintingConfirmation;
class PrintoutSaving;
class UserDefaults;

// The plain service's delegate: it offers the fixed services and the printers, and turns every
// received printout into an action (print on a printer after the user confirmed it, print through
// the print dialog, save through a save panel, add to Saved Printouts). A copy of the printout
// stays in "Incoming" while its action runs. The printers and their jobs are PrinterQueues', the
// save panel and its "Try Again" PrintoutSaving's.
//
// One printout at a time has the user's attention (its confirmation, print dialog or save panel
// is up); those that need an answer too wait behind it in arrival order, within the waiting
// room's limits. Printouts that need no answer never wait.
class PrintServer : public QObject, public PrinterServiceDelegate {
    Q_OBJECT
public:
    using Completion = std::function<void(bool success)>;

    // Every alert and panel goes through the presenter; the settings ("pdfSaveURL",
    // "printersPrintingWithoutAsking") live in the helper's defaults. Both are owned by the
    // program and outlive the print server.
    PrintServer(HelperPresenter& presenter, UserDefaults& defaults, QObject* parent = nullptr);
    ~PrintServer() override;

    // The service whose advertisement lists the printers; called once it exists.
    void attach(PrinterService& service);
    // Starts watching the printers and the purge of "Incoming" (first on the next turn of the
    // event loop, then every hour).
    void start();

    // What asks the service to rebuild its advertisement (attach sets it).
    void setAdvertisementUpdate(std::function<void()> update);
    void setPrinterPollInterval(std::chrono::milliseconds interval);
    void setWaitingLimits(WaitingLimits limits);
    const WaitingRoom& waitingRoom() const { return *m_waitingRoom; }

    // The four fixed services, then one per printer that is not stopped.
    QList<OfferedService> offeredServices();
    // Resolves the service, keeps the copy in "Incoming", runs the action. done (optional) hears
    // the outcome exactly once, after the copy was deleted; not at all once the print server is
    // being destroyed (the copy is deleted all the same).
    void dispatch(const QVariantMap& dictionary, const PrinterTransferInfo& transferInfo, Completion done = {});

    QList<OfferedService> availableServices(PrinterService& service) override;
    void didReceiveDictionary(PrinterService& service, const QVariantMap& dictionary,
                              const PrinterTransferInfo& transferInfo) override;
    // The check a receiver makes before it answers a sender: a printout that may need the
    // user's answer takes its place in the waiting room then, and is refused while it is full.
    PrintoutAdmission admission() override;

    void purgeIncomingFolder();

    UserDefaults& defaults() { return m_defaults; }

Q_SIGNALS:
    // Once for every printout, when its action reported its outcome.
    void printoutHandled(bool success);

private:
    struct Printout;

    void resolveAndRun(std::shared_ptr<Printout> printout);
    void printOnPrinter(std::shared_ptr<Printout> printout, const cups::PrinterRecord& printer);
    void askToPrint(std::shared_ptr<Printout> printout, const cups::PrinterRecord& printer, PrintoutTurn turn);
    // Runs ask when the printout's turn comes (at once when nobody waits for an answer); the
    // printout needs a place in the waiting room first and is refused without one.
    void askInTurn(std::shared_ptr<Printout> printout, std::function<void(PrintoutTurn)> ask);
    void startNextTurn();

    // The actions. printer: a queue name, or empty for the print dialog's own choice.
    void printPdfData(std::shared_ptr<Printout> printout, const QString& printer, bool showsPrintPanel);
    void printWithDialog(std::shared_ptr<Printout> printout, const QString& printer, PrintoutTurn turn);
    void archivePdfData(std::shared_ptr<Printout> printout);

    HelperPresenter& m_presenter;
    UserDefaults& m_defaults;
    std::unique_ptr<PrintingConfirmation> m_confirmation;
    PrinterQueues* m_queues;
    PrintoutSaving* m_saving;
    std::function<void()> m_updateAdvertisement;
    QTimer m_purgeTimer;
    std::chrono::milliseconds m_pollInterval{5000};
    std::shared_ptr<WaitingRoom> m_waitingRoom = std::make_shared<WaitingRoom>();
    // Those waiting for their turn, oldest first, and whether one has the user's attention.
    std::deque<std::pair<std::shared_ptr<Printout>, std::function<void(PrintoutTurn)>>> m_turns;
    bool m_turnTaken = false;
    // Set while the print server is destroyed: the printouts it drops then delete their copies
    // but report to nobody, since whoever asked may be gone before it.
    bool m_destroying = false;
};

} // namespace vc
