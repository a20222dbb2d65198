// The Print Queue's send action end to end: a device of our own on the real avahi-daemon, the
// progress sheet, the Trash and the stored ticks.
#include "tests/app/ui/UiTestSupport.h"
#include "tests/app/sending/FakeDevice.h"
#include "tests/app/sending/SendingTestSupport.h"
#include "app/sending/DeviceList.h"
#include "app/sending/SecureSender.h"
#include "security/TrustStore.h"
#include "support/text/ForeignText.h"
#include "support/Identifiers.h"
#include "support/identity/SecureTransferFiles.h"
#include "support/UserDefaults.h"
#include "app/ui/PrintoutTableView.h"
#include "app/ui/ProgressWindowController.h"
#include "app/ui/QueueViewController.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QTableView>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>

using namespace vc;
using test::FakeDevice;
using test::waitUntil;

namespace {

// The first row of the device list that matches, or -1.
int rowWhere(const QueueViewController& queue, const std::function<bool(const sending::PrintService&)>& matches)
{
    const auto& services = queue.deviceList()->printServices();
    for (int row = 0; row < services.size(); ++row) {
        if (matches(services.at(row)))
            return row;
    }
    return -1;
}

// Ticks that row of the device list and unticks every other: other tests publish on the same
// daemons.
void tickOnly(QueueViewController& queue, int chosen)
{
    auto* model = queue.printServicesTableView()->model();
    for (int row = 0; row < queue.deviceList()->printServices().size(); ++row)
        model->setData(model->index(row, 0), row == chosen ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

TEST(QueueSend, aTickedPrintoutGoesToTheTickedDeviceAndLeavesForTheTrash)
{
    VC_REQUIRE_AVAHI();
    test::Library library;
    test::RecordingPresenter presenter;
    // A device with neither identifier nor services: one Save to Printouts row, ticked.
    const QString name = QStringLiteral("Phone <b>%1</b> ") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    FakeDevice device;
    ASSERT_TRUE(device.listen());
    QString error;
    ASSERT_TRUE(device.publish(name, TxtRecord{{"_vellumcast.type", "iOS"}}, &error)) << error.toStdString();

    const QString queued = library.queue() + QStringLiteral("/Boarding Pass.pdf");
    test::writePdf(queued, QStringLiteral("gate 7"));
    // A printout the user unticks stays out of the send and in the queue.
    const QString unticked = library.queue() + QStringLiteral("/Receipt.pdf");
    test::writePdf(unticked, QStringLiteral("not this one"));
    QueueViewController queue(presenter, library.defaults());
    queue.loadPrintouts();
    ASSERT_TRUE(test::waitUntil([&] { return queue.printouts().size() == 2; }));
    QAbstractItemModel* printoutsTable = queue.tableView()->model();
    for (int row = 0; row < printoutsTable->rowCount(); ++row) {
        const QModelIndex name = printoutsTable->index(row, 0);
        EXPECT_EQ(name.data(Qt::CheckStateRole).toInt(), int(Qt::Checked)) << "printouts start ticked";
        if (name.data().toString() == QStringLiteral("Receipt")) {
            ASSERT_TRUE(printoutsTable->setData(name, Qt::Unchecked, Qt::CheckStateRole));
        }
    }
    const auto rowOf = [&]() -> int {
        const auto& services = queue.deviceList()->printServices();
        for (int row = 0; row < services.size(); ++row) {
            if (services.at(row).netServiceName == name)
                return row;
        }
        return -1;
    };
    ASSERT_TRUE(test::waitUntil([&] { return rowOf() >= 0; }, 15000));
    // The instance name reaches the table as it is, markup and all.
    const QModelIndex index = queue.printServicesTableView()->model()->index(rowOf(), 0);
    EXPECT_EQ(index.data().toString(), name);
    EXPECT_EQ(index.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // Only this device: others on the daemon are unticked.
    for (int row = 0; row < queue.deviceList()->printServices().size(); ++row) {
        if (row != rowOf())
            queue.printServicesTableView()->model()->setData(queue.printServicesTableView()->model()->index(row, 0),
                                                              Qt::Unchecked, Qt::CheckStateRole);
    }

    std::optional<int> ended;
    QObject::connect(&queue, &QueueViewController::sendFinished, [&](int code) { ended = code; });
    queue.send();
    ASSERT_NE(queue.progressSheet(), nullptr);
    EXPECT_EQ(queue.progressSheet()->fileNameField()->textFormat(), Qt::PlainText);
    ASSERT_TRUE(test::waitUntil([&] { return ended.has_value(); }, 15000));
    EXPECT_EQ(*ended, 1);
    EXPECT_TRUE(presenter.errors.isEmpty());

    ASSERT_EQ(device.printouts().size(), 1);
    const QVariantMap sent = test::printoutDictionary(device.printouts().constFirst());
    EXPECT_EQ(sent.value(QStringLiteral("serviceIdentifier")).toString(), QStringLiteral("saveToPrintouts"));
    EXPECT_EQ(sent.value(QStringLiteral("title")).toString(), QStringLiteral("Boarding Pass"));
    EXPECT_FALSE(QFile::exists(queued)) << "a file sent to its last service goes to the Trash";
    EXPECT_TRUE(QFile::exists(unticked));
    ASSERT_EQ(queue.printouts().size(), 1);
    EXPECT_EQ(queue.printouts().constFirst()->filePath(), unticked);
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
    EXPECT_TRUE(QFile::exists(trash + QStringLiteral("/info/Boarding Pass.pdf.trashinfo")));
    EXPECT_EQ(library.defaults().value(QStringLiteral("mlActivityCounter")).toLongLong(), 1);
    const QVariantMap known = library.defaults().value(QStringLiteral("knownServices")).toMap();
    EXPECT_EQ(known.value(QStringLiteral("local..%1.saveToPrintouts").arg(name)), QVariant(true));
}

// The helper on the second mDNS host, with a home of its own; it dies with the test.
class PeerHelper {
public:
    PeerHelper()
    {
        const QString base = home();
        for (const char* folder : {"/config", "/data", "/cache", "/state", "/runtime"})
            QDir().mkpath(base + QLatin1String(folder));
        QFile::setPermissions(base + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::copy(QStringLiteral(VC_HELPER_PROGRAM), program());
    }
    ~PeerHelper() { stop(); }

    QString home() const { return m_home.path(); }
    QString program() const { return home() + QStringLiteral("/VellumcastHelper"); }
    QString support() const { return home() + QStringLiteral("/data/Vellumcast for Mac"); }
    QString identityFolder() const { return home() + QStringLiteral("/data/vellumcast/identity"); }
    QString log() const { return QString::fromUtf8(test::readFile(home() + QStringLiteral("/helper.log"))); }

    bool start()
    {
        m_process = std::make_unique<QProcess>();
        // Its output goes to a file, not to the test's own: a helper outliving a crashed test
        // would otherwise hold the test's output open, and the run would wait for it.
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setStandardOutputFile(home() + QStringLiteral("/helper.log"), QIODevice::Append);
        m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        const QString base = home();
        // No session bus: the other host's desktop session is not ours.
        m_process->start(QStringLiteral("ip"),
                         {QStringLiteral("netns"), QStringLiteral("exec"), test::peerNamespace(), QStringLiteral("env"),
                          QStringLiteral("-u"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                          QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + test::peerSystemBus(), QStringLiteral("HOME=") + base,
                          QStringLiteral("XDG_CONFIG_HOME=") + base + QStringLiteral("/config"),
                          QStringLiteral("XDG_DATA_HOME=") + base + QStringLiteral("/data"),
                          QStringLiteral("XDG_CACHE_HOME=") + base + QStringLiteral("/cache"),
                          QStringLiteral("XDG_STATE_HOME=") + base + QStringLiteral("/state"),
                          QStringLiteral("XDG_RUNTIME_DIR=") + base + QStringLiteral("/runtime"),
                          QStringLiteral("QT_QPA_PLATFORM=offscreen"), program()});
        // "ip netns exec" and env both exec: the process is the helper itself.
        return m_process->waitForStarted(5000);
    }
    void stop()
    {
        if (m_process)
            test::endProgram(*m_process);
        m_process.reset();
    }
    // A value of the helper's own defaults, read from its home.
    QVariant defaultsValue(const QString& key) const
    {
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", (home() + QStringLiteral("/config")).toUtf8());
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", saved); });
        UserDefaults defaults(QString::fromLatin1(kHelperIdentifier));
        return defaults.value(key);
    }
    // Its key and certificate gone, as after a reinstall that kept its settings: the next start
    // makes a new key under the same identifier.
    void replaceIdentity()
    {
        QDir(identityFolder()).removeRecursively();
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", (home() + QStringLiteral("/config")).toUtf8());
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", saved); });
        UserDefaults defaults(QString::fromLatin1(kHelperIdentifier));
        defaults.remove(QStringLiteral("VellumcastSecurity.identityEstablished"));
    }
    // Identity files the loader refuses (their mode is too loose): its secure side stays off.
    void makeIdentityUnloadable()
    {
        for (const QFileInfo& file : QDir(identityFolder()).entryInfoList(QDir::Files))
            QFile::setPermissions(file.filePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
    }

private:
    QTemporaryDir m_home;
    std::unique_ptr<QProcess> m_process;
};

// The helper's row once it advertises encryption: it publishes its plain record first and adds
// the secure entries once its secure service is registered.
bool advertisesEncryption(const sending::PrintService& row)
{
    return row.secure;
}

// Sends one printout from the Print Queue to the other host's helper, as it listens now; the
// sheet's end, or nothing when the helper never showed or the sheet never ended.
// fresh: what tells the helper's row from the one it had before a restart or before its secure
// side came up.
std::optional<int> sendToPeer(test::Library& library, Presenter& presenter, const PeerHelper& helper,
                              const QString& fileName, sending::PrintService* target = nullptr,
                              const std::function<bool(const sending::PrintService&)>& fresh = advertisesEncryption)
{
    test::writePdf(library.queue() + QLatin1Char('/') + fileName, fileName);
    QueueViewController queue(presenter, library.defaults());
    queue.loadPrintouts();
    if (!test::waitUntil([&] { return queue.printouts().size() == 1; }))
        return std::nullopt;
    const QHostAddress peer(test::peerAddress());
    const auto rowOf = [&] {
        // Every test's helper on that host has its address: its port tells them apart.
        const qint64 port = helper.defaultsValue(QStringLiteral("servicePort")).toLongLong();
        return rowWhere(queue, [&](const sending::PrintService& row) {
            return row.identifier == QString::fromLatin1(printout::kArchivePrintout) && row.addresses.contains(peer)
                && row.port == port && fresh(row);
        });
    };
    if (!test::waitUntil([&] { return rowOf() >= 0; }, 20000)) {
        ADD_FAILURE() << "the other host's helper never showed:\n" << helper.log().toStdString();
        return std::nullopt;
    }
    tickOnly(queue, rowOf());
    if (target)
        *target = queue.deviceList()->printServices().at(rowOf());
    std::optional<int> ended;
    QObject::connect(&queue, &QueueViewController::sendFinished, [&](int code) { ended = code; });
    queue.send();
    test::waitUntil([&] { return ended.has_value(); }, 40000);
    return ended;
}

std::optional<TrustedPeer> receiverPin(const QString& identifier)
{
    return SecureTransferFiles::trustStore(TrustRole::Receivers)->peer(identifier.toStdString(), TrustRole::Receivers);
}

// Another computer running the helper is a real target: the helper runs in the second mDNS host,
// with a home of its own, and the sender finds it through its own daemon only. It advertises
// encryption, so the printout goes securely and the first transfer pins its key.
TEST(QueueSend, aPrintoutTickedForAnotherHostsHelperArrivesInItsSavedPrintouts)
{
    VC_REQUIRE_AVAHI();
    if (test::peerNamespace().isEmpty())
        GTEST_SKIP() << "no second mDNS host: the test command starts one only as root";
    test::Library library;
    test::RecordingPresenter presenter;
    PeerHelper helper;
    ASSERT_TRUE(helper.start());

    const QString queued = library.queue() + QStringLiteral("/Lease 12.pdf");
    test::writePdf(queued, QStringLiteral("flat 3"));
    const QByteArray content = test::readFile(queued);
    QueueViewController queue(presenter, library.defaults());
    queue.loadPrintouts();
    ASSERT_TRUE(test::waitUntil([&] { return queue.printouts().size() == 1; }));
    const QHostAddress peer(test::peerAddress());
    const auto rowOf = [&] {
        // Every test's helper on that host has its address: its port tells them apart.
        const qint64 port = helper.defaultsValue(QStringLiteral("servicePort")).toLongLong();
        return rowWhere(queue, [&](const sending::PrintService& row) {
            return row.identifier == QString::fromLatin1(printout::kArchivePrintout) && row.addresses.contains(peer)
                && row.port == port && advertisesEncryption(row);
        });
    };
    ASSERT_TRUE(test::waitUntil([&] { return rowOf() >= 0; }, 20000)) << "the other host's helper never showed:\n"
                                                                       << helper.log().toStdString();
    tickOnly(queue, rowOf());
    auto* model = queue.printServicesTableView()->model();
    const sending::PrintService target = queue.deviceList()->printServices().at(rowOf());
    // The helper advertises its secure service, and this computer has a sender identity: the row
    // carries the lock.
    EXPECT_EQ(model->index(rowOf(), QueueViewController::ServiceNameColumn).data().toString(), target.displayName);
    EXPECT_FALSE(model->index(rowOf(), QueueViewController::ServiceSecureColumn).data(Qt::DecorationRole).isNull());
    EXPECT_EQ(model->index(rowOf(), QueueViewController::ServiceSecureColumn).data(Qt::ToolTipRole).toString(),
              QStringLiteral("Encrypted"));
    ASSERT_TRUE(target.netServiceIdentifier.has_value());
    EXPECT_FALSE(receiverPin(*target.netServiceIdentifier).has_value());

    std::optional<int> ended;
    QObject::connect(&queue, &QueueViewController::sendFinished, [&](int code) { ended = code; });
    queue.send();
    ASSERT_TRUE(test::waitUntil([&] { return ended.has_value(); }, 30000));
    EXPECT_EQ(*ended, 1);
    EXPECT_TRUE(presenter.errors.isEmpty());
    EXPECT_TRUE(presenter.alerts.isEmpty());

    const QString saved = helper.support() + QStringLiteral("/Saved Printouts/Lease 12.pdf");
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(saved); }, 10000))
        << "nothing in the other host's Saved Printouts:\n" << helper.log().toStdString();
    EXPECT_TRUE(test::readFile(saved) == content) << "the saved printout differs from the sent file";
    EXPECT_FALSE(QFile::exists(queued));
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
    EXPECT_TRUE(test::readFile(trash + QStringLiteral("/files/Lease 12.pdf")) == content);
    EXPECT_TRUE(QFile::exists(trash + QStringLiteral("/info/Lease 12.pdf.trashinfo")));

    // The helper's key is pinned in "TrustedReceivers.json" under its identifier.
    EXPECT_TRUE(QFile::exists(library.support() + QStringLiteral("/TrustedReceivers.json")));
    const auto pinned = receiverPin(*target.netServiceIdentifier);
    ASSERT_TRUE(pinned.has_value());
    ASSERT_TRUE(target.keyID.has_value());
    EXPECT_EQ(QString::fromStdString(pinned->fingerprint.keyID()), *target.keyID);
    EXPECT_EQ(QString::fromStdString(pinned->displayName), target.netServiceName);
}

// The other host's helper after a first secure send, which pinned its key; restarted changed.
class PinnedPeerHelper : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::hasAvahi())
            GTEST_SKIP() << "no avahi-daemon: " << test::skipReason().toStdString();
        if (test::peerNamespace().isEmpty())
            GTEST_SKIP() << "no second mDNS host: the test command starts one only as root";
        ASSERT_TRUE(helper.start());
        ASSERT_EQ(sendToPeer(library, presenter, helper, QStringLiteral("First.pdf"), &target), 1) << helper.log().toStdString();
        ASSERT_TRUE(target.netServiceIdentifier.has_value());
        identifier = *target.netServiceIdentifier;
        firstPin = receiverPin(identifier);
        ASSERT_TRUE(firstPin.has_value());
    }

    // Stops the helper, changes its home, and starts it again once its log says so.
    void restart(const std::function<void()>& change, const QString& startLine)
    {
        helper.stop();
        change();
        logBefore = helper.log().size();
        ASSERT_TRUE(helper.start());
        ASSERT_TRUE(test::waitUntil([&] { return helper.log().mid(logBefore).contains(startLine); }, 15000))
            << helper.log().toStdString();
    }
    // Nothing of the printout reached the helper since the restart: no file, no received line.
    void expectNothingReceived(const QString& fileName)
    {
        waitUntil([] { return false; }, 500);
        EXPECT_FALSE(QFile::exists(helper.support() + QStringLiteral("/Saved Printouts/") + fileName));
        EXPECT_TRUE(test::filesIn(helper.support() + QStringLiteral("/Incoming")).isEmpty());
        EXPECT_FALSE(helper.log().mid(logBefore).contains(QStringLiteral("Received printout"))) << helper.log().toStdString();
        EXPECT_TRUE(QFile::exists(library.queue() + QLatin1Char('/') + fileName)) << "a refused printout stays queued";
    }

    test::Library library;
    test::RecordingPresenter presenter;
    PeerHelper helper;
    sending::PrintService target;
    QString identifier;
    std::optional<TrustedPeer> firstPin;
    qsizetype logBefore = 0;
};

// The helper comes back with another key under the same identifier: refused before any byte of
// the printout reaches it, with the way to the Trusted Devices window; once the pin is forgotten
// the next send goes and pins the new key.
TEST_F(PinnedPeerHelper, withAReplacedKeyItIsRefusedUntilItsPinIsForgotten)
{
    restart([&] { helper.replaceIdentity(); }, QStringLiteral("receiver identity created"));
    ASSERT_EQ(helper.defaultsValue(QStringLiteral("uuid")).toString(), identifier) << "the identifier stays";

    const auto newKey = [old = target.keyID](const sending::PrintService& row) { return row.keyID && row.keyID != old; };
    ASSERT_EQ(sendToPeer(library, presenter, helper, QStringLiteral("Second.pdf"), &target, newKey), 0);
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts.constFirst().message, QStringLiteral("Can’t verify “%1”").arg(text::isolated(target.netServiceName)));
    EXPECT_EQ(presenter.alerts.constFirst().buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Trusted Devices…")}));
    expectNothingReceived(QStringLiteral("Second.pdf"));
    EXPECT_EQ(receiverPin(identifier), firstPin) << "a refused key changes no pin";

    // Forgotten as the Trusted Devices window forgets it: the next send goes and pins the new key.
    ASSERT_TRUE(SecureTransferFiles::trustStore(TrustRole::Receivers)->forget(identifier.toStdString(), TrustRole::Receivers));
    ASSERT_EQ(sendToPeer(library, presenter, helper, QStringLiteral("Second.pdf"), &target, newKey), 1) << helper.log().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(helper.support() + QStringLiteral("/Saved Printouts/Second.pdf")); }, 10000));
    const auto secondPin = receiverPin(identifier);
    ASSERT_TRUE(secondPin.has_value());
    EXPECT_NE(secondPin->fingerprint, firstPin->fingerprint);
    EXPECT_EQ(QString::fromStdString(secondPin->fingerprint.keyID()), target.keyID.value_or(QString()));
}

