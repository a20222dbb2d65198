// The plain sender over real loopback sockets: against a device of our own that records what it
// gets or misbehaves on request, and against the real helper.
#include "tests/app/AppTestSupport.h"
#include "tests/app/sending/FakeDevice.h"
#include "tests/app/sending/SendingTestSupport.h"
#include "FreePort.h"
#include "SilentAddress.h"
#include "app/sending/Printer.h"
#include "app/sending/SecureSender.h"
#include "security/TrustStore.h"
#include "security/transfer/SecureTransferError.h"
#include "support/identity/SecureTransferFiles.h"
#include "printout/Printout.h"
#include "support/AppSupport.h"
#include "support/text/ForeignText.h"
#include "support/Identifiers.h"
#include "support/Log.h"
#include "support/Plist.h"
#include "support/UserDefaults.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace vc;
using namespace std::chrono_literals;
using sending::Printer;
using sending::PrintService;
using test::FakeDevice;
using test::waitUntil;

namespace {

// Writes down the delegate's calls in order, so a test can compare the whole sequence. Progress is
// kept apart from events, because the number of progress calls varies with how the socket takes
// the data.
struct Recorder : sending::PrinterDelegate {
    QStringList events;
    QList<float> progress;
    std::optional<AppError> error;
    // Set by finish, error and stop alike, so a wait on it ends however the send went; the test
    // then looks at the last event to tell which it was.
    bool ended = false;

    void printerDidStart(Printer&) override { events << QStringLiteral("start"); }
    void printerDidFinish(Printer&) override
    {
        events << QStringLiteral("finish");
        ended = true;
    }
    void printerProgress(Printer&, float fraction) override { progress << fraction; }
    void printerError(Printer&, const std::optional<AppError>& failure) override
    {
        // A call without an error means the send was stopped on request, so it is recorded under a
        // word of its own.
        events << (failure ? QStringLiteral("error") : QStringLiteral("stopped"));
        error = failure;
        ended = true;
    }
};

PrintService serviceAt(quint16 port)
{
    return test::loopbackService(QStringLiteral("Office"), port);
}

// A file larger than what loopback's socket buffers hold, so a device that stops reading stops
// the sender; it need not open as a PDF.
void writeBulky(const QString& path)
{
    QByteArray data("%PDF-1.4\n");
    data.resize(24 << 20);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(data.data() + 12), (data.size() - 12) / 4);
    test::writeText(path, data);
}

class PlainPrinter : public ::testing::Test {
protected:
    QString queued(const QString& name)
    {
        const QString path = library.queue() + QLatin1Char('/') + name;
        test::writePdf(path, QStringLiteral("sent"));
        return path;
    }
    QString bulky(const QString& name)
    {
        const QString path = library.queue() + QLatin1Char('/') + name;
        writeBulky(path);
        return path;
    }

    // Sends one file as the last of its batch to a device that records it; the dictionary the
    // device got, empty when the send did not finish.
    QVariantMap sentDictionary(const QString& path, const QString& sentFileName = {})
    {
        FakeDevice device;
        if (!device.listen())
            return {};
        Printer printer(path, serviceAt(device.port()), /*moreToCome*/ false);
        printer.setDelegate(&recorder);
        printer.setSentFileName(sentFileName);
        // Any of three things gives the empty result: print() refuses, nothing ends within 30
        // seconds, or the last event is not a finish. The recorder is the fixture's own and is not
        // reset, so call this once per test; on a second call ended would already be true and the
        // wait would return at once.
        if (!printer.print() || !waitUntil([&] { return recorder.ended; }, 30000) || recorder.events.constLast() != QStringLiteral("finish"))
            return {};
        // The device stores the bytes before it closes, and that close is what lets the sender
        // finish, so the printout is there by now.
        return test::printoutDictionary(device.printouts().value(0));
    }

    test::Library library;
    Recorder recorder;
};

