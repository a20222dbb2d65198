// The Print Queue as the user sees it: the order of its printouts and of a send, the device rows
// with what the devices call themselves, and where the keys go when it shows. Devices of our own
// on the real avahi-daemon.
#include "tests/app/ui/UiTestSupport.h"
#include "tests/app/sending/FakeDevice.h"
#include "tests/app/sending/SendingTestSupport.h"
#include "app/sending/DeviceList.h"
#include "app/ui/ArchiveViewController.h"
#include "app/ui/MainWindowController.h"
#include "app/ui/PrintoutModel.h"
#include "app/ui/PrintoutTableView.h"
#include "app/ui/QueueViewController.h"
#include "support/text/ForeignText.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPushButton>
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

// The names the printouts table shows, from the top.
QStringList shownNames(const QueueViewController& queue)
{
    const QAbstractItemModel* model = queue.tableView()->model();
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names.append(model->index(row, PrintoutModel::NameColumn).data().toString());
    return names;
}

// The pixels of a widget that are not its background.
int paintedPixels(QWidget* widget)
{
    const QImage shot = widget->grab().toImage();
    const QRgb background = shot.pixel(0, 0);
    int painted = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x)
            painted += shot.pixel(x, y) != background;
    }
    return painted;
}

// A printout whose file was last written that many days ago: its date in the list.
void writePrintout(const QString& path, int daysAgo)
{
    test::writePdf(path, path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-daysAgo), QFileDevice::FileModificationTime));
}

