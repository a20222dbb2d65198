/*
 * Tests the crash client from the crash to the upload. A child program is made to crash, the test
 * parses the record it leaves, and then further child runs or clients inside the test process show
 * what the next start does with it. A record begins as a .crash file, becomes .pending when a
 * start has told it but could not send it, and is deleted once the service takes it. Test and
 * child meet only in the crash folder and the child's standard output, so both must arrive at the
 * same folder for kProgram. Uploads go to a local HTTPS server and finish through signals, which
 * need the event loop.
 */
#include "support/crash/CrashClient.h"
#include "support/crash/CrashRecord.h"
#include "support/Log.h"

#include "CrashEnvelopeReader.h"
#include "HttpsTestServer.h"
#include "SupportTestApp.h"
#include "WaitUntil.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

namespace {

using vc::crash::CrashClient;
using vc::crash::CrashRecord;

// Selects the crash folder and is compared with file names among the recorded modules, so it has
// to match the file name of the child's executable.
const QString kProgram = QStringLiteral("CrashingProgram");

// What one run of the child told: how it ended, and what it printed about itself. A string stays
// empty when its line did not appear in the output.
struct ChildRun {
    bool crashed = false;
    int signal = 0;
    QString status;  // "1" or "2"
    QString lastRunEventId;
    QString eventId; // this run's
};

// Runs the child to its end and reads its report from standard output. The first argument picks
// the way it ends; the call blocks for up to 20 seconds.
ChildRun runChild(const QStringList& arguments)
{
    QProcess child;
    // The child's error output goes straight to the test's own, which keeps it out of the text
    // parsed below.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(VC_CRASHING_PROGRAM), arguments);
    EXPECT_TRUE(child.waitForFinished(20000));
    ChildRun run;
    run.crashed = child.exitStatus() == QProcess::CrashExit;
    // After a crash exit on Unix, QProcess gives the number of the signal as the exit code.
    run.signal = run.crashed ? child.exitCode() : 0;
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    // "status 2 abc" gives "2" and "abc", while "status 1" gives "1" and an empty identifier. The
    // multiline option lets ^ and $ match at each line, not just at the ends of the whole output.
    const QRegularExpression status(QStringLiteral("^status (\\d) ?(\\S*)$"), QRegularExpression::MultilineOption);
    if (const auto match = status.match(output); match.hasMatch()) {
        run.status = match.captured(1);
        run.lastRunEventId = match.captured(2);
    }
    const QRegularExpression event(QStringLiteral("^event (\\S+)$"), QRegularExpression::MultilineOption);
    if (const auto match = event.match(output); match.hasMatch())
        run.eventId = match.captured(1);
    return run;
}

// Names come sorted, as QDir does by default, so a test can compare the list with an expected one
// directly. A missing folder gives an empty list, and pipes are not listed, because that would
// take QDir::System.
QStringList recordFiles()
{
    return QDir(CrashClient::crashFolder(kProgram)).entryList(QDir::Files | QDir::Hidden);
}

// A file that cannot be opened gives nullopt; otherwise the answer is the parser's.
std::optional<CrashRecord> readRecord(const QString& fileName)
{
    QFile file(CrashClient::crashFolder(kProgram) + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return CrashRecord::parse(file.readAll());
}

// One start of a client with nowhere to send to, as a program's start sorts its crash folder; the
// last run's status it told.
std::optional<vc::crashreporting::LastRunStatus> startWithoutUploads()
{
    // The null pointer stands where the upload tests pass their HTTPS client.
    CrashClient client({kProgram, QStringLiteral("CrashingProgram@1.0"), nullptr, 5});
    std::optional<vc::crashreporting::LastRunStatus> status;
    client.start([&](vc::crashreporting::Options& options) {
        // The callback writes to a local of this function, so it must have run before the return.
        // If it is never called, the result is nullopt, which differs from being told DidNotCrash.
        options.onLastRunStatus = [&](vc::crashreporting::LastRunStatus told, auto) { status = told; };
    });
    client.close();
    // Lets whatever was posted to the event loop run before the status is returned.
    QCoreApplication::processEvents();
    return status;
}

// Each test has its own home and therefore its own crash folder. Child runs within one test share
// that folder, which is how one run learns about the run before it.
class CrashClientTest : public ::testing::Test {
protected:
    void SetUp() override { vc::test::supportTestApp(); }
    vc::test::PrivateHome m_home;
};

// One way to crash, named by the child's mode argument, with the signal and the record it should
// lead to.
struct CrashCase {
    const char* mode;
    int signal;
    const char* exceptionType; // empty: a plain signal
    const char* why;
    const char* lateModule = nullptr; // loaded after the start, and in the record all the same
};

// The handler writes the record and then lets the default action end the program with the same
// signal, so a core dump and the desktop's crash handling still happen; the next run tells the
// crash once, under the identifier this run made before it crashed.
TEST_F(CrashClientTest, aCrashIsRecordedAndToldOnceAtTheNextStart)
{
    // abort() and an uncaught exception both end in SIGABRT, because std::terminate aborts by
    // default. Only the exception type in the record tells them apart.
    const CrashCase cases[] = {
        {"segv", SIGSEGV, "", "a write through a null pointer"},
        {"thread", SIGSEGV, "", "the same on another thread, which has no alternate stack"},
        {"late-library", SIGSEGV, "", "a library loaded after the start is among the modules", "libcups.so.2"},
        {"abort", SIGABRT, "", "abort()"},
        {"throw", SIGABRT, "std::runtime_error", "an exception nothing catches ends in std::terminate"},
    };
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.why);
        // Every case has to look like a first run; a record left by the case before would turn the
        // status into "2".
        QDir(CrashClient::crashFolder(kProgram)).removeRecursively();

        const ChildRun crashing = runChild({QString::fromLatin1(c.mode)});
        ASSERT_TRUE(crashing.crashed);
        EXPECT_EQ(crashing.signal, c.signal);
        EXPECT_EQ(crashing.status, QStringLiteral("1")) << "a first run did not crash before";
        // The identifier was printed before the crash, and the file name below is built from it.
        ASSERT_EQ(crashing.eventId.size(), 32);

        ASSERT_EQ(recordFiles(), QStringList{crashing.eventId + QStringLiteral(".crash")});
        const std::optional<CrashRecord> record = readRecord(crashing.eventId + QStringLiteral(".crash"));
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->complete);
        EXPECT_EQ(record->eventId, crashing.eventId);
        EXPECT_EQ(record->signal, c.signal);
        EXPECT_EQ(record->release, QStringLiteral("CrashingProgram@1.0"));
        EXPECT_EQ(record->exceptionType, QString::fromLatin1(c.exceptionType));
        if (*c.exceptionType) {
            EXPECT_EQ(record->exceptionValue, QStringLiteral("nobody catches this"));
        }
        // Stops the test on a short list, since frames.first() is used below.
        ASSERT_GE(record->frames.size(), 3);