TEST_F(PlainPrinter, theWholeDictionaryArrivesInPiecesAndTheReceiversCloseFinishes)
{
    FakeDevice device;
    ASSERT_TRUE(device.listen());
    const QString path = queued(QStringLiteral("Invoice.PDF"));
    // More files are to follow, so the dictionary must say below that this is not the last
    // document.
    Printer printer(path, serviceAt(device.port()), /*moreToCome*/ true);
    printer.setDelegate(&recorder);
    AppError error;
    ASSERT_TRUE(printer.print(&error)) << error.description.toStdString();
    ASSERT_TRUE(waitUntil([&] { return recorder.ended; }));

    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("start"), QStringLiteral("finish")}));
    ASSERT_EQ(device.printouts().size(), 1);
    const QByteArray sent = device.printouts().constFirst();
    EXPECT_TRUE(sent.startsWith("<?xml")) << "the plain road carries an XML property list and nothing else";
    // Every piece is at most 2,048 bytes, each reported as it went out, the last as 1.
    ASSERT_FALSE(recorder.progress.isEmpty());
    // Rounds up to whole pieces: 5,000 bytes need (5,000 + 2,047) / 2,048 = 3. There may be more
    // reports than that, since a socket can take less than a full piece at a time.
    EXPECT_GE(recorder.progress.size(), (sent.size() + Printer::kPieceSize - 1) / Printer::kPieceSize);
    EXPECT_FLOAT_EQ(recorder.progress.constLast(), 1.0f);
    EXPECT_TRUE(std::is_sorted(recorder.progress.cbegin(), recorder.progress.cend()));
    // The first report may cover one piece at most; the small addition allows for float rounding.
    // A sender that handed over everything at once would report 1 here and fail.
    EXPECT_LE(recorder.progress.constFirst(), float(Printer::kPieceSize) / float(sent.size()) + 1e-6f);

    const QVariantMap dictionary = test::printoutDictionary(sent);
    const auto typed = [&](const char* key) { return dictionary.value(QString::fromLatin1(key)); };
    EXPECT_EQ(typed("serviceIdentifier").toString(), QStringLiteral("archivePrintout"));
    EXPECT_EQ(typed("serviceName").toString(), QStringLiteral("Add to Saved Printouts"));
    EXPECT_EQ(typed("fileData").toByteArray(), test::readFile(path));
    EXPECT_EQ(typed("fileName").toString(), QStringLiteral("Invoice.PDF"));
    // The title is the file name without its PDF extension, in capitals or not, while fileName
    // above keeps it.
    EXPECT_EQ(typed("title").toString(), QStringLiteral("Invoice"));
    EXPECT_EQ(typed("fileSize"), QVariant(qint64(QFileInfo(path).size())));
    EXPECT_EQ(typed("numberOfPages"), QVariant(qint64(1)));
    // Integers, not Booleans: devices read them as numbers.
    EXPECT_EQ(typed("shouldOpenInViewer"), QVariant(qint64(0)));
    EXPECT_EQ(typed("lastDocument"), QVariant(qint64(0)));
    const QImage preview = QImage::fromData(typed("previewData").toByteArray(), "PNG");
    EXPECT_EQ(preview.size(), QSize(90, 90));
    // Sending leaves the queued file where it is, also after a finish.
    EXPECT_TRUE(QFile::exists(path));
}

TEST_F(PlainPrinter, aFileThatIsNoPdfStillGoesOutWithoutPagesOrPreview)
{
    const QString path = library.queue() + QStringLiteral("/notes.txt");
    test::writeText(path, "plain words");
    const QVariantMap dictionary = sentDictionary(path);
    ASSERT_FALSE(dictionary.isEmpty());
    EXPECT_EQ(dictionary.value(QStringLiteral("numberOfPages")), QVariant(qint64(0)));
    // The extension is not a PDF one, so the title keeps it.
    EXPECT_EQ(dictionary.value(QStringLiteral("title")).toString(), QStringLiteral("notes.txt"));
    EXPECT_EQ(dictionary.value(QStringLiteral("lastDocument")), QVariant(qint64(1)));
    // The key is left out altogether rather than sent with empty data.
    EXPECT_FALSE(dictionary.contains(QStringLiteral("previewData")));
}

// A file far larger than one piece of the serialiser's work arrives whole and unchanged.
TEST_F(PlainPrinter, aLargeFileArrivesByteForByte)
{
    const QString path = bulky(QStringLiteral("Large.pdf"));
    const QVariantMap dictionary = sentDictionary(path);
    ASSERT_FALSE(dictionary.isEmpty());
    // Compared inside EXPECT_TRUE so that a failure does not print two files of 24 MiB.
    EXPECT_TRUE(dictionary.value(QStringLiteral("fileData")).toByteArray() == test::readFile(path));
    EXPECT_EQ(dictionary.value(QStringLiteral("fileName")).toString(), QStringLiteral("Large.pdf"));
}

