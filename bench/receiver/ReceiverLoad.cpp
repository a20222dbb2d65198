// Load on the secure receiver: while eight transfers are in progress, a storm of connections
// arrives at once. The receiver must stay up, keep serving the eight, answer at most four busy
// and drop the rest, and every accepted printout must reach the payload handler intact. The
// same eight transfers without the storm run first as the baseline.
//
//   vc_bench_receiver [storm connections, default 200] [payload MiB, default 4]
//
// Loopback only; everything runs in a temporary home.

#include "helper/secure/SecureReceiver.h"

#include "SecurePeer.h"
#include "security/DeviceIdentity.h"
#include "security/transfer/SecureFrame.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <vector>

using namespace vc;
using vc::test::DevicePeer;
using vc::test::ManualPeer;
using vc::test::waitUntil;

namespace {

constexpr int kServed = 8;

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

Run runOnce(const QString& name, int stormSize, qsizetype payloadBytes)
{
    Run run;
    std::map<QByteArray, QByteArray> expected; // digest of fileData -> marker
    std::vector<QByteArray> payloads;
    for (int i = 0; i < kServed; ++i) {
        QByteArray pdf = vc::test::minimalPdf(QStringLiteral("transfer %1").arg(i));
        pdf.append(QByteArray(payloadBytes - pdf.size(), char('a' + i)));
        expected[QCryptographicHash::hash(pdf, QCryptographicHash::Sha256)] = QByteArray::number(i);
        payloads.push_back(vc::test::printoutPayload(pdf, {{"senderIdentifier", QStringLiteral("%1-%2").arg(name).arg(i)}}));
    }

    SecureReceiver receiver(vc::test::throwAwayIdentity("BENCH-RECEIVER"));
    int delivered = 0;
    receiver.setPayloadHandler([&](const QVariantMap& dictionary, const PrinterTransferInfo&) {
        ++delivered;
        const QByteArray digest = QCryptographicHash::hash(dictionary.value("fileData").toByteArray(), QCryptographicHash::Sha256);
        if (expected.erase(digest) == 1)
            ++run.intact;
    });
    receiver.start();
    waitUntil([&] { return receiver.port() != 0; });
    const quint16 port = receiver.port();

    // Eight devices, each from a loopback address of its own (one address is served twice at
    // most), and the storm from one more.
    std::vector<std::unique_ptr<DevicePeer>> devices;
    for (int i = 0; i < kServed; ++i)
        devices.push_back(std::make_unique<DevicePeer>("bench-device", QHostAddress(QStringLiteral("127.0.0.%1").arg(10 + i))));
    DevicePeer device("bench-storm", QHostAddress(QStringLiteral("127.0.0.100")));
    std::vector<std::unique_ptr<ManualPeer>> transfers;
    for (int i = 0; i < kServed; ++i) {
        transfers.push_back(std::make_unique<ManualPeer>(*devices[std::size_t(i)], port));
        transfers.back()->waitReady();
        // Header and the first bytes only: the transfer is under way and holds its place.
        transfers.back()->write(vc::test::framedPayload(payloads[std::size_t(i)]).left(4096));
    }

    QElapsedTimer clock;
    std::vector<std::unique_ptr<ManualPeer>> storm;
    if (stormSize > 0) {
        clock.start();
        for (int i = 0; i < stormSize; ++i)
            storm.push_back(std::make_unique<ManualPeer>(device, port));
        // Settled: every storm peer either got its answer or was turned away.
        waitUntil([&] {
            for (const auto& peer : storm) {
                if (peer->received().isEmpty() && !peer->hasEnded() && !peer->receivedEnd())
                    return false;
            }
            return true;
        }, 60000);
        run.stormSettledSeconds = double(clock.elapsed()) / 1000.0;
        for (const auto& peer : storm) {
            if (peer->received() == QByteArray(1, char(SecureFrame::Status::busy)))
                ++run.busy;
            else if (peer->received().isEmpty())
                ++run.dropped;
            else
                ++run.servedFromStorm;
        }
    }

    clock.restart();
    for (int i = 0; i < kServed; ++i)
        transfers[std::size_t(i)]->write(vc::test::framedPayload(payloads[std::size_t(i)]).mid(4096));
    waitUntil([&] {
        for (const auto& peer : transfers) {
            if (peer->received().isEmpty() && !peer->hasEnded())
                return false;
        }
        return delivered == kServed;
    }, 120000);
    run.transfersSeconds = double(clock.elapsed()) / 1000.0;
    for (const auto& peer : transfers)
        run.accepted += peer->received() == QByteArray(1, char(SecureFrame::Status::accepted));

    // Still serving once the storm is over.
    storm.clear();
    transfers.clear();
    bool up = false;
    waitUntil([&] {
        vc::test::Transfer probe(device, port, vc::test::printoutPayload(vc::test::minimalPdf()));
        up = probe.waitAccepted(5000);
        return up;
    }, 15000);
    run.receiverUpAfter = up;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int stormSize = argc > 1 ? std::atoi(argv[1]) : 200;
    const qsizetype payloadBytes = qsizetype(argc > 2 ? std::atoi(argv[2]) : 4) * 1024 * 1024;

    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, home.path().toUtf8());

    const Run baseline = runOnce(QStringLiteral("BASELINE"), 0, payloadBytes);
    const Run loaded = runOnce(QStringLiteral("STORM"), stormSize, payloadBytes);

    std::printf("secure receiver under load: %d transfers of %lld bytes, %d connections opened at once\n", kServed,
                static_cast<long long>(payloadBytes), stormSize);
    std::printf("  baseline (no storm): accepted %d/%d, intact %d, transfers finished in %.3f s\n", baseline.accepted,
                kServed, baseline.intact, baseline.transfersSeconds);
    std::printf("  with storm:          accepted %d/%d, intact %d, transfers finished in %.3f s (ratio %.2f)\n",
                loaded.accepted, kServed, loaded.intact, loaded.transfersSeconds,
                baseline.transfersSeconds > 0 ? loaded.transfersSeconds / baseline.transfersSeconds : 0.0);
    std::printf("  storm: answered busy %d, dropped %d, served %d; settled in %.3f s\n", loaded.busy, loaded.dropped,
                loaded.servedFromStorm, loaded.stormSettledSeconds);
    std::printf("  receiver up afterwards: %s\n", loaded.receiverUpAfter ? "yes" : "NO");

    const bool ok = loaded.accepted == kServed && loaded.intact == kServed && loaded.busy <= 4 &&
                    loaded.servedFromStorm == 0 && loaded.busy + loaded.dropped == stormSize && loaded.receiverUpAfter;
    std::printf("  %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
