/*
 * Checks queue listing, job submission and queue watching against a CUPS scheduler. Tests that
 * need a state of their own create a ScratchPrinter, change it, and compare what the cups
 * functions then report. Except for the unreachable-scheduler test, each starts with
 * VC_REQUIRE_CUPS. Tests that wait for jobs or for the watcher call app() before anything that
 * depends on a Qt application. Catalogs and records are snapshots, so a test fetches again, or
 * waits for the watcher, after it changes a queue.
 */
#include "platform/cups/CupsPrinterWatcher.h"
#include "platform/cups/CupsPrinters.h"
#include "tests/platform/cups/CupsTestSupport.h"
#include "tests/platform/cups/FaxPpd.h"
#include "tests/TestEnvironment.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

using namespace vc;
using namespace vc::test;

namespace {

// The first call builds the application and later calls return the same one, as Qt allows one per
// process. QCoreApplication keeps referring to argc and argv after its constructor, so they are
// static as well.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "tst_platform_cups";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

// Asks the scheduler anew on each call, so a change made just before is seen. The record is copied
// out because the catalog is local to the call. A failed fetch and an unknown queue both give
// nullopt.
std::optional<cups::PrinterRecord> lookUp(const QString& queue)
{
    const auto catalog = cups::fetchCatalog();
    if (!catalog)
        return std::nullopt;
    if (const auto* record = catalog->find(queue))
        return *record;
    return std::nullopt;
}

} // namespace

TEST(CupsCatalog, ListsTheTestPrinterAsDefault)
{
    VC_REQUIRE_CUPS();
    QString error;
    const auto catalog = cups::fetchCatalog(&error);
    ASSERT_TRUE(catalog) << error.toStdString();
    EXPECT_EQ(catalog->defaultPrinter, testPrinter());
    ASSERT_NE(catalog->find(testPrinter()), nullptr);
}

TEST(CupsCatalog, ReportsStoppedQueuesAndFaxQueuesAndDescriptions)
{
    VC_REQUIRE_CUPS();
    ScratchPrinter printer(QStringLiteral("Front Desk"));
    ASSERT_TRUE(printer.added()) << printer.error().toStdString();
    auto record = lookUp(printer.name());
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->stopped());
    EXPECT_FALSE(record->fax);
    EXPECT_EQ(record->displayName(), QStringLiteral("Front Desk"));

    ASSERT_TRUE(printer.disable());
    // The earlier record still describes the queue as it was before disable(), so it has to be
    // looked up again.
    record = lookUp(printer.name());
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->stopped());

    QTemporaryDir dir;
    ASSERT_TRUE(writeFaxPpd(dir.filePath("fax.ppd")));
    // The empty first argument means no description, which the display name check below relies on.
    ScratchPrinter fax({}, dir.filePath("fax.ppd"));
    ASSERT_TRUE(fax.added()) << fax.error().toStdString();
    record = lookUp(fax.name());
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->fax);
    EXPECT_EQ(record->displayName(), fax.name()) << "no description: the queue name";
}

