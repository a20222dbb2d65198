/*
 * Checks the TXT record that PrinterService advertises: its keys and their order, the encoded
 * start time, when it is rebuilt and when the entries of a secure receiver are part of it. The
 * offered services come from the RecordingDelegate, whose list a test changes before it asks for a
 * rebuild, at once or through the delayed request. Most tests read the record straight from the
 * service. The last one publishes it through the Avahi daemon and reads it back with a browser
 * object and with avahi-browse.
 */
#include "ServiceTestSupport.h"

#include "TestEnvironment.h"
#include "TxtRecordValues.h"
#include "platform/avahi/ServiceBrowser.h"
#include "platform/avahi/ServicePublisher.h"
#include "support/Log.h"
#include "support/Plist.h"
#include "support/UserDefaults.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vc;
using vc::test::txtHasKey;
using vc::test::txtValue;
using vc::test::waitUntil;

namespace {

// Title first, identifier second. In the record the identifier becomes part of the key, after the
// index, and the title becomes the value.
const QList<OfferedService> kFixed{
    {QStringLiteral("Send to Default Printer"), QStringLiteral("printToDefault")},
    {QStringLiteral("Show Print Dialog"), QStringLiteral("showPrintDialog")},
    {QStringLiteral("Add to Saved Printouts"), QStringLiteral("archivePrintout")},
    {QStringLiteral("Save to PDF File"), QStringLiteral("saveToPDF")},
};

// Keeps the order of the record, so that comparing the result with a list checks the order as well
// as the keys.
QList<QByteArray> keysOf(const TxtRecord& record)
{
    QList<QByteArray> keys;
    for (const auto& entry : record.entries())
        keys.append(QByteArray::fromStdString(entry.key));
    return keys;
}

// Stands in for the secure side without opening anything: it hands out fixed values and notes who
// started it and whether it was stopped.
class FakeSecureReceiver : public SecureReceiverHook {
public:
    QString identifier() const override { return QStringLiteral("0B5E6C1A-0000-4000-8000-5EC0DEC1E1E0"); }
    TxtRecord plaintextTXTEntries() const override
    {
        return {{"_vellumcast.secure", "1"}, {"_vellumcast.keyID", "AAAAAAAAAAAAAAAAAAAAAA"}};
    }
    void start(PrinterService& service) override { startedWith = &service; }
    void stop() override { stopped = true; }
    PrinterService* startedWith = nullptr;
    bool stopped = false;
};

// The service is built but not started, so that a test can set the offered services or a receiver
// factory first.
class ServiceTxtRecord : public ::testing::Test {
protected:
    vc::test::PrivateHome home;
    UserDefaults defaults{QStringLiteral("com.tamsel.VellumcastHelper")};
    vc::test::RecordingDelegate delegate;
    PrinterService service{&delegate, defaults};
};

} // namespace

TEST_F(ServiceTxtRecord, listsTheOfferedServicesThenTheMacsOwnEntries)
{
    delegate.services = kFixed;
    delegate.services.append({QStringLiteral("Office Laser"), QStringLiteral("3F2A0C6E-1111-4222-8333-444455556666")});
    service.startService();
    const TxtRecord record = service.txtRecord();
    // The whole list is compared, so an additional key would fail too, such as one of a secure
    // receiver, which this test does not set up.
    const QList<QByteArray> expectedKeys{
        "_vellumcast.service.0.printToDefault", "_vellumcast.service.1.showPrintDialog",
        "_vellumcast.service.2.archivePrintout", "_vellumcast.service.3.saveToPDF",
        "_vellumcast.service.4.3F2A0C6E-1111-4222-8333-444455556666", "_vellumcast.identifier",
        "_vellumcast.startTimestamp", "_vellumcast.type"};
    EXPECT_EQ(keysOf(record), expectedKeys);
    EXPECT_EQ(txtValue(record, "_vellumcast.service.0.printToDefault"), "Send to Default Printer");
    EXPECT_EQ(txtValue(record, "_vellumcast.service.4.3F2A0C6E-1111-4222-8333-444455556666"), "Office Laser");
    EXPECT_EQ(txtValue(record, "_vellumcast.identifier"), service.identifier().toUtf8());
    EXPECT_EQ(txtValue(record, "_vellumcast.type"), "MacOS");
}