// The Print Queue listed the oldest printout first, and a send took the ticked ones in the order
// the folder happened to hold them, so the device was told the batch ended ("lastDocument") on
// some printout in the middle of the list. The list opens newest first, and a send follows the
// list as shown, also after the user sorted it another way.
TEST(QueueView, listsNewestFirstAndSendsTheTickedPrintoutsInTheOrderShown)
{
    VC_REQUIRE_AVAHI();
    const struct {
        std::optional<int> sortedBy; // a column the user sorted by, or none
        Qt::SortOrder order;
        QStringList shown;
        const char* why;
    } cases[] = {
        {std::nullopt, Qt::DescendingOrder, {"Bravo", "Charlie", "Alpha", "Delta"}, "as the list opens: newest first"},
        {PrintoutModel::NameColumn, Qt::AscendingOrder, {"Alpha", "Bravo", "Charlie", "Delta"}, "sorted by name"},
        {PrintoutModel::DateColumn, Qt::AscendingOrder, {"Delta", "Alpha", "Charlie", "Bravo"}, "oldest first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        test::RecordingPresenter presenter;
        const QString name = uniqueName(QStringLiteral("Tablet"));
        FakeDevice device;
        ASSERT_TRUE(device.listen());
        QString error;
        // Neither identifier nor services: one Save to Printouts row.
        ASSERT_TRUE(device.publish(name, TxtRecord{{"_vellumcast.type", "iOS"}}, &error)) << error.toStdString();
        const std::pair<const char*, int> ages[] = {{"Alpha", 3}, {"Bravo", 1}, {"Charlie", 2}, {"Delta", 4}};
        for (const auto& [printout, daysAgo] : ages)
            writePrintout(library.queue() + QStringLiteral("/%1.pdf").arg(QLatin1String(printout)), daysAgo);

        QueueViewController queue(presenter, library.defaults());
        queue.loadPrintouts();
        ASSERT_TRUE(waitUntil([&] { return queue.printouts().size() == 4; }));
        if (c.sortedBy)
            queue.tableView()->sortByColumn(*c.sortedBy, c.order);
        EXPECT_EQ(shownNames(queue), c.shown);
        // One printout in the middle stays behind.
        QAbstractItemModel* printouts = queue.tableView()->model();
        ASSERT_TRUE(printouts->setData(printouts->index(int(c.shown.indexOf(QStringLiteral("Charlie"))), 0), Qt::Unchecked,
                                       Qt::CheckStateRole));

        ASSERT_TRUE(waitUntil([&] { return serviceRow(queue, name) >= 0; }, 15000));
        QAbstractItemModel* services = queue.printServicesTableView()->model();
        for (int row = 0; row < services->rowCount(); ++row)
            services->setData(services->index(row, 0), row == serviceRow(queue, name) ? Qt::Checked : Qt::Unchecked,
                              Qt::CheckStateRole);
        std::optional<int> ended;
        QObject::connect(&queue, &QueueViewController::sendFinished, [&](int code) { ended = code; });
        queue.send();
        ASSERT_TRUE(waitUntil([&] { return ended.has_value(); }, 20000));
        ASSERT_EQ(*ended, 1);

        QStringList sent;
        QList<qint64> last;
        for (const QByteArray& received : device.printouts()) {
            const QVariantMap printout = test::printoutDictionary(received);
            sent.append(printout.value(QString::fromLatin1(printout::kTitle)).toString());
            last.append(printout.value(QString::fromLatin1(printout::kLastDocument)).toLongLong());
        }
        QStringList expected = c.shown;
        expected.removeAll(QStringLiteral("Charlie"));
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(last, (QList<qint64>{0, 0, 1})) << "the batch ends on the last printout shown";
    }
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

// Send was on with nothing to send: a click with no printout or no device ticked ran a batch of
// nothing, which ended at once as a success, counted as a send and, with the queue empty, quit the
// program. It is on only while a printout and a device are ticked, and follows the ticks: the
// user's, a printout leaving the queue, a ticked device leaving the network. An empty device list
// said nothing; it says how devices get there.
TEST(QueueView, sendIsOnOnlyWhileAPrintoutAndADeviceAreTickedAndAnEmptyDeviceListSaysHowDevicesAppear)
{
    VC_REQUIRE_AVAHI();
    test::Library library;
    test::RecordingPresenter presenter;
    test::writePdf(library.queue() + QStringLiteral("/A.pdf"));
    test::writePdf(library.queue() + QStringLiteral("/B.pdf"));
    const QString name = uniqueName(QStringLiteral("Phone"));
    auto device = std::make_unique<FakeDevice>();
    ASSERT_TRUE(device->listen());
    QString error;
    // Neither identifier nor services, on the link: one Save to Printouts row, ticked at first.
    ASSERT_TRUE(device->publish(name, TxtRecord{{"_vellumcast.type", "iOS"}}, &error)) << error.toStdString();

    QueueViewController queue(presenter, library.defaults());
    queue.show();
    PlaceholderTableView* services = queue.printServicesTableView();
    const QPushButton* send = queue.sendButton();
    // No device is known before the first one resolves.
    ASSERT_TRUE(queue.deviceList()->printServices().isEmpty());
    EXPECT_TRUE(services->showsPlaceholder());
    EXPECT_EQ(services->placeholderText(),
              QStringLiteral("No devices yet. Devices on this network with Vellumcast open appear here."));
    EXPECT_GT(paintedPixels(services->viewport()), 0) << "the line is drawn in the empty list";
    EXPECT_FALSE(send->isEnabled()) << "two printouts ticked, no device";

    // Devices of other tests on the same daemon: unticked as they come, as the user would.
    QAbstractItemModel* serviceRows = services->model();
    QObject::connect(queue.deviceList(), &sending::DeviceList::printServicesChanged, &queue, [&] {
        const auto& rows = queue.deviceList()->printServices();
        for (int row = 0; row < rows.size(); ++row) {
            if (rows.at(row).netServiceName != name && rows.at(row).checked)
                serviceRows->setData(serviceRows->index(row, 0), Qt::Unchecked, Qt::CheckStateRole);
        }
    });
    ASSERT_TRUE(waitUntil([&] { return serviceRow(queue, name) >= 0; }, 15000));
    EXPECT_FALSE(services->showsPlaceholder()) << "gone with the first device";

    QAbstractItemModel* printouts = queue.tableView()->model();
    const auto tickPrintout = [&](const char* shown, bool ticked) {
        const int row = int(shownNames(queue).indexOf(QLatin1String(shown)));
        ASSERT_GE(row, 0) << shown;
        ASSERT_TRUE(printouts->setData(printouts->index(row, 0), ticked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole));
    };
    const auto tickDevice = [&](bool ticked) {
        ASSERT_TRUE(serviceRows->setData(serviceRows->index(serviceRow(queue, name), 0),
                                         ticked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole));
    };
    const struct {
        std::function<void()> act;
        bool sendOn;
        const char* why;
    } steps[] = {
        {[] {}, true, "two printouts and the device ticked"},
        {[&] { tickPrintout("A", false); }, true, "B is still ticked"},
        {[&] { tickPrintout("B", false); }, false, "no printout ticked"},
        {[&] { tickPrintout("B", true); }, true, "B ticked again"},
        {[&] { tickDevice(false); }, false, "no device ticked"},
        {[&] { tickDevice(true); }, true, "the device ticked again"},
        {[&] {
             queue.selectPrintouts({test::printoutNamed(queue, QStringLiteral("B.pdf"))});
             queue.removePrintouts();
             ASSERT_TRUE(waitUntil([&] { return queue.printouts().size() == 1; }));
         },
         false, "the ticked printout left the queue, the other is unticked"},
        {[&] { tickPrintout("A", true); }, true, "A ticked"},
        {[&] {
             device.reset();
             ASSERT_TRUE(waitUntil([&] { return serviceRow(queue, name) < 0; }, 15000));
         },
         false, "the ticked device left the network"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.why);
        step.act();
        EXPECT_EQ(send->isEnabled(), step.sendOn);
    }

    // Nor does the action run without them.
    queue.send();
    EXPECT_EQ(queue.progressSheet(), nullptr);
    QTest::qWait(100);
    EXPECT_FALSE(library.defaults().contains(QStringLiteral("mlActivityCounter"))) << "nothing went out";
}

// The Print Queue is there to tick devices and send: when it shows, at start or brought forward
// again, the services table has the keys.
TEST(QueueView, theDevicesTakeTheKeysWheneverThePrintQueueShows)
{
    test::Library library;
    test::RecordingPresenter presenter;
    test::writePdf(library.queue() + QStringLiteral("/A.pdf"));
    test::writePdf(library.saved() + QStringLiteral("/B.pdf"));
    MainWindowController window(presenter, library.defaults());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget* services = window.queueViewController()->printServicesTableView();
    EXPECT_EQ(QApplication::focusWidget(), services) << "at start";

    QTabBar* tabs = window.mainTabView()->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(MainWindowController::SavedPrintoutsTab).center());
    ASSERT_EQ(window.mainTabView()->currentIndex(), int(MainWindowController::SavedPrintoutsTab));
    EXPECT_EQ(QApplication::focusWidget(), window.archiveViewController()->tableView());
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(MainWindowController::PrintQueueTab).center());
    ASSERT_EQ(window.mainTabView()->currentIndex(), int(MainWindowController::PrintQueueTab));
    EXPECT_EQ(QApplication::focusWidget(), services) << "brought forward with its tab";

    // The user's own choice within the tab stands until it shows again.
    window.queueViewController()->tableView()->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), window.queueViewController()->tableView());
    window.hide();
    window.show();
    // The offscreen platform does not make a window active twice: what has the keys once it is.
    EXPECT_EQ(window.focusWidget(), services) << "shown again";
}

} // namespace
