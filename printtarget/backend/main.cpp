// The CUPS backend "vellumcast": hands each job of the queue "Vellumcast" to the Vellumcast of
// the user who printed it. cupsd runs it as root (mode 0700) only so that it can become that
// user before it does anything else with the job; as root it opens the job's file and reads the
// user database, nothing more. It never writes a file: the document travels to the user's
// session bus as a sealed memory file, and the program stores it there with its own rules.
#include "printtarget/backend/BackendJob.h"
#include "printtarget/backend/JobUser.h"
#include "printtarget/backend/Scheduler.h"
#include "printtarget/backend/SealedCopy.h"
#include "printtarget/backend/SessionBus.h"
#include "security/transfer/SecureFrame.h"

#include <cups/backend.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace vc::printtarget;

namespace {

// The bus starts Vellumcast when it is not running; a first start may take a while.
constexpr int kAnswerTimeoutMs = 120000;

int refuse(Refusal refusal, const std::string& detail = {})
{
    const RefusalReport report = describe(refusal, detail);
    std::fprintf(stderr, "%s\n", report.line.c_str());
    return report.exitStatus;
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

    // The spool file is root's: it is opened before the backend stops being root.
    vc::files::UniqueFd input(job->file ? ::open(job->file->c_str(), O_RDONLY | O_CLOEXEC)
                                        : ::fcntl(0, F_DUPFD_CLOEXEC, 3));
    if (!input.valid())
        return refuse(Refusal::CannotOpenDocument, std::strerror(errno));

    const auto account = lookUpJobUser(job->user);
    if (const Refusal* refusal = std::get_if<Refusal>(&account))
        return refuse(*refusal, job->user);
    const JobUser& user = std::get<JobUser>(account);
    if (const int error = becomeUser(user))
        return refuse(Refusal::CannotBecomeUser, std::strerror(error));

    // From here on the backend is the job's user and can do nothing that user could not.
    if (const auto computer = otherComputerOfJob(job->options))
        return refuse(Refusal::FromAnotherComputer, validUtf8(*computer));
    const char* printer = std::getenv("PRINTER");
    const auto shared = queueIsShared(printer ? printer : "");
    if (const std::string* why = std::get_if<std::string>(&shared))
        return refuse(Refusal::SchedulerNotAsked, *why);
    if (std::get<bool>(shared))
        return refuse(Refusal::SharedQueue);
    if (!schedulerCheckedUser(user.uid, std::getenv("AUTH_UID")))
        return refuse(Refusal::UncheckedUser);

    const SealedCopy copy = copyIntoSealedMemory(input.get(), vc::SecureFrame::defaultMaximumPayloadLength);
    if (copy.tooLarge)
        return refuse(Refusal::TooLarge);
    if (copy.error)
        return refuse(Refusal::CannotCopyDocument, std::strerror(copy.error));
    std::fprintf(stderr, "DEBUG: Handing %lld bytes (SHA-256 %s) to Vellumcast\n", static_cast<long long>(copy.size),
                 copy.sha256.c_str());

    std::fprintf(stderr, "STATE: +connecting-to-device\n");
    const HandOver handOver =
        handToVellumcast(sessionBusSocket(user.uid), copy.fd.get(), validUtf8(job->title), kAnswerTimeoutMs);
    std::fprintf(stderr, "STATE: -connecting-to-device\n");
    switch (handOver.result) {
    case HandOver::Result::Added:
        std::fprintf(stderr, "INFO: Added to the Print Queue of Vellumcast as \u201C%s\u201D\n", handOver.text.c_str());
        return CUPS_BACKEND_OK;
    case HandOver::Result::NoSession:
        std::fprintf(stderr, "DEBUG: %s\n", handOver.text.c_str());
        return refuse(Refusal::NoSession, user.name);
    case HandOver::Result::NotInstalled:
        return refuse(Refusal::NotInstalled, user.name);
    case HandOver::Result::NoAnswer:
        return refuse(Refusal::NoAnswer, handOver.text);
    case HandOver::Result::NotAdded:
        return refuse(Refusal::NotAdded, handOver.text);
    }
    return CUPS_BACKEND_FAILED;
}