// The document's base64 is written in place by the sender's own encoder: every length modulo
// three, and bytes that touch every letter of the alphabet, must come back exactly; the largest
// is encoded in pieces at once.
TEST_F(PlainPrinter, theSerialisedBytesDecodeToTheFileForEveryTailLength)
{
    QByteArray everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte.append(char(i));
    for (const qsizetype length : {qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(4), qsizetype(5),
                                   qsizetype(255), qsizetype(256), qsizetype(257), qsizetype(3 * 4096 + 1),
                                   (qsizetype(64) << 20) + 2}) {
        SCOPED_TRACE(length);
        QByteArray content;
        while (content.size() < length)
            content.append(everyByte);
        content.truncate(length);
        const QString path = library.queue() + QStringLiteral("/Tail.pdf");
        test::writeText(path, content);
        const auto sent = Printer::serialise(path, QStringLiteral("Tail.pdf"), serviceAt(1), false);
        ASSERT_TRUE(sent.has_value());
        EXPECT_TRUE(test::printoutDictionary(*sent).value(QStringLiteral("fileData")).toByteArray() == content);
    }
}

// A reduced copy goes out with the queued file's name and title, not the copy's random one.
TEST_F(PlainPrinter, aReducedCopyTravelsUnderTheQueuedName)
{
    const QString copy = queued(QStringLiteral("Report.k3J9xQ2bW1Zp.pdf"));
    const QVariantMap dictionary = sentDictionary(copy, QStringLiteral("Report.pdf"));
    ASSERT_FALSE(dictionary.isEmpty());
    EXPECT_EQ(dictionary.value(QStringLiteral("fileName")).toString(), QStringLiteral("Report.pdf"));
    EXPECT_EQ(dictionary.value(QStringLiteral("title")).toString(), QStringLiteral("Report"));
    // Only the name and title come from the queued file; the content must be that of the copy.
    EXPECT_EQ(dictionary.value(QStringLiteral("fileData")).toByteArray(), test::readFile(copy));
}

