#pragma once

#include "app/library/PDFFile.h"

#include <QDateTime>
#include <QMainWindow>

class QAction;
class QTabWidget;

namespace vc {

class ArchiveViewController;
class Presenter;
class PrintoutViewController;
class QueueViewController;
class UserDefaults;

// Told once per new day of use, when an activity is recorded ("solicitNotification").
class SolicitNotifier : public QObject {
    Q_OBJECT
public:
    static SolicitNotifier& instance();
Q_SIGNALS:
    void solicitNotification();

private:
    using QObject::QObject;
};

// The main window: the Print Queue and Saved Printouts as two tabs. Files that arrive in the
// background bring their tab forward; the user's own actions never switch tabs.
class MainWindowController : public QMainWindow {
    Q_OBJECT
public:
    enum Tab { PrintQueueTab = 0, SavedPrintoutsTab = 1 };

    // defaults: the program's own, where the window keeps its size and place and the usage counters.
    MainWindowController(Presenter& presenter, UserDefaults& defaults, QWidget* parent = nullptr);
    ~MainWindowController() override;

    QTabWidget* mainTabView() const { return m_tabs; }
    QueueViewController* queueViewController() const { return m_queue; }
    ArchiveViewController* archiveViewController() const { return m_archive; }
    // The list the menus act on: the one of the current tab.
    PrintoutViewController* currentPrintoutViewController() const;
    // Ctrl+PageDown / Ctrl+Tab and Ctrl+PageUp / Ctrl+Shift+Tab, from anywhere in the window
    // (the table would otherwise keep them); the menus show them too.
    QAction* nextTabAction() const { return m_nextTab; }
    QAction* previousTabAction() const { return m_previousTab; }

    // Counts one completed send ("mlActivityCounter", and "mlActivityDays" once per calendar
    // day). True when it was the first activity of a new day (solicitNotification was sent).
    static bool recordActivity(UserDefaults& defaults, const QDateTime& now = QDateTime::currentDateTime());

    void fileAdded(PrintoutViewController* controller, bool userCaused);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showTab(int step);
    // Kept in the program's defaults, so that the next launch opens the window as it was left.
    void saveWindowGeometry();

    UserDefaults& m_defaults;
    QTabWidget* m_tabs;
    QueueViewController* m_queue;
    ArchiveViewController* m_archive;
    QAction* m_nextTab;
    QAction* m_previousTab;
};

} // namespace vc
