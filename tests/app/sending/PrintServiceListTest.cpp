// The rules that make the Print Queue's device list from the instances found on the network.
#include "app/sending/PrintServiceList.h"
#include "support/Plist.h"

#include <gtest/gtest.h>

using namespace vc;
using namespace vc::sending;

namespace {

// Builds the smallest keyed archive around one value: "$top" names Uid 1 as the root, and in
// "$objects" index 0 is the "$null" entry and index 1 the value. Numbers and strings can both be
// wrapped, so the timestamp test can also offer a root of the wrong type.
QByteArray archiveOf(const QVariant& root)
{
    const QVariantMap archive{
        {QStringLiteral("$version"), qint64(100000)},
        {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
        {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), QVariant::fromValue(plist::Uid{1})}}},
        {QStringLiteral("$objects"), QVariantList{QStringLiteral("$null"), root}},
    };
    return *plist::encode(archive, plist::Format::Binary);
}

// One scripted instance for the tables below. The defaults describe a resolved device on the link,
// so a row spells out just what it varies. An unset identifier or start leaves its TXT key out
// altogether, which is not the same as an empty or zero value.
struct Device {
    QString name;
    // Given without a closing dot, while the finished rows carry one: "local" goes in and "local."
    // is expected back.
    QString domain = QStringLiteral("local");
    quint16 port = 9000;
    std::optional<QString> identifier;
    std::optional<double> started;
    // TXT service keys after "_vellumcast.service." and their names, in TXT order.
    QList<std::pair<QByteArray, QByteArray>> services;
    bool resolved = true;
};

avahi::ServiceInstance instanceOf(const Device& device)
{
    avahi::ServiceInstance instance;
    instance.name = device.name;
    instance.type = QStringLiteral("_vellumcast._tcp");
    instance.domain = device.domain;
    instance.port = device.port;
    // An instance that has not resolved is represented by an empty address list; its name, port
    // and TXT data are still filled in.
    if (device.resolved)
        instance.addresses = {QHostAddress(QStringLiteral("192.0.2.7"))};
    if (device.identifier)
        instance.txt.set("_vellumcast.identifier", device.identifier->toStdString());
    // The start time travels as a binary keyed archive inside the TXT value, so it is set as raw
    // data and not as text.
    if (device.started) {
        const QByteArray archive = archiveOf(*device.started);
        instance.txt.setData("_vellumcast.startTimestamp", Bytes(archive.begin(), archive.end()));
    }
    // The key is appended as it stands. An empty one leaves the bare prefix
    // "_vellumcast.service.", which is how the case of the too short key is made.
    for (const auto& [key, name] : device.services)
        instance.txt.set(("_vellumcast.service." + key).toStdString(), name.toStdString());
    instance.txt.set("_vellumcast.type", "MacOS");
    return instance;
}

// One row as "display name|identifier|domain|port|ticked".
QStringList rows(const QList<PrintService>& services)
{
    QStringList out;
    // The five values are filled in by a single arg() call, so a "%1" inside a device name is not
    // taken for a placeholder, as it could be with chained calls.
    for (const PrintService& service : services)
        out << QStringLiteral("%1|%2|%3|%4|%5").arg(service.displayName, service.identifier, service.domain,
                                                     QString::number(service.port), service.checked ? QStringLiteral("on") : QStringLiteral("off"));
    return out;
}

// The number before the first dot sets the order and the rest is the service's identifier, so
// "1.printToDefault" becomes "printToDefault" and comes before the dialog's row.
const std::pair<QByteArray, QByteArray> kDefault{"1.printToDefault", "Send to Default Printer"};
const std::pair<QByteArray, QByteArray> kDialog{"2.showPrintDialog", "Show Print Dialog"};

