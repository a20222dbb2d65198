// The print target end to end: lp, the private scheduler, its filters, our backend as root
// becoming the job's user, the test session bus, and the program's side of the call.
#include "tests/printtarget/PrintTargetTestSupport.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

namespace vc::test {
namespace {

// Three pages, so that a page range shows whether the scheduler's pdftopdf ran before us.
QByteArray threePages() { return minimalPdf(3); }

// One way of printing the same three-page PDF, with what must arrive. The options go between the
// job's title and the file on lp's command line.
struct DeliveryCase {
    const char* why;
    QStringList options;
    bool sameBytesAsSubmitted; // no filter ran: the backend read the spooled file itself
    // Counted in the received bytes: page-ranges=2 leaves one of the three pages.
    int pages;
};

TEST(PrintTarget, aPrintedDocumentReachesTheProgramExactlyAsTheBackendReadIt)
{
    VC_REQUIRE_PRINT_TARGET();
    const std::vector<DeliveryCase> cases = {
        {"a PDF goes through pdftopdf first", {}, false, 3},
        {"page ranges and the like are applied before the program sees the document",
         {QStringLiteral("-o"), QStringLiteral("page-ranges=2")}, false, 1},
        {"a raw job reaches the program byte for byte as submitted", {QStringLiteral("-o"), QStringLiteral("raw")}, true, 3},
    };
    QTemporaryDir dir;
    const QByteArray pdf = threePages();
    const QString file = writeFile(dir, QStringLiteral("minutes.pdf"), pdf);
    StandInReceiver receiver;
    ASSERT_TRUE(receiver.claimed());
    for (const DeliveryCase& c : cases) {
        SCOPED_TRACE(c.why);
        receiver.received.clear();
        QString error;
        const int job = printAs(printUser(),
                                QStringList{QStringLiteral("-d"), printTargetQueue(), QStringLiteral("-t"),
                                            QStringLiteral("Microsoft Word - Minutes")}
                                    + c.options,
                                file, &error);
        ASSERT_GT(job, 0) << error.toStdString();
        const JobInfo end = waitForJobEnd(job);
        EXPECT_EQ(end.state, IPP_JSTATE_COMPLETED) << end.message.toStdString();
        ASSERT_EQ(receiver.received.size(), 1);
        const desktop::PrintedDocument& document = receiver.received.first();
        EXPECT_EQ(document.title, QStringLiteral("Microsoft Word - Minutes"));
        EXPECT_EQ(sha256Hex(document.data), backendDigest(job)) << "the program got what the backend read";
        if (c.sameBytesAsSubmitted) {
            EXPECT_EQ(document.data, pdf);
        }
        EXPECT_EQ(pageCount(document.data), c.pages);
        EXPECT_TRUE(jobLogHasLine(job, QStringLiteral("Added to the Print Queue of Vellumcast as \u201CStored.pdf\u201D")))
            << jobLog(job).join(QLatin1Char('\n')).toStdString();
    }
}

struct RefusedJob {
    const char* why;
    QString user;          // who prints it; root when empty
    // Without -U, lp submits as the user running the test, which has to be root for the first
    // case.
    QStringList arguments; // besides -d and the file
    QByteArray document;
    const char* message;   // part of what the job says
};

// A job that does not reach a program's Print Queue is held with its reason, for the print
// dialog and the scheduler's log; nothing is dropped.
TEST(PrintTarget, aJobThatCannotBeHandedOnIsHeldWithItsReason)
{
    VC_REQUIRE_PRINT_TARGET();
    const QByteArray pdf = minimalPdf();
    const std::vector<RefusedJob> cases = {
        {"printed as root, whose documents belong to no session of ours", {}, {}, pdf, "does not take jobs printed as root"},
        {"a job from another computer names a user the other side chose", printUser(),
         {QStringLiteral("-o"), QStringLiteral("job-originating-host-name=elsewhere.example")}, pdf,
         "came from \u201Celsewhere.example\u201D"},
        {"the program refuses the document", printUser(), {QStringLiteral("-o"), QStringLiteral("raw")},
         QByteArray("plain text, not a PDF\n"), "did not add the document: Refused by the test."},
    };
    QTemporaryDir dir;
    StandInReceiver receiver([](const desktop::PrintedDocument& document) {
        if (document.data.startsWith("%PDF-"))
            return desktop::PrintOutcome{true, QStringLiteral("Stored.pdf")};
        return desktop::PrintOutcome{false, QStringLiteral("Refused by the test.")};
    });
    ASSERT_TRUE(receiver.claimed());
    for (const RefusedJob& c : cases) {
        SCOPED_TRACE(c.why);
        const QString file = writeFile(dir, QStringLiteral("document"), c.document);
        QString error;
        const int job = printAs(c.user, QStringList{QStringLiteral("-d"), printTargetQueue()} + c.arguments, file, &error);
        ASSERT_GT(job, 0) << error.toStdString();
        const JobInfo end = waitForJobEnd(job);
        EXPECT_EQ(end.state, IPP_JSTATE_HELD);
        EXPECT_TRUE(end.message.contains(QString::fromUtf8(c.message))) << end.message.toStdString();
        runCupsTool(QStringLiteral("cancel"), {QString::number(job)});
    }
    // Only the document the program itself refused ever reached it.
    EXPECT_EQ(receiver.received.size(), 1);
}

// The queue's value of a printer attribute, as its values joined by commas.
QString printerAttribute(const QString& queue, const char* name)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    const QByteArray uri = QByteArrayLiteral("ipp://localhost/printers/") + queue.toUtf8();
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    QStringList values;
    if (ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO))
        for (int i = 0; i < ippGetCount(attribute); ++i)
            values.append(QString::fromUtf8(ippGetString(attribute, i, nullptr)));
    ippDelete(response);
    return values.join(QLatin1Char(','));
}

