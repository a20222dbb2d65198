#include "app/ui/QueueViewController.h"

#include "app/library/PrintoutFolder.h"
#include "app/sending/DeviceList.h"
#include "app/ui/LockIcon.h"
#include "app/ui/MainWindowController.h"
#include "app/ui/PrintoutModel.h"
#include "app/ui/ProgressWindowController.h"
#include "app/ui/PrintoutTableView.h"
#include "app/ui/Presenter.h"
#include "support/text/ForeignText.h"
#include "support/Log.h"
#include "support/UserDefaults.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>

namespace vc {

namespace {

// Read in the constructor and written in send(); another spelling would lose the stored choice.
const QString kCompressImages = QStringLiteral("compressImages");

// The rows of the device list: the ticked display name, and beside it the lock of a device sent
// to securely. Names come from the network: the table shows them as plain text, and the lock is a
// picture in a column of its own, which no name can draw.
class PrintServiceModel : public QAbstractTableModel {
public:
    PrintServiceModel(sending::DeviceList& devices, QObject* parent) : QAbstractTableModel(parent), m_devices(devices)
    {
        connect(&devices, &sending::DeviceList::printServicesChanged, this, [this] {
            beginResetModel();
            endResetModel();
        });
    }

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : int(m_devices.printServices().size());
    }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : QueueViewController::ServiceColumnCount;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && section == QueueViewController::ServiceNameColumn && role == Qt::DisplayRole)
            return QCoreApplication::translate("QueueViewController", "Devices");
        return {};
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount({}))
            return {};
        const sending::PrintService& service = m_devices.printServices().at(index.row());
        if (index.column() == QueueViewController::ServiceSecureColumn) {
            if (!service.encrypted)
                return {};
            switch (role) {
            case Qt::DecorationRole:
                return lock();
            case Qt::ToolTipRole:
            case Qt::AccessibleTextRole:
                return QCoreApplication::translate("QueueViewController", "Encrypted");
            }
            return {};
        }
        switch (role) {
        case Qt::DisplayRole:
            return service.displayName;
        case Qt::ToolTipRole:
            // Whole, where the row shortens it; a tool tip would render a name that looks like
            // markup.
            return text::plainToolTip(service.displayName);
        case Qt::CheckStateRole:
            return service.checked ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags flags = QAbstractTableModel::flags(index);
        if (index.column() == QueueViewController::ServiceNameColumn)
            flags |= Qt::ItemIsUserCheckable;
        return flags;
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::CheckStateRole || !index.isValid() || index.column() != QueueViewController::ServiceNameColumn)
            return false;
        m_devices.setChecked(index.row(), value.toInt() == Qt::Checked);
        Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }

private:
    QIcon lock() const
    {
        if (m_lock.isNull()) {
            const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
            m_lock = QIcon(lockPixmap(QApplication::palette().color(QPalette::Text), 16, ratio));
        }
        return m_lock;
    }

    sending::DeviceList& m_devices;
    mutable QIcon m_lock;
};

} // namespace

QueueViewController::QueueViewController(Presenter& presenter, UserDefaults& defaults, QWidget* parent)
    : PrintoutViewController(subFolder(), presenter, parent),
      m_presenter(presenter),
      m_defaults(defaults),
      m_devices(new sending::DeviceList(defaults, this)),
      m_servicesTable(new PlaceholderTableView(this)),
      m_instructions(new QLabel(this)),
      m_compressImages(new QCheckBox(tr("Reduce File Size"), this)),
      m_sendButton(new QPushButton(tr("Send"), this))
{
    m_servicesTable->setModel(new PrintServiceModel(*m_devices, m_servicesTable));
    m_servicesTable->horizontalHeader()->setSectionResizeMode(ServiceNameColumn, QHeaderView::Stretch);
    m_servicesTable->horizontalHeader()->setSectionResizeMode(ServiceSecureColumn, QHeaderView::ResizeToContents);
    m_servicesTable->verticalHeader()->hide();
    m_servicesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_servicesTable->setTextElideMode(Qt::ElideMiddle);
    m_servicesTable->setShowGrid(false);
    m_servicesTable->setPlaceholderText(
        tr("No devices yet. Devices on this network with Vellumcast open appear here."));
    // Space ticks the current row's box, which only the name's cell has: the keys stay there.
    connect(m_servicesTable->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid() && current.column() != ServiceNameColumn)
                    m_servicesTable->selectionModel()->setCurrentIndex(current.siblingAtColumn(ServiceNameColumn),
                                                                       QItemSelectionModel::NoUpdate);
            });
    m_instructions->setTextFormat(Qt::PlainText);
    m_instructions->setWordWrap(true);
    m_instructions->setText(tr("Tick the PDFs to send and the devices to send them to, then click Send."));

    auto* services = new QWidget(this);
    auto* servicesLayout = new QVBoxLayout(services);
    servicesLayout->setContentsMargins(0, 0, 0, 0);
    servicesLayout->addWidget(m_instructions);
    servicesLayout->addWidget(m_servicesTable, 1);

    model()->setCheckable(true);
    // What arrived last is what the user sends next.
    tableView()->sortByColumn(PrintoutModel::DateColumn, Qt::DescendingOrder);
    // The printouts on the left, the services beside them.
    auto* layout = static_cast<QBoxLayout*>(this->layout());
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    layout->removeWidget(tableView());
    splitter->addWidget(tableView());
    splitter->addWidget(services);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    layout->insertWidget(0, splitter, 1);

    m_compressImages->setChecked(defaults.boolValue(kCompressImages));
    // The settings window switches it too: a send must not write back a choice made there.
    connect(&defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == kCompressImages)
            m_compressImages->setChecked(m_defaults.boolValue(kCompressImages));
    });
    if (auto* bar = qobject_cast<QBoxLayout*>(bottomBar()->layout())) {
        bar->insertWidget(2, m_compressImages);
        bar->addWidget(m_sendButton);
    }
    m_sendButton->setDefault(true);
    connect(m_sendButton, &QPushButton::clicked, this, &QueueViewController::send);
    // Send follows the ticks as they change: the user's, a printout leaving the queue, a ticked
    // device's row leaving the list when the device goes.
    connect(model(), &QAbstractItemModel::dataChanged, this, &QueueViewController::updateSendButton);
    connect(this, &PrintoutViewController::printoutsChanged, this, &QueueViewController::updateSendButton);
    connect(m_servicesTable->model(), &QAbstractItemModel::dataChanged, this, &QueueViewController::updateSendButton);
    connect(m_devices, &sending::DeviceList::printServicesChanged, this, &QueueViewController::updateSendButton);
    updateSendButton();

    m_devices->start();
}

