#pragma once

#include "helper/service/PrinterService.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace vc {

class ProgramCrashReporting;
class TSCrashReportingConsent;
class UserDefaults;

// The print server as the helper's start-up sees it: the service's delegate, the call that
// hands it the service (it asks for TXT rebuilds when printers change) and the call that starts
// its printer watching and purge schedule.
struct PrintServerBinding {
    PrinterServiceDelegate* delegate = nullptr;
    std::function<void(PrinterService&)> attach;
    std::function<void()> start;
};
// Makes the print server as a child of owner.
using PrintServerFactory = std::function<PrintServerBinding(QObject* owner)>;

struct HelperOptions {
    // Opens the log files, the terminal and syslog; tests leave it off and capture lines.
    bool setUpLogging = true;
    PlainConnectionLimits connectionLimits;
    SecureReceiverFactory secureReceiverFactory;
    // Whether the launch terminates older instances of the same program file. Off in tests
    // that run the delegate inside a test program: every parallel run of that program would
    // count as an older helper.
    bool terminateOlderInstances = true;
    // How long an older instance may take to quit before it is killed.
    std::chrono::milliseconds terminationGrace = std::chrono::seconds(3);
};

// The helper's start-up, single-instance rule, preference publication and orderly stop.
class HelperAppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr unsigned kBuiltInLogLevel = 15;
    static constexpr std::chrono::milliseconds kPreferencesDelay{200};

    // The defaults are the helper's own domain, owned by the program for the whole run.
    HelperAppDelegate(PrintServerFactory printServerFactory, UserDefaults& defaults, HelperOptions options = {},
                      QObject* parent = nullptr);
    ~HelperAppDelegate() override;

    // The launch sequence: logging, the print server, the plain service, the single-instance
    // check after a random 0.2 to 0.6 seconds, and the preference write.
    void applicationDidFinishLaunching();
    // Withdraws the services and closes the listening socket.
    void applicationWillTerminate();

    PrinterService* printerService() const { return m_printerService; }
    PrinterServiceDelegate* printServer() const { return m_printServer.delegate; }
    TSCrashReportingConsent* crashReportingConsent() const { return m_crashReportingConsent.get(); }

    // Terminates every older instance started from the same program file by this user in this
    // session, so that the newest one survives; each ending is logged with its pid.
    void killOtherInstances();
    // Writes the preferences 0.2 seconds after the last of several requests.
    void scheduleSavePrinterServicePreferences();
    // Writes "serviceIdentifier" and "servicePort", then posts the session-bus signal.
    void savePrinterServicePreferences();

Q_SIGNALS:
    void printerServicePreferencesSaved();

private:
    void startCrashReportConsent();
    void didPublishService();

    PrintServerFactory m_printServerFactory;
    UserDefaults& m_defaults;
    HelperOptions m_options;
    PrintServerBinding m_printServer;
    PrinterService* m_printerService = nullptr;
    QTimer m_preferencesTimer;
    QTimer m_killTimer;
    // The main application's domain, where the decision on crash reports lives.
    std::unique_ptr<UserDefaults> m_mainAppDefaults;
    std::unique_ptr<ProgramCrashReporting> m_crashReporting;
    std::unique_ptr<TSCrashReportingConsent> m_crashReportingConsent;
};

} // namespace vc
