/*
 * Brings the helper up and down around one PrinterService. applicationDidFinishLaunching() sets up
 * crash reporting and logging, then makes the print server, ties it to the service and starts
 * both, and leaves two jobs to single-shot timers: ending older helpers and writing the
 * preferences. Publication requests the same preference write, so requests close together end in
 * one. applicationWillTerminate() stops the service, while the objects themselves live until the
 * destructor.
 */
#include "helper/startup/HelperAppDelegate.h"

#include "platform/process/ProcessScan.h"
#include "platform/process/ProcessSession.h"
#include "platform/process/Termination.h"
#include "support/BuildSettings.h"
#include "support/HelperNotification.h"
#include "support/Identifiers.h"
#include "support/Log.h"
#include "support/UserDefaults.h"
#include "support/crash/ProgramCrashReporting.h"
#include "support/crash/TSCrashReportingConsent.h"

#include <QRandomGenerator>

#include <unistd.h>

namespace vc {

HelperAppDelegate::HelperAppDelegate(PrintServerFactory printServerFactory, UserDefaults& defaults,
                                     HelperOptions options, QObject* parent)
    : QObject(parent)
    , m_printServerFactory(std::move(printServerFactory))
    , m_defaults(defaults)
    , m_options(std::move(options))
{
    m_preferencesTimer.setSingleShot(true);
    connect(&m_preferencesTimer, &QTimer::timeout, this, &HelperAppDelegate::savePrinterServicePreferences);
    m_killTimer.setSingleShot(true);
    connect(&m_killTimer, &QTimer::timeout, this, &HelperAppDelegate::killOtherInstances);
}

// The service is created without a parent, so it is deleted by hand. The print server is a child
// of this object and goes later, in the QObject destructor, which keeps the service's delegate
// pointer valid until the service is gone.
HelperAppDelegate::~HelperAppDelegate()
{
    // The service goes before the print server it delegates to.
    delete m_printerService;
    m_printerService = nullptr;
}

// First of all, so that the crash handler is in place before anything else can go wrong. The
// helper only follows the user's decision, which the main application keeps in its own domain.
void HelperAppDelegate::startCrashReportConsent()
{
    m_mainAppDefaults = std::make_unique<UserDefaults>(QString::fromLatin1(kMainAppIdentifier));
    m_crashReporting = std::make_unique<ProgramCrashReporting>(
        QStringLiteral("VellumcastHelper"), BuildSettings::helperCrashReporting.sentryDSN,
        BuildSettings::helperCrashReporting.sentryIssuesURL, m_defaults, nullptr);
    // The consent object is built from the two objects above, so they have to exist first. It is
    // also the last of the three members declared, so it is destroyed before them.
    m_crashReportingConsent =
        std::make_unique<TSCrashReportingConsent>(*m_mainAppDefaults, m_crashReporting->environment());
    m_crashReportingConsent->setIsHelper(true);
    m_crashReportingConsent->activate();
}

void HelperAppDelegate::applicationDidFinishLaunching()
{
    startCrashReportConsent();

    unsigned level = kBuiltInLogLevel;
    const QVariant configured = m_defaults.value(QStringLiteral("ddLogLevel"));
    // Checks that a value is stored at all, so that a configured 0 counts as level 0 and only a
    // missing entry leaves the built-in 15.
    if (configured.isValid())
        level = unsigned(m_defaults.integerValue(QStringLiteral("ddLogLevel")));
    if (m_options.setUpLogging)
        log::setUp(QStringLiteral("VellumcastHelper"), level);
    else
        log::setLevel(level);

    // Without a factory the binding stays empty: the service then runs with no delegate, lists no
    // offered services and drops the dictionaries it receives.
    if (m_printServerFactory)
        m_printServer = m_printServerFactory(this);
    m_printerService = new PrinterService(m_printServer.delegate, m_defaults);
    m_printerService->setConnectionLimits(m_options.connectionLimits);
    m_printerService->setSecureReceiverFactory(m_options.secureReceiverFactory);
    // Connected before startService(), which emits the signal before it returns.
    connect(m_printerService, &PrinterService::didPublishService, this, &HelperAppDelegate::didPublishService);
    // The print server gets the service and starts before the service does, because the first TXT
    // record already asks the delegate for its printers.
    if (m_printServer.attach)
        m_printServer.attach(*m_printerService);
    if (m_printServer.start)
        m_printServer.start();

    m_printerService->startService();

    // Spread over [0.2, 0.6) seconds so that helpers started together do not all look at once.
    const double r = double(QRandomGenerator::global()->generate()) / 4294967296.0;
    // r is at least 0 and below 1, as a 32-bit number is divided by 2 to the power of 32. A draw
    // of 2147483648 gives r = 0.5 and a delay of 400 ms.
    if (m_options.terminateOlderInstances)
        m_killTimer.start(int(1000.0 * (0.2 + 0.4 * r)));

    // Requested here as well as on publication, so the preferences are written even when no port
    // could be bound and didPublishService() never came.
    scheduleSavePrinterServicePreferences();
}

void HelperAppDelegate::applicationWillTerminate()
{
    // Keeps a helper that is already quitting from starting to end others.
    m_killTimer.stop();
    if (m_printerService)
        m_printerService->stopService();
}

void HelperAppDelegate::didPublishService()
{
    scheduleSavePrinterServicePreferences();
}

void HelperAppDelegate::scheduleSavePrinterServicePreferences()
{
    // Each request restarts the timer, so the write sees the state after the last one.
    m_preferencesTimer.start(kPreferencesDelay);
}

void HelperAppDelegate::savePrinterServicePreferences()
{
    if (!m_printerService)
        return;
    m_defaults.setValue(QStringLiteral("serviceIdentifier"), m_printerService->identifier());
    m_defaults.setValue(QStringLiteral("servicePort"), qint64(m_printerService->port()));
    // Written out before the notification is posted, so that a program which reads the preferences
    // on hearing it finds the new values. The port is 0 when none was bound.
    m_defaults.sync();
    if (!postHelperPreferencesUpdated())
        VC_LOG_WARNING(QStringLiteral("Could not post VellumcastHelperPreferencesUpdated on the session bus"));
    Q_EMIT printerServicePreferencesSaved();
}

void HelperAppDelegate::killOtherInstances()
{
    const QString executable = process::ownExecutablePath();
    // Without its own path the helper cannot tell which processes run the same program, so it ends
    // none.
    if (executable.isEmpty())
        return;
    const process::Instance self = process::ownInstance();
    const process::SessionIdentity session = process::currentSession();
    // The candidates run the same executable under the same user. Of three helpers started in the
    // order A, B, C, the check in C ends A and B, while the one in B would end only A.
    for (const process::Instance& other : process::instancesOf(executable, ::getuid())) {
        // Only older instances: a newer one terminates this one when its own check runs.
        if (other.pid == self.pid || !process::isNewer(self, other))
            continue;
        // Another session of the same user (a second seat, a remote desktop) keeps its own
        // print server; one whose session cannot be told is left alone too.
        if (process::sessionMatch(other.pid, session) != process::SessionMatch::Same)
            continue;
        // Without a handle the instance is skipped, for example when it has quit since the scan.
        std::optional<process::ProcessHandle> handle = process::ProcessHandle::open(other, executable);
        if (!handle)
            continue;
        VC_LOG_INFO(QStringLiteral("Ending the helper (pid %1): an older instance of this session (this one is pid %2)")
                        .arg(other.pid)
                        .arg(self.pid));
        // The termination takes over the handle and is a child of this object. The grace period, 3
        // seconds by default, is how long the other helper has to quit before it is killed.
        auto* termination = process::Termination::start(std::move(*handle), m_options.terminationGrace, this);
        // The pid is copied into the handler because the loop's entry may be gone by the time the
        // signal arrives.
        connect(termination, &process::Termination::finished, this, [pid = other.pid](bool forced) {
            if (forced)
                VC_LOG_WARNING(QStringLiteral("The helper (pid %1) did not quit and was killed").arg(pid));
        });
    }
}

} // namespace vc