// The helper comes back without its secure side while its pin exists: the printout is refused as
// a downgrade, never sent in the clear.
TEST_F(PinnedPeerHelper, withoutItsSecureSideItIsRefusedAsADowngrade)
{
    restart([&] { helper.makeIdentityUnloadable(); }, QStringLiteral("no receiver identity"));
    ASSERT_EQ(sendToPeer(library, presenter, helper, QStringLiteral("Plain.pdf"), &target,
                         [](const sending::PrintService& row) { return !row.secure; }),
              0);
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts.constFirst().message,
              QStringLiteral("“%1” no longer offers secure transfer").arg(text::isolated(target.netServiceName)));
    EXPECT_EQ(presenter.alerts.constFirst().buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Trusted Devices…")}));
    expectNothingReceived(QStringLiteral("Plain.pdf"));
}

// A device that advertises encryption but whose secure service never appears: the send fails
// about three seconds after it began, and nothing goes out in the clear.
TEST(QueueSend, aDeviceWhoseSecureServiceNeverAppearsIsUnavailable)
{
    VC_REQUIRE_AVAHI();
    test::Library library;
    test::RecordingPresenter presenter;
    const QString name = QStringLiteral("Ghost ") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    FakeDevice device;
    ASSERT_TRUE(device.listen());
    QString error;
    ASSERT_TRUE(device.publish(name, TxtRecord{{"_vellumcast.identifier", QUuid::createUuid().toString().toStdString()},
                                               {"_vellumcast.secure", "1"},
                                               {"_vellumcast.service.1.archivePrintout", "Add to Saved Printouts"}},
                               &error))
        << error.toStdString();
    test::writePdf(library.queue() + QStringLiteral("/Lost.pdf"), QStringLiteral("lost"));
    QueueViewController queue(presenter, library.defaults());
    queue.loadPrintouts();
    ASSERT_TRUE(test::waitUntil([&] { return queue.printouts().size() == 1; }));
    const auto rowOf = [&] {
        return rowWhere(queue, [&](const sending::PrintService& row) { return row.netServiceName == name; });
    };
    ASSERT_TRUE(test::waitUntil([&] { return rowOf() >= 0; }, 15000));
    tickOnly(queue, rowOf());

    std::optional<int> ended;
    QObject::connect(&queue, &QueueViewController::sendFinished, [&](int code) { ended = code; });
    QElapsedTimer elapsed;
    elapsed.start();
    queue.send();
    ASSERT_TRUE(test::waitUntil([&] { return ended.has_value(); }, 15000));
    EXPECT_EQ(*ended, 0);
    EXPECT_GE(elapsed.elapsed(), 2900);
    EXPECT_LT(elapsed.elapsed(), 6000);
    ASSERT_EQ(presenter.errors.size(), 1);
    EXPECT_EQ(presenter.errors.constFirst().code, sending::SecureSender::serviceUnavailable);
    EXPECT_EQ(presenter.errors.constFirst().failureReason,
              QStringLiteral("“%1” offers encrypted transfer, but it could not be reached. Nothing was sent.")
                  .arg(text::isolated(name)));
    EXPECT_EQ(device.accepted(), 0);
    EXPECT_TRUE(QFile::exists(library.queue() + QStringLiteral("/Lost.pdf")));
}

