// The CUPS backend "vellumcast": hands each job of the queue "Vellumcast" to the Vellumcast of
// the user who printed it. cupsd runs it as root (mode 0700) only so that it can become that
// user before it does anything else with the job; as root it opens the job's file, reads the
// user database, and supervises the child that does the rest as the user, nothing more. It never
// writes a file: the document travels to the user's session bus as a sealed memory file, and the
// program stores it there with its own rules.
#include "printtarget/backend/BackendJob.h"
#include "printtarget/backend/JobUser.h"
#include "printtarget/backend/Scheduler.h"
#include "printtarget/backend/SealedCopy.h"
#include "printtarget/backend/SessionBus.h"
#include "printtarget/backend/Supervisor.h"
#include "security/transfer/SecureFrame.h"

#include <cups/backend.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace vc::printtarget;
using Clock = std::chrono::steady_clock;

namespace {

// The child stops waiting for the bus this long before its deadline, so that it can still say
// what the bus said before it is ended.
constexpr std::chrono::milliseconds kAnswerMargin{1000};

int refuse(Refusal refusal, const std::string& detail = {})
{
    const RefusalReport report = describe(refusal, detail);
    std::fprintf(stderr, "%s\n", report.line.c_str());
    return report.exitStatus;
}

// The child's part: becomes the job's user for good, checks the job and hands its document over.
// Answers the exit status for cupsd.
int handOverAsUser(const JobArguments& job, const JobUser& user, int input, pid_t supervisor, Clock::time_point deadline)
{
    if (const int error = becomeUser(user))
        return refuse(Refusal::CannotBecomeUser, std::strerror(error));
    if (!stayBoundToSupervisor(supervisor))
        return refuse(Refusal::CannotBecomeUser, "cannot stay bound to the backend");

    // From here on the backend is the job's user and can do nothing that user could not.
    if (const auto computer = otherComputerOfJob(job.options))
        return refuse(Refusal::FromAnotherComputer, validUtf8(*computer));
    const char* printer = std::getenv("PRINTER");
    const auto shared = queueIsShared(printer ? printer : "");
    if (const std::string* why = std::get_if<std::string>(&shared))
        return refuse(Refusal::SchedulerNotAsked, *why);
    if (std::get<bool>(shared))
        return refuse(Refusal::SharedQueue);
    if (!schedulerCheckedUser(user.uid, std::getenv("AUTH_UID")))
        return refuse(Refusal::UncheckedUser);

    const SealedCopy copy = copyIntoSealedMemory(input, vc::SecureFrame::defaultMaximumPayloadLength);
    if (copy.tooLarge)
        return refuse(Refusal::TooLarge);
    if (copy.error)
        return refuse(Refusal::CannotCopyDocument, std::strerror(copy.error));
    // What a PDF filter that failed leaves: no document, and its own error as the job's reason.
    if (copy.size == 0)
        return refuse(Refusal::EmptyDocument);
    std::fprintf(stderr, "DEBUG: Handing %lld bytes (SHA-256 %s) to Vellumcast\n", static_cast<long long>(copy.size),
                 copy.sha256.c_str());

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()) - kAnswerMargin;
    std::fprintf(stderr, "STATE: +connecting-to-device\n");
    const HandOver handOver = handToVellumcast(sessionBusSocket(user.uid), copy.fd.get(), validUtf8(job.title),
                                               int(std::max<long long>(left.count(), 1)));
    std::fprintf(stderr, "STATE: -connecting-to-device\n");
    switch (handOver.result) {
    case HandOver::Result::Added:
        std::fprintf(stderr, "INFO: Added to the Print Queue of Vellumcast as \u201C%s\u201D\n", oneLine(handOver.text).c_str());
        return CUPS_BACKEND_OK;
    case HandOver::Result::NoSession:
        std::fprintf(stderr, "DEBUG: %s\n", oneLine(handOver.text).c_str());
        return refuse(Refusal::NoSession, user.name);
    case HandOver::Result::NotInstalled:
        return refuse(Refusal::NotInstalled, user.name);
    case HandOver::Result::NoAnswer:
        return refuse(Refusal::NoAnswer, handOver.text);
    case HandOver::Result::NotAdded:
        return refuse(Refusal::NotAdded, handOver.text);
    }
    return CUPS_BACKEND_HOLD;
}

std::string seconds(std::chrono::milliseconds duration)
{
    char text[32];
    std::snprintf(text, sizeof text, duration.count() % 1000 ? "%.1f" : "%.0f", double(duration.count()) / 1000);
    return text;
}

// The root side's report of how the child ended. Only the statuses the child's own code gives
// pass through; anything else holds the job rather than stop or retry the queue.
int reportEnd(const ChildEnd& end, std::chrono::milliseconds deadline)
{
    switch (end.kind) {
    case ChildEnd::Kind::Exited:
        if (end.value == CUPS_BACKEND_OK || end.value == CUPS_BACKEND_HOLD || end.value == CUPS_BACKEND_STOP)
            return end.value;
        return refuse(Refusal::HandOverEnded, "exit status " + std::to_string(end.value));
    case ChildEnd::Kind::Signalled:
        std::fprintf(stderr, "STATE: -connecting-to-device\n");
        return refuse(Refusal::HandOverEnded, "signal " + std::to_string(end.value));
    case ChildEnd::Kind::PastDeadline:
        std::fprintf(stderr, "STATE: -connecting-to-device\n");
        return refuse(Refusal::HandOverPastDeadline, seconds(deadline));
    case ChildEnd::Kind::NotStarted:
        return refuse(Refusal::CannotStartHandOver, std::strerror(end.value));
    }
    return CUPS_BACKEND_HOLD;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    setvbuf(stderr, nullptr, _IOLBF, 0);
    if (argc == 1) {
        std::printf("%s\n", kDeviceLine);
        return CUPS_BACKEND_OK;
    }
    const auto job = parseJobArguments(argc, argv);
    if (!job)
        return refuse(Refusal::Usage);
    if (geteuid() != 0)
        return refuse(Refusal::NotRoot);

    // The spool file is root's: it is opened before the child stops being root.
    vc::files::UniqueFd input(job->file ? ::open(job->file->c_str(), O_RDONLY | O_CLOEXEC)
                                        : ::fcntl(0, F_DUPFD_CLOEXEC, 3));
    if (!input.valid())
        return refuse(Refusal::CannotOpenDocument, std::strerror(errno));

    const auto account = lookUpJobUser(job->user);
    if (const Refusal* refusal = std::get_if<Refusal>(&account))
        return refuse(*refusal, job->user);
    const JobUser& user = std::get<JobUser>(account);

    const std::chrono::milliseconds deadline = handOverDeadline(std::getenv("VELLUMCAST_HANDOVER_DEADLINE_MS"));
    const pid_t supervisor = ::getpid();
    const Clock::time_point end = Clock::now() + deadline;
    const ChildEnd childEnd = runSupervised(
        deadline, [&] { return handOverAsUser(*job, user, input.get(), supervisor, end); });
    return reportEnd(childEnd, deadline);
}
