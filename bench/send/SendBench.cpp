// vc_bench_send plain <MiB>: sends a PDF of that size from Printer to a real helper on loopback
// ("Add to Saved Printouts"), then copies the same serialised bytes to the same helper over a
// plain blocking socket. Prints both throughputs, "ratio R" (Printer / raw; goal >= 0.5) and the
// sender's peak memory as "P × file" (goal <= 2.5).
//
// vc_bench_send secure <MiB> [runs]: sends it over Printer's secure route (the helper found
// through avahi-daemon on a private mDNS host, which needs root), then the same frame through
// openssl's s_client into s_server, each the given number of times (5). Prints the medians,
// "ratio R" (Printer / openssl; goal >= 0.8) and the sender's largest peak memory during one send
// as "P × file" (goal <= 2.5).
#include "app/sending/Printer.h"
#include "app/sending/SecureSender.h"
#include "app/sending/SecureSenderContext.h"
#include "app/sending/SecureServiceBrowser.h"
#include "bench/BenchSetup.h"
#include "bench/ProcStatus.h"
#include "bench/transfer/OpensslBaseline.h"
#include "printout/Printout.h"
#include "security/transfer/SecureFrame.h"
#include "security/transfer/testing/TestCertificates.h"
#include "support/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace vc;

namespace {

struct Done : sending::PrinterDelegate {
    bool ended = false;
    bool ok = false;
    QString why;
    QElapsedTimer clock;
    // Since the start: the first progress (the printout is serialised and the connection ready),
    // and the last before the end (every byte handed to the connection).
    double firstProgress = 0;
    double lastProgress = 0;
    void printerDidStart(sending::Printer&) override {}
    void printerProgress(sending::Printer&, float fraction) override
    {
        const double now = clock.isValid() ? double(clock.nsecsElapsed()) / 1e9 : 0;
        if (firstProgress == 0)
            firstProgress = now;
        if (fraction < 1.0f)
            lastProgress = now;
    }
    void printerDidFinish(sending::Printer&) override { ended = ok = true; }
    void printerError(sending::Printer&, const std::optional<AppError>& error) override
    {
        ended = true;
        why = error ? error->failureReason : QStringLiteral("stopped");
    }
};

// Linux reports this in KiB, hence the factor. It is the highest value so far for this process
// alone and does not fall when memory is freed, so the moment of reading matters.
double peakBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024.0;
}

// Write everything, end the stream, wait for the receiver's close: what the sender does, with
// nothing around it.
bool rawCopy(quint16 port, const QByteArray& bytes)
{
    const int fd = bench::connectLoopback(port);
    if (fd < 0)
        return false;
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        sent += n;
    }
    ::shutdown(fd, SHUT_WR);
    char sink[256];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
    return true;
}

constexpr auto kInside = "VC_BENCH_SEND_INSIDE";

// Lets the next VmHWM read tell the peak of what follows alone.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

