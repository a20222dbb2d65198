/*
 * Turns the raw text a backend receives (arguments, the options string, environment values, a
 * title) into checked values, and a refusal into the exit status and log line that report it. The
 * functions keep no state between calls and need no particular order. Malformed input shows in the
 * result, as an empty optional, false, the default or a replacement character. Both readers of
 * numbers go through decimal and so accept the same strict notation, and describe passes its
 * detail through oneLine before building any line.
 */
#include "printtarget/backend/BackendJob.h"

#include <cups/backend.h>
#include <cups/cups.h>

#include <array>
#include <cstdint>
#include <limits>

namespace vc::printtarget {

std::optional<JobArguments> parseJobArguments(int argc, const char* const* argv)
{
    // argc counts the program's own name, so 6 means five arguments. This has to come first:
    // argv[argc] is null, and building a std::string from a null pointer is undefined.
    if (argc != 6 && argc != 7)
        return std::nullopt;
    // argv[4], the number of copies, is not kept.
    JobArguments job{argv[1], argv[2], argv[3], argv[5], std::nullopt};
    if (argc == 7)
        job.file = argv[6];
    return job;
}

std::optional<std::string> otherComputerOfJob(const std::string& options)
{
    cups_option_t* parsed = nullptr;
    const int count = cupsParseOptions(options.c_str(), 0, &parsed);
    const char* host = cupsGetOption("job-originating-host-name", count, parsed);
    // cupsd names every local client "localhost", over its socket and over loopback alike.
    std::optional<std::string> remote;
    // A job without the option gives nothing, the same answer as a local one.
    if (host) {
        const std::string_view name(host);
        if (name != "localhost" && name != "127.0.0.1" && name != "::1" && name != "[::1]")
            remote = std::string(name);
    }
    // host points into the parsed array, so the name must be copied into remote before the array
    // is freed.
    cupsFreeOptions(count, parsed);
    return remote;
}

namespace {

// A plain decimal of at most maximum, as cupsd and its configuration write numbers; nothing for
// anything else (a sign, a space, trailing text, a value that does not fit).
std::optional<unsigned long long> decimal(const char* text, unsigned long long maximum)
{
    if (!text || !*text)
        return std::nullopt;
    unsigned long long value = 0;
    for (const char* c = text; *c; ++c) {
        // Tests before multiplying, so value can neither pass maximum nor wrap. With maximum 30000
        // and value 3000, a next digit 0 gives the limit 30000 / 10 = 3000 and passes; a digit 1
        // gives 29999 / 10 = 2999 and is refused. maximum must be at least 9, or the subtraction
        // itself would wrap.
        if (*c < '0' || *c > '9' || value > (maximum - unsigned(*c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + unsigned(*c - '0');
    }
    return value;
}

} // namespace

std::chrono::milliseconds handOverDeadline(const char* configured)
{
    const auto milliseconds = decimal(configured, kHandOverDeadline.count());
    // "1500" gives 1500 ms; "0", "30001", "1.5" and an unset variable all give the default, so the
    // result is positive and never longer than kHandOverDeadline.
    return milliseconds && *milliseconds > 0 ? std::chrono::milliseconds(*milliseconds) : kHandOverDeadline;
}

bool schedulerCheckedUser(uid_t uid, const char* authenticatedUid)
{
    // An empty optional equals no uid, not even 0, so a missing or malformed value answers false.
    // Replacing it with a default number would make that number's user pass.
    return decimal(authenticatedUid, std::numeric_limits<uid_t>::max()) == uid;
}

std::string validUtf8(std::string_view text)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        // Stays 0 for a byte that cannot start a character: a stray continuation byte (0x80 to
        // 0xBF), 0xC0 and 0xC1, which could only begin overlong forms, and 0xF5 upwards.
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        if (lead < 0x80) {
            length = 1;
            codePoint = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
        }
        // A sequence cut off by the end of the text is invalid; this test also keeps the loop
        // below from reading past the end.
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends
            // as 0x20AC.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
        if (valid && ((length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF)))
                      || (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF))))
            valid = false;
        if (valid) {
            result.append(text.substr(i, length));
            i += length;
        } else {
            result.append(replacement);
            // Skips one byte, not the length the lead byte announced, so that a valid character
            // right after a broken sequence survives: E2 82 41 becomes two replacement characters
            // and "A".
            ++i;
        }
    }
    return result;
}

std::string oneLine(std::string_view text)
{
    std::string line(text);
    // The cast matters where char is signed: bytes from 0x80 up would be negative, compare below
    // 0x20 and turn all non-ASCII text into spaces. Bytes are replaced one for one, so CR LF
    // leaves two spaces.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return line;
}

