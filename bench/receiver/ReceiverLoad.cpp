// The helper's receive paths under load.
//
//   vc_bench_receiver [storm connections, default 200] [payload MiB, default 4]
//
// Load on the secure receiver: eight transfers are under way when a storm of connections arrives
// at once, from a thread of its own as from other machines. The receiver must stay up, keep
// serving the eight, answer at most four busy and drop the rest, and every accepted printout must
// reach the payload handler intact. The same eight transfers without the storm run first; the
// clock times the eight transfers alone (their digests are checked after it stopped), and the
// slowdown is the ratio of the two.
//
//   vc_bench_receiver plain [payload MiB, default 256]
//
// The plain road end to end: a device's printout for "Add to Saved Printouts" goes over a plain
// loopback socket into a real helper and is timed from the connect until the file appears in
// "Saved Printouts", beside a raw loopback copy of the same bytes into a file with fsync in the
// same run; prints "ratio R" (raw time / helper time) and the helper's peak as "× payload".
//
// Loopback only; everything runs in a temporary home.

#include "helper/secure/SecureReceiver.h"

#include "SecurePeer.h"
#include "bench/BenchSetup.h"
#include "printout/Printout.h"
#include "security/DeviceIdentity.h"
#include "security/transfer/SecureFrame.h"
#include "support/Plist.h"
#include "support/UserDefaults.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace vc;
using vc::test::DevicePeer;
using vc::test::ManualPeer;
using vc::test::waitUntil;

namespace {

constexpr int kServed = 8;

// Turns this thread's event loop until the predicate holds, sleeping in the loop between
// events: a timed transfer must not wait out a poll interval each time its socket drains.
template<class Predicate>
bool runUntil(Predicate predicate, int msecs)
{
    const QDeadlineTimer deadline(msecs);
    QTimer wake;
    wake.start(50);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Run {
    double transfersSeconds = 0;
    double stormSettledSeconds = 0;
    int accepted = 0;
    int intact = 0;
    int busy = 0;
    int dropped = 0;
    int servedFromStorm = 0;
    bool receiverUpAfter = false;
};

// The storm, opened from a thread of its own the moment it is told to go.
class Storm {
public:
    Storm(int size, quint16 port) : m_size(size), m_port(port) {}

    void start()
    {
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->start();
        while (!m_ready.load())
            QThread::msleep(1);
    }
    void go() { m_go.store(true); }
    void wait() { m_thread->wait(); }

    double settledSeconds = 0;
    int busy = 0;
    int dropped = 0;
    int served = 0;

private:
    void run()
    {
        DevicePeer device("bench-storm", QHostAddress(QStringLiteral("127.0.0.100")));
        m_ready.store(true);
        while (!m_go.load())
            QThread::usleep(100);
        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<ManualPeer>> storm;
        for (int i = 0; i < m_size; ++i)
            storm.push_back(std::make_unique<ManualPeer>(device, m_port));
        // Settled: every storm peer either got its answer or was turned away.
        runUntil([&] {
            for (const auto& peer : storm) {
                if (peer->received().isEmpty() && !peer->hasEnded() && !peer->receivedEnd())
                    return false;
            }
            return true;
        }, 60000);
        settledSeconds = double(clock.elapsed()) / 1000.0;
        for (const auto& peer : storm) {
            if (peer->received() == QByteArray(1, char(SecureFrame::Status::busy)))
                ++busy;
            else if (peer->received().isEmpty())
                ++dropped;
            else
                ++served;
        }
        storm.clear();
        // The connections let go of their sockets on this thread's loop.
        QCoreApplication::processEvents();
    }

    const int m_size;
    const quint16 m_port;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_go{false};
};

Run runOnce(const QString& name, int stormSize, qsizetype payloadBytes)
{
    Run run;
    std::map<QByteArray, QByteArray> expected; // digest of fileData -> marker
    std::vector<QByteArray> frames;
    for (int i = 0; i < kServed; ++i) {
        QByteArray pdf = vc::test::minimalPdf(QStringLiteral("transfer %1").arg(i));
        pdf.append(QByteArray(payloadBytes - pdf.size(), char('a' + i)));
        expected[QCryptographicHash::hash(pdf, QCryptographicHash::Sha256)] = QByteArray::number(i);
        frames.push_back(vc::test::framedPayload(
            vc::test::printoutPayload(pdf, {{"senderIdentifier", QStringLiteral("%1-%2").arg(name).arg(i)}})));
    }

    SecureReceiver receiver(vc::test::throwAwayIdentity("BENCH-RECEIVER"));
    // Kept as they come and checked once the clock has stopped: hashing is not the receiver's work.
    std::vector<QByteArray> deliveredFiles;
    receiver.setPayloadHandler([&](const QVariantMap& dictionary, const PrinterTransferInfo&) {
        deliveredFiles.push_back(dictionary.value("fileData").toByteArray());
    });
    receiver.start();
    waitUntil([&] { return receiver.port() != 0; });
    const quint16 port = receiver.port();

    // Eight devices, each from a loopback address of its own (one address is served twice at
    // most), and the storm from one more.
    std::vector<std::unique_ptr<DevicePeer>> devices;
    for (int i = 0; i < kServed; ++i)
        devices.push_back(std::make_unique<DevicePeer>("bench-device", QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + i))));
    std::vector<std::unique_ptr<ManualPeer>> transfers;
    for (int i = 0; i < kServed; ++i) {
        transfers.push_back(std::make_unique<ManualPeer>(*devices[std::size_t(i)], port));
        transfers.back()->waitReady();
        // Header and the first bytes only: the transfer is under way and holds its place.
        transfers.back()->write(frames[std::size_t(i)].left(4096));
    }
    runUntil([] { return false; }, 200);