int secure(const QString& path, double fileSize, const std::function<void()>& stopHelper, quint16 port, int runs)
{
    UserDefaults helperDefaults(QStringLiteral("com.tamsel.VellumcastHelper"));
    helperDefaults.sync();
    const QString identifier = helperDefaults.value(QStringLiteral("serviceIdentifier")).toString();
    const auto context = sending::SecureSenderContext::shared();
    QElapsedTimer waited;
    waited.start();
    std::optional<sending::SecureServiceBrowser::Instance> instance;
    while (!instance && waited.elapsed() < 15000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        instance = context->browser().lookupInstance(identifier, std::nullopt);
    }
    if (!instance || !context->identity()) {
        std::fprintf(stderr, "the helper's secure service did not show, or no sender identity\n");
        stopHelper();
        return 1;
    }
    sending::PrintService service;
    service.identifier = QStringLiteral("archivePrintout");
    service.name = QStringLiteral("Add to Saved Printouts");
    service.displayName = QStringLiteral("bench");
    service.netServiceName = instance->name;
    service.netServiceIdentifier = identifier;
    service.secure = true;
    service.addresses = {QHostAddress(QHostAddress::LocalHost)};
    service.port = port;

    // The baseline's frame: the same printout with the same sender entries.
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const auto serverIdentity = testing::TestIdentity::make("Vellumcast bench receiver");
    const auto clientIdentity = testing::TestIdentity::make("Vellumcast bench sender");
    serverIdentity.writePem(folder + "/server.crt", folder + "/server.key");
    clientIdentity.writePem(folder + "/client.crt", folder + "/client.key");
    const std::string framePath = folder + "/frame.bin";
    std::size_t frameSize = 0;
    {
        const auto body = sending::Printer::serialiseBytes(
            path, QStringLiteral("Large.pdf"), service, false,
            {{QString::fromLatin1(printout::kSenderIdentifier), identifier},
             {QString::fromLatin1(printout::kSenderName), sending::SecureSender::computerName()}});
        const Bytes header = SecureFrame::header(body->size());
        std::ofstream frame(framePath, std::ios::binary);
        frame.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
        frame.write(reinterpret_cast<const char*>(body->data()), std::streamsize(body->size()));
        frameSize = header.size() + body->size();
    }

    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> sendingAlone;
    double peak = 0;
    for (int run = 0; run < runs; ++run) {
        resetPeak();
        Done done;
        sending::Printer printer(path, service, false);
        printer.setDelegate(&done);
        QElapsedTimer timer;
        timer.start();
        done.clock.start();
        AppError error;
        if (!printer.print(&error)) {
            std::fprintf(stderr, "print failed: %s\n", qPrintable(error.description));
            stopHelper();
            return 1;
        }
        while (!done.ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        peak = std::max(peak, double(bench::statusField("VmHWM")) * 1024.0);
        if (!done.ok) {
            std::fprintf(stderr, "secure send failed: %s\n", qPrintable(done.why));
            stopHelper();
            return 1;
        }
        const double baseline = bench::runOpenssl(folder, framePath, frameSize);
        if (baseline <= 0) {
            std::fprintf(stderr, "the openssl transfer failed\n");
            stopHelper();
            return 1;
        }
        ours.push_back(double(frameSize) / seconds / 1e6);
        theirs.push_back(double(frameSize) / baseline / 1e6);
        sendingAlone.push_back(baseline / std::max(done.lastProgress - done.firstProgress, 1e-9));
        std::printf("run %d: printer secure %.0f MB/s (%.2f s), openssl s_client->s_server %.0f MB/s (%.2f s)\n", run + 1,
                    ours.back(), seconds, theirs.back(), baseline);
        std::printf("  of which reading, serialising and connecting %.2f s, sending %.2f s, the receiver's answer %.2f s\n",
                    done.firstProgress, done.lastProgress - done.firstProgress, seconds - done.lastProgress);
        // The helper stores a printout before it takes the next: let it, so the next run does
        // not wait for that.
        const QString saved = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Vellumcast for Mac/Saved Printouts");
        QElapsedTimer stored;
        stored.start();
        while (QDir(saved).entryList(QDir::Files).size() <= run && stored.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(500);
    }
    stopHelper();
    std::printf("median: printer secure %.0f MB/s, openssl %.0f MB/s\n", median(ours), median(theirs));
    std::printf("ratio %.2f\n", median(ours) / median(theirs));
    // The bytes on the wire alone, without the printout's reading and the receiver's check.
    std::printf("sending alone: ratio %.2f\n", median(sendingAlone));
    std::printf("peak memory %.2f × file (%.0f MiB)\n", peak / fileSize, peak / double(1 << 20));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bench::runHeadless();
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool secureRoute = args.size() >= 3 && args.at(1) == QStringLiteral("secure");
    if (args.size() < 3 || (args.at(1) != QStringLiteral("plain") && !secureRoute)) {
        std::fprintf(stderr, "usage: vc_bench_send plain <MiB> | secure <MiB> [runs]\n");
        return 2;
    }
    // The secure route finds the helper through DNS-SD: on a private mDNS host of its own.
    if (secureRoute && qEnvironmentVariableIsEmpty(kInside))
        return bench::runOnPrivateMdnsHost("vc_bench_send", QStringLiteral(VC_SOURCE_DIR "/scripts/testenv/avahi-host.sh"),
                                           kInside, args.mid(1));
    const qint64 mebibytes = args.at(2).toLongLong();
    const int runs = args.size() > 3 ? std::max(1, args.at(3).toInt()) : 5;
    QTemporaryDir home;
    bench::usePrivateHome(home.path());

    // A valid one-page PDF carrying the size in one stream object of random bytes (an embedded
    // file would look the same): Qt PDF opens it through its cross-reference table, as it does a
    // real scan, and it compresses to nothing.
    const QString path = home.path() + QStringLiteral("/Large.pdf");
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QList<qint64> offsets;
        const auto object = [&](const QByteArray& text) {
            offsets.append(file.pos());
            file.write(QByteArray::number(offsets.size()) + " 0 obj\n" + text + "\nendobj\n");
        };
        file.write("%PDF-1.4\n");
        object("<< /Type /Catalog /Pages 2 0 R >>");
        object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>");
        object("<< /Length 0 >>\nstream\n\nendstream");
        const qint64 length = mebibytes << 20;
        offsets.append(file.pos());
        file.write("5 0 obj\n<< /Length " + QByteArray::number(length) + " >>\nstream\n");
        QByteArray block(1 << 20, Qt::Uninitialized);
        QRandomGenerator random(5);
        for (qint64 i = 0; i < mebibytes; ++i) {
            random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            file.write(block);
        }
        file.write("\nendstream\nendobj\n");
        const qint64 xref = file.pos();
        file.write("xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n");
        for (qint64 offset : offsets)
            file.write(QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n");
        file.write("trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
                   + QByteArray::number(xref) + "\n%%EOF\n");
    }
    const double fileSize = double(QFileInfo(path).size());

    QProcess helper;
    const auto stopHelper = [&] { bench::stopHelper(helper); };
    const quint16 port = bench::startHelper(helper, home.path(), QStringLiteral(VC_HELPER_PROGRAM));
    if (port == 0) {
        std::fprintf(stderr, "the helper did not start\n");
        stopHelper();
        return 1;
    }

    if (secureRoute)
        return secure(path, fileSize, stopHelper, port, runs);

    sending::PrintService service;
    service.identifier = QStringLiteral("archivePrintout");
    service.name = QStringLiteral("Add to Saved Printouts");
    service.displayName = QStringLiteral("bench");
    service.addresses = {QHostAddress(QHostAddress::LocalHost)};
    service.port = port;

    const double baseline = peakBytes();
    Done done;
    sending::Printer printer(path, service, false);
    printer.setDelegate(&done);
    QElapsedTimer timer;
    timer.start();
    AppError error;
    if (!printer.print(&error)) {
        std::fprintf(stderr, "print failed: %s\n", qPrintable(error.description));
        stopHelper();
        return 1;
    }
    const double prepareSeconds = double(timer.nsecsElapsed()) / 1e9;
    while (!done.ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const double printerSeconds = double(timer.nsecsElapsed()) / 1e9;
    const double peak = peakBytes();
    if (!done.ok) {
        std::fprintf(stderr, "send failed: %s\n", qPrintable(done.why));
        stopHelper();
        return 1;
    }

    // The helper stores the first printout before it reads the next: let it finish, so the raw
    // copy does not wait for that.
    const QString saved = home.path() + QStringLiteral("/data/Vellumcast for Mac/Saved Printouts");
    QElapsedTimer waited;
    waited.start();
    while (QDir(saved).entryList(QDir::Files).isEmpty() && waited.elapsed() < 30000)
        QThread::msleep(20);
    QThread::msleep(500);

    const QByteArray serialised = *sending::Printer::serialise(path, QStringLiteral("Large.pdf"), service, false);
    timer.restart();
    const bool copied = rawCopy(port, serialised);
    const double rawSeconds = double(timer.nsecsElapsed()) / 1e9;
    stopHelper();
    if (!copied) {
        std::fprintf(stderr, "raw copy failed\n");
        return 1;
    }
    const double megabytes = double(serialised.size()) / 1e6;
    std::printf("printer %.1f MB/s (%.2f s), raw %.1f MB/s (%.2f s)\n", megabytes / printerSeconds, printerSeconds,
                megabytes / rawSeconds, rawSeconds);
    std::printf("of which reading, counting pages and serialising %.2f s\n", prepareSeconds);
    std::printf("ratio %.2f\n", rawSeconds / printerSeconds);
    std::printf("peak memory %.2f × file (%.0f MiB over a %.0f MiB baseline)\n", peak / fileSize,
                peak / double(1 << 20), baseline / double(1 << 20));
    return 0;
}
