#include "app/AppDelegate.h"

#include "app/ArchiveViewController.h"
#include "app/MainWindowController.h"
#include "app/Presenter.h"
#include "app/PrintoutTableView.h"
#include "app/QueueViewController.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/desktop/TerminationSignals.h"
#include "support/Identifiers.h"
#include "support/Log.h"
#include "support/PdfSignature.h"
#include "support/Plist.h"
#include "support/Temporary.h"
#include "support/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QThreadPool>
#include <QTimer>

#include <csignal>

// The compiled-in resources live in a static library: nothing would pull them in otherwise.
static void initResources()
{
    Q_INIT_RESOURCE(vellumcast_app);
}

namespace vc {

namespace {

constexpr unsigned kBuiltInLogLevel = log::Error | log::Warning;
constexpr double kTemporaryItemsMaxAge = 86400.0;

// The files among the arguments: everything that is not an option, and everything after "--".
QStringList filesFromArguments(const QStringList& arguments)
{
    QStringList files;
    bool optionsEnded = false;
    for (const QString& argument : arguments.mid(1)) {
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument.size() > 1)
            continue;
        files.append(argument);
    }
    return files;
}

} // namespace

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {}

AppDelegate::~AppDelegate()
{
    delete m_mainWindowController.data();
}

MainWindowController* AppDelegate::mainWindowController() const
{
    return m_mainWindowController;
}

void AppDelegate::setupDefaults()
{
    initResources();
    QVariantMap defaults;
    QFile resource(QStringLiteral(":/UserDefaults.plist"));
    if (resource.open(QIODevice::ReadOnly)) {
        if (const auto decoded = plist::decode(resource.readAll()))
            defaults = decoded->toMap();
    }
    UserDefaults::standard().registerDefaults(defaults);
}

QString AppDelegate::helperBundle()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath()
                           + QStringLiteral("/../libexec/vellumcast/VellumcastHelper"));
}

void AppDelegate::registerPrintoutFolders()
{
    QueueViewController::registerSubFolder();
    ArchiveViewController::registerSubFolder();
}

void AppDelegate::applicationWillFinishLaunching()
{
    UserDefaults& defaults = UserDefaults::standard();
    unsigned level = kBuiltInLogLevel;
    if (defaults.contains(QStringLiteral("ddLogLevel")))
        level = unsigned(defaults.integerValue(QStringLiteral("ddLogLevel")));
    // File (a fresh one at every launch), terminal and system log.
    log::setUp(QStringLiteral("Vellumcast"), level);

    if (!m_printing)
        schedulePdfServiceCheck();
    // Programs are installed by the package manager here: there is no prompt to move the
    // program into an applications folder.
}

void AppDelegate::applicationDidFinishLaunching()
{
    setUpCrashReportingConsent();
    removeObsoleteUpdaterDefaults();
    QThreadPool::globalInstance()->start([] { removeTemporaryItemsOlderThan(kTemporaryItemsMaxAge); });
    startUpdater();
    setUpHelperManagement();

    m_mainWindowController = new MainWindowController;
    buildMenus();
    m_mainWindowController->show();

    scheduleLicenseAgreementCheck();
    QMetaObject::invokeMethod(this, [] { MainWindowController::recordActivity(); }, Qt::QueuedConnection);
}

bool AppDelegate::openFile(const QString& path)
{
    if (!pdf::isPdfFile(path))
        return false;
    const bool added = QueueViewController::addFile(path, m_mainWindowController);
    showMainApplicationWindow();
    m_printing = true;
    // A printed document whose copy failed is not in the queue: the answer says so.
    return added;
}

void AppDelegate::showMainApplicationWindow()
{
    if (!m_mainWindowController)
        return;
    m_mainWindowController->show();
    m_mainWindowController->raise();
    m_mainWindowController->activateWindow();
}

void AppDelegate::revealPrintQueue()
{
    openLibraryFolder(QueueViewController::printoutsFolder(true));
}

void AppDelegate::revealArchivedPrintouts()
{
    openLibraryFolder(ArchiveViewController::printoutsFolder(true));
}

