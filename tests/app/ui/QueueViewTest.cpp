// The Print Queue as the user sees it: the device rows with what the devices call themselves.
// Devices of our own on the real avahi-daemon.
#include "tests/app/ui/UiTestSupport.h"
#include "tests/app/sending/FakeDevice.h"
#include "tests/app/sending/SendingTestSupport.h"
#include "app/sending/DeviceList.h"
#include "app/ui/ArchiveViewController.h"
#include "app/ui/MainWindowController.h"
#include "app/ui/PrintoutModel.h"
#include "app/ui/PrintoutTableView.h"
#include "app/ui/QueueViewController.h"
#include "support/ForeignText.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

using namespace vc;
using test::FakeDevice;
using test::waitUntil;

namespace {

// A name no other test publishes on the same daemon.
QString uniqueName(const QString& base)
{
    return base + QLatin1Char(' ') + QUuid::createUuid().toString(QUuid::Id128).left(8);
}

// The row of the device of that instance name in the services table, or -1.
int serviceRow(const QueueViewController& queue, const QString& device)
{
    const auto& services = queue.deviceList()->printServices();
    for (int row = 0; row < services.size(); ++row) {
        if (services.at(row).netServiceName == device)
            return row;
    }
    return -1;
}

// A device's name is its own: in the tool tip it is text ("<font size=7>" showed it huge), and it
// cannot give its rows the lock, which was words after the name ("🔒 Encrypted") that any device
// could put in its name. The lock is a picture in a column of its own, for a device that printouts
// go to encrypted; the row's box still ticks from the keyboard.
TEST(QueueView, deviceRowsShowTheirNamesAsTextAndTheLockOnlyForAnEncryptedRoute)
{
    VC_REQUIRE_AVAHI();
    test::Library library;
    test::RecordingPresenter presenter;
    const QString spoofName = uniqueName(QStringLiteral("<font size=7>Big</font> X 🔒 Encrypted"));
    const QString vaultName = uniqueName(QStringLiteral("Vault"));
    FakeDevice spoof;
    FakeDevice vault;
    ASSERT_TRUE(spoof.listen() && vault.listen());
    QString error;
    // Says it is encrypted in its names, but advertises no secure service.
    ASSERT_TRUE(spoof.publish(spoofName,
                              TxtRecord{{"_vellumcast.identifier", QUuid::createUuid().toString().toStdString()},
                                        {"_vellumcast.service.1.archivePrintout", "Add 🔒 Encrypted"}},
                              &error))
        << error.toStdString();
    // Advertises it, with an identifier: this computer sends to it securely.
    ASSERT_TRUE(vault.publish(vaultName,
                              TxtRecord{{"_vellumcast.identifier", QUuid::createUuid().toString().toStdString()},
                                        {"_vellumcast.secure", "1"},
                                        {"_vellumcast.service.1.archivePrintout", "Add to Saved Printouts"}},
                              &error))
        << error.toStdString();

    QueueViewController queue(presenter, library.defaults());
    ASSERT_TRUE(waitUntil([&] { return serviceRow(queue, spoofName) >= 0 && serviceRow(queue, vaultName) >= 0; }, 15000));
    const QAbstractItemModel* model = queue.printServicesTableView()->model();
    const auto cell = [&](const QString& device, int column) {
        return model->index(serviceRow(queue, device), column);
    };

    const QString spoofText = cell(spoofName, QueueViewController::ServiceNameColumn).data().toString();
    EXPECT_TRUE(spoofText.contains(spoofName)) << spoofText.toStdString();
    EXPECT_EQ(test::shownToolTip(cell(spoofName, QueueViewController::ServiceNameColumn).data(Qt::ToolTipRole).toString()),
              spoofText);
    EXPECT_TRUE(cell(spoofName, QueueViewController::ServiceSecureColumn).data(Qt::DecorationRole).isNull());
    EXPECT_TRUE(cell(spoofName, QueueViewController::ServiceSecureColumn).data(Qt::ToolTipRole).isNull());

    const QVariant lock = cell(vaultName, QueueViewController::ServiceSecureColumn).data(Qt::DecorationRole);
    ASSERT_TRUE(lock.canConvert<QIcon>());
    EXPECT_FALSE(lock.value<QIcon>().pixmap(16).isNull());
    EXPECT_EQ(cell(vaultName, QueueViewController::ServiceSecureColumn).data(Qt::ToolTipRole).toString(),
              QStringLiteral("Encrypted"));
    EXPECT_FALSE(cell(vaultName, QueueViewController::ServiceNameColumn).data().toString().contains(QStringLiteral("Encrypted")));

    // Space ticks the current row, and Right does not walk the keys off the box.
    queue.show();
    QTableView* table = queue.printServicesTableView();
    table->setFocus();
    table->setCurrentIndex(cell(vaultName, QueueViewController::ServiceNameColumn));
    const auto vaultTicked = [&] { return queue.deviceList()->printServices().at(serviceRow(queue, vaultName)).checked; };
    ASSERT_FALSE(vaultTicked());
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_TRUE(vaultTicked());
    QTest::keyClick(table, Qt::Key_Right);
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_FALSE(vaultTicked());
}

} // namespace
