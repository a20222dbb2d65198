#pragma once

#include "helper/service/PrinterServiceDelegate.h"
#include "platform/cups/CupsPrinterWatcher.h"

#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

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

    // The four fixed services, then one per printer that is not stopped.
    QList<OfferedService> offeredServices();
    // Resolves the service, keeps the copy in "Incoming", runs the action; done (optional) is
    // called after the copy was deleted.
    void dispatch(const QVariantMap& dictionary, const PrinterTransferInfo& transferInfo, Completion done = {});

    QList<OfferedService> availableServices(PrinterService& service) override;
    void didReceiveDictionary(PrinterService& service, const QVariantMap& dictionary,
                              const PrinterTransferInfo& transferInfo) override;

    // The actions. printer: a queue name, or empty for the print dialog's own choice.
    void printPdfData(const QByteArray& data, const QString& title, const QString& printer,
                      bool showsPrintPanel, Completion done);
    void savePdfData(const QByteArray& data, const QString& title, Completion done);
    void archivePdfData(const QByteArray& data, const QString& title, Completion done);
    void purgeIncomingFolder();

    const cups::CupsPrinterWatcher& printers() const { return *m_printers; }
    UserDefaults& defaults() { return *m_defaults; }

Q_SIGNALS:
    // Each time a printout's action reported its outcome (a failed save can report twice).
    void printoutHandled(bool success);

private:
    struct Printout;
    void resolveAndRun(std::shared_ptr<Printout> printout);
    void printOnPrinter(std::shared_ptr<Printout> printout, const cups::PrinterRecord& printer);
    void shouldPrint(const QString& title, const cups::PrinterRecord& printer,
                     const PrinterTransferInfo& transferInfo, std::function<void(bool)> answer);
    void printWithDialog(const QByteArray& data, const QString& title, const QString& printer, Completion done);
    void submitJob(const QByteArray& data, const QString& title, const QString& printer, Completion done);
    void writeChosenFile(const QByteArray& data, const QString& title, const QUrl& url, Completion done);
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
};

} // namespace vc
