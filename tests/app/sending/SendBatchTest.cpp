// The progress sheet's batch: every file to every service in order, over real loopback to
// devices of our own, with Ghostscript for "Reduce File Size".
#include "tests/app/AppTestSupport.h"
#include "tests/app/sending/FakeDevice.h"
#include "tests/app/sending/SendingTestSupport.h"
#include "tests/platform/cups/CupsTestSupport.h"
#include "FreePort.h"
#include "app/sending/PdfReducer.h"
#include "app/sending/SendBatch.h"
#include "support/Log.h"
#include "support/Plist.h"
#include "support/Temporary.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace vc;
using namespace std::chrono_literals;
using sending::PrintService;
using sending::SendBatch;
using test::FakeDevice;
using test::waitUntil;

namespace {

// Keeps what the batch reports, so that a test can compare the whole run once it has ended. A
// delegate must outlive its batch, so every test here declares the recorder first.
struct SheetRecorder : sending::SendBatchDelegate {
    QStringList started;  // "file -> service"
    QStringList sent;     // files that went to every service, in order
    QList<AppError> errors;
    // Starts below zero, so a batch that reported nothing differs from one that reported zero
    // progress.
    double progress = -1;
    // Empty until batchFinished, which makes it the end signal the tests wait for. The runs here
    // end with 1 when every send worked and with 0 after a failure or a stop.
    std::optional<int> returnCode;

    // The service arrives under its display name, so an entry reads "One.pdf -> A: Add to Saved
    // Printouts".
    void batchDidStart(SendBatch&, const QString& fileName, const QString& service) override
    {
        started << fileName + QStringLiteral(" -> ") + service;
    }
    void batchProgress(SendBatch&, double value) override { progress = value; }
    void batchError(SendBatch&, const AppError& error) override { errors << error; }
    void batchDidSendFile(SendBatch&, const PDFFilePtr& file) override { sent << file->fileName(); }
    void batchFinished(SendBatch&, int code) override { returnCode = code; }
};

// A page covered by a large photo-like image, which the reduction downsamples.
void writeImagePdf(const QString& path)
{
    QImage image(1600, 1600, QImage::Format_RGB32);
    // The fixed seed gives the same noise in every run, which keeps the sizes before and after the
    // reduction repeatable.
    QRandomGenerator random(11);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // The gradients alone would compress to almost nothing; the random green channel keeps the
        // file large enough to be worth reducing and to take a while to send.
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x + y) / 13 % 256, int(random.bounded(256)), y / 7 % 256);
    }
    // QPdfWriter does not create missing folders.
    QDir().mkpath(QFileInfo(path).path());
    QPdfWriter writer(path);
    // Set before the drawing below, because writer.width() counts in units of this resolution. The
    // default A4 page is about 8 inches wide, so a quarter is about 2 inches, and 1600 pixels over
    // 2 inches give the 800 dpi.
    writer.setResolution(600);
    // Declared after the writer and so destroyed before it: the painter ends the document, and the
    // file is complete when the function returns.
    QPainter painter(&writer);
    // About 800 dpi on the page: well above what the reduction keeps.
    painter.drawImage(QRect(0, 0, writer.width() / 4, writer.width() / 4), image);
}

class SendBatchTest : public ::testing::Test {
protected:
    PDFFilePtr queued(const QString& name)
    {
        const QString path = library.queue() + QLatin1Char('/') + name;
        test::writePdf(path, name);
        return std::make_shared<PDFFile>(path);
    }
    // For tests that compare what a device received with the exact bytes that were queued.
    PDFFilePtr queuedBytes(const QString& name, const QByteArray& bytes)
    {
        const QString path = library.queue() + QLatin1Char('/') + name;
        test::writeText(path, bytes);
        return std::make_shared<PDFFile>(path);
    }
    // Hidden and system entries count too, so a leftover dot file or a dangling link is also
    // noticed.
    static QStringList temporaryItems() { return QDir(temporaryFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System); }

    test::Library library;
    SheetRecorder sheet;
};

