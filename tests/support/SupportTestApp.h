#pragma once

#include <QCoreApplication>

namespace vc::test {

// One application object for the whole test binary: watchers, timers and queued calls need it.
inline QCoreApplication& supportTestApp()
{
    static int argc = 1;
    static char name[] = "tst_support";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

} // namespace vc::test