// A send that did not reach the receiver whole is an error, never a finish: the sheet would put
// the file in the Trash while the receiver dropped what it got. The alert says what happened in
// the user's words; what failed underneath travels with it for the log.
TEST_F(PlainPrinter, aSendTheReceiverDidNotTakeWholeFails)
{
    struct Case {
        const char* reason;
        FakeDevice::Behaviour behaviour;
        qint64 closeAfter;
        bool listening;
        QString failureReason;        // with %1 for the port
        QList<int> underlying;        // the errno values it may come as
    };
    const QString interrupted = QStringLiteral("Connection interrupted");
    const Case cases[] = {
        {"the receiver closes after 4 KiB", FakeDevice::Behaviour::closeAfter, 4096, true, interrupted,
         {ECONNRESET, EPIPE}},
        {"the receiver ends its side cleanly after 4 KiB", FakeDevice::Behaviour::endAfter, 4096, true, interrupted,
         {EPIPE}},
        {"the receiver stops reading", FakeDevice::Behaviour::stall, 0, true,
         QStringLiteral("The device stopped taking data."), {ETIMEDOUT}},
        {"nothing listens on the port", FakeDevice::Behaviour::record, 0, false,
         QStringLiteral("Cannot reach 127.0.0.1 port %1."), {ECONNREFUSED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        FakeDevice device(c.behaviour, c.closeAfter);
        quint16 port = test::freePort();
        if (c.listening) {
            ASSERT_TRUE(device.listen());
            port = device.port();
        }
        const QString path = bulky(QStringLiteral("Big.pdf"));
        Recorder events;
        Printer printer(path, serviceAt(port), false);
        printer.setDelegate(&events);
        printer.setLimits({.connect = 5s, .stall = 400ms, .closeWait = 5s});
        ASSERT_TRUE(printer.print());
        ASSERT_TRUE(waitUntil([&] { return events.ended; }, 20000));
        EXPECT_EQ(events.events.constLast(), QStringLiteral("error"));
        ASSERT_TRUE(events.error.has_value());
        EXPECT_EQ(events.error->domain, QStringLiteral("Printer"));
        EXPECT_EQ(events.error->code, Printer::sendFailed);
        EXPECT_EQ(events.error->description, QStringLiteral("Failed to print to device"));
        EXPECT_EQ(events.error->failureReason,
                  c.failureReason.contains(QLatin1String("%1")) ? c.failureReason.arg(port) : c.failureReason);
        ASSERT_TRUE(events.error->underlying);
        EXPECT_EQ(events.error->underlying->domain, QStringLiteral("POSIX"));
        EXPECT_TRUE(c.underlying.contains(int(events.error->underlying->code))) << events.error->underlying->code;
        EXPECT_FALSE(printer.isRunning());
        EXPECT_TRUE(QFile::exists(path));
    }
}

// A device's first address is silent (gone from the network, or its packets dropped): the one
// that answers is tried after a moment, not after the whole connect time, and the printout
// arrives over it.
TEST_F(PlainPrinter, aSilentFirstAddressCostsTheSendAMomentNotTheConnectTime)
{
    FakeDevice device;
    ASSERT_TRUE(device.listen());
    test::SilentAddress silent(device.port());
    if (!silent.isSilent())
        GTEST_SKIP() << "no IPv6 loopback that drops connections to a full queue here";
    PrintService service = serviceAt(device.port());
    service.addresses = {test::SilentAddress::address(), QHostAddress(QHostAddress::LocalHost)};
    Printer printer(queued(QStringLiteral("Detour.pdf")), service, false);
    printer.setDelegate(&recorder);
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(printer.print());
    ASSERT_TRUE(waitUntil([&] { return recorder.ended; }, 25000));
    EXPECT_EQ(recorder.events.constLast(), QStringLiteral("finish"))
        << (recorder.error ? recorder.error->failureReason.toStdString() : std::string());
    EXPECT_LT(elapsed.elapsed(), 15000) << "the answering address waited out the silent one";
    EXPECT_EQ(device.printouts().size(), 1);
}

// Everything went out and the device never closes: after the close wait the printout counts as
// delivered (its system took every byte).
TEST_F(PlainPrinter, aSilentReceiverCountsAsDeliveredAfterTheCloseWait)
{
    FakeDevice device(FakeDevice::Behaviour::silent);
    ASSERT_TRUE(device.listen());
    Printer printer(queued(QStringLiteral("Quiet.pdf")), serviceAt(device.port()), false);
    printer.setDelegate(&recorder);
    // The limits not named keep their defaults, so only the wait for the receiver's close is
    // shortened.
    printer.setLimits({.closeWait = 300ms});
    ASSERT_TRUE(printer.print());
    ASSERT_TRUE(waitUntil([&] { return recorder.ended; }));
    EXPECT_EQ(recorder.events.constLast(), QStringLiteral("finish"));
    // The silent device stores a printout when it reads the end of the stream, so this entry also
    // shows that the sender ended its side.
    EXPECT_EQ(device.printouts().size(), 1);
}

// The receiver drops a printout past its limit without a word; the sender refuses it before it
// connects, so nothing is reported as sent.
TEST_F(PlainPrinter, aPrintoutPastTheReceiversLimitIsRefusedBeforeConnecting)
{
    const QString path = queued(QStringLiteral("Limit.pdf"));
    FakeDevice device;
    ASSERT_TRUE(device.listen());
    const PrintService service = serviceAt(device.port());
    const auto serialised = Printer::serialise(path, QStringLiteral("Limit.pdf"), service, false);
    ASSERT_TRUE(serialised.has_value());
    EXPECT_EQ(Printer::Limits{}.maximumPayload, 268435456);

    struct Case {
        const char* reason;
        qint64 limit;
        bool sent;
    };
    const Case cases[] = {
        {"one byte over the limit", serialised->size() - 1, false},
        {"exactly at the limit", serialised->size(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const int acceptedBefore = device.accepted();
        Recorder events;
        Printer printer(path, service, false);
        printer.setDelegate(&events);
        printer.setLimits({.maximumPayload = c.limit});
        AppError error;
        EXPECT_EQ(printer.print(&error), c.sent);
        if (c.sent) {
            ASSERT_TRUE(waitUntil([&] { return events.ended; }));
            EXPECT_EQ(events.events.constLast(), QStringLiteral("finish"));
            EXPECT_EQ(device.printouts().constLast(), *serialised);
        } else {
            // The send alert, naming the device (set apart from the words), not the row.
            EXPECT_EQ(error.domain, QStringLiteral("Printer"));
            EXPECT_EQ(error.description, QStringLiteral("Failed to print to device"));
            EXPECT_EQ(error.failureReason, QStringLiteral("The document is too large for “\u2068Office\u2069”."));
            waitUntil([] { return false; }, 200);
            EXPECT_EQ(device.accepted(), acceptedBefore) << "a refused printout must not connect";
            EXPECT_TRUE(events.events.isEmpty());
        }
    }
}

// These failures are known before any connection is made, so print() returns false and fills in
// the error itself. A caller must look at the return value: a delegate waiting for an end would
// wait in vain.
TEST_F(PlainPrinter, inputsThatCannotBeLoadedFailAtOnceWithoutTheDelegate)
{
    FakeDevice device;
    ASSERT_TRUE(device.listen());
    PrintService unresolved = serviceAt(device.port());
    // A service without an address is one that has not resolved; its port is still that of a
    // listening device, so a connection attempt would be noticed.
    unresolved.addresses.clear();
    struct Case {
        const char* reason;
        QString path;
        PrintService service;
    };
    const Case cases[] = {
        {"the file is gone", library.queue() + QStringLiteral("/Missing.pdf"), serviceAt(device.port())},
        {"the path is a folder", library.queue(), serviceAt(device.port())},
        {"the service never resolved", queued(QStringLiteral("Fine.pdf")), unresolved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Recorder events;
        Printer printer(c.path, c.service, false);
        printer.setDelegate(&events);
        AppError error;
        EXPECT_FALSE(printer.print(&error));
        EXPECT_EQ(error.domain, QStringLiteral("Printer"));
        EXPECT_EQ(error.code, Printer::loadFailed);
        EXPECT_EQ(error.description, QStringLiteral("Failed to load file to print"));
        EXPECT_TRUE(events.events.isEmpty());
    }
    // Lets the event loop run before counting, as the device accepts connections from it.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(device.accepted(), 0);
}

TEST_F(PlainPrinter, stopDuringAWriteReportsNoErrorAndNothingAfter)
{
    // With a receiver that does not read, the bulky file cannot go out completely, so the stop is
    // sure to fall in the middle of the send.
    FakeDevice device(FakeDevice::Behaviour::stall);
    ASSERT_TRUE(device.listen());
    Printer printer(bulky(QStringLiteral("Stopped.pdf")), serviceAt(device.port()), false);
    printer.setDelegate(&recorder);
    ASSERT_TRUE(printer.print());
    // The first progress report proves that writing has begun; stopping earlier would test the
    // connecting phase instead.
    ASSERT_TRUE(waitUntil([&] { return !recorder.progress.isEmpty(); }));
    printer.stop();
    // Checked without turning the event loop, so stop() has to tell the delegate before it
    // returns.
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("start"), QStringLiteral("stopped")}));
    EXPECT_FALSE(recorder.error.has_value());
    EXPECT_FALSE(printer.isRunning());
    // Stopping again must be harmless and silent: the count of events below stays at two.
    printer.stop();
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(recorder.events.size(), 2) << "a stopped printer says nothing more";
}

// The helper is itself a receiving device: a printout for "archivePrintout" lands byte for byte
// in its Saved Printouts.
TEST_F(PlainPrinter, theRealHelperArchivesThePrintout)
{
    const QString program = library.home() + QStringLiteral("/VellumcastHelper");
    // The helper runs from a copy inside the test's own home folder, not from the place it was
    // built in.
    ASSERT_TRUE(QFile::copy(QStringLiteral(VC_HELPER_PROGRAM), program));
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedChannels);
    helper.start(program, {});
    ASSERT_TRUE(helper.waitForStarted(5000));
    // Declared after the process, so it runs before the QProcess is destroyed, also when an ASSERT
    // leaves the test early.
    const auto stopHelper = qScopeGuard([&] { test::endProgram(helper); });

    UserDefaults helperDefaults(QString::fromLatin1(kHelperIdentifier));
    quint16 port = 0;
    ASSERT_TRUE(waitUntil([&] {
        // The helper is another process, so its settings have to be read anew on every turn to see
        // the port it writes. Until then the value converts to 0, which stands for not known yet.
        helperDefaults.sync();
        port = quint16(helperDefaults.value(QStringLiteral("servicePort")).toLongLong());
        return port != 0;
    }, 15000)) << "the helper never said where it listens";

    const QString path = queued(QStringLiteral("Ticket.pdf"));
    Printer printer(path, serviceAt(port), false);
    printer.setDelegate(&recorder);
    ASSERT_TRUE(printer.print());
    ASSERT_TRUE(waitUntil([&] { return recorder.ended; }, 15000));
    ASSERT_EQ(recorder.events.constLast(), QStringLiteral("finish"))
        << (recorder.error ? recorder.error->failureReason.toStdString() : std::string());
    const QString archived = applicationSupportFolder() + QStringLiteral("/Saved Printouts/Ticket.pdf");
    // The finish says that the helper took the bytes, not that the file is in place, so its
    // appearance is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(archived); }, 10000));
    EXPECT_EQ(test::readFile(archived), test::readFile(path));
}

} // namespace

