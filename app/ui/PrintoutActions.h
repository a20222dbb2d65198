#pragma once

#include "app/library/LibraryFolders.h"

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QObject;

namespace vc {

class PrintoutViewController;

// What can be done with a printout list. The main menu's File and Printouts menus and every
// list's context menu are built from this one table, so that they offer the same items, in the
// same order, under the same names.
struct PrintoutAction {
    enum class MainMenu { File, Printouts };

    QString text;
    std::function<void(PrintoutViewController&)> run;
    bool needsSelection = true;
    // What the main menu shows and answers, the first one shown. The context menu shows none.
    QList<QKeySequence> keys;
    // The keys are the lists' own: bound to the tables alone. Bound to the window, Space would
    // click a focused button and Ctrl+Backspace would trash the printout whose name is being
    // edited instead of deleting a word of it.
    bool keysOfTheList = false;
    MainMenu mainMenu = MainMenu::Printouts;
    // A separator comes before it wherever it follows another item of the table.
    bool startsGroup = false;
};

// In menu order. Made at each call: the standard keys come from the running desktop.
QList<PrintoutAction> printoutActions();

// The items of one main menu, in menu order.
QList<PrintoutAction> printoutActionsOf(PrintoutAction::MainMenu mainMenu);

// Which list an item acts on when it is triggered; none leaves it undone.
using PrintoutTarget = std::function<PrintoutViewController*()>;

// Adds the items to menu, a separator between two groups, each running on the target's list.
// The new actions, in the items' order.
QList<QAction*> addPrintoutActions(QMenu* menu, const QList<PrintoutAction>& actions, const PrintoutTarget& target);
// Whether an item made by addPrintoutActions or transferActions acts on the selected printouts.
bool needsSelection(const QAction* action);

// "Move to" items for the folders in the order given, then their "Copy to" items. Each item's
// data is the sub-folder name; with a target, it moves or copies that list's selection there.
QList<QAction*> transferActions(const QList<library::RegisteredFolder>& folders, QObject* parent,
                                const PrintoutTarget& target = {});
bool isMoveAction(const QAction* action);
bool isCopyAction(const QAction* action);

} // namespace vc
