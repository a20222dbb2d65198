/*
 * Decides, before an application object exists, whether the program may start, and explains a
 * missing desktop session in one shared wording. The command line is answered first, then the
 * environment and options are checked for a named display or platform. A named one can still fail
 * to open, so the guard routes Qt's messages through a handler that turns that fatal message into
 * the same text and exit status. Handler and guard share file-level globals, so only one guard may
 * be active at a time.
 */
#include "support/DesktopSession.h"

#include "support/CommandLine.h"
#include "support/Log.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>

#include <unistd.h>

namespace vc {

namespace {

QtMessageHandler g_previousHandler = nullptr;
QString g_guardedProgram;

QString sessionText(const QString& program, const QString& problem)
{
    // Both values go in at one pass, so a "%2" within the program name stays as it is.
    return QStringLiteral("%1 needs a desktop session to show its windows: %2. Start it from a graphical "
                          "session, or try it without one with QT_QPA_PLATFORM=offscreen or under xvfb-run -a.")
        .arg(program, problem);
}

void platformFailureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt's own text after this says to reinstall and then aborts; neither helps a user who
    // started the program where there is no display.
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        log::systemLine(sessionText(g_guardedProgram, QStringLiteral("none could be opened (the lines above say why)")));
        // _exit flushes no stdio buffers, so this must come first.
        std::fflush(stderr);
        ::_exit(kNoDesktopSessionExitStatus);
    }
    if (g_previousHandler) {
        g_previousHandler(type, context, message);
    } else {
        const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
        std::fprintf(stderr, "%s\n", line.constData());
    }
}

} // namespace

bool desktopSessionNamed(const commandline::Request& commandLine)
{
    // A variable set to an empty string counts as unset.
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    return !commandLine.platform.isEmpty() || !commandLine.display.isEmpty();
}

int refuseWithoutDesktopSession(const QString& program)
{
    log::systemLine(sessionText(program, QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set")));
    return kNoDesktopSessionExitStatus;
}

std::optional<int> answerBeforeStart(const commandline::Program& program, const commandline::Request& request)
{
    // Tests for presence, not value: help's status 0 also ends here.
    if (const std::optional<int> status = commandline::answer(program, request))
        return status;
    if (!desktopSessionNamed(request))
        return refuseWithoutDesktopSession(program.name);
    return std::nullopt;
}

PlatformStartGuard::PlatformStartGuard(const QString& program)
{
    // Set before the handler is installed, because the handler reads it.
    g_guardedProgram = program;
    g_previousHandler = qInstallMessageHandler(platformFailureHandler);
}

PlatformStartGuard::~PlatformStartGuard()
{
    release();
}

void PlatformStartGuard::release()
{
    if (!m_active)
        return;
    // Makes a later call, such as the destructor's after an explicit release, do nothing.
    m_active = false;
    qInstallMessageHandler(g_previousHandler);
    g_previousHandler = nullptr;
}

} // namespace vc
