// The Print Queue's send action end to end: a device of our own on the real avahi-daemon, the
// progress sheet, the Trash and the stored ticks.
#include "tests/app/ui/UiTestSupport.h"
#include "tests/app/sending/FakeDevice.h"
#include "tests/app/sending/SendingTestSupport.h"
#include "app/sending/DeviceList.h"
#include "app/sending/SecureSender.h"
#include "security/TrustStore.h"
#include "support/SecureTransferFiles.h"
#include "app/ui/PrintoutTableView.h"
#include "app/ui/ProgressWindowController.h"
#include "app/ui/QueueViewController.h"

#include <QDir>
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

namespace {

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
        if (name.data().toString() == QStringLiteral("Receipt"))
            ASSERT_TRUE(printoutsTable->setData(name, Qt::Unchecked, Qt::CheckStateRole));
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

// Another computer running the helper is a real target: the helper runs in the second mDNS host,
// with a home of its own, and the sender finds it through its own daemon only.
TEST(QueueSend, aPrintoutTickedForAnotherHostsHelperArrivesInItsSavedPrintouts)
{
    VC_REQUIRE_AVAHI();
    if (test::peerNamespace().isEmpty())
        GTEST_SKIP() << "no second mDNS host: the test command starts one only as root";
    test::Library library;
    test::RecordingPresenter presenter;

    QTemporaryDir peerHome;
    ASSERT_TRUE(peerHome.isValid());
    const QString home = peerHome.path();
    for (const char* folder : {"/config", "/data", "/cache", "/state", "/runtime"})
        ASSERT_TRUE(QDir().mkpath(home + QLatin1String(folder)));
    QFile::setPermissions(home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString program = home + QStringLiteral("/VellumcastHelper");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VC_HELPER_PROGRAM), program));
    QProcess helper;
    // Its output goes to a file, not to the test's own: a helper outliving a crashed test would
    // otherwise hold the test's output open, and the run would wait for it. It dies with the test.
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.setStandardOutputFile(home + QStringLiteral("/helper.log"));
    helper.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // No session bus: the other host's desktop session is not ours.
    helper.start(QStringLiteral("ip"),
                 {QStringLiteral("netns"), QStringLiteral("exec"), test::peerNamespace(), QStringLiteral("env"),
                  QStringLiteral("-u"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                  QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + test::peerSystemBus(), QStringLiteral("HOME=") + home,
                  QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/config"),
                  QStringLiteral("XDG_DATA_HOME=") + home + QStringLiteral("/data"),
                  QStringLiteral("XDG_CACHE_HOME=") + home + QStringLiteral("/cache"),
                  QStringLiteral("XDG_STATE_HOME=") + home + QStringLiteral("/state"),
                  QStringLiteral("XDG_RUNTIME_DIR=") + home + QStringLiteral("/runtime"),
                  QStringLiteral("QT_QPA_PLATFORM=offscreen"), program});
    ASSERT_TRUE(helper.waitForStarted(5000));
    // "ip netns exec" and env both exec: the process is the helper itself.
    const auto stopHelper = qScopeGuard([&] { test::endProgram(helper); });

    const QString queued = library.queue() + QStringLiteral("/Lease 12.pdf");
    test::writePdf(queued, QStringLiteral("flat 3"));
    const QByteArray content = test::readFile(queued);
    QueueViewController queue(presenter, library.defaults());
    queue.loadPrintouts();
    ASSERT_TRUE(test::waitUntil([&] { return queue.printouts().size() == 1; }));
    const QHostAddress peer(test::peerAddress());
    const auto rowOf = [&]() -> int {
        const auto& services = queue.deviceList()->printServices();
        for (int row = 0; row < services.size(); ++row) {
            if (services.at(row).identifier == QString::fromLatin1(printout::kArchivePrintout)
                && services.at(row).addresses.contains(peer))
                return row;
        }
        return -1;
    };
    const auto helperLog = [&] { return test::readFile(home + QStringLiteral("/helper.log")).toStdString(); };
    ASSERT_TRUE(test::waitUntil([&] { return rowOf() >= 0; }, 20000)) << "the other host's helper never showed:\n"
                                                                       << helperLog();
    auto* model = queue.printServicesTableView()->model();
    for (int row = 0; row < queue.deviceList()->printServices().size(); ++row)
        model->setData(model->index(row, 0), row == rowOf() ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    // The helper advertises its secure service, and this computer has a sender identity.
    EXPECT_EQ(model->index(rowOf(), 0).data().toString(),
              queue.deviceList()->printServices().at(rowOf()).netServiceName
                  + QStringLiteral(": Add to Saved Printouts 🔒 Encrypted"));

    std::optional<int> ended;
    QObject::connect(&queue, &QueueViewController::sendFinished, [&](int code) { ended = code; });
    queue.send();
    ASSERT_TRUE(test::waitUntil([&] { return ended.has_value(); }, 30000));
    EXPECT_EQ(*ended, 1);
    EXPECT_TRUE(presenter.errors.isEmpty());

    const QString saved = home + QStringLiteral("/data/Vellumcast for Mac/Saved Printouts/Lease 12.pdf");
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(saved); }, 10000))
        << "nothing in the other host's Saved Printouts:\n" << helperLog();
    EXPECT_TRUE(test::readFile(saved) == content) << "the saved printout differs from the sent file";
    EXPECT_FALSE(QFile::exists(queued));
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
    EXPECT_TRUE(test::readFile(trash + QStringLiteral("/files/Lease 12.pdf")) == content);
    EXPECT_TRUE(QFile::exists(trash + QStringLiteral("/info/Lease 12.pdf.trashinfo")));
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
    EXPECT_EQ(presenter.alerts.constFirst().message, QStringLiteral("“Old Tablet” no longer offers secure transfer"));
    EXPECT_EQ(presenter.alerts.constFirst().buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Trusted Devices…")}));
    EXPECT_TRUE(presenter.errors.isEmpty());
    EXPECT_TRUE(test::waitUntil([&] { return shown == 1; }, 2000));
    EXPECT_EQ(device.accepted(), 0);
    EXPECT_TRUE(QFile::exists(queued));
}

} // namespace
