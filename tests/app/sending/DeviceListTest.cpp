// The device list against the real avahi-daemon the test command starts, with a device of our
// own publishing a scripted TXT record.
#include "tests/app/AppTestSupport.h"
#include "tests/app/sending/FakeDevice.h"
#include "app/sending/DeviceList.h"
#include "support/text/ForeignText.h"
#include "support/HelperNotification.h"
#include "support/Identifiers.h"

#include <QUuid>

#include <gtest/gtest.h>

using namespace vc;
using sending::DeviceList;
using test::FakeDevice;
using test::waitUntil;

namespace {

// Filters by the network name rather than the display name, because one device yields a row per
// service and other devices may be on the same daemon. The order of the list is kept, so callers
// can compare it with an expected sequence.
QStringList displayNamesOf(const DeviceList& list, const QString& device)
{
    QStringList names;
    for (const auto& service : list.printServices()) {
        if (service.netServiceName == device)
            names << service.displayName;
    }
    return names;
}

// A row as the table shows it: both names from the network, each kept to its own direction.
QString rowText(const QString& device, const char* service)
{
    return QStringLiteral("%1: %2").arg(text::isolated(device), text::isolated(QString::fromUtf8(service)));
}

TEST(DeviceListOnTheNetwork, aDeviceAppearsChangesAndIsHiddenWhenItIsTheOwnHelper)
{
    VC_REQUIRE_AVAHI();
    test::Library library;
    // A name of its own: other tests publish on the same daemon.
    const QString name = QStringLiteral("Device ") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    FakeDevice device;
    ASSERT_TRUE(device.listen());
    TxtRecord txt{{"_vellumcast.identifier", identifier.toStdString()},
                  {"_vellumcast.service.10.later", "Later"},
                  {"_vellumcast.service.2.printToDefault", "Send to Default Printer"}};
    QString error;
    ASSERT_TRUE(device.publish(name, txt, &error)) << error.toStdString();

    DeviceList list(library.defaults());
    list.start();
    const QStringList first{rowText(name, "Send to Default Printer"), rowText(name, "Later")};
    ASSERT_TRUE(waitUntil([&] { return displayNamesOf(list, name) == first; }, 15000))
        << displayNamesOf(list, name).join(QLatin1Char(',')).toStdString();
    const auto row = std::find_if(list.printServices().cbegin(), list.printServices().cend(),
                                  [&](const auto& service) { return service.netServiceName == name; });
    EXPECT_EQ(row->domain, QStringLiteral("local."));
    EXPECT_EQ(row->port, device.port());
    EXPECT_FALSE(row->addresses.isEmpty());

    // A changed TXT record shows without browsing anew.
    txt.set("_vellumcast.service.3.archivePrintout", "Add to Saved Printouts");
    ASSERT_TRUE(device.updateTxt(txt, &error)) << error.toStdString();
    const QStringList second{rowText(name, "Send to Default Printer"), rowText(name, "Add to Saved Printouts"),
                             rowText(name, "Later")};
    ASSERT_TRUE(waitUntil([&] { return displayNamesOf(list, name) == second; }, 15000))
        << displayNamesOf(list, name).join(QLatin1Char(',')).toStdString();

    // The helper writes where it advertises, then signals; the list hides it at once.
    UserDefaults helperDefaults(QString::fromLatin1(kHelperIdentifier));
    helperDefaults.setValue(QStringLiteral("serviceIdentifier"), identifier);
    helperDefaults.setValue(QStringLiteral("servicePort"), qint64(device.port()));
    ASSERT_TRUE(postHelperPreferencesUpdated());
    EXPECT_TRUE(waitUntil([&] { return displayNamesOf(list, name).isEmpty(); }, 1000))
        << "the own helper is still listed a second after its signal";
}

// The list is made afresh whenever any device on the network changes its record; a row the user
// had unticked came back ticked then, and the next send went to it.
TEST(DeviceListOnTheNetwork, aRowTheUserUntickedStaysUntickedThroughARebuild)
{
    VC_REQUIRE_AVAHI();
    test::Library library;
    const QString name = QStringLiteral("Phone ") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    FakeDevice device;
    ASSERT_TRUE(device.listen());
    // Neither identifier nor services, on the link: one Save to Printouts row, ticked at first.
    TxtRecord txt{{"_vellumcast.type", "iOS"}};
    QString error;
    ASSERT_TRUE(device.publish(name, txt, &error)) << error.toStdString();

    DeviceList list(library.defaults());
    list.start();
    const auto rowOf = [&] {
        const auto& services = list.printServices();
        for (qsizetype row = 0; row < services.size(); ++row) {
            if (services.at(row).netServiceName == name)
                return row;
        }
        return qsizetype(-1);
    };
    ASSERT_TRUE(waitUntil([&] { return rowOf() >= 0; }, 15000));
    ASSERT_TRUE(list.printServices().at(rowOf()).checked);
    list.setChecked(rowOf(), false);

    int rebuilds = 0;
    QObject::connect(&list, &DeviceList::printServicesChanged, [&] { ++rebuilds; });
    txt.set("_vellumcast.type", "Android");
    ASSERT_TRUE(device.updateTxt(txt, &error)) << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return rebuilds > 0 && rowOf() >= 0; }, 15000));
    EXPECT_FALSE(list.printServices().at(rowOf()).checked);
    EXPECT_FALSE(library.defaults().contains(QStringLiteral("knownServices"))) << "nothing is stored before a send";
}

} // namespace
