#include "app/ui/MainWindowController.h"

#include "app/ui/ArchiveViewController.h"
#include "app/ui/QueueViewController.h"
#include "app/library/UserInputTracker.h"
#include "support/UserDefaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QTabWidget>

namespace vc {

namespace {

constexpr auto kDateFirstUsed = "mlDateFirstUsed";
constexpr auto kActivityCounter = "mlActivityCounter";
constexpr auto kActivityDays = "mlActivityDays";
constexpr auto kDateLastUsed = "mlDateLastUsed";
// Qt's saveGeometry() data: size, place, screen and maximised state of the main window.
constexpr auto kMainWindowGeometry = "mainWindowGeometry";

} // namespace

SolicitNotifier& SolicitNotifier::instance()
{
    static auto* notifier = new SolicitNotifier(QCoreApplication::instance());
    return *notifier;
}

MainWindowController::MainWindowController(Presenter& presenter, UserDefaults& defaults, QWidget* parent)
    : QMainWindow(parent), m_defaults(defaults)
{
    if (!defaults.contains(QString::fromLatin1(kDateFirstUsed)))
        defaults.setValue(QString::fromLatin1(kDateFirstUsed), QDateTime::currentDateTimeUtc());

    setWindowTitle(tr("Vellumcast"));
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    m_queue = new QueueViewController(presenter, defaults, m_tabs);
    m_archive = new ArchiveViewController(presenter, m_tabs);
    m_tabs->addTab(m_queue, tr("Print Queue"));
    m_tabs->addTab(m_archive, tr("Saved Printouts"));
    setCentralWidget(m_tabs);
    resize(760, 500);
    setMinimumSize(480, 320);
    // Data that does not restore (damaged, or from another Qt) leaves the first size; a place
    // on a screen that is gone is moved onto one that is there.
    restoreGeometry(defaults.value(QString::fromLatin1(kMainWindowGeometry)).toByteArray());

    m_nextTab = new QAction(tr("Next Tab"), this);
    // The first of each pair is the one the menu shows.
    m_nextTab->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_PageDown), QKeySequence(Qt::CTRL | Qt::Key_Tab)});
    connect(m_nextTab, &QAction::triggered, this, [this] { showTab(1); });
    m_previousTab = new QAction(tr("Previous Tab"), this);
    // Ctrl+Shift+Tab arrives as Backtab with both modifiers.
    m_previousTab->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_PageUp),
                                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)});
    connect(m_previousTab, &QAction::triggered, this, [this] { showTab(-1); });
    addActions({m_nextTab, m_previousTab});

    // Connected after the first loads, which report every file already there as added.
    connect(m_queue, &PrintoutViewController::fileAdded, this,
            [this](const QList<PDFFilePtr>&, bool userCaused) { fileAdded(m_queue, userCaused); });
    connect(m_archive, &PrintoutViewController::fileAdded, this,
            [this](const QList<PDFFilePtr>&, bool userCaused) { fileAdded(m_archive, userCaused); });
}

MainWindowController::~MainWindowController()
{
    // Quitting (the menu, a termination signal, logout) ends the program with the window open.
    if (isVisible())
        saveWindowGeometry();
}

void MainWindowController::closeEvent(QCloseEvent* event)
{
    saveWindowGeometry();
    QMainWindow::closeEvent(event);
}

void MainWindowController::saveWindowGeometry()
{
    m_defaults.setValue(QString::fromLatin1(kMainWindowGeometry), saveGeometry());
}

PrintoutViewController* MainWindowController::currentPrintoutViewController() const
{
    return qobject_cast<PrintoutViewController*>(m_tabs->currentWidget());
}

void MainWindowController::showTab(int step)
{
    const int count = m_tabs->count();
    m_tabs->setCurrentIndex((m_tabs->currentIndex() + step + count) % count);
    if (PrintoutViewController* controller = currentPrintoutViewController())
        controller->keyboardFocusWidget()->setFocus(Qt::TabFocusReason);
}

void MainWindowController::fileAdded(PrintoutViewController* controller, bool userCaused)
{
    if (userCaused || UserInputTracker::instance().isHandlingUserInput())
        return;
    if (controller == m_queue)
        m_tabs->setCurrentIndex(PrintQueueTab);
    else if (controller == m_archive)
        m_tabs->setCurrentIndex(SavedPrintoutsTab);
}

bool MainWindowController::recordActivity(UserDefaults& defaults, const QDateTime& now)
{
    defaults.setValue(QString::fromLatin1(kActivityCounter),
                      defaults.integerValue(QString::fromLatin1(kActivityCounter)) + 1);
    const QDateTime lastUsed = defaults.value(QString::fromLatin1(kDateLastUsed)).toDateTime();
    if (lastUsed.isValid() && lastUsed.toLocalTime().date() == now.toLocalTime().date())
        return false;
    defaults.setValue(QString::fromLatin1(kActivityDays), defaults.integerValue(QString::fromLatin1(kActivityDays)) + 1);
    defaults.setValue(QString::fromLatin1(kDateLastUsed), now);
    Q_EMIT SolicitNotifier::instance().solicitNotification();
    return true;
}

} // namespace vc