    std::unique_ptr<Storm> storm;
    if (stormSize > 0) {
        storm = std::make_unique<Storm>(stormSize, port);
        storm->start();
    }
    // The rest of each frame is queued (and copied) before the clock starts; it goes out once
    // the loop turns.
    for (int i = 0; i < kServed; ++i)
        transfers[std::size_t(i)]->write(frames[std::size_t(i)].mid(4096));
    QElapsedTimer clock;
    clock.start();
    if (storm)
        storm->go();
    runUntil([&] {
        for (const auto& peer : transfers) {
            if (peer->received().isEmpty() && !peer->hasEnded())
                return false;
        }
        return true;
    }, 120000);
    run.transfersSeconds = double(clock.elapsed()) / 1000.0;
    for (const auto& peer : transfers)
        run.accepted += peer->received() == QByteArray(1, char(SecureFrame::Status::accepted));
    waitUntil([&] { return int(deliveredFiles.size()) >= run.accepted; });
    for (const QByteArray& file : deliveredFiles)
        run.intact += int(expected.erase(QCryptographicHash::hash(file, QCryptographicHash::Sha256)));
    deliveredFiles.clear();

    if (storm) {
        storm->wait();
        run.stormSettledSeconds = storm->settledSeconds;
        run.busy = storm->busy;
        run.dropped = storm->dropped;
        run.servedFromStorm = storm->served;
    }