        // The frames are the crashing thread's own: the program's code is among them, and a
        // null-pointer write crashes in the program itself, at the first frame.
        const auto program = std::find_if(record->modules.begin(), record->modules.end(), [](const auto& module) {
            return QFileInfo(module.path).fileName() == kProgram;
        });
        // The iterator is dereferenced from here on, so the test cannot go on without the module.
        ASSERT_NE(program, record->modules.end());
        EXPECT_FALSE(program->buildId.isEmpty());
        // The range excludes its end: a module at 0x1000 with size 0x200 covers 0x1000 to 0x11ff,
        // and 0x1200 lies outside it.
        const auto inProgram = [&](quint64 address) {
            return address >= program->address && address < program->address + program->size;
        };
        // For abort and the exception, the signal is raised inside the C library, so the program's
        // code can be expected only somewhere in the list.
        EXPECT_TRUE(std::any_of(record->frames.begin(), record->frames.end(), inProgram));
        if (c.lateModule) {
            EXPECT_TRUE(std::any_of(record->modules.begin(), record->modules.end(), [&](const auto& module) {
                return QFileInfo(module.path).fileName() == QLatin1String(c.lateModule) && !module.buildId.isEmpty();
            }));
        }
        // Here the faulting instruction is the program's own, so it must be the first frame. The
        // recorded address is the one written to, 0 for a null pointer.
        if (c.signal == SIGSEGV) {
            EXPECT_TRUE(inProgram(record->frames.first()));
            EXPECT_EQ(record->address, 0u);
        }

