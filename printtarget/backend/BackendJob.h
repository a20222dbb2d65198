#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// What cupsd hands a backend (backend(7)), and what the backend tells it back.
namespace vc::printtarget {

// What "lpinfo -v" lists for this backend when it runs without arguments.
inline constexpr const char* kDeviceLine = "direct vellumcast \"Unknown\" \"Print using Vellumcast\"";

// argv[1..6]: job id, user, title, copies, options, and the job's file when no filter ran
// before the backend (otherwise the document comes on standard input).
struct JobArguments {
    std::string jobId;
    std::string user;
    std::string title;
    std::string options;
    std::optional<std::string> file;
};

// Nothing for any other number of arguments than five or six.
std::optional<JobArguments> parseJobArguments(int argc, const char* const* argv);

// The other computer the job came from, as cupsd names it in "job-originating-host-name"; nothing
// for a job printed on this one. Such a job names a user the other side chose.
std::optional<std::string> otherComputerOfJob(const std::string& options);

// How long the hand-over of one job may take, from the start of the backend's child to
// Vellumcast's answer: the bus may have to start Vellumcast first (a session bus waits 25 s for a
// program it starts). Past it the job is held, so that the queue's next jobs go on.
inline constexpr std::chrono::milliseconds kHandOverDeadline{30000};

// The deadline for this run: kHandOverDeadline, or a shorter one in milliseconds that
// VELLUMCAST_HANDOVER_DEADLINE_MS names. Only cupsd's own configuration (SetEnv, root's) reaches
// a backend's environment; the test command shortens it so that its tests need not wait 30 s.
// A longer or malformed value is ignored.
std::chrono::milliseconds handOverDeadline(const char* configured);

// Whether the scheduler checked that the job's user printed it. cupsd names in AUTH_UID the
// client it authenticated by its peer credentials, which it does on a queue whose operation
// policy asks for authentication to create a job ("authenticated"); without that, the job's user
// is any name the client chose.
bool schedulerCheckedUser(uid_t uid, const char* authenticatedUid);

// The text as valid UTF-8: every byte that does not start or continue a valid sequence becomes
// U+FFFD. A D-Bus string must be valid UTF-8, and a job's title is whatever the client sent.
std::string validUtf8(std::string_view text);

// The text as part of one line of the backend's report to cupsd, where every line is an
// instruction ("ATTR: ...", "STATE: ...", "PPD: ..."): each control character, a line break
// above all, becomes a space. For whatever the job, the bus or the program said.
std::string oneLine(std::string_view text);

// Why a job is not handed to Vellumcast. Each has its fixed text and the exit status that tells
// cupsd what to do with the job: problems of one job hold it (nothing is lost; it can be released
// once the cause is gone), problems of the queue's set-up stop the queue.
enum class Refusal {
    Usage,
    NotRoot,
    CannotOpenDocument,
    UnknownUser,
    RootUser,
    CannotBecomeUser,
    SharedQueue,
    SchedulerNotAsked,
    FromAnotherComputer,
    UncheckedUser,
    CannotCopyDocument,
    TooLarge,
    EmptyDocument,
    CannotStartHandOver,
    HandOverPastDeadline,
    HandOverEnded,
    NoSession,
    NotInstalled,
    NoAnswer,
    NotAdded,
};

struct RefusalReport {
    int exitStatus;
    // One line for the job's log and the print dialog: "ERROR: ", or "WARNING: " where a filter's
    // own error, which cupsd keeps as the job's message over a warning, says more.
    std::string line;
};

// detail: the user's name, the reason the bus or the program gave, or what ended the hand-over.
RefusalReport describe(Refusal refusal, const std::string& detail);

} // namespace vc::printtarget
