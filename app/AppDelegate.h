#pragma once

#include "app/periphery/SiteLinks.h"
#include "app/periphery/UpdateChecker.h"
#include "app/periphery/UsageRecord.h"
#include "platform/desktop/SingleInstance.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QApplication;
class QMenu;

namespace vc {

class AboutWindowController;
class HelpWindowController;
class HelperManager;
class LicenseAgreementWindowController;
class MainMenu;
class MainWindowController;
class PdfService;
class PreferencesWindowController;
class Presenter;
class SupportCenter;
class UserDefaults;
class WidgetSupportWindows;
class ProgramCrashReporting;
class TSCrashReportingConsent;
class WidgetApplicationWindows;

namespace net {
class HttpsClient;
}

// Owns the launch of the main application: defaults, logging, the menus, the main window and the
// PDFs handed to the program. The program gives it its presenter and its defaults, and the
// helper's defaults domain when the helper is to be managed.
class AppDelegate : public QObject, public UpdaterDelegate {
    Q_OBJECT
public:
    AppDelegate(Presenter& presenter, UserDefaults& defaults, UserDefaults* helperDefaults = nullptr,
                QObject* parent = nullptr);
    ~AppDelegate() override;

    // Registers the defaults compiled into the program (the "UserDefaults" property list) on the
    // program's defaults; a missing or unreadable list registers nothing.
    static void setupDefaults(UserDefaults& defaults);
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
    // Files a launch hands over: each opened as above, and each that is no readable PDF shown
    // as not opened, which the desktop says nothing of.
    void openFiles(const QStringList& paths);
    // A document printed to the print target: added to the Print Queue under its title by the
    // add rules, and the window comes forward. The answer says whether it was added (under which
    // name) or why not, so that the print job is held when it was not.
    desktop::PrintOutcome addPrintedDocument(const desktop::PrintedDocument& document);
    bool printing() const { return m_printing; }

    // The per-user print service: the activation file that lets a printed document start the
    // program, and the desktop entry that offers it for PDFs.
    PdfService& pdfService() { return *m_pdfService; }
    bool needsToInstall() const;
    void installIfNeeded();
    // Writes both files and tells how it went; the sheet waits for the scheduler's answer
    // whether the system's print queue is there.
    void install();
    void revealPDFServices();

    MainWindowController* mainWindowController() const;
    // Made by the launch when the helper's defaults were handed in.
    HelperManager* helperManager() const { return m_helperManager.get(); }
    // The helper program the launch manages: helperBundle(), unless a test sets another (of a
    // file name of its own, so that its set-ups never see the helpers other tests run) before
    // the launch.
    void setHelperProgram(const QString& path) { m_helperProgram = path; }
    QMenu* printoutsMenu() const;

    void showMainApplicationWindow();
    // The Trusted Devices window: a sheet on the window of a sender inside one (a settings
    // button), the standalone window for any other sender (a menu item) or none.
    void showTrustedDevices(QObject* sender = nullptr);
    // The settings window, made on first use and kept; the action shows it as it was left.
    PreferencesWindowController* preferencesWindowController();
    void showPreferencesWindowAction();
    void revealPrintQueue();
    void revealArchivedPrintouts();

    // Where the Help menu's pages and the support messages lead: the build's settings, unless a
    // test sets others before the launch.
    struct PeripheryLinks {
        SiteLinks site{QString()};
        QString supportEmail;
        QString supportApiHost;
        QString supportFormIdentifier;
        static PeripheryLinks fromBuildSettings();
    };
    void setPeripheryLinks(const PeripheryLinks& links) { m_links = links; }

    // The support window's settings, set again at every call: the support action and the
    // crash-report consent both reach the window through it.
    SupportCenter& sharedSupportCenter();
    void openSupportAndFeedbackWindow();

    // The Help menu's pages and the support e-mail. Each does nothing when its address is not set
    // up; the menu shows those items disabled.
    // A string that is not a URL does nothing.
    void showURL(const QString& text);
    void webSupportAction();
    void emailSupportAction();
    void goToProduct(SiteLinks::Product product);
    void signUpForNews();
    QUrl supportEmailUrl() const;

