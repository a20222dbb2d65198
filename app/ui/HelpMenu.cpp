/*
 * Fills the one Help menu of a menu bar, which it finds again by object name, so repeated calls
 * add to the same menu.
 */
#include "app/ui/HelpMenu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace vc {

QMenu* addHelpMenu(QMenuBar* bar, const QList<HelpMenuItem>& items, QObject* context)
{
    // One Help menu, whoever adds to it first.
    QMenu* menu = bar->findChild<QMenu*>(QStringLiteral("helpMenu"));
    if (!menu) {
        menu = bar->addMenu(QObject::tr("&Help"));
        menu->setObjectName(QStringLiteral("helpMenu"));
    }
    for (const HelpMenuItem& item : items) {
        // The title is tested first: an item without one becomes a separator even if it has an
        // action.
        if (item.title.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.title);
        action->setMenuRole(item.role);
        if (item.action)
            QObject::connect(action, &QAction::triggered, context, item.action);
        else
            action->setEnabled(false);
    }
    return menu;
}

} // namespace vc