struct OneLineCase {
    const char* why;
    desktop::PrintOutcome answer; // the program's, or whatever owns its name on the user's bus
    int state;
    const char* said;             // the line the job's log shows
};

// Every line a backend writes is an instruction to cupsd ("ATTR: ...", "STATE: ...", "PPD: ..."),
// and the session bus is the user's own: a line break in its answer must not become a second
// line. This one would make the queue ask every later job, of every user, for a password.
TEST(PrintTarget, whatTheUsersSessionAnswersStaysOneLineOfTheJobsLog)
{
    VC_REQUIRE_PRINT_TARGET();
    ScratchPrinter queue({}, QStringLiteral(VC_PRINT_TARGET_PPD), QStringLiteral("vellumcast:/"));
    ASSERT_TRUE(queue.added()) << queue.error().toStdString();
    ASSERT_TRUE(runCupsTool(QStringLiteral("lpadmin"), {QStringLiteral("-p"), queue.name(), QStringLiteral("-o"),
                                                        QStringLiteral("printer-is-shared=false"), QStringLiteral("-o"),
                                                        QStringLiteral("printer-op-policy=authenticated")}));
    const QString injected = QStringLiteral("\nATTR: auth-info-required=username,password");
    const QString asked = printerAttribute(queue.name(), "auth-info-required");
    ASSERT_FALSE(asked.contains(QLatin1String("password")));
    const std::vector<OneLineCase> cases = {
        {"the name the document was stored under", {true, QStringLiteral("Stored") + injected}, IPP_JSTATE_COMPLETED,
         "Added to the Print Queue of Vellumcast as \u201CStored ATTR: auth-info-required=username,password\u201D"},
        {"the reason the document was refused", {false, QStringLiteral("Refused") + injected}, IPP_JSTATE_HELD,
         "Vellumcast did not add the document: Refused ATTR: auth-info-required=username,password"},
    };
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("a.pdf"), minimalPdf());
    for (const OneLineCase& c : cases) {
        SCOPED_TRACE(c.why);
        StandInReceiver receiver([&c](const desktop::PrintedDocument&) { return c.answer; });
        ASSERT_TRUE(receiver.claimed());
        QString error;
        const int job = printAs(printUser(), {QStringLiteral("-d"), queue.name()}, file, &error);
        ASSERT_GT(job, 0) << error.toStdString();
        EXPECT_EQ(waitForJobEnd(job).state, c.state);
        EXPECT_TRUE(jobLogHasLine(job, QString::fromUtf8(c.said))) << jobLog(job).join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(printerAttribute(queue.name(), "auth-info-required"), asked);
        runCupsTool(QStringLiteral("cancel"), {QString::number(job)});
    }
}

TEST(PrintTarget, withNoProgramToStartTheJobIsHeldUntilTheUserHasOne)
{
    VC_REQUIRE_PRINT_TARGET();
    BusNameLock lock(QString::fromLatin1(kMainAppIdentifier));
    ASSERT_TRUE(lock.held());
    ASSERT_FALSE(mainAppNameOwned());
    // No activation file a test may have left, so the bus has no program to start.
    QFile::remove(qEnvironmentVariable("VC_TEST_ACTIVATION_HOME")
                  + QStringLiteral("/data/dbus-1/services/com.tamsel.VellumcastMac.service"));
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("a.pdf"), minimalPdf());
    QString error;
    const int job = printAs(printUser(), {QStringLiteral("-d"), printTargetQueue()}, file, &error);
    ASSERT_GT(job, 0) << error.toStdString();
    const JobInfo end = waitForJobEnd(job);
    EXPECT_EQ(end.state, IPP_JSTATE_HELD);
    EXPECT_TRUE(end.message.contains(QStringLiteral("Vellumcast is not set up for \u201C%1\u201D yet").arg(printUser())))
        << end.message.toStdString();
    runCupsTool(QStringLiteral("cancel"), {QString::number(job)});
}

// A shared queue would take jobs from other computers, naming users of their choosing.
TEST(PrintTarget, aSharedQueueStopsAndHandsNothingOn)
{
    VC_REQUIRE_PRINT_TARGET();
    ScratchPrinter shared({}, QStringLiteral(VC_PRINT_TARGET_PPD), QStringLiteral("vellumcast:/"));
    ASSERT_TRUE(shared.added()) << shared.error().toStdString();
    ASSERT_TRUE(runCupsTool(QStringLiteral("lpadmin"), {QStringLiteral("-p"), shared.name(), QStringLiteral("-o"),
                                                        QStringLiteral("printer-is-shared=true")}));
    StandInReceiver receiver;
    ASSERT_TRUE(receiver.claimed());
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("a.pdf"), minimalPdf());
    QString error;
    const int job = printAs(printUser(), {QStringLiteral("-d"), shared.name()}, file, &error);
    ASSERT_GT(job, 0) << error.toStdString();
    const auto stopped = [&] {
        QString status;
        runCupsTool(QStringLiteral("lpstat"), {QStringLiteral("-p"), shared.name()}, &status);
        return status.contains(QLatin1String("disabled"));
    };
    const JobInfo end = waitForJobEnd(job, stopped);
    EXPECT_TRUE(stopped());
    EXPECT_NE(end.state, IPP_JSTATE_COMPLETED);
    EXPECT_TRUE(ScratchPrinter::attributes(job).message.contains(QLatin1String("shared with other computers")))
        << ScratchPrinter::attributes(job).message.toStdString();
    QCoreApplication::processEvents();
    EXPECT_TRUE(receiver.received.isEmpty());
    runCupsTool(QStringLiteral("cancel"), {QString::number(job)});
}

} // namespace
} // namespace vc::test
