#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class QAction;
class QApplication;
class QMenu;

namespace vc {

class MainWindowController;

// Owns the launch of the main application: defaults, logging, the menus, the main window and the
// PDFs handed to the program.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // Registers the defaults compiled into the program (the "UserDefaults" property list) on the
    // standard defaults; a missing or unreadable list registers nothing.
    static void setupDefaults();
    // Where the helper lives: beside the program under ../libexec/vellumcast/.
    static QString helperBundle();
    // The sub-folders every printout view knows, registered before any view exists.
    static void registerPrintoutFolders();

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();

    // A file handed to the program (command line, "Open with", a second launch): a PDF is copied
    // into the Print Queue and the window comes forward. False for anything else and for a PDF
    // whose copy failed (the failure has been shown).
    bool openFile(const QString& path);
    bool printing() const { return m_printing; }

    MainWindowController* mainWindowController() const;
    QMenu* printoutsMenu() const { return m_printoutsMenu; }

    void showMainApplicationWindow();
    void revealPrintQueue();
    void revealArchivedPrintouts();

private:
    void buildMenus();
    void openLibraryFolder(const QString& folder);
    void updateMenuActions();
    // Launch steps that later work fills in; each runs at its place in the launch order.
    void schedulePdfServiceCheck();
    void setUpCrashReportingConsent();
    void removeObsoleteUpdaterDefaults();
    void startUpdater();
    void setUpHelperManagement();
    void scheduleLicenseAgreementCheck();

    QPointer<MainWindowController> m_mainWindowController;
    QMenu* m_printoutsMenu = nullptr;
    QList<QAction*> m_routedActions;
    bool m_printing = false;
};

// Runs the main application with the process arguments (after the application object is made):
// a second launch hands its files to the first and returns 0 at once.
int runMainApplication(QApplication& application);

} // namespace vc