void AppDelegate::openLibraryFolder(const QString& folder)
{
    QPointer<MainWindowController> window = m_mainWindowController;
    const QString description = tr("The folder “%1” could not be opened.").arg(QFileInfo(folder).fileName());
    presenter().openFolder(folder, [window, description](const QString& reason) {
        presenter().presentError(actionError(description, reason), window);
    });
}

void AppDelegate::buildMenus()
{
    QMenuBar* bar = m_mainWindowController->menuBar();
    const auto routed = [this](QMenu* menu, const QString& text, auto call, bool needsSelection) {
        QAction* action = menu->addAction(text);
        action->setProperty("needsSelection", needsSelection);
        connect(action, &QAction::triggered, this, [this, call] {
            if (PrintoutViewController* controller = m_mainWindowController->currentPrintoutViewController())
                call(controller);
        });
        m_routedActions.append(action);
        return action;
    };

    QMenu* file = bar->addMenu(tr("&File"));
    routed(file, tr("Add PDFs…"), [](PrintoutViewController* c) { c->addPrintouts(); }, false)
        ->setShortcut(QKeySequence::Open);
    file->addSeparator();
    QAction* close = file->addAction(tr("Close Window"), m_mainWindowController.data(), &QWidget::close);
    close->setShortcut(QKeySequence::Close);
    QAction* quit = file->addAction(tr("Quit"), qApp, &QCoreApplication::quit);
    // Not QKeySequence::Quit: that is empty unless the desktop's theme fills it in.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);

    m_printoutsMenu = bar->addMenu(tr("&Printouts"));
    // The lists' own keys, shown in the menu. They are bound to the tables alone: bound to the
    // window, Space would click a focused button and Ctrl+Backspace would trash the printout
    // whose name is being edited instead of deleting a word of it.
    QList<QAction*> listKeys;
    listKeys << routed(m_printoutsMenu, tr("Open"), [](PrintoutViewController* c) { c->openPrintouts(); }, true);
    listKeys.last()->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return),
                                   QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Enter)});
    routed(m_printoutsMenu, tr("Show in File Manager"), [](PrintoutViewController* c) { c->revealPrintouts(); }, true);
    listKeys << routed(m_printoutsMenu, tr("Quick Look"), [](PrintoutViewController* c) { c->quickLookPrintouts(); }, true);
    listKeys.last()->setShortcut(QKeySequence(Qt::Key_Space));
    listKeys << routed(m_printoutsMenu, tr("Rename"), [](PrintoutViewController* c) { c->renamePrintout(); }, true);
    listKeys.last()->setShortcut(QKeySequence(Qt::Key_F2));
    m_printoutsMenu->addSeparator();
    listKeys << routed(m_printoutsMenu, tr("Move to Trash"), [](PrintoutViewController* c) { c->removePrintouts(); }, true);
    listKeys.last()->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Backspace), QKeySequence(Qt::CTRL | Qt::Key_Delete)});
    for (QAction* action : listKeys) {
        action->setShortcutContext(Qt::WidgetShortcut);
        m_mainWindowController->queueViewController()->tableView()->addAction(action);
        m_mainWindowController->archiveViewController()->tableView()->addAction(action);
    }
    m_printoutsMenu->addSeparator();
    m_printoutsMenu->addAction(tr("Show Print Queue Folder"), this, &AppDelegate::revealPrintQueue);
    m_printoutsMenu->addAction(tr("Show Saved Printouts Folder"), this, &AppDelegate::revealArchivedPrintouts);

    // Move to and Copy to lead the menu, before a separator, and act on the current list.
    const QList<QAction*> transfers = PrintoutViewController::printoutsMenuItems(m_printoutsMenu);
    if (!transfers.isEmpty()) {
        QAction* first = m_printoutsMenu->actions().value(0);
        first = m_printoutsMenu->insertSeparator(first);
        for (QAction* action : transfers) {
            m_printoutsMenu->insertAction(first, action);
            action->setProperty("needsSelection", true);
            const QString name = action->data().toString();
            const bool move = PrintoutViewController::isMoveAction(action);
            connect(action, &QAction::triggered, this, [this, name, move] {
                if (PrintoutViewController* controller = m_mainWindowController->currentPrintoutViewController())
                    move ? controller->moveTo(name) : controller->copyTo(name);
            });
            m_routedActions.append(action);
        }
    }
    QMenu* view = bar->addMenu(tr("&View"));
    view->addAction(m_mainWindowController->nextTabAction());
    view->addAction(m_mainWindowController->previousTabAction());

    connect(m_printoutsMenu, &QMenu::aboutToShow, this, &AppDelegate::updateMenuActions);
    connect(file, &QMenu::aboutToShow, this, &AppDelegate::updateMenuActions);
    // The items' keys work with the menu closed, so their state follows the lists all the time.
    connect(m_mainWindowController->mainTabView(), &QTabWidget::currentChanged, this, &AppDelegate::updateMenuActions);
    for (PrintoutViewController* controller : {static_cast<PrintoutViewController*>(m_mainWindowController->queueViewController()),
                                               static_cast<PrintoutViewController*>(m_mainWindowController->archiveViewController())}) {
        connect(controller->tableView()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &AppDelegate::updateMenuActions);
        connect(controller, &PrintoutViewController::printoutsChanged, this, &AppDelegate::updateMenuActions);
    }
    updateMenuActions();
}

