// The backend run by hand the way cupsd runs it (as root, with its arguments and environment),
// for what a job through the scheduler cannot show quickly.
#include "printtarget/backend/BackendJob.h"
#include "tests/printtarget/PrintTargetTestSupport.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cups/backend.h>
#include <unistd.h>

namespace vc::test {
namespace {

// The exit code stays -1 unless the process ended normally. A real exit status lies between 0 and
// 255, so a timeout or a crash can never pass for an expected code.
struct BackendRun {
    int exitCode = -1;
    QString output;
    QString errors;
};

// Runs the backend to its end and collects what it wrote. The environment entries are NAME=value;
// a wrapper is a program with its options that starts the backend in its turn.
BackendRun runBackend(const QStringList& arguments, const QStringList& environment = {}, const QStringList& wrapper = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PRINTER"), printTargetQueue());
    // Inserted after the system's variables and PRINTER, so an entry here replaces one of the same
    // name. Only the first equals sign splits: A=b=c sets A to b=c.
    for (const QString& entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    QProcess process;
    process.setProcessEnvironment(env);
    const QString backend = QStringLiteral(VC_BACKEND_PATH);
    // With a wrapper the command line becomes wrapper, its options, the backend's path, then the
    // backend's own arguments.
    if (wrapper.isEmpty())
        process.start(backend, arguments);
    else
        process.start(wrapper.first(), wrapper.mid(1) + QStringList{backend} + arguments);
    BackendRun run;
    // Also false when the program could not be started. The run is then returned with -1 and no
    // output, and a process still running is killed as QProcess is destroyed.
    if (!process.waitForFinished(120000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

TEST(PrintTargetBackend, listsItsDeviceForLpinfoWithoutArguments)
{
    const BackendRun run = runBackend({});
    EXPECT_EQ(run.exitCode, CUPS_BACKEND_OK);
    // The whole output is compared, so a further line on standard output fails the test as well.
    EXPECT_EQ(run.output, QStringLiteral("direct vellumcast \"Unknown\" \"Print using Vellumcast\"\n"));
}

struct DirectRun {
    const char* why;
    QString user;           // argv[2]
    QString file;           // argv[6]
    QStringList environment;
    bool asPrintUser;       // started as the print user instead of root
    int exitCode;
    // A value of exactly %1 stands for the message about the missing desktop session, which holds
    // the print user's name and so is only known at run time.
    const char* error;      // part of its standard error
};

TEST(PrintTargetBackend, refusesWhatItCannotHandOnAndSaysWhy)
{
    VC_REQUIRE_PRINT_TARGET();
    QTemporaryDir dir;
    const QString pdf = writeFile(dir, QStringLiteral("a.pdf"), minimalPdf());
    // Sparse files: the size of the limit, and one byte more.
    const auto sized = [&dir](const QString& name, qint64 size) {
        // Gives the file's path, or an empty string if any step failed, which the loop below
        // asserts against. The header is 9 bytes long; resize() extends the file without writing
        // the rest.
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write("%PDF-1.4\n") == 9 && file.resize(size) ? file.fileName() : QString();
    };
    const QString empty = writeFile(dir, QStringLiteral("empty.pdf"), {});
    const QString atLimit = sized(QStringLiteral("limit.pdf"), SecureFrame::defaultMaximumPayloadLength);
    const QString overLimit = sized(QStringLiteral("over.pdf"), SecureFrame::defaultMaximumPayloadLength + 1);
    // Nothing creates this folder, so no session bus can be found under it. A job that passes all
    // the checks therefore ends at the missing session, which is how a case shows that it got that
    // far.
    const QString noBus = QStringLiteral("VELLUMCAST_USER_RUNTIME_ROOT=") + dir.filePath(QStringLiteral("no-buses"));
    const std::optional<SystemUser> user = systemUser(printUser());
    ASSERT_TRUE(user.has_value());
    // What cupsd tells the backend of a client it authenticated by its peer credentials.
    const QString checked = QStringLiteral("AUTH_UID=%1").arg(user->uid);
    const QString noSession = QStringLiteral("No desktop session of \u201C%1\u201D is running").arg(printUser());
    const char* unchecked = "The scheduler did not check who printed this job";
    // Every row carries noBus, so none depends on whether the print user is logged in. The two
    // size cases are told apart by message only: both hold the job, but at the limit it gets as
    // far as looking for a session, while one byte more stops at the size.
    const std::vector<DirectRun> cases = {
        {"a backend that does not run as root cannot become the job's user", printUser(), pdf, {noBus, checked}, true,
         CUPS_BACKEND_STOP, "must be owned by root with mode 0700"},
        {"a job file that is not there", printUser(), dir.filePath(QStringLiteral("gone.pdf")), {noBus, checked}, false,
         CUPS_BACKEND_HOLD, "Cannot open the job's document"},
        {"a user this computer does not know", QStringLiteral("vc-no-such-user"), pdf, {noBus, checked}, false,
         CUPS_BACKEND_HOLD, "there is no user \u201Cvc-no-such-user\u201D"},
        {"a user name the scheduler did not check", printUser(), pdf, {noBus}, false, CUPS_BACKEND_HOLD, unchecked},
        {"a user name the scheduler checked as another user's", printUser(), pdf, {noBus, QStringLiteral("AUTH_UID=1")},
         false, CUPS_BACKEND_HOLD, unchecked},
        {"an empty document is not handed on", printUser(), empty, {noBus, checked}, false, CUPS_BACKEND_HOLD,
         "WARNING: The document is empty"},
        {"no session bus of the user: held until the user logs in", printUser(), pdf, {noBus, checked}, false,
         CUPS_BACKEND_HOLD, "%1"},
        {"a document of exactly the limit is handed on", printUser(), atLimit, {noBus, checked}, false, CUPS_BACKEND_HOLD,
         "%1"},
        {"one byte more is refused before anything is handed on", printUser(), overLimit, {noBus, checked}, false,
         CUPS_BACKEND_HOLD, "larger than 256 MiB"},
    };
    for (const DirectRun& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_FALSE(c.file.isEmpty());
        // setpriv changes the user and then executes the backend in the same process, so the exit
        // code read is the backend's own.
        const QStringList wrapper = c.asPrintUser
            ? QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=") + printUser(), QStringLiteral("--clear-groups")}
            : QStringList{};
        // The program's name is argv[0] and not in this list, so the user, second here, is argv[2]
        // and the file, sixth here, is argv[6]. The others are job id, title, copies and options.
        const BackendRun run = runBackend({QStringLiteral("7"), c.user, QStringLiteral("Title"), QStringLiteral("1"),
                                           QStringLiteral("job-originating-host-name=localhost"), c.file},
                                          c.environment, wrapper);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors.toStdString();
        // The messages hold typographic quotes, so they are decoded as UTF-8 before they are
        // compared.
        const QString expected = QString::fromUtf8(c.error) == QLatin1String("%1") ? noSession : QString::fromUtf8(c.error);
        EXPECT_TRUE(run.errors.contains(QStringLiteral("ERROR: ") + expected) || run.errors.contains(expected))
            << run.errors.toStdString();
    }
}

// Only root's configuration of cupsd reaches the variable, and even so it can only shorten the
// time one user's hand-over may hold up the queue.
TEST(PrintTargetBackend, aConfiguredHandOverDeadlineCanOnlyBeShorter)
{
    using std::chrono::milliseconds;
    struct Case {
        const char* why;
        const char* configured;
        milliseconds deadline;
    };
    // 30000 and 30001 sit on either side of the boundary: the first is taken as given, the second
    // falls back to the built-in deadline. So does 0, which means neither no time nor no limit,
    // and 10s is refused whole instead of being read as 10.
    const std::vector<Case> cases = {
        {"none", nullptr, printtarget::kHandOverDeadline},
        {"shorter", "2500", milliseconds(2500)},
        {"the deadline itself", "30000", milliseconds(30000)},
        {"longer", "30001", printtarget::kHandOverDeadline},
        {"none at all", "0", printtarget::kHandOverDeadline},
        {"not a number", "10s", printtarget::kHandOverDeadline},
        {"negative", "-1", printtarget::kHandOverDeadline},
    };
    for (const Case& c : cases)
        EXPECT_EQ(printtarget::handOverDeadline(c.configured), c.deadline) << c.why;
}

// AUTH_UID as cupsd writes it, a plain decimal; anything else is no check at all, and a number
// that does not fit must not wrap round to the user's uid.
TEST(PrintTargetBackend, takesOnlyTheUidTheSchedulerAuthenticatedAsTheUsers)
{
    struct Case {
        const char* why;
        const char* authenticatedUid;
        bool checked;
    };
    // The job's user is uid 1000 throughout. The sign, the leading space and the trailing letter
    // are what a lenient number parser such as strtol would let through; 4294968296 minus
    // 4294967296 is 1000, so a cut to 32 bits would match. A null pointer is what getenv() gives
    // for an unset variable.
    const std::vector<Case> cases = {
        {"the user's own uid", "1000", true},
        {"no authentication", nullptr, false},
        {"empty", "", false},
        {"another user's uid", "1001", false},
        {"trailing text", "1000x", false},
        {"a sign", "+1000", false},
        {"a leading space", " 1000", false},
        {"2^32 + 1000, which wraps round to 1000 in 32 bits", "4294968296", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(printtarget::schedulerCheckedUser(1000, c.authenticatedUid), c.checked) << c.why;
}

// D-Bus strings must be valid UTF-8, while a job's title can hold any bytes.
TEST(PrintTargetBackend, givesTheBusValidUtf8WhateverTheTitleHolds)
{
    struct Case {
        const char* why;
        std::string title;
        std::string expected;
    };
    // Each byte that is not part of a valid sequence becomes one U+FFFD, the bytes EF BF BD: the
    // two left of a cut-off sequence give two, the surrogate's three give three. C0 AF would
    // decode to 2F, a slash, and F4 90 80 80 to U+110000. The literal around \x80 is split because
    // the b after it would otherwise be read as another hex digit.
    const std::vector<Case> cases = {
        {"plain text stays", "Minutes", "Minutes"},
        {"valid multi-byte text stays", "R\xC3\xA9sum\xC3\xA9 \xF0\x9F\x93\x84", "R\xC3\xA9sum\xC3\xA9 \xF0\x9F\x93\x84"},
        {"a stray continuation byte", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
        {"a sequence cut off at the end", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an overlong three-byte slash", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(printtarget::validUtf8(c.title), c.expected) << c.why;
}

} // namespace
} // namespace vc::test