QueueViewController::~QueueViewController() = default;

QWidget* QueueViewController::keyboardFocusWidget() const
{
    return m_servicesTable;
}

void QueueViewController::showEvent(QShowEvent* event)
{
    PrintoutViewController::showEvent(event);
    // Shown at start or brought forward as a tab: the devices to tick take the keys.
    if (!event->spontaneous())
        m_servicesTable->setFocus(Qt::OtherFocusReason);
}

bool QueueViewController::compressImages() const
{
    return m_compressImages->isChecked();
}

// In the order the list shows them, so that the last one shown goes last and is the one that
// tells the device the batch ended.
QList<PDFFilePtr> QueueViewController::tickedPrintouts() const
{
    QList<PDFFilePtr> files;
    for (const PDFFilePtr& printout : arrangedPrintoutList()) {
        if (printout->checked())
            files.append(printout);
    }
    return files;
}

QList<sending::PrintService> QueueViewController::tickedServices() const
{
    QList<sending::PrintService> services;
    for (const sending::PrintService& service : m_devices->printServices()) {
        if (service.checked)
            services.append(service);
    }
    return services;
}

void QueueViewController::updateSendButton()
{
    m_sendButton->setEnabled(!tickedPrintouts().isEmpty() && !tickedServices().isEmpty());
}

void QueueViewController::send()
{
    // One batch at a time: a second click while the sheet runs does nothing.
    if (m_sheet)
        return;
    const QList<PDFFilePtr> files = tickedPrintouts();
    const QList<sending::PrintService> services = tickedServices();
    // A batch of nothing ended at once as a success: it counted as a send, and with the queue
    // empty it quit the program.
    if (files.isEmpty() || services.isEmpty())
        return;
    m_devices->storeChecks();
    m_defaults.setValue(kCompressImages, compressImages());

    m_sheet = new ProgressWindowController(files, services, compressImages(), m_presenter,
                                           [this](const PDFFilePtr& file) {
                                               // At once, so that the queue is known empty when the sheet ends.
                                               const auto outcome = library()->moveToTrash({file});
                                               for (const AppError& error : outcome.errors)
                                                   VC_LOG_ERROR(QStringLiteral("Error: %1").arg(error.description));
                                           },
                                           window());
    connect(m_sheet, &QDialog::finished, this, &QueueViewController::sheetEnded);
    m_sheet->beginSheet();
}

void QueueViewController::sheetEnded(int returnCode)
{
    m_sheet->deleteLater();
    m_sheet = nullptr;
    if (returnCode == 1)
        MainWindowController::recordActivity(m_defaults);
    Q_EMIT sendFinished(returnCode);
    // The queue was the reason to keep the program open.
    quitOnceAlertsAreAnswered(this, [this] { return printouts().isEmpty(); });
}

void QueueViewController::registerSubFolder()
{
    // The title is translated, the folder name is not, so the folder stays the same in every
    // language.
    registerSubFolderTitle(QCoreApplication::translate("Printouts", "Print Queue"), subFolder());
}

} // namespace vc