void AppDelegate::updateMenuActions()
{
    PrintoutViewController* controller = m_mainWindowController ? m_mainWindowController->currentPrintoutViewController() : nullptr;
    const bool hasSelection = controller && !controller->selectedPrintouts().isEmpty();
    for (QAction* action : m_routedActions) {
        const bool needsSelection = action->property("needsSelection").toBool();
        action->setEnabled(controller && controller->validateMenuAction(action) && (hasSelection || !needsSelection));
    }
}

// Installing the "Print using Vellumcast" service comes here; it is left out while a printed
// document is being handled.
void AppDelegate::schedulePdfServiceCheck() {}

// Crash-report consent is set up here, first thing once launching has finished.
void AppDelegate::setUpCrashReportingConsent() {}

// The update checker's obsolete "SUSendProfileInfo" default is removed here.
void AppDelegate::removeObsoleteUpdaterDefaults() {}

// The update checker is made and started here.
void AppDelegate::startUpdater() {}

// The start-at-login question, the sharing observers and the first helper set-up come here.
void AppDelegate::setUpHelperManagement() {}

// The licence-agreement check runs on the next turn of the event loop.
void AppDelegate::scheduleLicenseAgreementCheck() {}

int runMainApplication(QApplication& application)
{
    // A device or a file manager that goes away mid-write must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication::setApplicationName(QStringLiteral("Vellumcast"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vellumcast"));
    QApplication::setDesktopFileName(QString::fromLatin1(kMainAppIdentifier));

    const QStringList files = filesFromArguments(QApplication::arguments());
    // Before logging is set up: a launch that only hands its files on must not roll the log
    // file the first instance writes to.
    desktop::SingleInstance instance(QString::fromLatin1(kMainAppIdentifier));
    QString error;
    switch (instance.claimOrForward(files, &error)) {
    case desktop::SingleInstance::Role::Forwarded:
        return 0;
    case desktop::SingleInstance::Role::Failed:
        log::systemLine(QStringLiteral("Vellumcast is already running but does not answer: %1").arg(error));
        return 1;
    case desktop::SingleInstance::Role::Primary:
    case desktop::SingleInstance::Role::Alone:
        break;
    }

    UserDefaults::setStandardDomain(QString::fromLatin1(kMainAppIdentifier));
    AppDelegate::setupDefaults();
    AppDelegate::registerPrintoutFolders();

    desktop::quitOnTerminationSignals(application);
    AppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    for (const QString& file : files)
        delegate.openFile(QFileInfo(file).absoluteFilePath());
    delegate.applicationDidFinishLaunching();

    QObject::connect(&instance, &desktop::SingleInstance::openRequested, &delegate, [&delegate](const QStringList& paths) {
        for (const QString& path : paths)
            delegate.openFile(path);
        delegate.showMainApplicationWindow();
    });
    return application.exec();
}

} // namespace vc