// The test command's scheduler carries the print target's queue beside the test printer: the
// catalog must tell the one from the other by the backend its device URI names.
TEST(CupsCatalog, TellsOurPrintTargetFromPrintersByItsDevice)
{
    VC_REQUIRE_CUPS();
    const auto target = lookUp(QStringLiteral("Vellumcast"));
    ASSERT_TRUE(target) << "the test command adds the print target's queue";
    EXPECT_TRUE(target->deviceUri.startsWith(QStringLiteral("vellumcast:"))) << target->deviceUri.toStdString();
    EXPECT_TRUE(target->isPrintTarget());
    const auto printer = lookUp(testPrinter());
    ASSERT_TRUE(printer);
    EXPECT_TRUE(printer->deviceUri.startsWith(QStringLiteral("file:"))) << printer->deviceUri.toStdString();
    EXPECT_FALSE(printer->isPrintTarget());

    const struct { const char* uri; bool target; } cases[] = {
        {"vellumcast:/", true},
        {"VellumCast:/", true},          // schemes ignore case
        {"vellumcasting://host/", false}, // another backend whose name merely starts alike
        {"file:///tmp/vellumcast:", false},
        {"ipp://vellumcast/ipp/print", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // With no field but the device URI set, the answer can come from the URI alone. The name
        // has to be the whole scheme: as a host, inside a path or as the start of a longer scheme
        // it does not count.
        cups::PrinterRecord record;
        record.deviceUri = QString::fromLatin1(c.uri);
        EXPECT_EQ(record.isPrintTarget(), c.target) << c.uri;
    }
}

TEST(CupsCatalog, UnreachableSchedulerIsAnErrorNotAnEmptyList)
{
    const QByteArray saved = qgetenv("CUPS_SERVER");
    QTemporaryDir dir;
    // Nothing listens at this path inside a new temporary folder, so the connection must fail.
    qputenv("CUPS_SERVER", dir.filePath("no-scheduler.sock").toUtf8());
    // libcups keeps its server per thread: ask from a fresh one.
    std::optional<cups::Catalog> catalog = cups::Catalog{};
    QString error;
    QThread* thread = QThread::create([&] { catalog = cups::fetchCatalog(&error); });
    thread->start();
    // The lambda writes to locals of this function by reference, so the thread must have ended
    // before they are read and before the variable is put back.
    thread->wait();
    delete thread;
    qputenv("CUPS_SERVER", saved);
    // The optional started out holding an empty catalog, so finding it without a value proves that
    // the fetch ran and reported failure.
    EXPECT_FALSE(catalog);
    EXPECT_FALSE(error.isEmpty());
}

// The original PDF must reach the scheduler untouched, with the fit-to-page request, so that
// the scheduler's filters (not the helper) read the untrusted document.
TEST(CupsJobs, SpoolsTheOriginalPdfScaledToFit)
{
    VC_REQUIRE_CUPS();
    app();
    ScratchPrinter printer;
    ASSERT_TRUE(printer.added()) << printer.error().toStdString();
    const QByteArray pdf = minimalPdf(2);
    const cups::JobResult result = cups::submitPdfJob(printer.name(), QStringLiteral("Quarterly report"), pdf);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    // Submitting returns a job id, not a finished job: the state and the output file can be
    // checked after completion.
    ASSERT_TRUE(printer.waitForCompletedJobs(1));
    const JobInfo job = ScratchPrinter::attributes(result.jobId);
    EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(job.name, QStringLiteral("Quarterly report"));
    EXPECT_EQ(job.printScaling, QStringLiteral("fit"));
    EXPECT_EQ(ScratchPrinter::spooledDocument(result.jobId), pdf);
    QFile output(printer.outputPath());
    ASSERT_TRUE(output.open(QIODevice::ReadOnly));
    EXPECT_TRUE(output.read(4) == "%!PS") << "the queue's driver produced its output";
}

TEST(CupsJobs, AQueueThatDoesNotExistFails)
{
    VC_REQUIRE_CUPS();
    const cups::JobResult result = cups::submitPdfJob(QStringLiteral("vc_no_such_queue"), QStringLiteral("x"), minimalPdf());
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(result.error.isEmpty());
}

// Queues that come, stop, resume and go must each be noticed; a job that only moves a queue
// between idle and processing must not be.
TEST(CupsWatcher, NoticesQueuesThatComeStopResumeAndGo)
{
    VC_REQUIRE_CUPS();
    app();
    cups::CupsPrinterWatcher watcher;
    QSignalSpy changes(&watcher, &cups::CupsPrinterWatcher::changed);
    watcher.start(std::chrono::milliseconds(50));
    // Waits for the first catalog before the scratch queue exists, so that adding the queue counts
    // as a separate change.
    ASSERT_TRUE(waitForScheduler([&] { return changes.count() >= 1; }));

    ScratchPrinter printer;
    ASSERT_TRUE(printer.added()) << printer.error().toStdString();
    // Turns a predicate on the record into a condition for waitForScheduler. The inner lambda
    // reads the watcher's catalog again at each poll, and holds the predicate by copy because the
    // outer call has returned by then. The predicate gets null when there is no catalog or no such
    // queue, so it must test the pointer first.
    const auto has = [&](auto predicate) {
        return [&, predicate] {
            const auto& catalog = watcher.catalog();
            const auto* record = catalog ? catalog->find(printer.name()) : nullptr;
            return predicate(record);
        };
    };
    ASSERT_TRUE(waitForScheduler(has([](auto* r) { return r && !r->stopped(); })));
    ASSERT_TRUE(printer.disable());
    ASSERT_TRUE(waitForScheduler(has([](auto* r) { return r && r->stopped(); })));
    ASSERT_TRUE(printer.enable());
    ASSERT_TRUE(waitForScheduler(has([](auto* r) { return r && !r->stopped(); })));
    ASSERT_TRUE(printer.remove());
    ASSERT_TRUE(waitForScheduler(has([](auto* r) { return r == nullptr; })));
    // Five counts the first catalog, then added, stopped, resumed and removed. More are accepted,
    // since one step may show up as several changes.
    EXPECT_GE(changes.count(), 5);
}

TEST(CupsWatcher, RefreshAnswersWithAFreshCatalog)
{
    VC_REQUIRE_CUPS();
    app();
    cups::CupsPrinterWatcher watcher;
    ScratchPrinter printer;
    ASSERT_TRUE(printer.added()) << printer.error().toStdString();
    bool answered = false;
    bool listed = false;
    // The watcher was never started: refresh() has to answer without it. The callback writes to
    // locals, which the wait below keeps in scope until it has run.
    watcher.refresh([&](const std::optional<cups::Catalog>& catalog) {
        answered = true;
        listed = catalog && catalog->find(printer.name());
    });
    ASSERT_TRUE(waitForScheduler([&] { return answered; }));
    EXPECT_TRUE(listed);
}
