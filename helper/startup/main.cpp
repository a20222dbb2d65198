#include "helper/startup/HelperAppDelegate.h"
#include "platform/desktop/TerminationSignals.h"
#include "platform/process/ProcessScan.h"
#include "support/CommandLine.h"
#include "support/DesktopSession.h"
#include "support/Identifiers.h"
#include "support/Log.h"
#include "support/UserDefaults.h"

#include "helper/printserver/PrintServer.h"
#include "helper/secure/SecureReceiver.h"
#include "helper/ui/PresenterWidgets.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <csignal>
#include <cstring>

int main(int argc, char** argv)
{
    // Before anything opens a descriptor: a helper started with a closed standard stream would
    // otherwise get its listening socket as descriptor 0, 1 or 2.
    vc::process::ensureStandardDescriptorsOpen();
    // A peer that closes early must never kill the helper through a write.
    std::signal(SIGPIPE, SIG_IGN);

    const vc::commandline::Program program{
        QStringLiteral("VellumcastHelper"),
        QStringLiteral("Vellumcast's print server: lets devices on the network print to this computer."), {}, {}};
    const vc::commandline::Request request = vc::commandline::parse(program, vc::commandline::argumentsOf(argc, argv));
    // Answered before anything else: asking for help or the version needs no display and never
    // starts a second print server, which would end the running one. Anything else needs one
    // for its alerts and panels; Qt would abort without it.
    if (const std::optional<int> status = vc::answerBeforeStart(program, request))
        return *status;
    vc::PlatformStartGuard guard(program.name);
    QApplication application(argc, argv);
    guard.release();
    QApplication::setApplicationName(QStringLiteral("VellumcastHelper"));
    // Alerts take their title from this, and the desktop adds it to every window's title: users
    // know the program as Vellumcast, not by the helper's file name.
    QApplication::setApplicationDisplayName(QStringLiteral("Vellumcast"));
    // Its alerts are Vellumcast's: the same icon, and the main program's desktop entry, through
    // which the desktop shows them under Vellumcast's name and icon (on Wayland the only way).
    QApplication::setDesktopFileName(QString::fromLatin1(vc::kMainAppIdentifier));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/com.tamsel.VellumcastMac.svg")));
    // Closing an alert or a save panel must not end the print server.
    QApplication::setQuitOnLastWindowClosed(false);
    // The helper's one defaults domain for the whole run: the delegate, the service and the
    // print server write it, the main application reads it.
    vc::UserDefaults defaults(QString::fromLatin1(vc::kHelperIdentifier));

    // The log names whoever ended the print server: a helper that was told to quit looks just like
    // one that ended on its own otherwise.
    const auto* terminationSignals = vc::desktop::quitOnTerminationSignals(application);
    QObject::connect(terminationSignals, &vc::desktop::TerminationSignals::received, [](int number, qint64 sender) {
        const QString name = QStringLiteral("SIG") + QString::fromLatin1(::sigabbrev_np(number));
        QString line = QStringLiteral("Quitting on %1").arg(name);
        if (sender > 0) {
            line += QStringLiteral(" from pid %1").arg(sender);
            // Unreadable once the sender has gone.
            if (const QString program = vc::process::executablePath(pid_t(sender)); !program.isEmpty())
                line += QStringLiteral(" (%1)").arg(program);
        }
        VC_LOG_INFO(line);
    });

    vc::HelperOptions options;
    options.secureReceiverFactory = vc::makeSecureReceiverForService;
    // The helper's alerts, panels and print dialog; they outlive the print server that shows them.
    vc::WidgetPresenter presenter;
    const auto makePrintServer = [&presenter, &defaults](QObject* owner) {
        auto* server = new vc::PrintServer(presenter, defaults, owner);
        return vc::PrintServerBinding{server, [server](vc::PrinterService& service) { server->attach(service); },
                                      [server] { server->start(); }};
    };
    vc::HelperAppDelegate delegate(makePrintServer, defaults, std::move(options));
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     &vc::HelperAppDelegate::applicationWillTerminate);
    QTimer::singleShot(0, &delegate, &vc::HelperAppDelegate::applicationDidFinishLaunching);
    return application.exec();
}