namespace {

// The secure road through the printer: a device of our own with a plain port and a TLS
// receiver, found through the real avahi-daemon.
class SecurePrinter : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::hasAvahi())
            GTEST_SKIP() << "no avahi-daemon: " << test::skipReason().toStdString();
        ASSERT_TRUE(device.listen());
    }

    // The row of a device that advertises identifier (and, when secure, the secure service).
    PrintService row(bool secure) const
    {
        PrintService service = serviceAt(device.port());
        service.netServiceName = name;
        service.netServiceIdentifier = identifier;
        service.secure = secure;
        return service;
    }
    void publishSecure(FakeDevice::SecureAnswer answer)
    {
        ASSERT_TRUE(device.listenSecure(answer));
        QString error;
        ASSERT_TRUE(device.publishSecure(name, identifier, &error)) << error.toStdString();
    }
    QString queued(const QString& fileName)
    {
        const QString path = library.queue() + QLatin1Char('/') + fileName;
        test::writePdf(path, QStringLiteral("secret"));
        return path;
    }

    test::Library library;
    FakeDevice device;
    Recorder recorder;
    QString name = QStringLiteral("Laptop ") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
};

TEST_F(SecurePrinter, aPrintoutToADeviceThatUsesEncryptionGoesSecurelyWithTheHelpersIdentifier)
{
    publishSecure(FakeDevice::SecureAnswer::accepted);
    UserDefaults helperDefaults(QString::fromLatin1(kHelperIdentifier));
    helperDefaults.setValue(QStringLiteral("serviceIdentifier"), QStringLiteral("HELPER-7"));
    const QString path = queued(QStringLiteral("Contract.pdf"));
    Printer printer(path, row(true), false);
    printer.setDelegate(&recorder);
    AppError error;
    ASSERT_TRUE(printer.print(&error)) << error.description.toStdString();
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("start")});
    ASSERT_TRUE(waitUntil([&] { return recorder.ended; }, 20000));
    ASSERT_EQ(recorder.events.constLast(), QStringLiteral("finish"))
        << (recorder.error ? recorder.error->failureReason.toStdString() : std::string());
    ASSERT_FALSE(recorder.progress.isEmpty());
    EXPECT_FLOAT_EQ(recorder.progress.constLast(), 1.0f);
    EXPECT_EQ(device.accepted(), 0) << "nothing goes over the plain stream";
    ASSERT_EQ(device.securePayloads().size(), 1);
    const QVariantMap sent = test::printoutDictionary(device.securePayloads().constFirst());
    EXPECT_TRUE(sent.value(QStringLiteral("fileData")).toByteArray() == test::readFile(path));
    EXPECT_EQ(sent.value(QStringLiteral("fileName")).toString(), QStringLiteral("Contract.pdf"));
    EXPECT_EQ(sent.value(QStringLiteral("serviceIdentifier")).toString(), QStringLiteral("archivePrintout"));
    EXPECT_EQ(sent.value(QStringLiteral("senderIdentifier")).toString(), QStringLiteral("HELPER-7"));
    EXPECT_EQ(sent.value(QStringLiteral("senderName")).toString(), sending::SecureSender::computerName());
    EXPECT_FALSE(printer.isRunning());
}

