/*
 * Runs the print server and the network service together in this process and sends them printouts
 * over a real local connection. A test builds a property list, writes it to the service's port and
 * then waits for the outcome: a file in the archive folder, or an alert followed by a finished
 * CUPS job. The last test sends nothing and watches the advertised record instead. Sending reports
 * only that the connection closed, so each result has to be waited for separately.
 */
#include "helper/printserver/IncomingFolder.h"
#include "helper/printserver/PrintServer.h"
#include "helper/service/PrinterService.h"
#include "support/Identifiers.h"
#include "support/Plist.h"
#include "support/UserDefaults.h"
#include "tests/TestEnvironment.h"
#include "tests/helper/printserver/PrintServerTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace vc;
using namespace vc::test;

namespace {

// A device on the plain road: one XML property list, then the end of the stream.
bool sendPlainPrintout(int port, const QVariantMap& dictionary)
{
    const auto bytes = plist::encode(dictionary, plist::Format::Xml);
    if (!bytes)
        return false;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    // The condition only reads the state; the socket moves on because events are processed during
    // the wait.
    if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000))
        return false;
    socket.write(*bytes);
    // Closes only after the buffered bytes are written, so the receiver gets the whole list before
    // the end of the stream.
    socket.disconnectFromHost();
    return waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
}

// The helper's two halves as its program wires them, in this process.
struct RunningHelper {
    // Members are built in this order and destroyed in reverse. The server is given the presenter
    // and the defaults, and the service a pointer to the server, so each must stay below what it
    // is given.
    PrivateHome home;
    TestPresenter presenter;
    // One instance of the helper's domain, as in the program.
    UserDefaults defaults{QString::fromLatin1(kHelperIdentifier)};
    PrintServer server{presenter, defaults};
    PrinterService service{&server, defaults};

    RunningHelper()
    {
        // A short interval lets the advertisement test see a printer change soon. The service is
        // started last, when the server is already attached and running.
        server.setPrinterPollInterval(std::chrono::milliseconds(50));
        server.attach(service);
        server.start();
        service.startService();
    }
    // Runs before any member is destroyed, so the service stops while the server still exists.
    ~RunningHelper() { service.stopService(); }

    bool advertises(const QByteArray& name) const
    {
        const vc::TxtRecord record = service.txtRecord();
        // The rest of the key does not matter, but the value must equal the name byte for byte.
        for (const auto& [key, value] : record.entries())
            if (key.starts_with("_vellumcast.service.") && value == vc::Bytes(name.begin(), name.end()))
                return true;
        return false;
    }
};

QVariantMap plainPrintout(const char* service, const QString& title, const QByteArray& pdf)
{
    // The service name is deliberately not a real one: the identifier has to decide where the
    // printout goes.
    return {{QStringLiteral("serviceIdentifier"), QString::fromLatin1(service)},
            {QStringLiteral("serviceName"), QStringLiteral("whatever the device showed")},
            {QStringLiteral("clientVersion"), 1.4},
            {QStringLiteral("protocolVersion"), qint64(1)},
            {QStringLiteral("fileData"), pdf},
            {QStringLiteral("fileName"), title + QStringLiteral(".pdf")},
            {QStringLiteral("title"), title}};
}

} // namespace

TEST(HelperEndToEnd, APlainPrintoutForSavedPrintoutsArrivesThere)
{
    RunningHelper helper;
    ASSERT_TRUE(helper.service.isListening());
    const QByteArray pdf = minimalPdf();
    ASSERT_TRUE(sendPlainPrintout(helper.service.port(), plainPrintout("archivePrintout", QStringLiteral("Field notes"), pdf)));
    const QString archived = archiveFolder(false) + QStringLiteral("/Field notes.pdf");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(archived); }));
    QFile file(archived);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), pdf);
    // The Incoming copy may outlast the archived file's appearance, hence a second wait.
    EXPECT_TRUE(waitUntil([] { return QDir(incomingFolder(false)).isEmpty(); })) << "the Incoming copy is gone";
    EXPECT_TRUE(helper.presenter.alerts.isEmpty());
}

TEST(HelperEndToEnd, APlainPrintoutForTheDefaultPrinterPrintsOnceConfirmed)
{
    VC_REQUIRE_CUPS();
    RunningHelper helper;
    ASSERT_TRUE(helper.service.isListening());
    // Print without the ticked box.
    helper.presenter.answerConfirmation = [](const ConfirmationAlert&) { return ConfirmationAnswer{true, false}; };
    // The process id tells this job from those of earlier runs on the same printer.
    const QString title = QStringLiteral("End to end %1").arg(QCoreApplication::applicationPid());
    const QByteArray pdf = minimalPdf(2);
    ASSERT_TRUE(sendPlainPrintout(helper.service.port(), plainPrintout("printToDefault", title, pdf)));

    ASSERT_TRUE(waitUntil([&] { return !helper.presenter.alerts.isEmpty(); }));
    EXPECT_EQ(helper.presenter.alerts[0].messageText,
              QString::fromUtf8("Print \u201C\u2068%1\u2069\u201D on %2?").arg(title, testPrinter()));
    std::optional<JobInfo> job;
    ASSERT_TRUE(waitUntil([&] {
        // IPP numbers its final states last: canceled 7, aborted 8, completed 9. Waiting for any
        // of them lets a canceled job fail at the state check below instead of using up the 60
        // seconds.
        for (const JobInfo& candidate : ScratchPrinter::jobsOn(testPrinter()))
            if (candidate.name == title && candidate.state >= IPP_JSTATE_CANCELED)
                job = candidate;
        return job.has_value();
    }, 60000));
    EXPECT_EQ(job->state, IPP_JSTATE_COMPLETED);
    EXPECT_EQ(ScratchPrinter::spooledDocument(job->id), pdf);
}

// A printer that appears is advertised by the running service, and leaves the advertisement
// while it is stopped.
TEST(HelperEndToEnd, TheAdvertisementFollowsThePrinters)
{
    VC_REQUIRE_CUPS();
    VC_REQUIRE_AVAHI();
    RunningHelper helper;
    ASSERT_TRUE(helper.service.isListening());
    // Added while the helper is already running, so it can be advertised only if the change is
    // noticed.
    ScratchPrinter printer(QStringLiteral("Advertised Desk"));
    ASSERT_TRUE(printer.added()) << printer.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return helper.advertises("Advertised Desk"); }));
    // Stopped, not removed: the printer still exists and must return once enabled.
    ASSERT_TRUE(printer.disable());
    EXPECT_TRUE(waitUntil([&] { return !helper.advertises("Advertised Desk"); }));
    ASSERT_TRUE(printer.enable());
    EXPECT_TRUE(waitUntil([&] { return helper.advertises("Advertised Desk"); }));
}