RefusalReport describe(Refusal refusal, const std::string& untrustedDetail)
{
    // The cases below use this cleaned copy. Using untrustedDetail in one of them would let a line
    // break in it start a new instruction to cupsd.
    const std::string detail = oneLine(untrustedDetail);
    const auto quoted = [&detail] { return "\u201C" + detail + "\u201D"; };
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new Refusal without a text.
    switch (refusal) {
    case Refusal::Usage:
        return {CUPS_BACKEND_FAILED, "Usage: vellumcast job-id user title copies options [file]"};
    case Refusal::NotRoot:
        return {CUPS_BACKEND_STOP, "ERROR: The vellumcast backend must be owned by root with mode 0700, "
                                   "so that it can hand each job to the user who printed it"};
    case Refusal::CannotOpenDocument:
        return {CUPS_BACKEND_HOLD, "ERROR: Cannot open the job's document: " + detail};
    case Refusal::UnknownUser:
        return {CUPS_BACKEND_HOLD, "ERROR: Vellumcast cannot take this job: there is no user " + quoted()
                                       + " on this computer"};
    case Refusal::RootUser:
        return {CUPS_BACKEND_HOLD, "ERROR: Vellumcast does not take jobs printed as root: print as the user "
                                   "whose Vellumcast should receive the document"};
    case Refusal::CannotBecomeUser:
        return {CUPS_BACKEND_HOLD, "ERROR: Cannot act as the job's user: " + detail};
    case Refusal::SharedQueue:
        return {CUPS_BACKEND_STOP, "ERROR: This printer is shared with other computers; Vellumcast takes jobs "
                                   "only while its sharing is off"};
    case Refusal::SchedulerNotAsked:
        return {CUPS_BACKEND_HOLD, "ERROR: Cannot ask the scheduler whether this printer is shared: " + detail};
    case Refusal::FromAnotherComputer:
        return {CUPS_BACKEND_HOLD, "ERROR: Vellumcast takes only jobs printed on this computer; this one came from "
                                       + quoted()};
    case Refusal::UncheckedUser:
        return {CUPS_BACKEND_HOLD, "ERROR: The scheduler did not check who printed this job, so Vellumcast does not "
                                   "take it: print on this computer, to a printer whose operation policy is "
                                   "\u201Cauthenticated\u201D"};
    case Refusal::CannotCopyDocument:
        return {CUPS_BACKEND_HOLD, "ERROR: Cannot read the job's document: " + detail};
    case Refusal::TooLarge:
        // The size is fixed text here, separate from the maximumSize that copyIntoSealedMemory is
        // given; the two have to agree.
        return {CUPS_BACKEND_HOLD, "ERROR: The document is larger than 256 MiB, the most Vellumcast takes"};
    case Refusal::EmptyDocument:
        return {CUPS_BACKEND_HOLD, "WARNING: The document is empty (its PDF filter produced nothing), so it is not "
                                   "handed to Vellumcast"};
    case Refusal::CannotStartHandOver:
        return {CUPS_BACKEND_HOLD, "ERROR: Cannot start handing the document to Vellumcast: " + detail};
    case Refusal::HandOverPastDeadline:
        // Here detail has to be a number of seconds, since the unit follows it in the sentence.
        return {CUPS_BACKEND_HOLD, "ERROR: Vellumcast did not take the document within " + detail
                                       + " seconds; the hand-over was ended so that the printer's other jobs go on"};
    case Refusal::HandOverEnded:
        return {CUPS_BACKEND_HOLD, "ERROR: The hand-over to Vellumcast ended before it was done: " + detail};
    case Refusal::NoSession:
        return {CUPS_BACKEND_HOLD, "ERROR: No desktop session of " + quoted()
                                       + " is running: log in, then release the held job"};
    case Refusal::NotInstalled:
        return {CUPS_BACKEND_HOLD, "ERROR: Vellumcast is not set up for " + quoted()
                                       + " yet: start Vellumcast once, then release the held job"};
    case Refusal::NoAnswer:
        return {CUPS_BACKEND_HOLD, "ERROR: Vellumcast did not answer: " + detail};
    case Refusal::NotAdded:
        return {CUPS_BACKEND_HOLD, "ERROR: Vellumcast did not add the document: " + detail};
    }
    // Reached only with a value that is none of the enumerators.
    return {CUPS_BACKEND_FAILED, "ERROR: " + detail};
}

} // namespace vc::printtarget
