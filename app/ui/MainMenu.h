#pragma once

#include <QList>
#include <QObject>

#include <functional>

class QAction;
class QMenu;

namespace vc {

class MainWindowController;

// The main window's menu bar: File, Printouts and View. The printout items come from the one
// action table the lists' context menus use too, and act on the list of the current tab; their
// state follows that list all the time, because their keys work with the menus closed.
class MainMenu : public QObject {
    Q_OBJECT
public:
    // The Printouts menu's last items, which show the library's folders.
    struct FolderActions {
        std::function<void()> revealPrintQueue;
        std::function<void()> revealArchivedPrintouts;
        std::function<void()> revealPDFServices; // the folder of the per-user print service
    };

    // The application's own windows, each item shown when its action is given.
    struct WindowActions {
        std::function<void()> showPreferencesWindow;
        std::function<void()> showTrustedDevices;
    };

    // Lives as long as the window.
    MainMenu(MainWindowController& window, FolderActions folders, WindowActions windows = {});

    QMenu* printoutsMenu() const { return m_printoutsMenu; }
    void updateActions();

private:
    MainWindowController& m_window;
    QMenu* m_printoutsMenu = nullptr;
    QList<QAction*> m_routedActions;
};

} // namespace vc
