/*
 * Runs the main desktop program from launch to quit. runMainApplication first settles whether this
 * process is the running instance or just hands its files to another one, then builds the
 * defaults, the presenter and the delegate, and takes the delegate through its launch steps before
 * entering the event loop. The delegate owns the windows, the menus, the update checker, the
 * helper manager and crash reporting, and joins them with callbacks. Work that needs the main
 * window or an answer from the user is put off to a later turn of the event loop. Because the
 * window and several controllers do not exist early in the launch, or at all in some runs, the
 * methods test for null before using them.
 */
#include "app/AppDelegate.h"

#include "app/PdfService.h"
#include "app/helper/HelperManager.h"
#include "app/library/LibraryFolders.h"
#include "app/library/PrintoutFolder.h"
#include "app/library/PrintoutNames.h"
#include "app/periphery/SiteLinks.h"
#include "app/periphery/UpdaterHooks.h"
#include "app/ui/ArchiveViewController.h"
#include "app/ui/HelpMenu.h"
#include "app/ui/InformationWindows.h"
#include "app/ui/MainMenu.h"
#include "app/ui/MainWindowController.h"
#include "app/ui/PreferencesWindowController.h"
#include "app/sending/SecureSender.h"
#include "app/ui/Presenter.h"
#include "app/ui/QueueViewController.h"
#include "app/ui/SupportWindow.h"
#include "app/ui/TrustedDevicesController.h"
#include "app/ui/WidgetApplicationWindows.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/net/HttpsClient.h"
#include "platform/desktop/TerminationSignals.h"
#include "security/transfer/SecureFrame.h"
#include "support/BuildSettings.h"
#include "support/Identifiers.h"
#include "support/BuildSettings.h"
#include "support/Log.h"
#include "support/PdfSignature.h"
#include "support/Plist.h"
#include "support/crash/ProgramCrashReporting.h"
#include "support/SupportCenter.h"
#include "support/crash/TSCrashReportingConsent.h"
#include "support/text/ForeignText.h"
#include "support/Temporary.h"
#include "support/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QSysInfo>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <csignal>

// The compiled-in resources live in a static library: nothing would pull them in otherwise.
static void initResources()
{
    // Q_INIT_RESOURCE declares an external function, so it cannot be used inside a namespace; that
    // is why this helper stands outside vc.
    Q_INIT_RESOURCE(vellumcast_app);
}

namespace vc {

namespace {

// Applies when the defaults hold no "ddLogLevel" value; a stored value replaces it as a whole and
// is not combined with it.
constexpr unsigned kBuiltInLogLevel = log::Error | log::Warning;
constexpr double kTemporaryItemsMaxAge = 86400.0;
// The program's name and version as the maker's servers know them.
constexpr auto kBundleName = "Vellumcast";
constexpr auto kBundleShortVersion = VC_BUNDLE_VERSION;

// The user's folders in the texts as the user knows them: "~/.local/share/…".
QString forTheUser(const QString& path)
{
    // The slash is part of the comparison, so with the home "/home/ann" the path "/home/ann/docs"
    // becomes "~/docs", while "/home/anna/docs" is left as it is. The home folder itself, without
    // a trailing slash, is also returned unchanged.
    const QString home = QDir::homePath();
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

} // namespace

// The presenter and both defaults are kept by reference or pointer, so they must outlive the
// delegate. helperDefaults may be null: setUpHelperManagement then creates no helper manager. The
// keyboard modifiers are handed over as a function, so they are read when that function is called
// and not when the delegate is built.
AppDelegate::AppDelegate(Presenter& presenter, UserDefaults& defaults, UserDefaults* helperDefaults, QObject* parent)
    : QObject(parent), m_presenter(presenter), m_defaults(defaults), m_helperDefaults(helperDefaults),
      m_pdfService(std::make_unique<PdfService>(defaults, PdfServicePlaces::ofCurrentUser(), ServiceProgram::current(),
                                                [] { return QGuiApplication::queryKeyboardModifiers(); })),
      m_usageRecord(defaults)
{
}

AppDelegate::~AppDelegate()
{
    // Both windows are deleted by hand in the destructor's body, which runs before the members are
    // destroyed. The preferences window's actions hold a plain pointer to the helper manager, so
    // the window has to go while the manager still exists. Either pointer may be null, which
    // delete accepts.
    delete m_preferencesWindowController.data();
    delete m_mainWindowController.data();
}

MainWindowController* AppDelegate::mainWindowController() const
{
    return m_mainWindowController;
}

// Null until applicationDidFinishLaunching has built the main menu, so callers have to check the
// result.
QMenu* AppDelegate::printoutsMenu() const
{
    return m_mainMenu ? m_mainMenu->printoutsMenu() : nullptr;
}

void AppDelegate::setupDefaults(UserDefaults& userDefaults)
{
    // The resources have to be registered before the ":/" path below is opened, or the file would
    // not be found.
    initResources();
    QVariantMap defaults;
    QFile resource(QStringLiteral(":/UserDefaults.plist"));
    if (resource.open(QIODevice::ReadOnly)) {
        // A missing or undecodable plist is not an error here: the map stays empty and an empty
        // set of defaults is registered.
        if (const auto decoded = plist::decode(resource.readAll()))
            defaults = decoded->toMap();
    }
    userDefaults.registerDefaults(defaults);
}

// The helper's path is derived from the folder of the running program, so an installation can be
// moved as a whole. With the program in "/opt/vc/bin" the result is
// "/opt/vc/libexec/vellumcast/VellumcastHelper", the ".." having been resolved by cleanPath.
// Whether the file exists is not tested.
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
    // The level is settled before log::setUp, so that a level stored by the user holds from the
    // first line of the log. The defaults must therefore be ready before this method is called.
    unsigned level = kBuiltInLogLevel;
    if (m_defaults.contains(QStringLiteral("ddLogLevel")))
        level = unsigned(m_defaults.integerValue(QStringLiteral("ddLogLevel")));
    // File (a fresh one at every launch), terminal and system log.
    log::setUp(QStringLiteral("Vellumcast"), level);