TEST_F(ServiceTxtRecord, startTimestampIsAKeyedArchiveOfTheStartTime)
{
    service.startService();
    // The value is itself a property list in binary form, so it is decoded as bytes and not read
    // as text.
    const std::optional<QVariant> decoded = plist::decode(txtValue(service.txtRecord(), "_vellumcast.startTimestamp"));
    ASSERT_TRUE(decoded);
    const QVariantMap archive = decoded->toMap();
    EXPECT_EQ(archive.value(QStringLiteral("$archiver")).toString(), QStringLiteral("NSKeyedArchiver"));
    EXPECT_EQ(archive.value(QStringLiteral("$version")).toLongLong(), 100000);
    // The archive does not hold the number directly: $top names the root by a Uid, which is an
    // index into $objects.
    const QVariant root = archive.value(QStringLiteral("$top")).toMap().value(QStringLiteral("root"));
    ASSERT_EQ(root.typeId(), qMetaTypeId<plist::Uid>());
    const QVariantList objects = archive.value(QStringLiteral("$objects")).toList();
    ASSERT_EQ(objects.size(), 2);
    EXPECT_EQ(objects.at(0).toString(), QStringLiteral("$null"));
    // Follows the Uid instead of assuming a place. With two objects and "$null" at index 0, a Uid
    // of 1 leads to the number.
    const QVariant number = objects.at(qsizetype(root.value<plist::Uid>().value));
    ASSERT_EQ(number.typeId(), QMetaType::Double);
    EXPECT_EQ(number.toDouble(), service.startTimestamp());
    // Seconds since 2001-01-01 UTC, not since 1970.
    const double now = double(QDateTime::currentSecsSinceEpoch() - 978307200);
    // The two epochs lie 11,323 days of 86,400 seconds apart, which makes 978,307,200. A minute of
    // tolerance allows for a slow run, while a wrong epoch would miss by 31 years.
    EXPECT_NEAR(service.startTimestamp(), now, 60.0);
}

TEST_F(ServiceTxtRecord, rebuildDropsServicesThatAreNoLongerOffered)
{
    const OfferedService a{QStringLiteral("A"), QStringLiteral("id-a")};
    const OfferedService b{QStringLiteral("B"), QStringLiteral("id-b")};
    const OfferedService c{QStringLiteral("C"), QStringLiteral("id-c")};
    delegate.services = {a, b, c};
    service.startService();
    delegate.services = {a, c};
    // Rebuilds at once, without the delay of scheduleUpdateTXTRecord(), so the record can be read
    // on the next line.
    service.updateTXTRecord();
    const TxtRecord record = service.txtRecord();
    // A printer that went away must not stay offered, nor one under the index it moved from.
    EXPECT_TRUE(txtHasKey(record, "_vellumcast.service.0.id-a"));
    // With B gone, C moves up from index 2 to index 1, so its key changes although the service
    // itself did not.
    EXPECT_TRUE(txtHasKey(record, "_vellumcast.service.1.id-c"));
    EXPECT_FALSE(txtHasKey(record, "_vellumcast.service.1.id-b"));
    EXPECT_FALSE(txtHasKey(record, "_vellumcast.service.2.id-c"));
    EXPECT_TRUE(txtHasKey(record, "_vellumcast.identifier"));
    // Two services and the three entries for the identifier, the start time and the type. A
    // leftover under any other key would raise the count.
    EXPECT_EQ(record.entries().size(), 5u);
}

TEST_F(ServiceTxtRecord, twoChangesWithinTheDelayGiveOneRebuild)
{
    service.startService();
    // Starting already asks the delegate, so the calls are counted from here and not from zero.
    const int callsAtStart = delegate.availableServicesCalls;
    QSignalSpy rebuilt(&service, &PrinterService::txtRecordUpdated);
    QElapsedTimer sinceLast;
    service.scheduleUpdateTXTRecord();
    // Shorter than the delay of 0.2 s, so the first request is still pending when the second one
    // arrives.
    vc::test::spin(80);
    service.scheduleUpdateTXTRecord();
    // Started just after the second request, so the time measured can fall slightly short of 200
    // ms; the bound of 190 allows for that. A rebuild counted from the first request would come
    // after about 120 ms and fail.
    sinceLast.start();
    ASSERT_TRUE(waitUntil([&] { return rebuilt.size() == 1; }));
    // Timers never fire early: the rebuild comes 0.2 s after the second request, not the first.
    EXPECT_GE(sinceLast.elapsed(), 190);
    // Twice the delay, long enough for a second rebuild to show if the first request had kept a
    // timer of its own.
    vc::test::spin(400);
    EXPECT_EQ(rebuilt.size(), 1);
    EXPECT_EQ(delegate.availableServicesCalls, callsAtStart + 1);
}

