// The rules that make the Print Queue's device list from the instances found on the network.
#include "app/sending/PrintServiceList.h"
#include "support/Plist.h"

#include <QGlyphRun>
#include <QGuiApplication>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace vc;
using namespace vc::sending;

namespace {

// Builds the smallest keyed archive around one value. The root entry under $top is a Uid of 1,
// which points at index 1 of $objects, where the value stands; index 0 holds the $null
// placeholder. The encoded result is dereferenced unchecked, so the value must be one a property
// list can hold.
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

// What a test says about one instance on the network. The defaults describe a resolved device on
// the link, so that a case names only what matters to it. The cases use designated initialisers,
// which must follow the order of these fields.
struct Device {
    QString name;
    QString domain = QStringLiteral("local");
    quint16 port = 9000;
    // Left unset, this and the start put no key in the TXT record at all, which the rules treat
    // differently from a device that names itself.
    std::optional<QString> identifier;
    std::optional<double> started;
    // TXT service keys after "_vellumcast.service." and their names, in TXT order.
    QList<std::pair<QByteArray, QByteArray>> services;
    bool resolved = true;
};

// Turns the description into what browsing would deliver: the address list and TXT record that
// buildPrintServices reads.
avahi::ServiceInstance instanceOf(const Device& device)
{
    avahi::ServiceInstance instance;
    instance.name = device.name;
    instance.type = QStringLiteral("_vellumcast._tcp");
    instance.domain = device.domain;
    instance.port = device.port;
    // An unresolved device differs only in its empty address list; its port and TXT record are
    // still filled in.
    if (device.resolved)
        instance.addresses = {QHostAddress(QStringLiteral("192.0.2.7"))};
    if (device.identifier)
        instance.txt.set("_vellumcast.identifier", device.identifier->toStdString());
    if (device.started) {
        // The start travels as a binary archive and not as text, so it is put in as raw data. This
        // takes the same road through startTimestamp as a real record.
        const QByteArray archive = archiveOf(*device.started);
        instance.txt.setData("_vellumcast.startTimestamp", Bytes(archive.begin(), archive.end()));
    }
    // The key keeps its order number: "2.two" becomes "_vellumcast.service.2.two". An empty key
    // leaves the bare prefix, which is the case of a key too short to hold an identifier.
    for (const auto& [key, name] : device.services)
        instance.txt.set(("_vellumcast.service." + key).toStdString(), name.toStdString());
    instance.txt.set("_vellumcast.type", "MacOS");
    return instance;
}

// One row as "display name|identifier|domain|port|ticked"; the names' direction isolates are
// left out here (namesFromTheNetworkCannotTurnTheRowAround shows what they do).
QStringList rows(const QList<PrintService>& services)
{
    QStringList out;
    for (const PrintService& service : services) {
        QString shown = service.displayName;
        shown.remove(QChar(0x2068)).remove(QChar(0x2069));
        // All five values go in through one arg call. Chained calls would search the text already
        // filled in, and a device name holding "%2" would then swallow the next value.
        out << QStringLiteral("%1|%2|%3|%4|%5").arg(shown, service.identifier, service.domain,
                                                     QString::number(service.port), service.checked ? QStringLiteral("on") : QStringLiteral("off"));
    }
    return out;
}

// The number before the first dot only gives the order; the rest is the identifier the rows show,
// here printToDefault.
const std::pair<QByteArray, QByteArray> kDefault{"1.printToDefault", "Send to Default Printer"};
const std::pair<QByteArray, QByteArray> kDialog{"2.showPrintDialog", "Show Print Dialog"};

// Each case lists devices in the order they are met and the complete rows expected from them, so a
// surplus, missing or misplaced row fails as well as a wrong one.
TEST(PrintServiceList, rowsFollowTheRebuildRules)
{
    // The own helper is known by identifier and port together. The cases change one of the two at
    // a time: HELPER-2 on 9000 and HELPER-1 on 9001 both stay listed.
    const OwnHelper helper{QStringLiteral("HELPER-1"), 9000};
    const auto id = [](const char* text) { return std::optional<QString>(QString::fromLatin1(text)); };
    struct Case {
        const char* reason;
        QList<Device> devices;
        QStringList expected;
    };
    // Devices are given the domain "local" and the rows show "local.", so the closing dot is part
    // of what is checked. The keys "10.ten" and "2.two" come in that order and must leave as Two,
    // Ten, because 2 is less than 10 although "10" sorts before "2" as text. Where two instances
    // share an identifier, the cases vary start and domain separately, as either can decide which
    // one stays.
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
        QList<avahi::ServiceInstance> instances;
        // The order of the case is kept, because some rules depend on it: with equal starts the
        // first one met stays.
        for (const Device& device : c.devices)
            instances.append(instanceOf(device));
        // No stored ticks are passed, so the last column shows the defaults: on only for a Save to
        // Printouts row on the link. The rows are joined into one string to make a failure
        // readable.
        EXPECT_EQ(rows(buildPrintServices(instances, helper, {})).join(QLatin1Char('\n')).toStdString(),
                  c.expected.join(QLatin1Char('\n')).toStdString());
    }
}