// Runs whole lists of instances through buildPrintServices() and compares the complete result, so
// a row too many, a missing one or a wrong order fails as well as a wrong field.
TEST(PrintServiceList, rowsFollowTheRebuildRules)
{
    // The port equals the default in Device, so a device with this identifier is taken for the own
    // helper unless its row sets another port, as the one with 9001 does.
    const OwnHelper helper{QStringLiteral("HELPER-1"), 9000};
    const auto id = [](const char* text) { return std::optional<QString>(QString::fromLatin1(text)); };
    struct Case {
        const char* reason;
        QList<Device> devices;
        QStringList expected;
    };
    // Where two instances collide, their order in the list counts too. Under one identifier and
    // name the later start wins, but an instance elsewhere does not displace one on the link:
    // start 1 on the link beats start 2 at example.org. Under one name with different identifiers
    // and ports, the later instance wins unless the earlier has more services: one against one
    // moves the row to port 9100, two against one keeps port 9000.
    const QList<Case> cases = {
        {"services in TXT key order, shown with the device name",
         {{.name = "Office", .identifier = id("A"), .services = {kDialog, kDefault}}},
         {"Office: Send to Default Printer|printToDefault|local.|9000|off", "Office: Show Print Dialog|showPrintDialog|local.|9000|off"}},
        {"index 2 before index 10",
         {{.name = "Office", .identifier = id("A"), .services = {{"10.ten", "Ten"}, {"2.two", "Two"}}}},
         {"Office: Two|two|local.|9000|off", "Office: Ten|ten|local.|9000|off"}},
        {"an identifier may hold dots",
         {{.name = "Office", .identifier = id("A"), .services = {{"3.a.b", "Dotted"}}}},
         {"Office: Dotted|a.b|local.|9000|off"}},
        {"a service key too short to hold an identifier is skipped",
         {{.name = "Office", .identifier = id("A"), .services = {{"", "Short"}, kDefault}}},
         {"Office: Send to Default Printer|printToDefault|local.|9000|off"}},
        {"the own helper is left out, another computer's helper is not",
         {{.name = "This", .identifier = id("HELPER-1"), .services = {kDefault}},
          {.name = "Other", .port = 9000, .identifier = id("HELPER-2"), .services = {kDefault}}},
         {"Other: Send to Default Printer|printToDefault|local.|9000|off"}},
        {"the own identifier on another port is another helper",
         {{.name = "This", .port = 9001, .identifier = id("HELPER-1"), .services = {kDefault}}},
         {"This: Send to Default Printer|printToDefault|local.|9001|off"}},
        {"a later start elsewhere never replaces the link's own domain",
         {{.name = "Office", .identifier = id("A"), .started = 1, .services = {kDefault}},
          {.name = "Office", .domain = "example.org", .identifier = id("A"), .started = 2, .services = {kDefault}}},
         {"Office: Send to Default Printer|printToDefault|local.|9000|off"}},
        {"a later start on the link replaces one elsewhere",
         {{.name = "Office", .domain = "example.org", .identifier = id("A"), .started = 1, .services = {kDefault}},
          {.name = "Office", .identifier = id("A"), .started = 2, .services = {kDefault}}},
         {"Office: Send to Default Printer|printToDefault|local.|9000|off"}},
        {"with equal starts the first met stays",
         {{.name = "Office", .domain = "example.org", .identifier = id("A"), .started = 1, .services = {kDefault}},
          {.name = "Office", .identifier = id("A"), .started = 1, .services = {kDefault}}},
         {"Office: Send to Default Printer|printToDefault|example.org.|9000|off"}},
        {"a missing start counts as 0",
         {{.name = "Office", .domain = "example.org", .identifier = id("A"), .services = {kDefault}},
          {.name = "Office", .identifier = id("A"), .started = 0, .services = {kDefault}}},
         {"Office: Send to Default Printer|printToDefault|example.org.|9000|off"}},
        {"the same name on another port replaces the earlier one",
         {{.name = "Office", .port = 9000, .identifier = id("A"), .services = {kDefault}},
          {.name = "Office", .port = 9100, .identifier = id("B"), .services = {kDialog}}},
         {"Office: Show Print Dialog|showPrintDialog|local.|9100|off"}},
        {"unless the earlier one has more services",
         {{.name = "Office", .port = 9000, .identifier = id("A"), .services = {kDefault, kDialog}},
          {.name = "Office", .port = 9100, .identifier = id("B"), .services = {kDialog}}},
         {"Office: Send to Default Printer|printToDefault|local.|9000|off", "Office: Show Print Dialog|showPrintDialog|local.|9000|off"}},
        {"a device known by identifier under another name is listed under both",
         {{.name = "Old name", .domain = "example.org", .identifier = id("A"), .started = 1, .services = {kDefault}},
          {.name = "New name", .identifier = id("A"), .started = 2, .services = {kDefault}}},
         {"New name: Send to Default Printer|printToDefault|local.|9000|off", "Old name: Send to Default Printer|printToDefault|example.org.|9000|off"}},
        {"a device known by identifier, renamed on the link, keeps its first name",
         {{.name = "Old name", .identifier = id("A"), .started = 1, .services = {kDefault}},
          {.name = "New name", .identifier = id("A"), .started = 2, .services = {kDefault}}},
         {"Old name: Send to Default Printer|printToDefault|local.|9000|off"}},
        {"neither identifier nor services: one Save to Printouts row, ticked on the link",
         {{.name = "Phone"}},
         {"Phone|saveToPrintouts|local.|9000|on"}},
        {"the same row elsewhere starts unticked",
         {{.name = "Phone", .domain = "example.org"}},
         {"Phone|saveToPrintouts|example.org.|9000|off"}},
        {"an identifier without services lists nothing",
         {{.name = "Mute", .identifier = id("A")}},
         {}},
        {"an instance that never resolved is never listed",
         {{.name = "Away", .identifier = id("A"), .services = {kDefault}, .resolved = false}},
         {}},
        {"a service name that is no UTF-8 counts as missing",
         {{.name = "Office", .identifier = id("A"), .services = {{"1.bad", "\xff\xfe"}, kDialog}}},
         {"Office: Show Print Dialog|showPrintDialog|local.|9000|off"}},
        {"devices sorted by name, numbers by value",
         {{.name = "Printer 10", .identifier = id("A"), .services = {kDefault}},
          {.name = "Printer 2", .identifier = id("B"), .services = {kDefault}}},
         {"Printer 2: Send to Default Printer|printToDefault|local.|9000|off", "Printer 10: Send to Default Printer|printToDefault|local.|9000|off"}},
        {"names from the network stay text: a %1 in a name is not filled in",
         {{.name = "%2 <b>x</b>", .identifier = id("A"), .services = {{"1.p", "%1"}}}},
         {"%2 <b>x</b>: %1|p|local.|9000|off"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Built in the order of the row, because several cases depend on which instance is met
        // first.
        QList<avahi::ServiceInstance> instances;
        for (const Device& device : c.devices)
            instances.append(instanceOf(device));
        // No stored ticks are passed, so "on" and "off" show the defaults alone. Joining the rows
        // into one string makes a failure print both lists in full.
        EXPECT_EQ(rows(buildPrintServices(instances, helper, {})).join(QLatin1Char('\n')).toStdString(),
                  c.expected.join(QLatin1Char('\n')).toStdString());
    }
}

// Checks the order in which a row's tick is decided: a stored value under the device's identifier,
// then one under its name, then the default. A stored false is an answer too and ends the search,
// as the third row shows.
TEST(PrintServiceList, storedTicksDecideByIdentifierThenByName)
{
    // Either variant yields exactly one row: a device with an identifier keeps its one service,
    // and a device with neither identifier nor services turns into Save to Printouts.
    const auto office = [](std::optional<QString> identifier) {
        Device device{.name = "Office", .identifier = identifier, .services = {kDefault}};
        if (!identifier)
            device.services.clear(); // a Save to Printouts row
        return instanceOf(device);
    };
    struct Case {
        const char* reason;
        std::optional<QString> identifier;
        // Two key forms occur. With an identifier it is domain, "$", identifier, "$", service:
        // "local.$A$printToDefault". By name the parts are joined with dots, and as the domain
        // already ends in one, two stand side by side: "local..Office.printToDefault".
        QVariantMap known;
        bool ticked;
    };
    const Case cases[] = {
        {"nothing stored", QStringLiteral("A"), {}, false},
        {"identifier form stored on", QStringLiteral("A"), {{"local.$A$printToDefault", true}}, true},
        {"identifier form wins over the name form", QStringLiteral("A"),
         {{"local.$A$printToDefault", false}, {"local..Office.printToDefault", true}}, false},
        {"name form when the identifier form is not stored", QStringLiteral("A"), {{"local..Office.printToDefault", true}}, true},
        {"no identifier: name form stored off", std::nullopt, {{"local..Office.saveToPrintouts", false}}, false},
        {"no identifier: the link's default", std::nullopt, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const QList<PrintService> services = buildPrintServices({office(c.identifier)}, {}, c.known);
        // Must stop the test on failure, since constFirst() on the next line needs a row to read.
        ASSERT_EQ(services.size(), 1);
        EXPECT_EQ(services.constFirst().checked, c.ticked);
    }
    // Has the same service and domain as the row that is ticked by default on the link, so the
    // missing device is what makes the answer false.
    PrintService unresolved;
    unresolved.identifier = QStringLiteral("saveToPrintouts");
    unresolved.domain = QStringLiteral("local.");
    EXPECT_FALSE(shouldCheck(unresolved, {})) << "a row without a device is never ticked";
}

// Whatever cannot be read as an archived number gives 0, the same value a missing start counts as,
// so a device with a damaged timestamp is still compared with others and does not fail the list.
TEST(PrintServiceList, startTimestampReadsOnlyAnArchivedNumber)
{
    struct Case {
        const char* reason;
        QByteArray archive;
        double expected;
    };
    QVariantMap otherArchiver{{QStringLiteral("$archiver"), QStringLiteral("Other")}};
    // The fraction .25 is exact in binary, so the first row would show a loss of precision on the
    // way through the archive. The text "42" gives 0 and not 42: a string root is not converted.
    const Case cases[] = {
        {"a real", archiveOf(787654321.25), 787654321.25},
        {"an integer", archiveOf(qint64(42)), 42},
        {"a string root", archiveOf(QStringLiteral("42")), 0},
        {"not a property list", QByteArray("garbage"), 0},
        {"another archiver", *plist::encode(otherArchiver, plist::Format::Binary), 0},
        {"empty", QByteArray(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_DOUBLE_EQ(startTimestamp(c.archive), c.expected);
    }
}

} // namespace