    if (!m_printing)
        schedulePdfServiceCheck();
    // Programs are installed by the package manager here: there is no prompt to move the
    // program into an applications folder.
}

void AppDelegate::applicationDidFinishLaunching()
{
    // The order of the steps matters. The updater and the helper manager come before the menus,
    // because the Help menu reads the updater's feeds and the preferences window takes its helper
    // actions from the manager. The main window comes before the menus too, since they are built
    // on it and on its menu bar.
    setUpCrashReportingConsent();
    removeObsoleteUpdaterDefaults();
    // The clean-up goes to a pool thread so that a slow disk does not hold up the launch. The
    // lambda captures nothing, so it does not depend on the delegate's lifetime.
    QThreadPool::globalInstance()->start([] { removeTemporaryItemsOlderThan(kTemporaryItemsMaxAge); });
    startUpdater();
    setUpHelperManagement();

    m_mainWindowController = new MainWindowController(m_presenter, m_defaults);
    m_mainMenu = new MainMenu(*m_mainWindowController, {[this] { revealPrintQueue(); },
                                                        [this] { revealArchivedPrintouts(); },
                                                        [this] { revealPDFServices(); }},
                                {.showPreferencesWindow = [this] { showPreferencesWindowAction(); },
                                 .showTrustedDevices = [this] { showTrustedDevices(); }});
    setUpHelpMenu();
    // The secure sender's alerts open the standalone window.
    sending::setShowTrustedDevices([] { TrustedDevicesController::presentFrom(nullptr); });
    m_mainWindowController->show();

    scheduleLicenseAgreementCheck();
    // Queued, so the day of use is recorded, and the newsletter question considered, after this
    // method has returned.
    QMetaObject::invokeMethod(this, &AppDelegate::recordActivity, Qt::QueuedConnection);
}

// Returns false both for a file that is not a PDF and for one that could not be added; in the
// first case neither the window nor m_printing is touched. During the launch this runs before the
// main window exists, so the controller passed on is null and showMainApplicationWindow does
// nothing.
bool AppDelegate::openFile(const QString& path)
{
    if (!pdf::isPdfFile(path))
        return false;
    const bool added = QueueViewController::addFile(path, m_presenter, m_mainWindowController);
    showMainApplicationWindow();
    m_printing = true;
    // A printed document whose copy failed is not in the queue: the answer says so.
    return added;
}

void AppDelegate::openFiles(const QStringList& paths)
{
    // The files are handled one by one, so a bad one does not stop those after it, and each file
    // turned away gets an alert of its own. The result of openFile is not used here.
    for (const QString& path : paths) {
        if (pdf::isPdfFile(path)) {
            openFile(path);
            continue;
        }
        // A launch from a terminal or a file manager has no one else to tell the user: the program
        // comes forward and says which file it could not take, and why.
        const QFileInfo file(path);
        const QString description =
            tr("The document \u201C%1\u201D could not be opened.").arg(text::isolated(file.fileName()));
        AppError error;
        // The order of the tests decides which reason the user reads. A missing file would also
        // count as unreadable, and a readable folder would otherwise end up at the general "PDF
        // documents only" text.
        if (!file.exists())
            error = fileError(ENOENT, description);
        else if (file.isDir())
            error = actionError(description, tr("It is a folder, not a PDF document."));
        else if (!file.isReadable())
            error = fileError(EACCES, description);
        else
            error = actionError(description, tr("Vellumcast opens PDF documents only."));
        showMainApplicationWindow();
        // Once the window is up and the start-at-login question answered: shown before them, the
        // alert went behind the window and took the question down with it.
        QMetaObject::invokeMethod(
            this,
            [self = QPointer<AppDelegate>(this), error] {
                if (!self)
                    return;
                self->afterStartAtLoginQuestion([self, error] {
                    if (self)
                        self->m_presenter.presentError(error, self->m_mainWindowController);
                });
            },
            Qt::QueuedConnection);
    }
}

// Takes a document as bytes rather than as a path, so the test is made on the data itself. The
// returned outcome goes back to the sender of the print job: a flag, and with it either the reason
// for the failure or the name of the stored file.
desktop::PrintOutcome AppDelegate::addPrintedDocument(const desktop::PrintedDocument& document)
{
    // Rejected before anything is written or the window raised; here only the sender is told,
    // without an alert in the program.
    if (!pdf::hasSignature(document.data))
        return {false, tr("The document is not a PDF.")};
    const PlacedFile placed = PrintoutFolder::addData(QueueViewController::subFolder(),
                                                      names::printedDocumentName(document.title), document.data);
    showMainApplicationWindow();
    m_printing = true;
    // A failed copy is reported twice, on the screen and in the outcome, since the sender of the
    // job may be a different program. The outcome joins both texts with a space, so "Cannot save."
    // and "Disk full." would become "Cannot save. Disk full."
    if (placed.error) {
        m_presenter.presentError(*placed.error, m_mainWindowController);
        return {false, QStringLiteral("%1 %2").arg(placed.error->description, placed.error->failureReason)};
    }
    // The name comes from the path where the document was placed, not from the title that was sent
    // in.
    return {true, QFileInfo(placed.path).fileName()};
}

bool AppDelegate::needsToInstall() const
{
    return m_pdfService->needsToInstall();
}

void AppDelegate::installIfNeeded()
{
    if (needsToInstall())
        install();
}

// Installs the per-user PDF service and tells the user the outcome. The two failures are shown at
// once and end the method. Success goes on in three stages: the printer queue is checked on a pool
// thread, the answer returns to the main thread, and the message waits there until the
// start-at-login question is out of the way.
void AppDelegate::install()
{
    const PdfServicePlaces& places = m_pdfService->places();
    const PdfService::Outcome outcome = m_pdfService->install();
    switch (outcome.failure) {
    case PdfService::Failure::FolderNotCreatable: {
        AppError error;
        error.domain = QStringLiteral("PDF Services");
        error.code = 1;
        error.description = tr("Cannot create PDF Services folder");
        // The folder is shortened for display, so a path under the home folder appears as "~/…";
        // the path used for the work itself is not changed.
        error.failureReason =
            tr("Please use the file manager to create the %1 folder").arg(forTheUser(places.servicesFolder));
        m_presenter.presentError(error, m_mainWindowController);
        return;
    }
    case PdfService::Failure::NotWritten: {
        VC_LOG_ERROR(QStringLiteral("Failed to install PDF service: %1").arg(outcome.reason));
        AppError error;
        error.domain = QStringLiteral("NSCocoaErrorDomain");
        error.code = 0;
        error.description = tr("Failed to install PDF service");
        error.failureReason = tr("Verify that you have write rights to %1 and %2")
                                  .arg(forTheUser(places.servicesFolder), forTheUser(places.applicationsFolder));
        m_presenter.presentError(error, m_mainWindowController);
        return;
    }
    case PdfService::Failure::None:
        break;
    }
    // The scheduler is asked off the main thread; the sheet follows its answer.
    QPointer<AppDelegate> self = this;
    // The check is fetched on the main thread as a self-contained function, so the worker does not
    // have to reach into the delegate. An empty function counts as Present, which leaves the
    // success message without a remark about the printer.
    const PdfService::QueueCheck check = m_pdfService->queueCheck();
    QThreadPool::globalInstance()->start([self, check] {
        const PdfService::QueueState state = check ? check() : PdfService::QueueState::Present;
        // The result is posted to qApp and not to the delegate, which may be gone by then. The
        // pointer is tested only inside the posted function, on the main thread, and not on the
        // pool thread, where the delegate could vanish between the test and the use.
        QMetaObject::invokeMethod(qApp, [self, state] {
            if (!self)
                return;
            QString informative = tr("Vellumcast is now ready for use.");
            const QString command = PdfService::printTargetInstallCommand(QCoreApplication::applicationDirPath());
            if (state == PdfService::QueueState::Missing)
                informative += QStringLiteral("\n\n")
                    + tr("Other programs cannot print to Vellumcast yet: the printer “Print using Vellumcast” is "
                         "not set up on this computer. To add it, run:\n%1").arg(command);
            else if (state == PdfService::QueueState::SchedulerSilent)
                informative += QStringLiteral("\n\n")
                    + tr("The printing system (CUPS) does not answer, so other programs may not be able to print to "
                         "Vellumcast. Once it runs, the printer “Print using Vellumcast” is added with:\n%1").arg(command);
            // The pointer is tested again inside, because the user may take any length of time to
            // answer and the delegate may be gone by then.
            self->afterStartAtLoginQuestion([self, informative] {
                if (self)
                    self->m_presenter.presentMessage(tr("PDF service was successfully installed"), informative,
                                                     self->m_mainWindowController);
            });
        }, Qt::QueuedConnection);
    });
}

void AppDelegate::revealPDFServices()
{
    const QString folder = m_pdfService->places().servicesFolder;
    // mkpath also succeeds when the folder is already there, so this both repairs a missing folder
    // and passes an existing one. If errno holds 0 after a failure, EACCES stands in for it, as 0
    // would describe no error at all.
    if (!QDir().mkpath(folder)) {
        m_presenter.presentError(fileError(errno ? errno : EACCES, tr("The folder “%1” could not be created.")
                                                                         .arg(forTheUser(folder))),
                                 m_mainWindowController);
        return;
    }
    openLibraryFolder(folder);
}

void AppDelegate::showMainApplicationWindow()
{
    // Files can arrive before applicationDidFinishLaunching has created the window. Nothing is
    // lost by returning here, since that method shows the window itself.
    if (!m_mainWindowController)
        return;
    m_mainWindowController->show();
    m_mainWindowController->raise();
    m_mainWindowController->activateWindow();
}

void AppDelegate::showTrustedDevices(QObject* sender)
{
    // The sender may be null or something other than a widget; the cast then gives null and the
    // devices are presented without a parent window. This is how the main menu, which passes no
    // sender along, gets there.
    auto* control = qobject_cast<QWidget*>(sender);
    TrustedDevicesController::presentFrom(control ? control->window() : nullptr);
}

// Builds the window on first use. Its actions are fixed at that moment, so the helper manager has
// to be set up before the window is first asked for.
PreferencesWindowController* AppDelegate::preferencesWindowController()
{
    if (!m_preferencesWindowController) {
        PreferencesWindowController::Actions actions;
        // Without a managed helper in this run its two buttons stay disabled.
        if (HelperManager* manager = m_helperManager.get()) {
            // The manager is captured as a plain pointer. That holds because the destructor
            // deletes this window before the manager member is destroyed.
            actions.restartHelper = [manager] { manager->restartHelper(); };
            actions.resetPrintingConfirmations = [manager](QWidget* window) { manager->resetPrintingConfirmations(window); };
        }
        actions.showTrustedDevices = [this](QObject* sender) { showTrustedDevices(sender); };
        m_preferencesWindowController = new PreferencesWindowController(m_defaults, std::move(actions));
    }
    return m_preferencesWindowController;
}

void AppDelegate::showPreferencesWindowAction()
{
    preferencesWindowController()->showWindow();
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
    // The failure callback may run after the window has closed, so the window is held by a guarded
    // pointer that turns null. The message is put together beforehand and names only the last part
    // of the path: "/data/Queue" appears as "Queue".
    QPointer<MainWindowController> window = m_mainWindowController;
    const QString description = tr("The folder “%1” could not be opened.").arg(QFileInfo(folder).fileName());
    m_presenter.openFolder(folder, [presenter = &m_presenter, window, description](const QString& reason) {
        presenter->presentError(actionError(description, reason), window);
    });
}

// The per-user print service is checked on the next turn of the event loop, after the window is
// up to carry its sheet; it is left out while a printed document is being handled.
void AppDelegate::schedulePdfServiceCheck()
{
    // The timer is tied to the delegate and is dropped with it. It is started before the main
    // window exists, but its function needs the event loop to run, and by then the launch has
    // built the window.
    QTimer::singleShot(0, this, [this] { installIfNeeded(); });
}

// Returns the one support centre, shared by the Help menu and the crash-report consent. It is
// created on first use, after the client and the windows it is given by reference. The settings
// below are applied on every call, so an existing centre picks up the current links and translated
// texts.
SupportCenter& AppDelegate::sharedSupportCenter()
{
    if (!m_supportCenter) {
        m_supportClient = std::make_unique<net::HttpsClient>();
        m_supportWindows = std::make_unique<WidgetSupportWindows>();
        m_supportCenter = std::make_unique<SupportCenter>(
            *m_supportWindows, SupportCenter::postingWith(*m_supportClient),
            [presenter = &m_presenter](const QUrl& url) { return presenter->openUrl(url); });
    }
    SupportCenter& center = *m_supportCenter;
    center.setApiHost(m_links.supportApiHost);
    center.setFormIdentifier(m_links.supportFormIdentifier);
    center.setSupportEmail(m_links.supportEmail);
    center.setPrivacyPolicyUrl(m_links.site.privacyPolicy());
    center.setProductName(QStringLiteral("Vellumcast"));
    center.setSubjects({SupportSubject::Question, SupportSubject::Problem, SupportSubject::FeatureRequest,
                        SupportSubject::Other});
    center.setLanguages({QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("lu")});
    center.setWindowTitle(tr("Support & Feedback"));
    // Each entry carries a function, so the preferences and the log are collected when that
    // function is called, not while the centre is being set up. The titles are captured by value
    // because the functions outlive this call.
    center.setAttachmentEntries({
        {tr("Preferences"),
         [title = tr("Preferences")] {
             return SupportAttachment::preferences(title, QString::fromLatin1(kMainAppIdentifier));
         }},
        {tr("Console Log"), [title = tr("Console Log")] { return SupportAttachment::applicationLog(title); }},
    });
    return center;
}

AppDelegate::PeripheryLinks AppDelegate::PeripheryLinks::fromBuildSettings()
{
    // The length is passed explicitly because a string_view need not end in a null character.
    const auto text = [](std::string_view value) { return QString::fromUtf8(value.data(), qsizetype(value.size())); };
    return {SiteLinks::fromBuildSettings(), text(BuildSettings::supportEmail), text(BuildSettings::supportApiHost),
            text(BuildSettings::supportFormIdentifier)};
}

void AppDelegate::openSupportAndFeedbackWindow()
{
    sharedSupportCenter().presentWindow(m_mainWindowController);
}

// Crash-report consent is set up here, first thing once launching has finished: the crash
// handler should be in place before anything else can go wrong.
void AppDelegate::setUpCrashReportingConsent()
{
    // The callbacks below capture this guarded pointer instead of the delegate, so each of them
    // can tell that the delegate is gone and fall back to null or do nothing.
    QPointer<AppDelegate> self(this);
    m_applicationWindows = std::make_unique<WidgetApplicationWindows>(
        [self]() -> QWidget* { return self ? self->m_mainWindowController.data() : nullptr; });
    // Built in a fixed order: the windows first, then the reporting that uses them, then the
    // consent, which takes its environment from the reporting.
    m_crashReporting = std::make_unique<ProgramCrashReporting>(
        QStringLiteral("Vellumcast"), BuildSettings::mainAppCrashReporting.sentryDSN,
        BuildSettings::mainAppCrashReporting.sentryIssuesURL, m_defaults, m_applicationWindows.get());
    m_crashReportingConsent = std::make_unique<TSCrashReportingConsent>(m_defaults, m_crashReporting->environment());
    TSCrashReportingConsent& consent = *m_crashReportingConsent;
    consent.setLegacyKeys(TSCrashReportingConsent::mainAppLegacyKeys());
    // Never over the licence agreement.
    consent.setPromptGate([self] {
        // The accessor does not create the licence window, so asking here has no side effect. With
        // no such window, or a hidden one, the prompt may appear; it is held back only while the
        // agreement is visible.
        const LicenseAgreementWindowController* licence = self ? self->licenseAgreementWindowController() : nullptr;
        return !(licence && licence->isVisible());
    });
    // The support centre is created only when the consent object asks for it, which keeps its
    // network client out of a normal launch.
    consent.setAnswerlyProvider([self]() -> SupportCenter* { return self ? &self->sharedSupportCenter() : nullptr; });
    consent.setPresentAlert([self](std::function<void(TSCrashReportingConsent::Answer)> answered) {
        if (!self)
            return;
        const TSCrashReportingConsent::AlertTexts texts = TSCrashReportingConsent::alertTexts();
        Alert alert{Alert::Style::Informational, texts.message, texts.informativeText, texts.buttons};
        // Escape or a closed alert asks again later; only the button refuses for good.
        for (int i = 0; i < int(texts.buttons.size()); ++i) {
            // Takes the first button that stands for Later as the one for Escape and for closing
            // the alert. If the buttons in order meant a refusal, Later and a consent,
            // dismissButton would become 1. If none means Later, the alert keeps its preset value.
            if (TSCrashReportingConsent::answerForButton(i) == TSCrashReportingConsent::Answer::Later) {
                alert.dismissButton = i;
                break;
            }
        }
        self->m_presenter.presentAlert(
            alert, nullptr, [answered](int button) { answered(TSCrashReportingConsent::answerForButton(button)); });
    });
    // Comes last, because the gate, the support centre and the alert function must be in place
    // before the consent object starts to use them.
    consent.activate();
}

void AppDelegate::removeObsoleteUpdaterDefaults()
{
    m_defaults.remove(QStringLiteral("SUSendProfileInfo"));
}

// Without a web-site host in this build the checker has no feeds: no automatic checks, and the
// menu says that checks are not configured.
void AppDelegate::startUpdater()
{
    const SiteLinks& links = m_links.site;
    // The addresses and the delegate are set before startUpdater is called, so a check begun there
    // already finds them. Pages the checker wants to open go through openPage, which ignores
    // invalid addresses and reports those that no program could open.
    m_updater = std::make_unique<UpdateChecker>(
        m_defaults, m_presenter,
        UpdateChecker::Options{.currentVersion = QString::fromLatin1(kBundleShortVersion),
                               .now = {},
                               .openUrl = [this](const QUrl& url) { openPage(url); }});
    m_updater->setFeedUrl(links.updateFeed());
    m_updater->setNewsFeedUrl(links.newsFeed());
    m_updater->setVersionHistoryUrl(links.versionHistory());
    m_updater->setDelegate(this);
    m_updater->startUpdater();
}

// Needs the Help menu to exist, and is therefore called from setUpHelpMenu. The state of both
// items is worked out once here and again each time the menu is about to open, because it can
// change while the program runs.
void AppDelegate::addUpdateMenuItems(QMenu* help)
{
    help->addSeparator();
    m_checkForUpdatesItem = help->addAction(tr("Check for Updates…"), this, &AppDelegate::checkForUpdates);
    m_checkForNewsItem = help->addAction(tr("Check for News…"), this, &AppDelegate::checkForNews);
    connect(help, &QMenu::aboutToShow, this, &AppDelegate::updateUpdateMenuItems);
    updateUpdateMenuItems();
}

void AppDelegate::updateUpdateMenuItems()
{
    // The text and the enabled state are decided separately. The text depends only on whether
    // there is a feed address, whereas the update item's state comes from the checker, so the item
    // can be disabled and still carry its normal text.
    const bool configured = m_updater && !m_updater->feedUrl().isEmpty();
    for (QAction* item : {m_checkForUpdatesItem.data(), m_checkForNewsItem.data()}) {
        if (item)
            item->setEnabled(validateMenuItem(item));
    }
    if (m_checkForUpdatesItem)
        m_checkForUpdatesItem->setText(configured ? tr("Check for Updates…")
                                                  : tr("Check for Updates… (not configured in this build)"));
    // The news feed is a setting of its own: an item that is off says why, as its neighbour does.
    const bool newsConfigured = m_updater && !m_updater->newsFeedUrl().isEmpty();
    if (m_checkForNewsItem)
        m_checkForNewsItem->setText(newsConfigured ? tr("Check for News…")
                                                   : tr("Check for News… (not configured in this build)"));
}

void AppDelegate::checkForUpdates()
{
    if (m_updater)
        m_updater->checkForUpdates(true);
}

void AppDelegate::checkForNews()
{
    if (m_updater)
        m_updater->checkForNews(true);
}

// Without an updater no item is valid. The null test comes first for another reason too: a null
// item would otherwise equal a menu pointer that has not been set. Items other than the two known
// ones are left enabled.
bool AppDelegate::validateMenuItem(const QAction* item) const
{
    if (!m_updater || !item)
        return false;
    if (item == m_checkForUpdatesItem)
        return m_updater->validate(UpdateChecker::Item::checkForUpdates);
    if (item == m_checkForNewsItem)
        return !m_updater->newsFeedUrl().isEmpty();
    return true;
}

// A new system version may bring back an update the user skipped on the old one.
void AppDelegate::feedParametersForUpdater(UpdateChecker& updater)
{
    // The call both compares and records the version, as its result decides whether a skipped
    // update is offered again. The clearing belongs here, where the checker collects its
    // parameters for the update feed.
    if (noteMajorVersion(m_defaults, majorVersionText(QSysInfo::productVersion())))
        updater.clearSkippedVersion();
    updater.setHttpHeaders({{"tamsel-uuid", updateUuid(m_defaults).toUtf8()}});
}

void AppDelegate::newsFeedParametersForUpdater(UpdateChecker& updater)
{
    // The news feed is sent the program's name and version but not the identifier used for the
    // update feed. With version 2.1 the header reads "Vellumcast/2.1".
    updater.setHttpHeaders(
        {{"User-Agent", QStringLiteral("%1/%2").arg(QLatin1String(kBundleName), QLatin1String(kBundleShortVersion)).toUtf8()}});
}

void AppDelegate::didLoadFeedData(UpdateChecker&, const QByteArray&, const net::HttpHeaders& headers, const UpdateError*)
{
    // The body and the error are ignored, so headers that came with a failed load are still
    // processed. An empty set, as when no answer arrived, is skipped.
    if (!headers.isEmpty())
        processResponseHeaders(m_defaults, headers);
}

void AppDelegate::updaterDidFinishCheckingForUpdates(UpdateChecker&)
{
    VC_LOG_INFO(QStringLiteral("Vellumcast: Finished checking for updates"));
}

void AppDelegate::updaterDidFinishCheckingForNews(UpdateChecker&)
{
    VC_LOG_INFO(QStringLiteral("Vellumcast: Finished checking for news"));
}

// Each failure is logged, whether or not the user asked for the check. The suggestion is set off
// by a blank line, and left out together with that line when it is empty.
void AppDelegate::didFailWithError(UpdateChecker&, const UpdateError& error, bool userInitiated)
{
    VC_LOG_WARNING(QStringLiteral("Vellumcast: Update check failed (userInitiated=%1): %2")
                       .arg(int(userInitiated))
                       .arg(error.description));
    if (userInitiated)
        showFailedCheck(tr("Update Check Failed"),
                        error.recoverySuggestion.isEmpty()
                            ? error.description
                            : QStringLiteral("%1\n\n%2").arg(error.description, error.recoverySuggestion));
}

void AppDelegate::didFailNewsCheckWithError(UpdateChecker&, const UpdateError& error, bool userInitiated)
{
    VC_LOG_WARNING(QStringLiteral("Vellumcast: News check failed (userInitiated=%1): %2")
                       .arg(int(userInitiated))
                       .arg(error.description));
    if (userInitiated)
        showFailedCheck(tr("News Check Failed"), error.description);
}

// Only checks the user asked for are shown; the ones the checker starts by itself fail quietly,
// apart from the log line.
void AppDelegate::showFailedCheck(const QString& message, const QString& informativeText)
{
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.message = message;
    alert.informativeText = informativeText;
    alert.buttons = {tr("OK")};
    // Queued, so the alert opens after the checker's callback has returned and not in the middle
    // of it. The call is tied to the delegate, which makes capturing this sound: it is dropped if
    // the delegate is destroyed first.
    QMetaObject::invokeMethod(this, [this, alert] { m_presenter.presentAlert(alert, nullptr, {}); }, Qt::QueuedConnection);
}

void AppDelegate::recordActivity()
{
    // Today's use is recorded before the newsletter question is considered, since both work on the
    // same usage record. The question follows on a later turn of the event loop.
    m_usageRecord.recordActiveDay();
    QTimer::singleShot(0, this, &AppDelegate::promptNewsletter);
}

void AppDelegate::promptNewsletter()
{
    if (!m_usageRecord.newsletterPromptDue())
        return;
    // The answer may come long after this method has returned, hence the guarded pointer. It is
    // recorded whichever button was pressed, and before the sign-up page is opened, so a page that
    // fails to open does not lose it.
    m_presenter.presentAlert(UsageRecord::newsletterAlert(), nullptr, [self = QPointer<AppDelegate>(this)](int button) {
        if (!self)
            return;
        const UsageRecord::NewsletterAnswer answer = UsageRecord::answerForButton(button);
        self->m_usageRecord.newsletterAnswered(answer);
        if (answer == UsageRecord::NewsletterAnswer::signUp)
            self->signUpForNews();
    });
}

// Never sent by our checker, which installs nothing; kept so that an installing one stops the
// helpers, wherever they were started from, before the program is replaced.
void AppDelegate::updaterWillRelaunchApplication(UpdateChecker&)
{
    if (m_helperManager)
        m_helperManager->terminateEveryHelper();
}

// The start-at-login question, the sharing observers and the first helper set-up.
void AppDelegate::setUpHelperManagement()
{
    // Without the helper's defaults the manager stays null for the whole run. The code that uses
    // it checks for this: the preferences leave out the helper actions, and
    // afterStartAtLoginQuestion goes ahead at once.
    if (!m_helperDefaults)
        return;
    // A helper program set in m_helperProgram takes precedence over the path derived from the
    // installation.
    m_helperManager = std::make_unique<HelperManager>(
        m_defaults, *m_helperDefaults, m_presenter,
        HelperManager::Options{.helperPath = m_helperProgram.isEmpty() ? helperBundle() : m_helperProgram,
                               .helperIdentifier = QString::fromLatin1(kHelperIdentifier)});
    // Also at logout: a termination signal ends the event loop the normal way.
    connect(qApp, &QCoreApplication::aboutToQuit, m_helperManager.get(), &HelperManager::applicationWillTerminate);
    // The question, when it is asked, is open from here on; the first set-up waits for its answer.
    m_helperManager->start();
}

// Keeps other alerts from colliding with the start-at-login question. If the question is not open,
// next runs before this method returns; otherwise it runs once, when the answer arrives. Several
// callers may wait at the same time, each with its own connection. If the delegate goes away
// first, next is not run, so it must not be relied on for clean-up.
void AppDelegate::afterStartAtLoginQuestion(std::function<void()> next)
{
    HelperManager* manager = m_helperManager.get();
    if (!manager || !manager->isAskingToStartAtLogin()) {
        next();
        return;
    }
    connect(manager, &HelperManager::startAtLoginAnswered, this, std::move(next), Qt::SingleShotConnection);
}

// The licence-agreement check runs on the next turn of the event loop, once the main window is up.
void AppDelegate::scheduleLicenseAgreementCheck()
{
    QTimer::singleShot(0, this, [this] { showLicenseAgreementIfNeeded(); });
}

HelpWindowController* AppDelegate::helpWindowController()
{
    if (!m_helpWindowController)
        m_helpWindowController = std::make_unique<HelpWindowController>();
    return m_helpWindowController.get();
}

// Returns null until the agreement has been shown once in this run. It must not create the window,
// because the crash-report prompt uses it merely to ask whether the agreement is open.
LicenseAgreementWindowController* AppDelegate::licenseAgreementWindowController() const
{
    return m_licenseAgreementWindowController.get();
}

void AppDelegate::showHelpWindow()
{
    helpWindowController()->showWindow();
}

// Serves both the Help menu and the check at launch. If the window does not become visible,
// nothing is recorded, and the check at the next launch can bring it up again.
void AppDelegate::showLicenseAgreementWindow()
{
    if (!m_licenseAgreementWindowController)
        m_licenseAgreementWindowController = std::make_unique<LicenseAgreementWindowController>();
    m_licenseAgreementWindowController->showWindow();
    // Recorded only once the user can see it.
    if (m_licenseAgreementWindowController->isVisible())
        noteLicenseAgreementDisplay();
}

// Decides from the stored version number. With no number, someone who used the program before
// today sees the agreement, while a new user just has the current version recorded. With a number,
// the agreement appears only if it is older: if the current version were 3, a stored 2 would show
// it and a stored 3 would not.
void AppDelegate::showLicenseAgreementIfNeeded()
{
    const QString key = QStringLiteral("licenseAgreementVersion");
    if (!m_defaults.value(key).isValid()) {
        // Never shown to a new user on the first day of use; recorded, so that a later version is.
        if (m_wasActivelyUsedBeforeToday())
            showLicenseAgreementWindow();
        else
            noteLicenseAgreementDisplay();
        return;
    }
    if (m_defaults.integerValue(key) < kLicenseAgreementVersion)
        showLicenseAgreementWindow();
}

void AppDelegate::noteLicenseAgreementDisplay()
{
    // The current version is stored, not a mere flag, so that raising kLicenseAgreementVersion
    // brings the agreement up again for users who already have an entry.
    m_defaults.setValue(QStringLiteral("licenseAgreementVersion"), kLicenseAgreementVersion);
}

void AppDelegate::setUpHelpMenu()
{
    // An item whose address this build lacks says so and stays disabled.
    const auto page = [this](const QString& title, const QUrl& url, std::function<void()> action) {
        // The address serves only to decide between the two forms of the item. The action works
        // out its own address when chosen, so the two must refer to the same page.
        if (url.isValid())
            return HelpMenuItem{title, std::move(action)};
        return HelpMenuItem{tr("%1 (not configured in this build)").arg(title), {}};
    };
    using Product = SiteLinks::Product;
    const SiteLinks& site = m_links.site;
    // The double ampersand in the support title makes Qt show a single one; one alone would mark
    // the next character as a keyboard shortcut.
    QMenu* help = addHelpMenu(m_mainWindowController->menuBar(),
                {
                    {tr("Vellumcast Help"), [this] { showHelpWindow(); }},
                    {tr("License Agreement"), [this] { showLicenseAgreementWindow(); }},
                    {},
                    {tr("Support && Feedback…"), [this] { openSupportAndFeedbackWindow(); }},
                    page(tr("Web Support"), site.webSupport(), [this] { webSupportAction(); }),
                    supportEmailUrl().isValid()
                        ? HelpMenuItem{tr("E-mail Support"), [this] { emailSupportAction(); }}
                        : HelpMenuItem{tr("E-mail Support (not configured in this build)"), {}},
                    {},
                    page(tr("Vellumcast Web Site"), site.productPage(Product::vellumcast),
                         [this] { goToProduct(Product::vellumcast); }),
                    page(tr("Fernlark"), site.productPage(Product::fernlark), [this] { goToProduct(Product::fernlark); }),
                    page(tr("Pebbleway"), site.productPage(Product::pebbleway), [this] { goToProduct(Product::pebbleway); }),
                    page(tr("Mossbank"), site.productPage(Product::mossbank), [this] { goToProduct(Product::mossbank); }),
                    page(tr("Sign Up for News…"), site.newsletterSignUp(), [this] { signUpForNews(); }),
                },
                this);
    addUpdateMenuItems(help);
    // Last, where desktops put it.
    addHelpMenu(m_mainWindowController->menuBar(),
                {{}, {tr("About Vellumcast"), [this] { showAboutWindow(); }, QAction::AboutRole}}, this);
}

void AppDelegate::showAboutWindow()
{
    // The contents are gathered once, when the window is first built, and reused afterwards.
    // Without a valid product page the site name is left empty, and openPage would ignore the
    // invalid address.
    if (!m_aboutWindowController) {
        const QUrl site = m_links.site.productPage(SiteLinks::Product::vellumcast);
        m_aboutWindowController = std::make_unique<AboutWindowController>(AboutWindowController::Contents{
            .version = QString::fromLatin1(kBundleShortVersion),
            .siteName = site.isValid() ? m_links.site.host() : QString(),
            .showLicense = [this] { showLicenseAgreementWindow(); },
            .openSite = [this, site] { openPage(site); }});
    }
    m_aboutWindowController->showWindow();
}

void AppDelegate::showURL(const QString& text)
{
    // Strict parsing rejects malformed text instead of repairing it, and a text without a scheme
    // is dropped as relative: "support" on its own does nothing. Neither case is reported to the
    // user.
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.isRelative())
        openPage(url);
}

