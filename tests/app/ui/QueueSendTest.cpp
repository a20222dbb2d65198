// The Print Queue's send action end to end: a device of our own on the real avahi-daemon, the
// progress sheet, the Trash and the stored ticks.
#include "tests/app/ui/UiTestSupport.h"
#include "tests/app/sending/FakeDevice.h"
#include "tests/app/sending/SendingTestSupport.h"
#include "app/sending/DeviceList.h"
#include "app/ui/PrintoutTableView.h"
#include "app/ui/ProgressWindowController.h"
#include "app/ui/QueueViewController.h"

#include <QDir>
#include <QLabel>
#include <QTableView>
#include <QUuid>

#include <gtest/gtest.h>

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

} // namespace