// Where each character of a laid-out line is drawn, from the left.
QList<qreal> glyphLefts(const QString& text)
{
    // The result has one entry for each UTF-16 unit of the text, so that an index into the text is
    // also an index into the positions. The layout needs the application's font, and so a running
    // QGuiApplication.
    QTextLayout layout(text, QGuiApplication::font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that the short rows of these tests stay on one line; only this first line is
    // laid out and measured.
    line.setLineWidth(10000);
    layout.endLayout();
    QList<qreal> lefts;
    for (int i = 0; i < text.size(); ++i) {
        const QList<QGlyphRun> runs = line.glyphRuns(i, 1);
        // The formatting characters draw nothing; every other one must be drawn somewhere.
        if (runs.isEmpty() && text.at(i).category() != QChar::Other_Format)
            ADD_FAILURE() << "character " << i << " is not drawn";
        // The 0 for an undrawn character merely keeps the indexes in step and is no position, so
        // callers must not compare it.
        lefts.append(runs.isEmpty() ? qreal(0) : runs.constFirst().boundingRect().left());
    }
    return lefts;
}

// A device's row reads as its name, the colon, and the service's name, from left to right, as
// the computer's own texts do, whatever the two names hold: a right-to-left override in the
// device's name turned the rest of the row around ("tnirP :"), and a right-to-left name made the
// whole row right-to-left, so that the service stood before the device.
TEST(PrintServiceList, namesFromTheNetworkCannotTurnTheRowAround)
{
    // U+202E forces what follows to run right to left; U+2069 closes the innermost open isolate.
    const QChar rlo(0x202E), pdi(0x2069);
    struct Case {
        const char* reason;
        QString device;
        QString service;
        bool serviceReadsLeftToRight; // false when the service's own name turns itself around
    };
    // The stray pop is the harder case: placed in a name that is merely wrapped in an isolate, it
    // would close that isolate early and let the override behind it act on the rest of the row.
    const Case cases[] = {
        {"an override in the device's name", rlo + QStringLiteral("Evil"), QStringLiteral("Print"), true},
        {"a stray pop before the override", QStringLiteral("Evil") + pdi + rlo, QStringLiteral("Print"), true},
        {"a right-to-left device name", QStringLiteral("משרד"), QStringLiteral("Print"), true},
        {"an override in the service's name turns only that name", QStringLiteral("Office"), rlo + QStringLiteral("Print"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Device device;
        device.name = c.device;
        // With an identifier and one service the device yields a single row of the form "device:
        // service". Without them it would be a Save to Printouts row, which has no colon to
        // measure against.
        device.identifier = QStringLiteral("A");
        device.services = {{"1.p", c.service.toUtf8()}};
        const QList<PrintService> services = buildPrintServices({instanceOf(device)}, {}, {});
        // Stops the test here if there is no row, since constFirst needs one.
        ASSERT_EQ(services.size(), 1);
        const QString shown = services.constFirst().displayName;
        // No name in these cases holds a colon, so this finds the separator itself. The check that
        // follows also stops on -1, which could not serve as an index below.
        const qsizetype colon = shown.lastIndexOf(QStringLiteral(": "));
        ASSERT_GT(colon, 0) << shown.toStdString();
        const QList<qreal> lefts = glyphLefts(shown);
        // Only letters are compared: formatting characters may have no drawn position, and their
        // entry of 0 would say nothing about the order.
        const auto isLetter = [&](qsizetype i) { return shown.at(i).isLetter(); };
        // The letters of the device's name are compared with the colon and not with one another,
        // because the name may rightly run from right to left within its own part.
        for (qsizetype i = 0; i < colon; ++i) {
            if (isLetter(i)) {
                EXPECT_LT(lefts.at(i), lefts.at(colon)) << "the device's name stands left of the colon, character " << i;
            }
        }
        // Index of the last letter seen in the service's name, or -1 before the first, which has
        // no neighbour to be compared with.
        qsizetype previous = -1;
        for (qsizetype i = colon + 1; i < shown.size(); ++i) {
            if (!isLetter(i))
                continue;
            EXPECT_GT(lefts.at(i), lefts.at(colon)) << "the service's name stands right of the colon, character " << i;
            // An override inside the service's name makes its letters run leftwards, so there only
            // their place after the colon is required.
            if (c.serviceReadsLeftToRight && previous >= 0) {
                EXPECT_GT(lefts.at(i), lefts.at(previous)) << "the service's name reads left to right, character " << i;
            }
            previous = i;
        }
    }
}

// Covers the order of decision for a row's tick: a stored value under the device's identifier,
// then one under its name, then the default for the domain.
TEST(PrintServiceList, storedTicksDecideByIdentifierThenByName)
{
    const auto office = [](std::optional<QString> identifier) {
        Device device{.name = "Office", .identifier = identifier, .services = {kDefault}};
        // A device without an identifier must also lose its services to become the Save to
        // Printouts row that the last cases expect.
        if (!identifier)
            device.services.clear(); // a Save to Printouts row
        return instanceOf(device);
    };
    struct Case {
        const char* reason;
        std::optional<QString> identifier;
        QVariantMap known;
        bool ticked;
    };
    // Both kinds of key start with the domain "local.". The identifier form adds "$A$" and the
    // service, giving "local.$A$printToDefault"; the name form adds ".Office." and the service,
    // which is why "local..Office.printToDefault" has two dots. In the third case the two forms
    // disagree, and the stored false under the identifier must win.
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
        ASSERT_EQ(services.size(), 1);
        EXPECT_EQ(services.constFirst().checked, c.ticked);
    }
    // Has the same service and domain as the row that is ticked by default on the link, but no
    // device filled in, so the false result must come from that lack.
    PrintService unresolved;
    unresolved.identifier = QStringLiteral("saveToPrintouts");
    unresolved.domain = QStringLiteral("local.");
    EXPECT_FALSE(shouldCheck(unresolved, {})) << "a row without a device is never ticked";
}

// Whatever is not an archived number must read as 0, the same value a missing start has, so that a
// broken record ranks as the earliest start and not as an error.
TEST(PrintServiceList, startTimestampReadsOnlyAnArchivedNumber)
{
    struct Case {
        const char* reason;
        QByteArray archive;
        double expected;
    };
    // A valid property list whose archiver is not the expected one. Unlike the garbage case it
    // decodes, so it reaches the check of the archive itself.
    QVariantMap otherArchiver{{QStringLiteral("$archiver"), QStringLiteral("Other")}};
    // The real has a fraction to show that it is not cut to whole seconds, and the string "42"
    // beside the integer 42 shows that text is not converted to a number.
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