TEST_F(SendBatchTest, everyFileGoesToEveryServiceInOrderAndIsTrashedAfterItsLast)
{
    FakeDevice first, second;
    // Both devices must listen before the batch is built, since their ports are copied into the
    // service rows there.
    ASSERT_TRUE(first.listen());
    ASSERT_TRUE(second.listen());
    SendBatch batch({queued(QStringLiteral("One.pdf")), queued(QStringLiteral("Two.pdf"))},
                    {test::loopbackService(QStringLiteral("A"), first.port()), test::loopbackService(QStringLiteral("B"), second.port())}, sheet);
    batch.start();
    ASSERT_TRUE(waitUntil([&] { return sheet.returnCode.has_value(); }, 20000));
    EXPECT_EQ(*sheet.returnCode, 1);
    // The files are the outer loop and the services the inner one: One.pdf reaches both devices
    // before Two.pdf starts.
    EXPECT_EQ(sheet.started, (QStringList{"One.pdf -> A: Add to Saved Printouts", "One.pdf -> B: Add to Saved Printouts",
                                          "Two.pdf -> A: Add to Saved Printouts", "Two.pdf -> B: Add to Saved Printouts"}));
    // One entry for each file, not for each send.
    EXPECT_EQ(sheet.sent, (QStringList{"One.pdf", "Two.pdf"}));
    // Progress counts one unit for each finished send: 2 files times 2 services make 4.
    EXPECT_DOUBLE_EQ(sheet.progress, 4.0);
    EXPECT_TRUE(sheet.errors.isEmpty());
    for (FakeDevice* device : {&first, &second}) {
        ASSERT_EQ(device->printouts().size(), 2);
        const QVariantMap one = test::printoutDictionary(device->printouts().at(0));
        const QVariantMap two = test::printoutDictionary(device->printouts().at(1));
        EXPECT_EQ(one.value(QStringLiteral("fileName")).toString(), QStringLiteral("One.pdf"));
        // The mark for the last document is set per device: each gets 0 with One.pdf and 1 with
        // Two.pdf, although A's last send is not the last of the batch.
        EXPECT_EQ(one.value(QStringLiteral("lastDocument")), QVariant(qint64(0)));
        EXPECT_EQ(two.value(QStringLiteral("fileName")).toString(), QStringLiteral("Two.pdf"));
        EXPECT_EQ(two.value(QStringLiteral("lastDocument")), QVariant(qint64(1)));
    }
}

TEST_F(SendBatchTest, aFailureStopsTheBatchAndKeepsTheFile)
{
    FakeDevice first;
    ASSERT_TRUE(first.listen());
    // C shares the port of A, so a send wrongly tried after the failure would show up as a second
    // printout on the first device.
    SendBatch batch({queued(QStringLiteral("One.pdf")), queued(QStringLiteral("Two.pdf"))},
                    {test::loopbackService(QStringLiteral("A"), first.port()), test::loopbackService(QStringLiteral("Gone"), test::freePort()),
                     test::loopbackService(QStringLiteral("C"), first.port())},
                    sheet);
    // Must exist before the start, or the failure could be logged unseen.
    log::Capture log;
    batch.start();
    ASSERT_TRUE(waitUntil([&] { return sheet.returnCode.has_value(); }, 20000));
    // At the program's default level, with the cause: nobody listened.
    EXPECT_TRUE(log.contains(QStringLiteral("Did fail: Gone: Add to Saved Printouts Error: Printer 2 (POSIX %1)").arg(ECONNREFUSED)))
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(*sheet.returnCode, 0);
    ASSERT_EQ(sheet.errors.size(), 1);
    EXPECT_EQ(sheet.errors.constFirst().code, sending::Printer::sendFailed);
    EXPECT_TRUE(sheet.sent.isEmpty()) << "a file whose send failed stays queued";
    // Six sends were planned; One.pdf to A and One.pdf to Gone were started, the other four were
    // not.
    EXPECT_EQ(sheet.started.size(), 2) << "nothing is tried after the failure";
    // The copy that reached A before the failure stays there; stopping does not take it back.
    EXPECT_EQ(first.printouts().size(), 1);
}

TEST_F(SendBatchTest, stopLeavesNoAlertNoTrashAndNoTemporaryFile)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty())
        GTEST_SKIP() << "Ghostscript (gs) is not installed";
    struct Case {
        const char* reason;
        bool compress;
    };
    for (const Case c : {Case{"during Ghostscript", true}, Case{"during a write", false}}) {
        SCOPED_TRACE(c.reason);
        // The second case needs a send that cannot finish by itself, or the batch might be done
        // before stop() is called.
        FakeDevice device(FakeDevice::Behaviour::stall);
        ASSERT_TRUE(device.listen());
        // Each case has its own queue file, "Photo 1.pdf" or "Photo 2.pdf", so the first leaves
        // nothing that the second could pick up.
        const QString name = QStringLiteral("Photo %1.pdf").arg(c.compress ? 1 : 2);
        const QString path = library.queue() + QLatin1Char('/') + name;
        writeImagePdf(path);
        // A recorder shared by both cases would still hold the first return code and end the
        // second wait at once.
        SheetRecorder recorder;
        SendBatch batch({std::make_shared<PDFFile>(path)}, {test::loopbackService(QStringLiteral("A"), device.port())}, recorder);
        batch.setCompressImages(c.compress);
        batch.start();
        // The stop has to fall into the stage under test: Ghostscript is running in one case, part
        // of the file has gone out in the other.
        if (c.compress)
            ASSERT_TRUE(waitUntil([&] { return batch.isReducing(); }));
        else
            ASSERT_TRUE(waitUntil([&] { return recorder.progress > 0; }));
        batch.stop();
        ASSERT_TRUE(waitUntil([&] { return recorder.returnCode.has_value(); }));
        // A stop returns the same code as a failure; only the empty error list tells them apart.
        EXPECT_EQ(*recorder.returnCode, 0);
        EXPECT_TRUE(recorder.errors.isEmpty()) << "a stop shows nothing";
        EXPECT_TRUE(recorder.sent.isEmpty());
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_EQ(temporaryItems(), QStringList());
    }
}