// A device pinned before that no longer offers encryption: the sheet's alert offers the Trusted
// Devices window, and choosing it calls the program's hook once the alert has closed.
TEST(QueueSend, aRefusedDowngradeOffersTheTrustedDevicesWindow)
{
    test::Library library;
    test::RecordingPresenter presenter;
    presenter.alertAnswer = 1;
    int shown = 0;
    sending::setShowTrustedDevices([&] { ++shown; });
    const auto resetHook = qScopeGuard([] { sending::setShowTrustedDevices({}); });

    FakeDevice device;
    ASSERT_TRUE(device.listen());
    sending::PrintService service = test::loopbackService(QStringLiteral("Old Tablet"), device.port());
    service.netServiceIdentifier = QStringLiteral("PINNED-1");
    ASSERT_TRUE(SecureTransferFiles::trustStore(TrustRole::Receivers)
                    ->record("PINNED-1", *Fingerprint::fromRawValue(Bytes(32, 9)), "Old Tablet", TrustRole::Receivers));
    const QString queued = library.queue() + QStringLiteral("/Notes.pdf");
    test::writePdf(queued, QStringLiteral("kept"));

    ProgressWindowController sheet({std::make_shared<PDFFile>(queued)}, {service}, false, presenter, {}, nullptr);
    std::optional<int> ended;
    QObject::connect(&sheet, &QDialog::finished, [&](int code) { ended = code; });
    sheet.beginSheet();
    ASSERT_TRUE(test::waitUntil([&] { return ended.has_value(); }));
    EXPECT_EQ(*ended, 0);
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts.constFirst().message, QStringLiteral("“%1” no longer offers secure transfer").arg(text::isolated(QStringLiteral("Old Tablet"))));
    EXPECT_EQ(presenter.alerts.constFirst().buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Trusted Devices…")}));
    EXPECT_TRUE(presenter.errors.isEmpty());
    EXPECT_TRUE(test::waitUntil([&] { return shown == 1; }, 2000));
    EXPECT_EQ(device.accepted(), 0);
    EXPECT_TRUE(QFile::exists(queued));
}

} // namespace
