#pragma once

#include <QAction>
#include <QList>
#include <QString>

#include <functional>

class QMenu;
class QMenuBar;
class QObject;

namespace vc {

// One entry of the Help menu. An entry without an action is shown disabled, its title saying why
// (a build without a web site, for instance); one without a title is a separator.
struct HelpMenuItem {
    QString title;
    std::function<void()> action;
    // Where the desktop's own menu conventions put it (About, for instance), when not NoRole.
    QAction::MenuRole role = QAction::NoRole;
};

// Adds the items to the bar's Help menu (made when there is none yet, named "helpMenu"); the
// actions run with context alive only.
QMenu* addHelpMenu(QMenuBar* bar, const QList<HelpMenuItem>& items, QObject* context);

} // namespace vc
