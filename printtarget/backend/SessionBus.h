#pragma once

#include <string>
#include <sys/types.h>

namespace vc::printtarget {

// The socket of the user's session bus: /run/user/<uid>/bus, which only the user (and root) can
// reach. VELLUMCAST_USER_RUNTIME_ROOT names another folder in place of /run/user; only cupsd's
// own configuration (SetEnv in cups-files.conf, root's) can put it into a backend's environment,
// so that the test command can give each user a private bus of their own. It is used only after
// the backend has become the job's user, so it can reach nothing that user could not reach anyway.
std::string sessionBusSocket(uid_t uid);

struct HandOver {
    enum class Result {
        Added,        // text: the name the document was stored under
        NoSession,    // text: why the bus could not be reached
        NotInstalled, // the bus knows no Vellumcast to start for this user
        NoAnswer,     // text: what the bus said
        NotAdded,     // text: why Vellumcast refused the document
    };
    Result result;
    std::string text;
};

// Calls the main application's AddPrintout with the document's descriptor and the title; the
// bus starts the application when it is not running. Waits at most timeoutMs for its answer.
HandOver handToVellumcast(const std::string& socket, int document, const std::string& title, int timeoutMs);

} // namespace vc::printtarget