TEST_F(ServiceTxtRecord, anEntryTooLongKeepsThePreviousRecord)
{
    delegate.services = kFixed;
    service.startService();
    const TxtRecord before = service.txtRecord();
    log::Capture capture;
    // A TXT entry carries its length in a single byte, so key, equals sign and value together may
    // take up 255 bytes. The title alone has 300.
    delegate.services.append({QString(300, QLatin1Char('n')), QStringLiteral("id-long")});
    service.updateTXTRecord();
    // The four valid services do not get through on their own either: the record is replaced as a
    // whole or not at all.
    EXPECT_EQ(service.txtRecord(), before);
    // The eight entries are the four fixed services, the one that is too long, and the identifier,
    // start time and type.
    EXPECT_TRUE(capture.contains(QStringLiteral("failed to set txt record (8 entries)")));
}

TEST_F(ServiceTxtRecord, secureEntriesOnlyWhileTheSecureServiceRuns)
{
    // The test keeps a share of its own, so the receiver can still be asked after the service has
    // let go of it.
    auto receiver = std::make_shared<FakeSecureReceiver>();
    QStringList askedWith;
    // The factory refers to variables of this test, while the service belongs to the fixture and
    // outlives them. It must therefore not be started again after the test body has ended.
    service.setSecureReceiverFactory([&](const QString& key, UserDefaults&) {
        askedWith.append(key);
        return receiver;
    });
    service.startService();
    // Comparing with a list of one entry also shows that the factory was called just once.
    EXPECT_EQ(askedWith, QStringList{QStringLiteral("uuid")});
    // The receiver's identity names the Mac on both services.
    EXPECT_EQ(service.identifier(), receiver->identifier());
    EXPECT_EQ(receiver->startedWith, &service);
    // A receiver that was started is not enough; its entries wait until the transfer is reported
    // as available.
    EXPECT_FALSE(txtHasKey(service.txtRecord(), "_vellumcast.secure"));

    // Switching this on or off changes the record by itself, with no call to updateTXTRecord().
    service.setSecureTransferAvailable(true);
    EXPECT_EQ(txtValue(service.txtRecord(), "_vellumcast.secure"), "1");
    EXPECT_EQ(txtValue(service.txtRecord(), "_vellumcast.keyID"), "AAAAAAAAAAAAAAAAAAAAAA");
    service.setSecureTransferAvailable(false);
    EXPECT_FALSE(txtHasKey(service.txtRecord(), "_vellumcast.secure"));
    EXPECT_FALSE(txtHasKey(service.txtRecord(), "_vellumcast.keyID"));

    // Switched on again so that the stop has something to reset; otherwise the last check would
    // hold without it.
    service.setSecureTransferAvailable(true);
    service.stopService();
    EXPECT_TRUE(receiver->stopped);
    EXPECT_EQ(service.secureReceiver(), nullptr);
    EXPECT_FALSE(service.secureTransferAvailable());
}

TEST_F(ServiceTxtRecord, noSecureReceiverMeansTheStoredIdentifier)
{
    defaults.setValue(QStringLiteral("uuid"), QStringLiteral("5D3C2B1A-AAAA-4BBB-8CCC-DDDDEEEEFFFF"));
    // The factory returns a null pointer here, which the service has to take as "no receiver" and
    // still start.
    service.setSecureReceiverFactory([](const QString&, UserDefaults&) { return std::shared_ptr<SecureReceiverHook>(); });
    service.startService();
    EXPECT_EQ(service.identifier(), QStringLiteral("5D3C2B1A-AAAA-4BBB-8CCC-DDDDEEEEFFFF"));
    // With no receiver there are no entries to add, so the flag alone must leave the record as it
    // is.
    service.setSecureTransferAvailable(true);
    EXPECT_FALSE(txtHasKey(service.txtRecord(), "_vellumcast.secure"));
}

