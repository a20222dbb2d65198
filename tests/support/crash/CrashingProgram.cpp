// A small program with the crash client in it, run as a child by the crash tests:
//   CrashingProgram <segv|thread|late-library|abort|throw|exit> [--off]
// It starts the client (unless --off), prints "status <n> [<event id>]" once the previous run's
// status arrives and "event <id>" for this run, then crashes in the way asked or exits.
#include "support/crash/CrashClient.h"
#include "support/crash/CrashHandler.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <dlfcn.h>
#include <sys/resource.h>

namespace {

[[gnu::noinline]] void crashBySegv()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 42;
}

[[gnu::noinline]] void crashByThrow()
{
    throw std::runtime_error("nobody catches this");
}

void crash(const QString& mode)
{
    std::fflush(stdout);
    if (mode == QLatin1String("segv"))
        crashBySegv();
    else if (mode == QLatin1String("thread"))
        std::thread(crashBySegv).join();
    else if (mode == QLatin1String("late-library")) {
        // A library loaded after the start, as a plugin would be; the client's refresh takes it in.
        if (!::dlopen("libcups.so.2", RTLD_NOW))
            std::printf("no libcups.so.2\n");
        vc::crash::refreshModules();
        crashBySegv();
    }
    else if (mode == QLatin1String("abort"))
        std::abort();
    else if (mode == QLatin1String("throw"))
        crashByThrow();
}

} // namespace

int main(int argc, char** argv)
{
    // The tests crash on purpose: no core files beside them.
    const struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString mode = arguments.value(1);
    const bool reporting = !arguments.contains(QStringLiteral("--off"));

    vc::crash::CrashClient client({QStringLiteral("CrashingProgram"), QStringLiteral("CrashingProgram@1.0"), nullptr, 5});
    if (!reporting) {
        crash(mode);
        return 0;
    }
    client.start([](vc::crashreporting::Options& options) {
        options.dsn = qEnvironmentVariable("VC_TEST_CRASH_DSN");
        options.enableCrashHandler = true;
        options.enableUncaughtExceptionReporting = true;
        options.onLastRunStatus = [](vc::crashreporting::LastRunStatus status,
                                     std::optional<vc::crashreporting::CrashEvent> event) {
            std::printf("status %d %s\n", int(status), event ? qPrintable(event->eventId.toString()) : "");
            std::fflush(stdout);
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        };
    });
    std::printf("event %s\n", qPrintable(client.currentEventId()));
    application.exec();
    crash(mode);
    return 0;
}