    // The help and licence-agreement windows: made on first use and kept.
    HelpWindowController* helpWindowController();
    LicenseAgreementWindowController* licenseAgreementWindowController() const;
    void showHelpWindow();
    void showLicenseAgreementWindow();
    // Help > About Vellumcast, made on first use and kept.
    AboutWindowController* aboutWindowController() const { return m_aboutWindowController.get(); }
    void showAboutWindow();
    // The version of the licence agreement this program shows; a stored lower one is older.
    static constexpr qint64 kLicenseAgreementVersion = 20261102;
    // At launch: shows the agreement to a user who has not seen this version, except on the
    // first day of use, when the version is only recorded.
    void showLicenseAgreementIfNeeded();
    void noteLicenseAgreementDisplay();
    // Whether the program was used on a day before today (the usage record answers it; tests
    // answer it themselves).
    void setWasActivelyUsedBeforeToday(std::function<bool()> answer) { m_wasActivelyUsedBeforeToday = std::move(answer); }
    TSCrashReportingConsent* crashReportingConsent() const { return m_crashReportingConsent.get(); }

    // The update and news checks, made by the launch; their menu items and what the checks
    // send and keep.
    UpdateChecker* updater() const { return m_updater.get(); }
    void checkForUpdates();
    void checkForNews();
    bool validateMenuItem(const QAction* item) const;
    void feedParametersForUpdater(UpdateChecker& updater) override;
    void newsFeedParametersForUpdater(UpdateChecker& updater) override;
    void didLoadFeedData(UpdateChecker& updater, const QByteArray& data, const net::HttpHeaders& headers,
                         const UpdateError* error) override;
    void updaterDidFinishCheckingForUpdates(UpdateChecker& updater) override;
    void didFailWithError(UpdateChecker& updater, const UpdateError& error, bool userInitiated) override;
    void updaterDidFinishCheckingForNews(UpdateChecker& updater) override;
    void didFailNewsCheckWithError(UpdateChecker& updater, const UpdateError& error, bool userInitiated) override;
    void updaterWillRelaunchApplication(UpdateChecker& updater) override;

    // The days of use, counted at launch, and the newsletter prompt that may follow.
    UsageRecord& usageRecord() { return m_usageRecord; }
    void recordActivity();
    void promptNewsletter();

private:
    void openLibraryFolder(const QString& folder);
    // Launch steps that later work fills in; each runs at its place in the launch order.
    void schedulePdfServiceCheck();
    void setUpCrashReportingConsent();
    void removeObsoleteUpdaterDefaults();
    void startUpdater();
    void setUpHelperManagement();
    // The print-service sheet and the start-at-login question come one after the other: next
    // runs once the question is answered, at once when none is open.
    void afterStartAtLoginQuestion(std::function<void()> next);
    void scheduleLicenseAgreementCheck();
    void setUpHelpMenu();
    void openPage(const QUrl& url);

    void addUpdateMenuItems(QMenu* help);
    void updateUpdateMenuItems();
    void showFailedCheck(const QString& message, const QString& informativeText);

    Presenter& m_presenter;
    UserDefaults& m_defaults;
    UserDefaults* m_helperDefaults = nullptr;
    std::unique_ptr<HelperManager> m_helperManager;
    QString m_helperProgram;
    QPointer<MainWindowController> m_mainWindowController;
    QPointer<MainMenu> m_mainMenu;
    QPointer<PreferencesWindowController> m_preferencesWindowController;
    std::unique_ptr<PdfService> m_pdfService;
    std::unique_ptr<UpdateChecker> m_updater;
    UsageRecord m_usageRecord;
    QPointer<QAction> m_checkForUpdatesItem;
    QPointer<QAction> m_checkForNewsItem;
    bool m_printing = false;
    PeripheryLinks m_links = PeripheryLinks::fromBuildSettings();
    std::unique_ptr<net::HttpsClient> m_supportClient;
    std::unique_ptr<WidgetSupportWindows> m_supportWindows;
    std::unique_ptr<SupportCenter> m_supportCenter;
    std::unique_ptr<HelpWindowController> m_helpWindowController;
    std::unique_ptr<LicenseAgreementWindowController> m_licenseAgreementWindowController;
    std::unique_ptr<AboutWindowController> m_aboutWindowController;
    std::function<bool()> m_wasActivelyUsedBeforeToday = [this] { return m_usageRecord.wasActivelyUsedBeforeToday(); };
    // Crash reporting and the user's consent to it, for the whole run.
    std::unique_ptr<WidgetApplicationWindows> m_applicationWindows;
    std::unique_ptr<ProgramCrashReporting> m_crashReporting;
    std::unique_ptr<TSCrashReportingConsent> m_crashReportingConsent;
};

// Runs the main application (after the application object is made) with the files given on its
// command line: a second launch hands them to the first and returns 0 at once.
int runMainApplication(QApplication& application, const QStringList& files);

} // namespace vc
