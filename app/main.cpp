#include "app/AppDelegate.h"
#include "support/CommandLine.h"
#include "support/DesktopSession.h"

#include <QApplication>

int main(int argc, char** argv)
{
    const vc::commandline::Program program{
        QStringLiteral("Vellumcast"),
        QStringLiteral("Keeps PDF printouts and sends them to phones and tablets on the local network."),
        QStringLiteral("[file...]"), QStringLiteral("PDF files to add to the Print Queue.")};
    const vc::commandline::Request request = vc::commandline::parse(program, vc::commandline::argumentsOf(argc, argv));
    // Answered before anything else: asking for help or the version needs no display and never
    // hands anything to a running Vellumcast.
    if (const std::optional<int> status = vc::answerBeforeStart(program, request))
        return *status;
    vc::PlatformStartGuard guard(program.name);
    QApplication application(argc, argv);
    guard.release();
    return vc::runMainApplication(application, request.arguments);
}