TEST_F(SecurePrinter, theReceiversRefusalReachesTheDelegateAsTheSecureError)
{
    publishSecure(FakeDevice::SecureAnswer::busy);
    Printer printer(queued(QStringLiteral("Busy.pdf")), row(true), false);
    printer.setDelegate(&recorder);
    ASSERT_TRUE(printer.print());
    ASSERT_TRUE(waitUntil([&] { return recorder.ended; }, 20000));
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("start"), QStringLiteral("error")}));
    ASSERT_TRUE(recorder.error.has_value());
    EXPECT_EQ(recorder.error->domain, QStringLiteral("SecureSender"));
    EXPECT_EQ(recorder.error->code, sending::SecureSender::busy);
    EXPECT_EQ(recorder.error->failureReason, QStringLiteral("“%1” is busy. Try again in a moment.").arg(text::isolated(name)));
}

// A pinned device that no longer advertises the secure service is refused before anything is
// built or sent: the device's plain port sees no connection, and the delegate hears nothing.
TEST_F(SecurePrinter, aPinnedDeviceThatStoppedUsingEncryptionIsRefusedWithoutConnecting)
{
    auto store = SecureTransferFiles::trustStore(TrustRole::Receivers);
    ASSERT_TRUE(store->record(identifier.toStdString(), *Fingerprint::fromRawValue(Bytes(32, 7)), "Laptop",
                              TrustRole::Receivers));
    Printer printer(queued(QStringLiteral("Plain.pdf")), row(false), false);
    printer.setDelegate(&recorder);
    AppError error;
    EXPECT_FALSE(printer.print(&error));
    EXPECT_EQ(error.domain, QStringLiteral("SecureSender"));
    EXPECT_EQ(error.code, sending::SecureSender::downgrade);
    EXPECT_EQ(error.description, QStringLiteral("“%1” no longer offers secure transfer").arg(text::isolated(name)));
    EXPECT_EQ(error.recoveryOptions, (QStringList{QStringLiteral("OK"), QStringLiteral("Trusted Devices…")}));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(device.accepted(), 0) << "a refused printout must not connect";
    EXPECT_TRUE(recorder.events.isEmpty());

    // Forgotten, the device is sent to in the clear again.
    ASSERT_TRUE(SecureTransferFiles::trustStore(TrustRole::Receivers)->forget(identifier.toStdString(), TrustRole::Receivers));
    Printer again(queued(QStringLiteral("Plain.pdf")), row(false), false);
    again.setDelegate(&recorder);
    ASSERT_TRUE(again.print());
    ASSERT_TRUE(waitUntil([&] { return recorder.ended; }));
    EXPECT_EQ(recorder.events.constLast(), QStringLiteral("finish"));
    EXPECT_EQ(device.accepted(), 1);
}