        // A run that ends normally still sorts the folder at its start, and so reports the crash
        // of the run before.
        const ChildRun next = runChild({QStringLiteral("exit")});
        EXPECT_FALSE(next.crashed);
        EXPECT_EQ(next.status, QStringLiteral("2"));
        EXPECT_EQ(next.lastRunEventId, crashing.eventId);
        EXPECT_NE(next.eventId, crashing.eventId);

        // The previous start already told the record, so this one has no new crash to report.
        const ChildRun third = runChild({QStringLiteral("exit")});
        EXPECT_EQ(third.status, QStringLiteral("1")) << "the crash is told once, not at every start";
    }
}

TEST_F(CrashClientTest, withReportingOffNothingIsWritten)
{
    // The crash itself must be unchanged with reporting off: same signal, only no record.
    const ChildRun crashing = runChild({QStringLiteral("segv"), QStringLiteral("--off")});
    EXPECT_TRUE(crashing.crashed);
    EXPECT_EQ(crashing.signal, SIGSEGV);
    EXPECT_TRUE(recordFiles().isEmpty());

    const ChildRun next = runChild({QStringLiteral("exit")});
    EXPECT_EQ(next.status, QStringLiteral("1"));
}

// The folder holds what the program was doing when it died: it is the user's alone, and a link
// planted in its place is never followed.
TEST_F(CrashClientTest, theCrashFolderIsPrivate)
{
    const QString folder = CrashClient::crashFolder(kProgram);
    const QString elsewhere = m_home.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The link needs its parent folder. Made by mkpath under the usual umask, that folder is open
    // to other users, typically 0755, so the client has to tighten a folder it finds as well as
    // those it creates.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    ASSERT_TRUE(QFile::link(elsewhere, folder));

    const ChildRun crashing = runChild({QStringLiteral("segv")});
    EXPECT_TRUE(crashing.crashed);
    // Nothing was written through the link; a real folder has taken its place and holds the
    // record.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_FALSE(QFileInfo(folder).isSymLink());
    EXPECT_EQ(recordFiles(), QStringList{crashing.eventId + QStringLiteral(".crash")});

    // The crash folder and the two folders above it.
    for (const QString& path : {folder, QFileInfo(folder).path(), QFileInfo(QFileInfo(folder).path()).path()}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << qPrintable(path);
        // st_mode also carries the file type, which the mask 0777 strips before the comparison.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << qPrintable(path);
    }
    struct stat record {};
    ASSERT_EQ(::stat(QFile::encodeName(folder + QLatin1Char('/') + recordFiles().first()).constData(), &record), 0);
    EXPECT_EQ(record.st_mode & 0777, 0600u);
}