// With Reduce File Size a photo-heavy PDF goes out smaller, under its own name; a tiny PDF that
// Ghostscript would only make larger (it embeds the font) goes out as it is. No copy stays behind.
TEST_F(SendBatchTest, reductionSendsTheSmallerCopyUnderTheQueuedName)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gs")).isEmpty())
        GTEST_SKIP() << "Ghostscript (gs) is not installed";
    const QString photoPath = library.queue() + QStringLiteral("/Photo.pdf");
    writeImagePdf(photoPath);
    const PDFFilePtr photo = std::make_shared<PDFFile>(photoPath);
    // Fixed bytes, so the check below can prove that the file went out unchanged.
    const PDFFilePtr vector = queuedBytes(QStringLiteral("Line.pdf"), test::minimalPdf());
    FakeDevice device;
    ASSERT_TRUE(device.listen());
    SendBatch batch({photo, vector}, {test::loopbackService(QStringLiteral("A"), device.port())}, sheet);
    batch.setCompressImages(true);
    batch.start();
    // Waits longer than the other tests, because Ghostscript runs before the sends.
    ASSERT_TRUE(waitUntil([&] { return sheet.returnCode.has_value(); }, 60000));
    ASSERT_EQ(*sheet.returnCode, 1) << (sheet.errors.isEmpty() ? std::string() : (sheet.errors.constFirst().description + QLatin1Char(' ') + sheet.errors.constFirst().failureReason).toStdString());
    ASSERT_EQ(device.printouts().size(), 2);

    const QVariantMap reduced = test::printoutDictionary(device.printouts().at(0));
    const QByteArray reducedData = reduced.value(QStringLiteral("fileData")).toByteArray();
    EXPECT_LT(reducedData.size(), QFileInfo(photoPath).size());
    EXPECT_TRUE(reducedData.startsWith("%PDF-"));
    EXPECT_EQ(reduced.value(QStringLiteral("fileName")).toString(), QStringLiteral("Photo.pdf"));
    // Name and title come from the queued file; the name of the temporary copy must not reach the
    // device.
    EXPECT_EQ(reduced.value(QStringLiteral("title")).toString(), QStringLiteral("Photo"));
    // The size has to describe the bytes sent, not the larger file in the queue.
    EXPECT_EQ(reduced.value(QStringLiteral("fileSize")), QVariant(qint64(reducedData.size())));

    const QVariantMap unreduced = test::printoutDictionary(device.printouts().at(1));
    EXPECT_EQ(unreduced.value(QStringLiteral("fileData")).toByteArray(), test::minimalPdf());
    EXPECT_EQ(unreduced.value(QStringLiteral("fileName")).toString(), QStringLiteral("Line.pdf"));
    EXPECT_EQ(temporaryItems(), QStringList());
}

TEST(PdfReducerArguments, theInputIsAbsoluteAndTheOutputCannotBeAPageFormat)
{
    // Ghostscript would take a leading "-" for an option, and an absolute path starts with "/"
    // instead. A "%d" in the output name would ask for one file per page, so the percent sign is
    // doubled: "100%d.pdf" becomes "100%%d.pdf".
    const QStringList arguments = sending::PdfReducer::arguments(QStringLiteral("-dangerous.pdf"), QStringLiteral("/tmp/x/100%d.pdf"));
    EXPECT_TRUE(arguments.contains(QStringLiteral("-dSAFER")));
    EXPECT_EQ(arguments.constLast(), QDir::current().absoluteFilePath(QStringLiteral("-dangerous.pdf")));
    EXPECT_EQ(arguments.at(arguments.size() - 2), QStringLiteral("-f"));
    EXPECT_TRUE(arguments.contains(QStringLiteral("-sOutputFile=/tmp/x/100%%d.pdf")));
}

} // namespace