namespace {

// Other tests publish the same type under the same host name (and get renamed), and an
// earlier run may have used the same port: the port and the identifier tell ours apart.
std::optional<avahi::ResolvedService> findOurs(const avahi::ServiceBrowser& browser, const PrinterService& service,
                                               int port)
{
    for (const auto& found : browser.services()) {
        // The IPv6 entries are skipped, so a service announced over both protocols is matched by
        // its IPv4 entry alone.
        if (found.port == port && !found.ipv6
            && txtValue(found.txt, "_vellumcast.identifier") == service.identifier().toUtf8())
            return found;
    }
    return std::nullopt;
}

} // namespace

TEST_F(ServiceTxtRecord, readsBackThroughTheDaemon)
{
    VC_REQUIRE_AVAHI();
    delegate.services = kFixed;
    avahi::ServiceBrowser browser(QStringLiteral("_vellumcast._tcp"));
    browser.start();
    service.startService();
    ASSERT_TRUE(waitUntil([&] { return findOurs(browser, service, service.port()).has_value(); }, 10000));
    // Compares the complete record, so the binary start time also has to come back from the daemon
    // byte for byte.
    EXPECT_EQ(findOurs(browser, service, service.port())->txt, service.txtRecord());

    // What the test command's own tools show, as a user would check it. Not -t: with other
    // tests publishing and withdrawing at the same time it may never settle; our line is enough.
    QProcess browse;
    // With -r each service is resolved to its port and TXT entries, and -p prints one line per
    // service with fields parted by semicolons.
    browse.start(QStringLiteral("avahi-browse"), {QStringLiteral("-rp"), QStringLiteral("_vellumcast._tcp")});
    // The semicolons on both sides make the whole field match; without them port 4242 would also
    // be found in 42421.
    const QString portField = QStringLiteral(";%1;").arg(service.port());
    const QString identifierEntry = QStringLiteral("\"_vellumcast.identifier=%1\"").arg(service.identifier());
    QString output;
    QString ours;
    // The result is not used here: after a timeout the line is still empty, and the assertion
    // below then prints all the output collected.
    waitUntil([&] {
        // A read can end in the middle of a line, so the pieces are collected and the whole text
        // is split again each time.
        output += QString::fromUtf8(browse.readAllStandardOutput());
        for (const QString& line : output.split(QLatin1Char('\n'))) {
            // The equals sign marks lines of resolved services; the lines that merely report a new
            // one carry neither port nor TXT entries.
            if (line.startsWith(QLatin1Char('=')) && line.contains(portField) && line.contains(identifierEntry))
                ours = line;
        }
        return !ours.isEmpty();
    }, 15000);
    // Without -t the tool goes on listening and would not end by itself.
    browse.kill();
    browse.waitForFinished();
    ASSERT_FALSE(ours.isEmpty()) << output.toStdString();
    EXPECT_TRUE(ours.contains(QStringLiteral("\"_vellumcast.type=MacOS\"")));
    EXPECT_TRUE(ours.contains(QStringLiteral("\"_vellumcast.service.0.printToDefault=Send to Default Printer\"")));
    // Only the first bytes can be compared as text, since the rest of the property list is binary.
    EXPECT_TRUE(ours.contains(QStringLiteral("\"_vellumcast.startTimestamp=bplist00")));

    // A printer that comes is advertised without a new publication.
    delegate.services.append({QStringLiteral("New Printer"), QStringLiteral("id-new")});
    service.scheduleUpdateTXTRecord();
    EXPECT_TRUE(waitUntil([&] {
        // Asked anew on every turn, because the browser's entry changes when the daemon passes on
        // the new record.
        const auto found = findOurs(browser, service, service.port());
        return found && txtHasKey(found->txt, "_vellumcast.service.4.id-new");
    }, 10000));

    // Noted before the stop, so that the search afterwards still looks for the port that was
    // advertised. This is why findOurs() takes the port as a parameter of its own.
    const int port = service.port();
    service.stopService();
    EXPECT_TRUE(waitUntil([&] { return !findOurs(browser, service, port); }, 10000)) << "still advertised after the stop";
}