// Records wait for a service that cannot be reached, but only a handful: the oldest go first.
TEST_F(CrashClientTest, onlyTheNewestRecordsAreKept)
{
    const QString folder = CrashClient::crashFolder(kProgram);
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList ids;
    for (int i = 0; i < 7; ++i) {
        // Pads the number with zeros to the 32 characters of an event identifier: 3 becomes 31
        // zeros and a 3. Sorting by name is then the same as sorting by age, since the timestamps
        // rise with i too.
        const QString id = QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0'));
        ids.append(id);
        QFile file(folder + QLatin1Char('/') + id + QStringLiteral(".pending"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("vellumcast-crash 1\nevent_id %1\ntimestamp %2\nsignal 11\nend\n")
                       .arg(id)
                       .arg(1700000000 + i)
                       .toLatin1());
    }
    // The only file with the ending of a crash not yet told, so the status below depends on its
    // content being checked.
    QFile garbage(folder + QStringLiteral("/ffffffffffffffffffffffffffffffff.crash"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a record");
    garbage.close();

    const std::optional<vc::crashreporting::LastRunStatus> status = startWithoutUploads();

    QStringList expected;
    // Seven records less the two oldest, 0 and 1, leaves 2 to 6. The garbage file is not expected
    // either.
    for (const QString& id : ids.mid(2))
        expected.append(id + QStringLiteral(".pending"));
    EXPECT_EQ(recordFiles(), expected);
    EXPECT_EQ(status, vc::crashreporting::LastRunStatus::DidNotCrash)
        << "records already told are not the last run's crash, and garbage is none";
}

// What the crash folder may hold besides records: none of it may hold up the start, be read or
// be told as a crash, and what a link points at stays as it is.
TEST_F(CrashClientTest, entriesThatAreNotRecordFilesAreDroppedWithoutHoldingUpTheStart)
{
    const QString folder = CrashClient::crashFolder(kProgram);
    ASSERT_TRUE(QDir().mkpath(folder));
    // A valid record on purpose: if the client read it through the link or from the oversized
    // file, it would parse.
    const QByteArray record = "vellumcast-crash 1\nevent_id 11111111111111111111111111111111\ntimestamp 1700000000\n"
                              "signal 11\nend\n";
    const QString outside = m_home.path() + QStringLiteral("/outside.crash");
    QFile outsideFile(outside);
    ASSERT_TRUE(outsideFile.open(QIODevice::WriteOnly));
    outsideFile.write(record);
    outsideFile.close();
    // Repeats a hexadecimal digit 32 times, so the names look like genuine event identifiers and
    // cannot be the reason an entry is dropped.
    const auto name = [&](char digit) { return folder + QLatin1Char('/') + QString(32, QLatin1Char(digit)); };

    // A pipe nobody writes to: opening it to read used to wait for a writer, for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(name('a') + QStringLiteral(".crash")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(outside, name('b') + QStringLiteral(".crash")));
    QFile huge(name('c') + QStringLiteral(".pending"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    huge.write(record);
    // Extends the file to 67108864 bytes behind the valid record, so reading it whole would cost
    // that much memory.
    ASSERT_TRUE(huge.resize(64 * 1024 * 1024));
    huge.close();

    const std::optional<vc::crashreporting::LastRunStatus> status = startWithoutUploads();

    // recordFiles would miss a leftover pipe; QDir::System is needed to list pipes and links whose
    // target is gone.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{});
    EXPECT_EQ(status, vc::crashreporting::LastRunStatus::DidNotCrash);
    // Dropping the link must remove the link alone, not the file it leads to.
    EXPECT_EQ(vc::test::readAll(outside), record);
}

// The next start sends what the crash left: one envelope to the DSN's host with the DSN's key,
// and the record goes once the service took it. While the service is down the record waits.
TEST_F(CrashClientTest, aRecordIsUploadedOnceTheServiceTakesIt)
{
    const ChildRun crashing = runChild({QStringLiteral("segv")});
    ASSERT_TRUE(crashing.crashed);
    // Read now, because the upload deletes the file; its frames and modules are compared with the
    // envelope later.
    const std::optional<CrashRecord> record = readRecord(crashing.eventId + QStringLiteral(".crash"));
    ASSERT_TRUE(record);

    vc::test::HttpsTestServer server;
    server.setResponse("/api/7/envelope/", vc::test::ScriptedResponse::ok("{}"));
    vc::net::HttpsClient https;
    https.setSslConfiguration(vc::test::HttpsTestServer::clientConfiguration());
    // The port is fixed into the DSN here, so the server has to come back on the same one after
    // the restart below.
    const QString dsn = QStringLiteral("https://publickey@%1/7").arg(server.hostAndPort());
    const auto configure = [&](vc::crashreporting::Options& options) {
        options.dsn = dsn;
        options.environment = QStringLiteral("production");
    };

    // With nothing listening, the first client's upload fails.
    server.stop();
    {
        // The client is given a pointer to https, which is declared earlier and so outlives it.
        CrashClient client({kProgram, QStringLiteral("CrashingProgram@1.0"), &https, 5});
        // Empty until an upload has finished, then true or false. Waiting for has_value ends the
        // wait on a failure too, and does not run into the time limit.
        std::optional<bool> delivered;
        // Connected before start, so that an upload finishing early is not missed.
        QObject::connect(&client, &CrashClient::recordUploadFinished, [&](const QString&, bool ok) { delivered = ok; });
        client.start(configure);
        ASSERT_TRUE(vc::test::waitUntil([&] { return delivered.has_value(); }));
        EXPECT_FALSE(*delivered);
        // The changed ending marks the crash as told while the record still waits to be sent.
        EXPECT_EQ(recordFiles(), QStringList{crashing.eventId + QStringLiteral(".pending")}) << "kept for the next start";
        client.close();
    }

    ASSERT_TRUE(server.start());
    // A new client stands for the next start of the program and finds the .pending record.
    CrashClient client({kProgram, QStringLiteral("CrashingProgram@1.0"), &https, 5});
    std::optional<bool> delivered;
    QObject::connect(&client, &CrashClient::recordUploadFinished, [&](const QString&, bool ok) { delivered = ok; });
    client.start(configure);
    ASSERT_TRUE(vc::test::waitUntil([&] { return delivered.has_value(); }));
    EXPECT_TRUE(*delivered);
    EXPECT_TRUE(recordFiles().isEmpty());

    // Just one request: the attempt made while the server was down never reached it.
    ASSERT_EQ(server.requests().size(), 1);
    const vc::test::RecordedRequest& request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), "/api/7/envelope/");
    // value_or turns a missing header into empty bytes, so the comparison fails with a message and
    // nothing absent is dereferenced.
    EXPECT_EQ(request.header("Content-Type").value_or(QByteArray()), "application/x-sentry-envelope");
    const QByteArray auth = request.header("X-Sentry-Auth").value_or(QByteArray());
    EXPECT_TRUE(auth.startsWith("Sentry sentry_version=7,")) << auth.constData();
    EXPECT_TRUE(auth.contains("sentry_key=publickey")) << auth.constData();
    EXPECT_FALSE(request.body.contains(QDir::homePath().toUtf8())) << "no path holds the home folder";

    const std::optional<vc::test::Envelope> envelope = vc::test::Envelope::parse(request.body);
    ASSERT_TRUE(envelope);
    ASSERT_EQ(envelope->items.size(), 1);
    EXPECT_EQ(envelope->header.value(QStringLiteral("dsn")).toString(), dsn);
    const QJsonObject event = envelope->items[0].payload;
    EXPECT_EQ(event.value(QStringLiteral("event_id")).toString(), crashing.eventId);
    const QJsonObject exception =
        event.value(QStringLiteral("exception")).toObject().value(QStringLiteral("values")).toArray().at(0).toObject();
    // A plain signal has no exception type of its own, so its name takes that place in the event.
    EXPECT_EQ(exception.value(QStringLiteral("type")).toString(), QStringLiteral("SIGSEGV"));
    // Every frame and every module of the record must arrive, none dropped on the way.
    EXPECT_EQ(exception.value(QStringLiteral("stacktrace")).toObject().value(QStringLiteral("frames")).toArray().size(),
              record->frames.size());
    EXPECT_EQ(event.value(QStringLiteral("debug_meta")).toObject().value(QStringLiteral("images")).toArray().size(),
              record->modules.size());

    // Feedback about that crash goes to the same place, while the client runs.
    vc::crashreporting::UserFeedback feedback;
    feedback.message = QStringLiteral("It crashed while printing");
    // Ties the user's words to the crash just sent, by the identifier the crashed run made.
    feedback.associatedEventId = vc::crashreporting::EventId(crashing.eventId);
    std::optional<bool> feedbackDelivered;
    QObject::connect(&client, &CrashClient::feedbackUploadFinished,
                     [&](const QString&, bool ok) { feedbackDelivered = ok; });
    client.captureFeedback(feedback);
    ASSERT_TRUE(vc::test::waitUntil([&] { return feedbackDelivered.has_value(); }));
    EXPECT_TRUE(*feedbackDelivered);
    ASSERT_EQ(server.requests().size(), 2);
    const std::optional<vc::test::Envelope> feedbackEnvelope = vc::test::Envelope::parse(server.requests()[1].body);
    ASSERT_TRUE(feedbackEnvelope);
    // value(0) gives a default item for an empty list, where indexing would be out of range.
    EXPECT_EQ(feedbackEnvelope->items.value(0).type, QStringLiteral("feedback"));
    client.close();
}

// Crash reporting writes plain system-log lines that name it, whatever the level: with every
// levelled line turned off, what goes wrong with the client is still told.
TEST_F(CrashClientTest, itsLinesAreSystemLinesWhateverTheLevel)
{
    const QString folder = CrashClient::crashFolder(kProgram);
    vc::test::HttpsTestServer server;
    // Stopped at once: the test needs an address of the right form at which nothing answers.
    server.stop();
    vc::net::HttpsClient https;
    https.setSslConfiguration(vc::test::HttpsTestServer::clientConfiguration());
    const QString reachableDsn = QStringLiteral("https://publickey@%1/7").arg(server.hostAndPort());
    // ASSERT macros return from the function they stand in, so a failure here ends only the lambda
    // and the case goes on.
    const auto writeRecord = [&] {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/11111111111111111111111111111111.pending"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("vellumcast-crash 1\nevent_id 11111111111111111111111111111111\ntimestamp 1700000000\n"
                   "signal 11\nend\n");
    };
    // arrange prepares the folder before the client starts, feedback says whether a message is
    // sent as well, and line is the text the log must contain.
    const struct {
        std::function<void()> arrange;
        QString dsn;
        bool feedback;
        const char* line;
    } cases[] = {
        {[] {}, QStringLiteral("http://publickey@crash.example.net/7"), false,
         "TSCrashReporting: the crash-report DSN is not an https address"},
        {[&] {
             // The crash folder's place is taken by a file.
             ASSERT_TRUE(QDir().mkpath(QFileInfo(QFileInfo(folder).path()).path()));
             // Opening for writing creates an ordinary file where the crash folder's parent
             // belongs, so no folder can be made below it.
             QFile file(QFileInfo(folder).path());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         reachableDsn, false, "TSCrashReporting: crash reports are off: the crash folder cannot be used"},
        {writeRecord, reachableDsn, false, "TSCrashReporting: a crash report could not be sent"},
        {[] {}, reachableDsn, true, "TSCrashReporting: the crash feedback could not be sent"},
    };
    // The level is shared by the whole process, so it is put back after the loop for the tests
    // that follow.
    const unsigned level = vc::log::level();
    vc::log::setLevel(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The previous case may have left a folder or a plain file at this place.
        // removeRecursively clears the one and QFile::remove the other.
        QDir(QFileInfo(folder).path()).removeRecursively();
        QFile::remove(QFileInfo(folder).path());
        c.arrange();
        // Started before the client, since some of the lines can be written during its start.
        vc::log::Capture capture;
        CrashClient client({kProgram, QStringLiteral("CrashingProgram@1.0"), &https, 5});
        client.start([&](vc::crashreporting::Options& options) { options.dsn = c.dsn; });
        if (c.feedback) {
            vc::crashreporting::UserFeedback feedback;
            feedback.message = QStringLiteral("It crashed while printing");
            client.captureFeedback(feedback);
        }
        // The result is not used: the check below repeats the question and prints the captured
        // lines when the answer is no.
        vc::test::waitUntil([&] { return capture.contains(QString::fromLatin1(c.line)); }, 5000);
        // An ASSERT here would leave the test with the level still at 0.
        EXPECT_TRUE(capture.contains(QString::fromLatin1(c.line))) << capture.lines().join('\n').toStdString();
        client.close();
    }
    vc::log::setLevel(level);
    QFile::remove(QFileInfo(folder).path());
}

} // namespace
