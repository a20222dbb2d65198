#pragma once

#include <QString>

#include <optional>

namespace vc {

namespace commandline {
struct Program;
struct Request;
}

// The exit status of a program that has nowhere to show its windows.
inline constexpr int kNoDesktopSessionExitStatus = 1;

// Whether the environment or the command line names a place for windows: a display server
// (DISPLAY, WAYLAND_DISPLAY, -display) or a Qt platform (QT_QPA_PLATFORM, -platform). Without
// one, Qt ends the program with an abort and a core dump.
bool desktopSessionNamed(const commandline::Request& commandLine);

// Says, on standard error and in the system log, that the program needs a desktop session and
// how to try it without one; answers the exit status.
int refuseWithoutDesktopSession(const QString& program);

// What a program does before it makes its application object: answers its command line when it
// asks for help or the version or is wrong, and refuses to start where no window can show.
// Empty when the program is to start.
std::optional<int> answerBeforeStart(const commandline::Program& program, const commandline::Request& request);

// While alive, a Qt platform plugin that fails to start (a display that does not answer, a
// platform that is not installed) ends the process with the same plain text and exit status,
// instead of Qt's abort with its advice to reinstall. Made just before the application object,
// released just after it.
class PlatformStartGuard {
public:
    explicit PlatformStartGuard(const QString& program);
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;

    void release();

private:
    bool m_active = true;
};

} // namespace vc
