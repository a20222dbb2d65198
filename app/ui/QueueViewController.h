#pragma once

#include "app/ui/PrintoutTableView.h"
#include "app/ui/PrintoutViewController.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace vc {

class ProgressWindowController;
class UserDefaults;
namespace sending {
class DeviceList;
struct PrintService;
}

// The Print Queue: PDFs waiting to be sent to devices, and beside them the services the devices
// on the network advertise.
class QueueViewController : public PrintoutViewController {
    Q_OBJECT
public:
    static constexpr auto kSubFolderName = "Print Queue";
    // The columns of the services table: the ticked name, and the lock of a device sent to securely.
    enum ServiceColumn { ServiceNameColumn = 0, ServiceSecureColumn = 1, ServiceColumnCount = 2 };

    // defaults: the program's own ("knownServices", "compressImages").
    QueueViewController(Presenter& presenter, UserDefaults& defaults, QWidget* parent = nullptr);
    ~QueueViewController() override;

    static QString subFolder() { return QString::fromLatin1(kSubFolderName); }
    static void registerSubFolder();
    static QString printoutsFolder(bool create) { return PrintoutViewController::printoutsFolder(subFolder(), create); }
    static bool addFile(const QString& path, Presenter& presenter, QWidget* parent = nullptr)
    {
        return PrintoutViewController::addFile(subFolder(), path, presenter, parent);
    }

    sending::DeviceList* deviceList() const { return m_devices; }
    // Says how devices appear while there are none.
    PlaceholderTableView* printServicesTableView() const { return m_servicesTable; }
    QLabel* instructionsTextField() const { return m_instructions; }
    bool compressImages() const;
    // On while at least one printout and one device service are ticked.
    QPushButton* sendButton() const { return m_sendButton; }
    // The running sheet, while a batch goes out.
    ProgressWindowController* progressSheet() const { return m_sheet; }

    // Sends the ticked printouts to the ticked services through the progress sheet, after
    // storing the ticks and the Reduce File Size choice; nothing while either is missing.
    void send();

    // The services table: the user ticks devices there first.
    QWidget* keyboardFocusWidget() const override;

Q_SIGNALS:
    // A batch ended; 1 when everything went out.
    void sendFinished(int returnCode);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sheetEnded(int returnCode);
    QList<PDFFilePtr> tickedPrintouts() const;
    QList<sending::PrintService> tickedServices() const;
    void updateSendButton();

    Presenter& m_presenter;
    UserDefaults& m_defaults;
    sending::DeviceList* m_devices;
    PlaceholderTableView* m_servicesTable;
    QLabel* m_instructions;
    QCheckBox* m_compressImages;
    QPushButton* m_sendButton;
    ProgressWindowController* m_sheet = nullptr;
};

} // namespace vc
