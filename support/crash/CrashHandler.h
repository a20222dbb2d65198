#pragma once

#include <string>
#include <string_view>

// The part of the crash client that runs when the program crashes. It has no Qt in it and does
// only async-signal-safe work in the signal handler; everything it needs (the folder, the event
// identifier, the module list) is made at install time.
namespace vc::crash {

// The record of a crash, "<event id>.crash" in the crash folder: one line per fact, "key value".
//   vellumcast-crash 1
//   event_id <32 hex digits>
//   release <program version>
//   timestamp <seconds since 1970>
//   signal <number>
//   code <si_code>
//   address 0x<fault address>
//   exception_type <type of the uncaught exception>     (uncaught exceptions only)
//   exception_value <its what(), one line>              (uncaught exceptions only)
//   frame 0x<instruction address>                       (crashing frame first)
//   module 0x<load address> 0x<size> <build id, hex or -> <path>
//   end
// A record without its "end" line was cut short; the reader takes what is there.
inline constexpr const char* kRecordMagic = "vellumcast-crash 1";
inline constexpr const char* kRecordSuffix = ".crash";

// 32 lowercase hex digits from the kernel's random source, the form the crash service uses
// for event identifiers.
std::string newEventId();
bool isEventId(std::string_view text);

struct HandlerSetup {
    // The crash folder, already checked to be the user's own and private; taken over.
    int folderFd = -1;
    std::string eventId;
    std::string release;
    // Also std::terminate, for exceptions nothing caught.
    bool uncaughtExceptions = true;
};

// Installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (on an alternate stack
// for the calling thread) and the terminate handler for uncaught exceptions. False when the
// handler is installed already or the setup is unusable; the setup's folder is closed then.
bool installHandler(HandlerSetup setup);
// Gives back the previous handlers and closes the folder. Nothing happens when not installed.
void uninstallHandler();
bool isHandlerInstalled();
// Collects the loaded modules again (a library loaded later, a plugin). Safe while the handler
// is installed; never called from a signal handler.
void refreshModules();

} // namespace vc::crash