// Runs work with the file-system rights of an ordinary user. Root reads every file whatever its
// permissions; as root this thread takes nobody's file-system identity for the call, which also
// lays down root's right to read past them.
template<class Work>
auto withoutRootsReadRights(Work work)
{
    const bool root = ::geteuid() == 0;
    if (root)
        ::setfsuid(65534);
    const auto restore = qScopeGuard([root] {
        if (root)
            ::setfsuid(0);
    });
    return work();
}

// A queued file its owner made unreadable: print() says it cannot load it, whichever road the
// device takes, before any connection and before the delegate hears that a send began. The
// secure road used to start, find the device and fail later with a connection error.
TEST_F(SecurePrinter, aFileThatCannotBeReadIsRefusedByPrintOnEitherRoad)
{
    publishSecure(FakeDevice::SecureAnswer::accepted);
    ASSERT_TRUE(waitUntil([&] { return sending::SecureSenderContext::shared()->browser().hasInstance(identifier, name); }, 15000));
    ASSERT_TRUE(sending::SecureSenderContext::shared()->identity()) << "the route needs this computer's identity";
    // Outside the private home, which only root may enter: the file is found, only not read.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vc-unreadable-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    ::chmod(QFile::encodeName(folder.path()).constData(), 0711);
    const QString path = folder.filePath(QStringLiteral("Locked.pdf"));
    test::writePdf(path, QStringLiteral("locked"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    ASSERT_FALSE(withoutRootsReadRights([&] { return QFile(path).open(QIODevice::ReadOnly); }));
    ASSERT_TRUE(withoutRootsReadRights([&] { return QFileInfo(path).isFile(); }));

    struct Case {
        const char* reason;
        bool secure;
    };
    for (const Case& c : {Case{"the plain road", false}, Case{"the secure road", true}}) {
        SCOPED_TRACE(c.reason);
        Recorder events;
        Printer printer(path, row(c.secure), false);
        printer.setDelegate(&events);
        AppError error;
        EXPECT_FALSE(withoutRootsReadRights([&] { return printer.print(&error); }));
        EXPECT_EQ(error.domain, QStringLiteral("Printer"));
        EXPECT_EQ(error.code, Printer::loadFailed);
        EXPECT_EQ(error.description, QStringLiteral("Failed to load file to print"));
        waitUntil([] { return false; }, 500);
        EXPECT_TRUE(events.events.isEmpty());
        EXPECT_EQ(device.accepted(), 0);
        EXPECT_EQ(device.secureAccepted(), 0) << "nothing may connect for a file that cannot be sent";
    }
}

// A device that stops reading mid-printout used to hold a secure send until the user pressed
// Stop. Once it took nothing for the stall time (shortened here from 60 s) the send fails in the
// plain road's words, and the log names the cause at the program's default level.
TEST_F(SecurePrinter, aDeviceThatStopsReadingEndsTheSecureSendInThePlainRoadsWords)
{
    publishSecure(FakeDevice::SecureAnswer::accepted);
    device.stopReadingSecurely();
    const QString path = library.queue() + QStringLiteral("/Stuck.pdf");
    writeBulky(path);
    log::Capture log;
    Printer printer(path, row(true), false);
    printer.setDelegate(&recorder);
    printer.setSecureTiming({.stall = 500ms});
    ASSERT_TRUE(printer.print());
    ASSERT_TRUE(waitUntil([&] { return recorder.ended; }, 25000));
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("start"), QStringLiteral("error")}));
    ASSERT_TRUE(recorder.error.has_value());
    EXPECT_EQ(recorder.error->domain, QStringLiteral("SecureSender"));
    EXPECT_EQ(recorder.error->code, sending::SecureSender::connectionFailed);
    EXPECT_EQ(recorder.error->description, QStringLiteral("Failed to print to device"));
    EXPECT_EQ(recorder.error->failureReason, QStringLiteral("The device stopped taking data."));
    ASSERT_TRUE(recorder.error->underlying);
    EXPECT_EQ(recorder.error->underlying->domain, QStringLiteral("SecureTransferError"));
    EXPECT_EQ(recorder.error->underlying->code, qint64(SecureTransferError::Kind::stalled));
    EXPECT_EQ(log::level(), unsigned(log::Error | log::Warning));
    EXPECT_TRUE(log.contains(QStringLiteral("Secure transfer failed: SecureSender 4 (SecureTransferError 6)")))
        << log.lines().join('\n').toStdString();
    EXPECT_GT(device.secureHandshakes(), 0);
    EXPECT_TRUE(device.securePayloads().isEmpty());
    EXPECT_FALSE(printer.isRunning());
}

TEST_F(SecurePrinter, stopDuringASecureSendCancelsTheSenderAndNothingFollows)
{
    publishSecure(FakeDevice::SecureAnswer::silent);
    Printer printer(queued(QStringLiteral("Stopped.pdf")), row(true), false);
    printer.setDelegate(&recorder);
    printer.setSecureTiming({.confirmationTimeout = 1.0});
    ASSERT_TRUE(printer.print());
    ASSERT_TRUE(waitUntil([&] { return !device.securePayloads().isEmpty(); }, 20000));
    ASSERT_NE(printer.secureSender(), nullptr);
    printer.stop();
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("start"), QStringLiteral("stopped")}));
    EXPECT_EQ(printer.secureSender(), nullptr);
    EXPECT_FALSE(printer.isRunning());
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(recorder.events.size(), 2) << "a stopped printer says nothing more, past the confirmation time too";
}

} // namespace