    // Still serving once the storm is over.
    transfers.clear();
    DevicePeer device("bench-probe", QHostAddress(QStringLiteral("127.0.0.101")));
    bool up = false;
    waitUntil([&] {
        vc::test::Transfer probe(device, port, vc::test::printoutPayload(vc::test::minimalPdf()));
        up = probe.waitAccepted(5000);
        return up;
    }, 15000);
    run.receiverUpAfter = up;
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

int runStorm(int stormSize, qsizetype payloadBytes, int runs)
{
    std::printf("secure receiver under load: %d transfers of %lld bytes, %d connections opened at once, %d runs each\n",
                kServed, static_cast<long long>(payloadBytes), stormSize, runs);
    std::vector<double> quiet, loud;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        const Run baseline = runOnce(QStringLiteral("BASELINE"), 0, payloadBytes);
        const Run loaded = runOnce(QStringLiteral("STORM"), stormSize, payloadBytes);
        quiet.push_back(baseline.transfersSeconds);
        loud.push_back(loaded.transfersSeconds);
        std::printf("  run %d: quiet accepted %d/%d, intact %d, %.3f s; with storm accepted %d/%d, intact %d, %.3f s "
                    "(slowdown %.2f); storm busy %d, dropped %d, served %d, settled in %.3f s; receiver up "
                    "afterwards: %s\n",
                    i + 1, baseline.accepted, kServed, baseline.intact, baseline.transfersSeconds, loaded.accepted,
                    kServed, loaded.intact, loaded.transfersSeconds,
                    baseline.transfersSeconds > 0 ? loaded.transfersSeconds / baseline.transfersSeconds : 0.0,
                    loaded.busy, loaded.dropped, loaded.servedFromStorm, loaded.stormSettledSeconds,
                    loaded.receiverUpAfter ? "yes" : "NO");
        ok = ok && baseline.accepted == kServed && baseline.intact == kServed && loaded.accepted == kServed &&
             loaded.intact == kServed && loaded.busy <= 4 && loaded.servedFromStorm == 0 &&
             loaded.busy + loaded.dropped == stormSize && loaded.receiverUpAfter;
    }
    std::printf("median: quiet %.3f s, with storm %.3f s, slowdown %.2f (goal <= 1.20)\n", median(quiet), median(loud),
                median(quiet) > 0 ? median(loud) / median(quiet) : 0.0);
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

// ---- the plain road ----

long statusKb(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return ::shutdown(fd, SHUT_WR) == 0;
}

// Blocks until a file that is not hidden is published in the watched folder.
bool waitForPublished(int inotifyFd, int msecs)
{
    alignas(inotify_event) char events[4096];
    const QDeadlineTimer deadline(msecs);
    while (!deadline.hasExpired()) {
        pollfd readable{inotifyFd, POLLIN, 0};
        if (::poll(&readable, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
            return false;
        const ssize_t got = ::read(inotifyFd, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && event->name[0] != '.')
                return true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}

// The same bytes over a plain loopback socket into a file, fsync'd: what the plain road is at
// least, with nothing around it. Answers the seconds from the connect to the synced file.
double rawCopyIntoFile(const QByteArray& bytes, const QString& path)
{
    unsigned short port = 0;
    const int listener = bench::listenLoopback(port);
    if (listener < 0)
        return 0;
    std::atomic<bool> ok{false};
    std::thread receiver([&] {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        std::vector<char> buffer(1 << 20);
        qsizetype total = 0;
        bool failed = connection < 0 || file < 0;
        while (!failed) {
            const ssize_t got = ::read(connection, buffer.data(), buffer.size());
            if (got <= 0)
                break;
            for (ssize_t written = 0; written < got && !failed;) {
                const ssize_t put = ::write(file, buffer.data() + written, size_t(got - written));
                failed = put <= 0;
                written += std::max<ssize_t>(put, 0);
            }
            total += got;
        }
        ok.store(!failed && total == bytes.size() && ::fsync(file) == 0);
        ::close(file);
        ::close(connection);
    });
    QElapsedTimer clock;
    clock.start();
    const int fd = bench::connectLoopback(port);
    const bool sent = fd >= 0 && sendAll(fd, bytes);
    receiver.join();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (fd >= 0)
        ::close(fd);
    ::close(listener);
    QFile::remove(path);
    return sent && ok.load() ? seconds : 0;
}

int runPlain(qint64 mebibytes, int runs)
{
    QTemporaryDir home;
    bench::usePrivateHome(home.path());

    QByteArray pdf("%PDF-1.4\n");
    // The whole property list within the size: 256 MiB is the most the helper takes.
    pdf.resize((qsizetype(mebibytes) << 20) - 1024);
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32*>(pdf.data() + 12), (pdf.size() - 12) / 4);
    const QByteArray plist = *plist::encode(QVariantMap{
        {QString::fromLatin1(printout::kServiceIdentifier), QString::fromLatin1(printout::kArchivePrintout)},
        {QString::fromLatin1(printout::kServiceName), QStringLiteral("Add to Saved Printouts")},
        {QString::fromLatin1(printout::kTitle), QStringLiteral("Bench")},
        {QString::fromLatin1(printout::kFileData), pdf}});
    pdf = QByteArray();

    QProcess helper;
    const auto stopHelper = [&] { bench::stopHelper(helper); };
    const quint16 port = bench::startHelper(helper, home.path(), QStringLiteral(VC_HELPER_PROGRAM));
    if (port == 0) {
        std::fprintf(stderr, "the helper did not start\n");
        stopHelper();
        return 1;
    }
    const pid_t pid = pid_t(helper.processId());
    const QString saved = home.path() + QStringLiteral("/data/Vellumcast for Mac/Saved Printouts");
    QDir().mkpath(saved);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(watch, QFile::encodeName(saved).constData(), IN_MOVED_TO | IN_CREATE);

    const double payload = double(plist.size());
    std::printf("plain road: %.0f MiB printout into \"Saved Printouts\", %d runs each\n", payload / (1 << 20), runs);
    std::vector<double> ours, raw, peaks;
    for (int run = 0; run < runs; ++run) {
        // Each run's peak is its own: the high-water mark starts again at what is resident now.
        std::ofstream(std::string("/proc/") + std::to_string(pid) + "/clear_refs") << "5";
        const long before = statusKb(pid, "VmRSS");
        QElapsedTimer clock;
        clock.start();
        const int fd = bench::connectLoopback(port);
        const bool sent = fd >= 0 && sendAll(fd, plist);
        const bool published = sent && waitForPublished(watch, 60000);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (fd >= 0)
            ::close(fd);
        // The helper lets go of the printout once it is archived; give it that moment.
        QThread::msleep(200);
        const long peak = statusKb(pid, "VmHWM");
        for (const QString& file : QDir(saved).entryList(QDir::Files))
            QFile::remove(saved + QLatin1Char('/') + file);
        const double theirs = rawCopyIntoFile(plist, home.path() + QStringLiteral("/raw-copy"));
        if (!published || theirs <= 0) {
            std::fprintf(stderr, "run %d: %s failed\n", run + 1, published ? "the raw copy" : "the printout");
            stopHelper();
            return 1;
        }
        ours.push_back(seconds);
        raw.push_back(theirs);
        peaks.push_back(double(peak - before) * 1024.0 / payload);
        std::printf("  run %d: helper %.3f s (%.0f MB/s), raw copy with fsync %.3f s (%.0f MB/s), ratio %.2f, "
                    "helper peak %.2f x payload (%.0f MiB resident at most)\n",
                    run + 1, seconds, payload / seconds / 1e6, theirs, payload / theirs / 1e6, theirs / seconds,
                    peaks.back(), double(peak) / 1024.0);
    }
    ::close(watch);
    stopHelper();
    const double ourMedian = median(ours);
    const double rawMedian = median(raw);
    std::printf("median: helper %.3f s, raw copy %.3f s, ratio %.2f (goal >= 0.60); helper peak %.2f x payload "
                "(goal <= 1.50)\n",
                ourMedian, rawMedian, rawMedian / ourMedian, *std::max_element(peaks.begin(), peaks.end()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::runHeadless();
    if (argc > 1 && std::string(argv[1]) == "plain") {
        QCoreApplication app(argc, argv);
        return runPlain(argc > 2 ? std::atoll(argv[2]) : 256, 5);
    }
    QCoreApplication app(argc, argv);
    const int stormSize = argc > 1 ? std::atoi(argv[1]) : 200;
    const qsizetype payloadBytes = qsizetype(argc > 2 ? std::atoi(argv[2]) : 4) * 1024 * 1024;

    QTemporaryDir home;
    bench::usePrivateHome(home.path());
    return runStorm(stormSize, payloadBytes, 5);
}