void AppDelegate::webSupportAction()
{
    openPage(m_links.site.webSupport());
}

// Used both by the Help menu, to decide whether the e-mail item is enabled, and by the action
// itself, so the two cannot disagree about the address.
QUrl AppDelegate::supportEmailUrl() const
{
    return SupportCenter::mailtoUrl(m_links.supportEmail);
}

void AppDelegate::emailSupportAction()
{
    openPage(supportEmailUrl());
}

void AppDelegate::goToProduct(SiteLinks::Product product)
{
    openPage(m_links.site.productPage(product));
}

void AppDelegate::signUpForNews()
{
    openPage(m_links.site.newsletterSignUp());
}

// The way out to the browser or mail program for the menu actions, the About window and the
// updater. An invalid address is ignored silently, as the menu already marks such items as not
// configured; a valid one that cannot be opened gives an error over the main window.
void AppDelegate::openPage(const QUrl& url)
{
    if (!url.isValid())
        return;
    if (!m_presenter.openUrl(url))
        m_presenter.presentError(actionError(tr("“%1” could not be opened.").arg(url.toDisplayString()),
                                             tr("No program on this computer opens such addresses.")),
                                 m_mainWindowController);
}

// Returns the exit code of the process. The objects below are locals declared in order of
// dependence, so they are destroyed in reverse: the delegate goes before the presenter and the
// defaults it refers to.
int runMainApplication(QApplication& application, const QStringList& files)
{
    // A device or a file manager that goes away mid-write must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication::setApplicationName(QStringLiteral("Vellumcast"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vellumcast"));
    // The desktop entry's name (Wayland's app_id): the desktop finds the icon and groups the
    // windows by it; X11 goes by the class, the application name, the entry's StartupWMClass.
    QApplication::setDesktopFileName(QString::fromLatin1(kMainAppIdentifier));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/com.tamsel.VellumcastMac.svg")));

    // Before logging is set up: a launch that only hands its files on must not roll the log
    // file the first instance writes to.
    desktop::SingleInstance instance(QString::fromLatin1(kMainAppIdentifier));
    QString error;
    // Forwarded means that another instance took the files, so this process ends with success and
    // shows no window. Failed ends with 1. Primary and Alone both carry on as the full program.
    switch (instance.claimOrForward(files, &error)) {
    case desktop::SingleInstance::Role::Forwarded:
        return 0;
    case desktop::SingleInstance::Role::Failed:
        // The message goes straight to the system log, because the program's own log is not set up
        // until applicationWillFinishLaunching.
        log::systemLine(QStringLiteral("Vellumcast is already running but does not answer: %1").arg(error));
        return 1;
    case desktop::SingleInstance::Role::Primary:
    case desktop::SingleInstance::Role::Alone:
        break;
    }

    // The program's one instance of its defaults, and the presenter every controller is given.
    UserDefaults defaults(QString::fromLatin1(kMainAppIdentifier));
    // The defaults are registered before the delegate is built, because its constructor and the
    // log set-up already receive or read them.
    AppDelegate::setupDefaults(defaults);
    // The helper's own domain, for resetting its printing confirmations.
    UserDefaults helperDefaults(QString::fromLatin1(kHelperIdentifier));
    AppDelegate::registerPrintoutFolders();
    WidgetPresenter presenter;

    desktop::quitOnTerminationSignals(application);
    AppDelegate delegate(presenter, defaults, &helperDefaults);
    delegate.applicationWillFinishLaunching();
    QStringList absolute;
    // Relative names are resolved against the current folder: "a.pdf" given in "/home/ann" becomes
    // "/home/ann/a.pdf". An absolute name is kept.
    for (const QString& file : files)
        absolute.append(QFileInfo(file).absoluteFilePath());
    // The files are opened between the two launch steps: the log is ready by then, but the main
    // window is not. Accepted files are added before the window is created, and alerts about the
    // others are queued until the event loop runs.
    delegate.openFiles(absolute);
    delegate.applicationDidFinishLaunching();

    // Connected once the launch is complete, so requests from later launches find a finished
    // window. The window is raised here as well as in openFiles, because a second launch without
    // any files sends an empty list and should still bring the program forward.
    QObject::connect(&instance, &desktop::SingleInstance::openRequested, &delegate, [&delegate](const QStringList& paths) {
        delegate.openFiles(paths);
        delegate.showMainApplicationWindow();
    });
    // The print target's documents: the largest the program takes on any road.
    instance.setPrintHandler(SecureFrame::defaultMaximumPayloadLength,
                             [&delegate](const desktop::PrintedDocument& document) {
                                 return delegate.addPrintedDocument(document);
                             });
    return application.exec();
}

} // namespace vc
