#pragma once

namespace vc::desktop {

// SIGTERM, SIGINT and SIGHUP (logout, kill, Ctrl+C) end the event loop the normal way, so that
// everything that runs when the application quits also runs then. Call once, with the
// application object made.
void quitOnTerminationSignals();

} // namespace vc::desktop
