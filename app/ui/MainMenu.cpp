/*
 * Builds the main window's menus and keeps the printout items enabled or disabled to suit the
 * current tab's list. The constructor collects these items, from the action table and the transfer
 * actions, in m_routedActions; the other items are connected directly. Changes of selection, list
 * contents or tab, and the opening of the File or Printouts menu, lead to updateActions(), which
 * goes through that collection again. The printout items are given a function that looks up the
 * current list at each call, not a fixed list.
 */
#include "app/ui/MainMenu.h"

#include "app/ui/ArchiveViewController.h"
#include "app/ui/MainWindowController.h"
#include "app/ui/PrintoutActions.h"
#include "app/ui/PrintoutTableView.h"
#include "app/ui/QueueViewController.h"

#include <QAction>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>

namespace vc {

MainMenu::MainMenu(MainWindowController& window, FolderActions folders, WindowActions windows)
    : QObject(&window), m_window(window)
{
    QMenuBar* bar = window.menuBar();
    const PrintoutTarget currentList = [this] { return m_window.currentPrintoutViewController(); };
    const QList<PrintoutViewController*> lists{window.queueViewController(), window.archiveViewController()};
    // The items of the table with their keys; the lists' own keys are bound to the tables.
    const auto addRouted = [&](QMenu* menu, PrintoutAction::MainMenu which) {
        const QList<PrintoutAction> items = printoutActionsOf(which);
        const QList<QAction*> actions = addPrintoutActions(menu, items, currentList);
        // The loop pairs by index: actions[i] has to be the action made for items[i], or keys
        // would land on the wrong item.
        for (qsizetype i = 0; i < actions.size(); ++i) {
            actions[i]->setShortcuts(items[i].keys);
            if (items[i].keysOfTheList) {
                // With widget context the keys work only while a table itself has the focus, so
                // the action is added to the tables of both lists.
                actions[i]->setShortcutContext(Qt::WidgetShortcut);
                for (PrintoutViewController* list : lists)
                    list->tableView()->addAction(actions[i]);
            }
        }
        m_routedActions.append(actions);
    };

    QMenu* file = bar->addMenu(tr("&File"));
    addRouted(file, PrintoutAction::MainMenu::File);
    file->addSeparator();
    // The settings and the pinned devices.
    if (windows.showPreferencesWindow) {
        QAction* settings = file->addAction(tr("Settings…"), this, windows.showPreferencesWindow);
        settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        settings->setMenuRole(QAction::PreferencesRole);
    }
    if (windows.showTrustedDevices)
        file->addAction(tr("Trusted Devices…"), this, windows.showTrustedDevices);
    if (windows.showPreferencesWindow || windows.showTrustedDevices)
        file->addSeparator();
    QAction* close = file->addAction(tr("Close Window"), &window, &QWidget::close);
    close->setShortcut(QKeySequence::Close);
    QAction* quit = file->addAction(tr("Quit"), qApp, &QCoreApplication::quit);
    // Not QKeySequence::Quit: that is empty unless the desktop's theme fills it in.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);

    m_printoutsMenu = bar->addMenu(tr("&Printouts"));
    // Move to and Copy to lead the menu, before a separator.
    const QList<QAction*> transfers = transferActions(library::foldersByTitle(), m_printoutsMenu, currentList);
    m_printoutsMenu->addActions(transfers);
    if (!transfers.isEmpty())
        m_printoutsMenu->addSeparator();
    // Without this the transfer actions would not follow the current list, since updateActions()
    // touches only the collected ones.
    m_routedActions.append(transfers);
    addRouted(m_printoutsMenu, PrintoutAction::MainMenu::Printouts);
    m_printoutsMenu->addSeparator();
    m_printoutsMenu->addAction(tr("Show Print Queue Folder"), this, folders.revealPrintQueue);
    m_printoutsMenu->addAction(tr("Show Saved Printouts Folder"), this, folders.revealArchivedPrintouts);
    m_printoutsMenu->addAction(tr("Show Print Service Folder"), this, folders.revealPDFServices);

    QMenu* view = bar->addMenu(tr("&View"));
    view->addAction(window.nextTabAction());
    view->addAction(window.previousTabAction());

    connect(m_printoutsMenu, &QMenu::aboutToShow, this, &MainMenu::updateActions);
    connect(file, &QMenu::aboutToShow, this, &MainMenu::updateActions);
    connect(window.mainTabView(), &QTabWidget::currentChanged, this, &MainMenu::updateActions);
    for (PrintoutViewController* list : lists) {
        // This watches the selection model the table has at this moment; setting another model on
        // the table later would give it a new one, unwatched here.
        connect(list->tableView()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &MainMenu::updateActions);
        connect(list, &PrintoutViewController::printoutsChanged, this, &MainMenu::updateActions);
    }
    // Sets the first state, as the keys can be pressed before any of these signals has come.
    updateActions();
}

// An item is enabled when there is a current list, that list accepts the action, and something is
// selected or the action needs no selection. With nothing selected, an action that needs a
// selection is off even if validateMenuAction() returns true.
void MainMenu::updateActions()
{
    PrintoutViewController* list = m_window.currentPrintoutViewController();
    const bool hasSelection = list && !list->selectedPrintouts().isEmpty();
    for (QAction* action : m_routedActions)
        action->setEnabled(list && list->validateMenuAction(action) && (hasSelection || !needsSelection(action)));
}

} // namespace vc
