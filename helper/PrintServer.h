#pragma once

#include "helper/PrinterServiceDelegate.h"
#include "helper/WaitingRoom.h"
#include "platform/cups/CupsPrinterWatcher.h"

#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QPrinter;

namespace vc {

class HelperPresenter;
class PrintingConfirmation;
class UserDefaults;

// The plain service's delegate: it offers the fixed services and the printers, and turns every
// received printout into an action (print on a printer after the user confirmed it, print through
// the print dialog, save through a save panel, add to Saved Printouts). A copy of the printout
// stays in "Incoming" while its action runs.
//
// One printout at a time has the user's attention (its confirmation, print dialog or save panel
// is up); those that need an answer too wait behind it in arrival order, within the waiting
// room's limits. Printouts that need no answer never wait.
class PrintServer : public QObject, public PrinterServiceDelegate {
    Q_OBJECT
public:
    using Completion = std::function<void(bool success)>;

    explicit PrintServer(QObject* parent = nullptr);
    ~PrintServer() override;

    // The service whose advertisement lists the printers; called once it exists.
    void attach(PrinterService& service);
    // Starts watching the printers and the purge of "Incoming" (first on the next turn of the
    // event loop, then every hour).
    void start();

    // Not owned; the helper's message boxes and dialogs when none is set.
    void setPresenter(HelperPresenter* presenter);
    // What asks the service to rebuild its advertisement (attach sets it).
    void setAdvertisementUpdate(std::function<void()> update);
    void setPrinterPollInterval(int milliseconds);
    void setWaitingLimits(WaitingLimits limits);
    const WaitingRoom& waitingRoom() const { return *m_waitingRoom; }

    // The four fixed services, then one per printer that is not stopped.
    QList<OfferedService> offeredServices();
    // Resolves the service, keeps the copy in "Incoming", runs the action; done (optional) is
    // called after the copy was deleted.
    void dispatch(const QVariantMap& dictionary, const PrinterTransferInfo& transferInfo, Completion done = {});

    QList<OfferedService> availableServices(PrinterService& service) override;
    void didReceiveDictionary(PrinterService& service, const QVariantMap& dictionary,
                              const PrinterTransferInfo& transferInfo) override;
    // The check a receiver makes before it answers a sender: a printout that may need the
    // user's answer takes its place in the waiting room then, and is refused while it is full.
    PrintoutAdmission admission() override;

    void purgeIncomingFolder();

    const cups::CupsPrinterWatcher& printers() const { return *m_printers; }
    UserDefaults& defaults() { return *m_defaults; }

Q_SIGNALS:
    // Each time a printout's action reported its outcome (a failed save can report twice).
    void printoutHandled(bool success);

private:
    struct Printout;
    // Called once, when the user's answer to a printout is complete.
    using Answered = std::function<void()>;

    void resolveAndRun(std::shared_ptr<Printout> printout);
    void printOnPrinter(std::shared_ptr<Printout> printout, const cups::PrinterRecord& printer);
    void askToPrint(std::shared_ptr<Printout> printout, const cups::PrinterRecord& printer, Answered answered);
    // Runs ask when the printout's turn comes (at once when nobody waits for an answer); the
    // printout needs a place in the waiting room first and is refused without one.
    void askInTurn(std::shared_ptr<Printout> printout, std::function<void(Answered)> ask);
    void startNextTurn();

    // The actions. printer: a queue name, or empty for the print dialog's own choice.
    void printPdfData(std::shared_ptr<Printout> printout, const QString& printer, bool showsPrintPanel);
    void savePdfData(std::shared_ptr<Printout> printout, Answered answered);
    void archivePdfData(std::shared_ptr<Printout> printout);
    void printWithDialog(std::shared_ptr<Printout> printout, const QString& printer, Answered answered);
    void submitJob(std::shared_ptr<Printout> printout, const QString& printer);
    void writeChosenFile(std::shared_ptr<Printout> printout, const QUrl& url, Answered answered);
    QString identifierForPrinter(const QString& queueName);
    std::optional<cups::PrinterRecord> printerForService(const std::optional<cups::Catalog>& catalog,
                                                         const QString& identifier,
                                                         const std::optional<QString>& serviceName) const;
    HelperPresenter& presenter();

    cups::CupsPrinterWatcher* m_printers;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<PrintingConfirmation> m_confirmation;
    std::unique_ptr<HelperPresenter> m_ownPresenter;
    HelperPresenter* m_presenter = nullptr;
    std::unique_ptr<QPrinter> m_printer;   // shared by every job through the dialog
    std::function<void()> m_updateAdvertisement;
    QHash<QString, QString> m_printerNameToIdentifier;
    QHash<QString, QString> m_printerIdentifierToName;
    QTimer m_purgeTimer;
    QThreadPool m_jobs;
    int m_pollInterval = 5000;
    std::shared_ptr<WaitingRoom> m_waitingRoom = std::make_shared<WaitingRoom>();
    // Those waiting for their turn, oldest first, and whether one has the user's attention.
    std::deque<std::pair<std::shared_ptr<Printout>, std::function<void(Answered)>>> m_turns;
    bool m_turnTaken = false;
};

} // namespace vc
