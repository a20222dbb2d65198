// Time from a device's publication to its row in the Print Queue's device list, beside the time
// avahi-browse takes to see and resolve the same publication in the same run. Prints both
// medians and "ratio R" (device list / avahi-browse; goal <= 1.2).
//
// It needs a private mDNS host, as the tests do: as root it starts one (a network namespace with
// its own system bus and avahi-daemon, through the test command's script) and runs itself inside
// it, so nothing is announced on a real network. Without root it says so and does not run.
#include "app/sending/DeviceList.h"
#include "bench/BenchSetup.h"
#include "platform/avahi/ServicePublisher.h"
#include "support/Identifiers.h"
#include "support/UserDefaults.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace vc;

namespace {

// Set by main() for the copy of itself that it starts in the namespace. Its presence selects the
// measuring branch, so the copy does not set up another host.
constexpr auto kInside = "VC_BENCH_DISCOVERY_INSIDE";
constexpr auto kType = "_vellumcast._tcp";
constexpr int kTimeoutMs = 15000;

// Milliseconds from the start of the publication to the first sighting. An empty value means not
// seen yet, which the callbacks also use to keep later events from overwriting the first time.
struct Round {
    std::optional<double> listMs;
    std::optional<double> browseMs;
};

// One publication, watched by a fresh device list and a fresh avahi-browse, both running before
// it goes out.
Round measure(UserDefaults& defaults, int index)
{
    // The random part keeps records left over from an earlier round or run from matching this one.
    const QString name = QStringLiteral("Bench-%1-%2").arg(index).arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    Round round;
    QElapsedTimer clock;

    sending::DeviceList list(defaults);
    QObject::connect(&list, &sending::DeviceList::printServicesChanged, [&] {
        // The clock is invalid until just before the publication, so changes during the settling
        // time are ignored.
        if (round.listMs || !clock.isValid())
            return;
        for (const auto& service : list.printServices()) {
            if (service.netServiceName == name) {
                round.listMs = double(clock.nsecsElapsed()) / 1e6;
                return;
            }
        }
    });
    list.start();

    QProcess browse;
    QByteArray pending;
    QObject::connect(&browse, &QProcess::readyReadStandardOutput, [&] {
        // Output arrives in arbitrary pieces. Whole lines are taken off the front and an
        // unfinished tail waits for the next read: "=;eth0;IP" is kept until the rest of its line
        // comes.
        pending += browse.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            // "=" lines are resolved services: interface;protocol;name;type;domain;host;address;port;txt
            const QList<QByteArray> fields = line.split(';');
            // The size test guards the access to field 3. Lines that only announce a service start
            // with another sign and are skipped, so the time includes resolving. The generated
            // name has only letters, digits and hyphens, which avahi-browse prints unescaped.
            if (!round.browseMs && clock.isValid() && fields.size() > 3 && fields.at(0) == "=" && fields.at(3) == name.toUtf8())
                round.browseMs = double(clock.nsecsElapsed()) / 1e6;
        }
    });
    browse.start(QStringLiteral("avahi-browse"), {QStringLiteral("--parsable"), QStringLiteral("--resolve"),
                                                   QStringLiteral("--no-db-lookup"), QString::fromLatin1(kType)});
    // The empty round makes inside() report a failure and stop.
    if (!browse.waitForStarted(5000)) {
        std::fprintf(stderr, "avahi-browse did not start\n");
        return round;
    }
    // Both watchers settle on the daemon before the publication.
    QElapsedTimer settle;
    // Events are processed while waiting, so that the device list can finish its own start.
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    avahi::ServicePublisher publisher;
    QString error;
    // Started before publish(), so the cost of registering counts equally for both watchers.
    clock.start();
    if (!publisher.publish(name, QString::fromLatin1(kType), 9, TxtRecord{{"_vellumcast.type", "iOS"}}, &error)) {
        std::fprintf(stderr, "publication refused: %s\n", qPrintable(error));
        browse.kill();
        browse.waitForFinished(2000);
        return round;
    }
    // Both callbacks run from this loop. At the time limit a missing sighting simply stays empty.
    while ((!round.listMs || !round.browseMs) && clock.elapsed() < kTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    publisher.withdraw();
    browse.kill();
    browse.waitForFinished(2000);
    return round;
}

// Takes a copy, so the caller's order survives sorting. It needs at least one value: 9, 1, 5 gives
// 5, and 1, 3, 5, 9 gives (3 + 5) / 2 = 4.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int inside(int rounds)
{
    QTemporaryDir home;
    // Must come before the defaults are opened, or they would be looked up in the user's home.
    bench::usePrivateHome(home.path());
    UserDefaults defaults(QString::fromLatin1(kMainAppIdentifier));
    std::vector<double> lists, browses;
    for (int i = 1; i <= rounds; ++i) {
        const Round round = measure(defaults, i);
        // One missed sighting ends the whole run, as medians over the remaining rounds would hide
        // it.
        if (!round.listMs || !round.browseMs) {
            std::fprintf(stderr, "round %d: the device was not seen within %d s (device list %s, avahi-browse %s)\n", i,
                         kTimeoutMs / 1000, round.listMs ? "saw it" : "did not", round.browseMs ? "saw it" : "did not");
            return 1;
        }
        std::printf("round %d: device list %.1f ms, avahi-browse %.1f ms\n", i, *round.listMs, *round.browseMs);
        lists.push_back(*round.listMs);
        browses.push_back(*round.browseMs);
    }
    const double list = median(lists), browse = median(browses);
    std::printf("device list %.1f ms, avahi-browse %.1f ms (medians of %d)\n", list, browse, rounds);
    // Below 1 the device list was faster; 120 ms against 100 ms gives 1.20.
    std::printf("ratio %.2f\n", list / browse);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bench::runHeadless();
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 5;
    if (!qEnvironmentVariableIsEmpty(kInside))
        return inside(rounds);

    return bench::runOnPrivateMdnsHost("vc_bench_discovery", QStringLiteral(VC_SOURCE_DIR "/scripts/testenv/avahi-host.sh"),
                                       kInside, {QString::number(rounds)});
}
