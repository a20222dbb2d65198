/*
 * Refuses to start unless desktopSessionNamed agrees, and holds a start guard only while
 * QApplication is constructed.
 */
#include "app/AppDelegate.h"
#include "support/DesktopSession.h"

#include <QApplication>

int main(int argc, char** argv)
{
    const QString program = QStringLiteral("Vellumcast");
    if (!vc::desktopSessionNamed(argc, argv))
        return vc::refuseWithoutDesktopSession(program);
    vc::PlatformStartGuard guard(program);
    QApplication application(argc, argv);
    guard.release();
    return vc::runMainApplication(application);
}
