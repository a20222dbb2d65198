// Which road a printout takes: the route table as data, and the Print Queue's mark for devices
// sent to securely.
#include "app/sending/PrintServiceList.h"
#include "app/sending/SecureRoute.h"

#include <gtest/gtest.h>

using namespace vc;
using namespace vc::sending;

namespace {

// Runs secureRoute once for each row, with callbacks that note whether they were called, so a row
// checks the chosen route and which lookups it took. Example: identifier present, advertising, no
// identity, pinned gives refuseDowngrade after both lookups; the same row without the pin gives
// legacy.
TEST(SecureRoute, followsTheTableAndAsksOnlyWhatItNeeds)
{
    enum Ask { no, yes, notAsked };
    struct Case {
        const char* reason;
        bool identifier;
        bool advertises;
        bool identity;
        bool pinned;
        SecureRoute route;
        Ask identityAsked;
        Ask pinAsked;
    };
    // With an identifier, a pin rules out legacy: the route is secure or the send is refused.
    // Without one, even a pinned row goes legacy and neither callback may run, since there is
    // nothing to look an identity or a pin up by.
    const Case cases[] = {
        {"no identifier, advertising, with identity", false, true, true, true, SecureRoute::legacy, notAsked, notAsked},
        {"no identifier, not advertising", false, false, true, true, SecureRoute::legacy, notAsked, notAsked},
        {"advertising with an identity", true, true, true, false, SecureRoute::secure, yes, notAsked},
        {"advertising with an identity, pinned", true, true, true, true, SecureRoute::secure, yes, notAsked},
        {"advertising without an identity, pinned", true, true, false, true, SecureRoute::refuseDowngrade, yes, yes},
        {"advertising without an identity, not pinned", true, true, false, false, SecureRoute::legacy, yes, yes},
        {"no longer advertising, pinned", true, false, true, true, SecureRoute::refuseDowngrade, notAsked, yes},
        {"never advertised, not pinned", true, false, true, false, SecureRoute::legacy, notAsked, yes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        bool identityAsked = false;
        bool pinAsked = false;
        // Identity and pin go in as callables, not values; passing them as plain booleans would
        // load both for every route.
        const SecureRoute route = secureRoute(
            c.identifier ? std::optional(QStringLiteral("ID-1")) : std::nullopt, c.advertises,
            [&] {
                identityAsked = true;
                return c.identity;
            },
            [&] {
                pinAsked = true;
                return c.pinned;
            });
        EXPECT_EQ(route, c.route);
        EXPECT_EQ(identityAsked, c.identityAsked == yes) << "the identity is loaded only for an advertised service";
        if (c.pinAsked == notAsked)
            EXPECT_FALSE(pinAsked);
        // The numbers themselves are fixed here: reordering the enumerators would leave the route
        // comparisons above passing but fail these two lines.
        EXPECT_EQ(int(SecureRoute::legacy), 0);
        EXPECT_EQ(int(SecureRoute::refuseDowngrade), 2);
    }
}

// Devices from this helper differ only in their name and the three optional TXT entries. A nullopt
// leaves the key out of the record altogether, which is not the same as setting it to an empty
// value.
avahi::ServiceInstance device(const char* name, std::optional<const char*> identifier, std::optional<const char*> secure,
                              std::optional<const char*> keyID = std::nullopt)
{
    avahi::ServiceInstance instance;
    instance.name = QString::fromUtf8(name);
    instance.type = QStringLiteral("_vellumcast._tcp");
    instance.domain = QStringLiteral("local");
    instance.port = 9000;
    // From the range reserved for documentation, so it belongs to no real host.
    instance.addresses = {QHostAddress(QStringLiteral("192.0.2.7"))};
    if (identifier)
        instance.txt.set("_vellumcast.identifier", *identifier);
    if (secure)
        instance.txt.set("_vellumcast.secure", *secure);
    if (keyID)
        instance.txt.set("_vellumcast.keyID", *keyID);
    instance.txt.set("_vellumcast.service.1.archivePrintout", "Add to Saved Printouts");
    return instance;
}

TEST(SecureRouteInTheDeviceList, marksEveryRowOfADeviceSentToSecurely)
{
    const QList<avahi::ServiceInstance> instances{
        device("Office", "ID-OFFICE", "1", "KEY1"),
        device("Kitchen", "ID-KITCHEN", "yes"),
        device("Attic", "ID-ATTIC", "1"),
        device("Hall", std::nullopt, "1"),
        device("Cellar", "ID-CELLAR", std::nullopt),
    };
    QStringList asked;
    SecureRouting routing;
    // The attic's device is pinned but this computer has no identity for it: not labelled.
    routing.sendsSecurely = [&](const QString& identifier) {
        asked << identifier;
        return identifier != QStringLiteral("ID-ATTIC");
    };
    // The identifier may be missing: an empty optional compares unequal to any string, so the
    // hall's device gets false here without a check of its own.
    routing.secureServiceVisible = [](const std::optional<QString>& identifier, const QString&) {
        return identifier == QStringLiteral("ID-OFFICE");
    };
    // Keyed by device name, so the checks below don't depend on the order of the rows.
    QMap<QString, PrintService> rows;
    for (const PrintService& service : buildPrintServices(instances, {}, {}, routing))
        rows.insert(service.netServiceName, service);

    struct Case {
        const char* device;
        bool encrypted;
        bool secure;
        bool visible;
        std::optional<QString> keyID;
    };
    // "secure" follows the advertised "1" alone; "encrypted" also needs an identifier and a yes
    // from sendsSecurely. So the attic has secure true but encrypted false.
    const Case cases[] = {
        {"Office", true, true, true, QStringLiteral("KEY1")},
        {"Kitchen", false, false, false, std::nullopt}, // "yes" is not "1"
        {"Attic", false, true, false, std::nullopt},
        {"Hall", false, true, false, std::nullopt},     // no identifier
        {"Cellar", false, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // Must stop here on a missing row: value() would hand back a default PrintService, whose
        // fields could match the expectations by chance.
        ASSERT_TRUE(rows.contains(QString::fromUtf8(c.device)));
        const PrintService& row = rows.value(QString::fromUtf8(c.device));
        EXPECT_EQ(row.encrypted, c.encrypted);
        // The mark is the row's own, never words in its name that a device could write too.
        EXPECT_FALSE(row.displayName.contains(QStringLiteral("Encrypted"))) << row.displayName.toStdString();
        EXPECT_EQ(row.secure, c.secure);
        EXPECT_EQ(row.secureServiceVisible, c.visible);
        EXPECT_EQ(row.keyID, c.keyID);
    }
    // Sorted because the order of the questions doesn't matter. Duplicates are kept, so asking
    // about one device twice would fail.
    asked.sort();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("ID-ATTIC"), QStringLiteral("ID-OFFICE")}))
        << "only devices that advertise the secure service with an identifier are asked about";
}

} // namespace
