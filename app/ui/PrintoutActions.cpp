/*
 * Builds the actions for commands on printouts from one table, and those that move or copy
 * printouts to registered folders. The table's rows can be narrowed to one main menu before they
 * are turned into menu entries. An action holds no controller: it asks the target function for one
 * when triggered, and does nothing if that gives null. What kind of action it is travels with it
 * as dynamic properties, which the query functions read back.
 */
#include "app/ui/PrintoutActions.h"

#include "app/ui/PrintoutViewController.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

namespace vc {

namespace {

constexpr auto kActionKind = "printoutAction";
constexpr auto kNeedsSelection = "needsSelection";

// Looked up at each call, so an action made before a translator is installed keeps its source
// text.
QString translated(const char* text)
{
    return QCoreApplication::translate("Printouts", text);
}

QAction* makeTransferAction(bool move, const library::RegisteredFolder& folder, QObject* parent)
{
    const QString format = move ? translated("Move to %1") : translated("Copy to %1");
    auto* action = new QAction(format.arg(folder.title), parent);
    // The title is only shown; the name is what a trigger later hands to the controller.
    action->setData(folder.name);
    action->setProperty(kActionKind, move ? QStringLiteral("moveTo") : QStringLiteral("copyTo"));
    action->setProperty(kNeedsSelection, true);
    return action;
}

} // namespace

QList<PrintoutAction> printoutActions()
{
    using Menu = PrintoutAction::MainMenu;
    return {
        {translated("Open"), [](PrintoutViewController& c) { c.openPrintouts(); }, true,
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Enter)},
         true, Menu::Printouts, false},
        {translated("Show in File Manager"), [](PrintoutViewController& c) { c.revealPrintouts(); }, true, {}, false,
         Menu::Printouts, false},
        {translated("Quick Look"), [](PrintoutViewController& c) { c.quickLookPrintouts(); }, true,
         {QKeySequence(Qt::Key_Space)}, true, Menu::Printouts, false},
        {translated("Rename"), [](PrintoutViewController& c) { c.renamePrintout(); }, true, {QKeySequence(Qt::Key_F2)},
         true, Menu::Printouts, false},
        // Delete, as in the file managers, and shown so; Ctrl+Backspace as well.
        {translated("Move to Trash"), [](PrintoutViewController& c) { c.removePrintouts(); }, true,
         {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::CTRL | Qt::Key_Backspace), QKeySequence(Qt::CTRL | Qt::Key_Delete)},
         true, Menu::Printouts, true},
        {translated("Add PDFs…"), [](PrintoutViewController& c) { c.addPrintouts(); }, false,
         {QKeySequence(QKeySequence::Open)}, false, Menu::File, true},
    };
}

QList<PrintoutAction> printoutActionsOf(PrintoutAction::MainMenu mainMenu)
{
    QList<PrintoutAction> actions;
    for (const PrintoutAction& action : printoutActions()) {
        if (action.mainMenu == mainMenu)
            actions.append(action);
    }
    return actions;
}

QList<QAction*> addPrintoutActions(QMenu* menu, const QList<PrintoutAction>& actions, const PrintoutTarget& target)
{
    QList<QAction*> added;
    for (const PrintoutAction& item : actions) {
        // Only actions added by this call count, so a list that begins with a group start gets no
        // separator above it, even in a menu that already has entries.
        if (item.startsGroup && !added.isEmpty())
            menu->addSeparator();
        QAction* action = menu->addAction(item.text);
        action->setProperty(kNeedsSelection, item.needsSelection);
        // The lambda keeps its own copies of target and run, since the list may be gone by the
        // time the user clicks.
        QObject::connect(action, &QAction::triggered, menu, [target, run = item.run] {
            if (PrintoutViewController* controller = target())
                run(*controller);
        });
        added.append(action);
    }
    return added;
}

bool needsSelection(const QAction* action)
{
    // An action without the property, such as a separator, reads as false, and so does null.
    return action && action->property(kNeedsSelection).toBool();
}

// All moves come before all copies: folders A and B give move A, move B, copy A, copy B. The
// actions belong to parent. With an empty target they stay unconnected, and the caller has to
// handle the trigger.
QList<QAction*> transferActions(const QList<library::RegisteredFolder>& folders, QObject* parent,
                                const PrintoutTarget& target)
{
    QList<QAction*> moves;
    QList<QAction*> copies;
    for (const library::RegisteredFolder& folder : folders) {
        moves.append(makeTransferAction(true, folder, parent));
        copies.append(makeTransferAction(false, folder, parent));
    }
    const QList<QAction*> actions = moves + copies;
    if (target) {
        for (QAction* action : actions) {
            QObject::connect(action, &QAction::triggered, action, [target, move = isMoveAction(action), name = action->data().toString()] {
                if (PrintoutViewController* controller = target())
                    move ? controller->moveTo(name) : controller->copyTo(name);
            });
        }
    }
    return actions;
}

bool isMoveAction(const QAction* action)
{
    return action && action->property(kActionKind).toString() == QLatin1String("moveTo");
}

// Not the opposite of isMoveAction: for null, or an action without a kind, both are false.
bool isCopyAction(const QAction* action)
{
    return action && action->property(kActionKind).toString() == QLatin1String("copyTo");
}

} // namespace vc
