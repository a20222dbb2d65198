#include "platform/avahi/AvahiConnection.h"
#include "platform/avahi/ComputerName.h"
#include "platform/avahi/ServiceBrowser.h"
#include "platform/avahi/ServicePublisher.h"
#include "platform/avahi/TxtRecord.h"

#include "TestEnvironment.h"
#include "WaitUntil.h"
#include "tests/TxtRecordPrinting.h"

#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/strlst.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace vc::avahi;
using vc::Bytes;
using vc::TxtRecord;

namespace {

// A type of its own, so the helper's tests never see these services and the other way round.
const QString kType = QStringLiteral("_vcavahitest._tcp");

// The process id separates test programs running at the same time, the random part (0 to 99999)
// separates names within one. A result looks like "order-12345-678".
QString uniqueName(const char* base)
{
    return QStringLiteral("%1-%2-%3").arg(QLatin1String(base)).arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::global()->generate() % 100000);
}

using vc::test::waitUntil;

// One name can be listed for IPv4 and for IPv6; taking the IPv4 entry gives each test a single,
// stable one to compare. The entry is returned as a copy, since the list it comes from ends with
// this function.
std::optional<ResolvedService> find(const ServiceBrowser& browser, const QString& name)
{
    for (const ResolvedService& service : browser.services()) {
        if (service.name == name && !service.ipv6)
            return service;
    }
    return std::nullopt;
}

// Binary values, an empty value and a key without any: "empty=" and "flag" are different entries.
const TxtRecord kRecord = [] {
    // The explicit length 5 is needed because the value starts with a zero byte, which would
    // otherwise end the string at once. Its '=' checks that an entry is split at the first '=' and
    // not at a later one.
    TxtRecord record{
        {"first", "1"},
        {"binary", std::string_view("\x00\x01\xff=x", 5)},
        {"empty", ""},
    };
    record.setWithoutValue("flag");
    record.set("last", "z");
    return record;
}();

// Writes each entry as a length byte followed by "key=value", or by the bare key when there is no
// value: "first=1" becomes 7 and then its seven characters. Entries must not exceed 255 bytes, or
// the cast would wrap the length.
Bytes wireFormatOf(const TxtRecord& record)
{
    Bytes wire;
    for (const auto& [key, value] : record.entries()) {
        std::string entry = key;
        if (value)
            entry += '=' + std::string(value->begin(), value->end());
        wire.push_back(uint8_t(entry.size()));
        wire.insert(wire.end(), entry.begin(), entry.end());
    }
    return wire;
}

// A device's records as its own responder announces them: the service names a host of its own,
// and each of that host's addresses sits in an entry group of its own, to come and go by itself.
class DeviceRecords {
public:
    DeviceRecords() { m_connection.open(); }
    ~DeviceRecords()
    {
        for (AvahiEntryGroup* group : std::as_const(m_groups))
            avahi_entry_group_free(group);
    }
    DeviceRecords(const DeviceRecords&) = delete;
    DeviceRecords& operator=(const DeviceRecords&) = delete;

    // Null when the daemon refused the records or never confirmed them.
    AvahiEntryGroup* publishService(const QString& name, const QString& host, quint16 port)
    {
        return publish([&](AvahiEntryGroup* group) {
            return avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                        name.toUtf8().constData(), kType.toUtf8().constData(), nullptr,
                                                        host.toUtf8().constData(), port, nullptr);
        });
    }
    // The service's own records, with a TXT record that is shared (not unique), so that a second
    // one can stand beside it as a changed record does until the old one's goodbye.
    AvahiEntryGroup* publishServiceRecords(const QString& name, const QString& host, quint16 port, const TxtRecord& txt)
    {
        const QByteArray type = kType.toUtf8() + ".local";
        const QByteArray instance = name.toUtf8() + '.' + type;
        QByteArray srv("\0\0\0\0", 4);
        srv.append(char(port >> 8)).append(char(port & 0xff)).append(wireName(host.toUtf8()));
        return publish([&](AvahiEntryGroup* group) {
            int result = addRecord(group, type, AVAHI_DNS_TYPE_PTR, AvahiPublishFlags(0), wireName(instance));
            if (result >= 0)
                result = addRecord(group, instance, AVAHI_DNS_TYPE_SRV, AVAHI_PUBLISH_UNIQUE, srv);
            if (result >= 0)
                result = addRecord(group, instance, AVAHI_DNS_TYPE_TXT, AvahiPublishFlags(0), wireOf(txt));
            return result;
        });
    }
    AvahiEntryGroup* publishTxt(const QString& name, const TxtRecord& txt)
    {
        const QByteArray instance = name.toUtf8() + '.' + kType.toUtf8() + ".local";
        return publish([&](AvahiEntryGroup* group) {
            return addRecord(group, instance, AVAHI_DNS_TYPE_TXT, AvahiPublishFlags(0), wireOf(txt));
        });
    }
    AvahiEntryGroup* publishAddress(const QString& host, const char* address)
    {
        AvahiAddress parsed;
        if (!avahi_address_parse(address, AVAHI_PROTO_UNSPEC, &parsed))
            return nullptr;
        return publish([&](AvahiEntryGroup* group) {
            return avahi_entry_group_add_address(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AVAHI_PUBLISH_NO_REVERSE,
                                                 host.toUtf8().constData(), &parsed);
        });
    }
    void withdraw(AvahiEntryGroup* group)
    {
        m_groups.removeOne(group);
        avahi_entry_group_free(group);
    }

private:
    static QByteArray wireName(const QByteArray& name)
    {
        QByteArray wire;
        for (const QByteArray& label : name.split('.'))
            wire.append(char(label.size())).append(label);
        return wire.append('\0');
    }
    static QByteArray wireOf(const TxtRecord& txt)
    {
        const Bytes wire = wireFormatOf(txt);
        return QByteArray(reinterpret_cast<const char*>(wire.data()), qsizetype(wire.size()));
    }
    static int addRecord(AvahiEntryGroup* group, const QByteArray& name, uint16_t type, AvahiPublishFlags flags,
                         const QByteArray& rdata)
    {
        return avahi_entry_group_add_record(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, flags, name.constData(),
                                            AVAHI_DNS_CLASS_IN, type, 120, rdata.constData(), size_t(rdata.size()));
    }

    template<class Add>
    AvahiEntryGroup* publish(const Add& add)
    {
        if (!waitUntil([&] { return m_connection.isRunning(); }))
            return nullptr;
        AvahiEntryGroup* group = avahi_entry_group_new(m_connection.client(), [](AvahiEntryGroup*, AvahiEntryGroupState, void*) {}, nullptr);
        if (!group)
            return nullptr;
        m_groups.append(group);
        if (add(group) < 0 || avahi_entry_group_commit(group) < 0
            || !waitUntil([&] { return avahi_entry_group_get_state(group) == AVAHI_ENTRY_GROUP_ESTABLISHED; }))
            return nullptr;
        return group;
    }

    AvahiConnection m_connection;
    QList<AvahiEntryGroup*> m_groups;
};

// Addresses as text without the interface a link-local one needs.
QStringList unscoped(const QList<QHostAddress>& addresses)
{
    QStringList texts;
    for (QHostAddress address : addresses) {
        address.setScopeId(QString());
        texts.append(address.toString());
    }
    return texts;
}

// The addresses the browser gathered for the instance.
QStringList addressesOf(const ServiceBrowser& browser, const QString& name)
{
    QStringList texts;
    for (const ServiceInstance& instance : browser.instances()) {
        if (instance.name == name)
            texts += unscoped(instance.addresses);
    }
    // The same device is seen on every interface.
    texts.removeDuplicates();
    return texts;
}

// A device of the test's own with its records published by hand, and a browser of their type.
class BrowsedDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vc::test::hasAvahi())
            GTEST_SKIP() << "no avahi-daemon: " << vc::test::skipReason().toStdString();
    }

    const QString name = uniqueName("device");
    const QString host = name + QStringLiteral(".local");
    DeviceRecords device;
    ServiceBrowser browser{kType};
};

} // namespace

TEST(AvahiTxtRecord, goesOnTheWireInTheRecordsOrder)
{
    // Avahi lists run last entry first; a list built the intuitive way comes out reversed.
    AvahiStringList* list = toStringList(kRecord);
    // Ample for kRecord, whose entries take 8 + 13 + 7 + 5 + 7 = 40 bytes with their length bytes.
    uint8_t wire[256];
    const size_t size = avahi_string_list_serialize(list, wire, sizeof wire);
    avahi_string_list_free(list);
    const Bytes expected = wireFormatOf(kRecord);
    EXPECT_EQ(Bytes(wire, wire + size), expected);
    EXPECT_EQ(TxtRecord::fromWireFormat(expected), kRecord);
}

TEST(AvahiTxtRecord, aResolversListIsReadByTheRulesOfTheWireForm)
{
    // What a peer may send: a key twice (in another case the second time), a string without a
    // key, a key without '='. The resolver hands the strings over one by one; they must read as
    // the record browser reads the same bytes, the first of each key winning.
    const Bytes wire = {7, 'k', 'e', 'y', '=', 'o', 'n', 'e', 7, 'K', 'E', 'Y', '=', 't', 'w', 'o',
                        2,  '=', 'x', 4, 'f', 'l', 'a', 'g', 6, 'o', 't', 'h', 'e', 'r', '='};
    AvahiStringList* parsed = nullptr;
    ASSERT_EQ(avahi_string_list_parse(wire.data(), wire.size(), &parsed), 0);
    // Parsing builds a list last entry first; a resolver's runs in wire order.
    AvahiStringList* resolverList = avahi_string_list_reverse(parsed);
    // Five strings go in and three entries come out: "KEY=two" loses to "key=one", and "=x" is
    // dropped for having no key.
    const TxtRecord fromResolver = fromStringList(resolverList);
    // Reversing relinks the parsed nodes instead of copying them, so this one call frees
    // everything and parsed must not be freed as well.
    avahi_string_list_free(resolverList);

    TxtRecord expected{{"key", "one"}};
    expected.setWithoutValue("flag");
    expected.set("other", "");
    EXPECT_EQ(fromResolver, expected);
    EXPECT_EQ(TxtRecord::fromWireFormat(wire), expected);
}

TEST(AvahiTxtRecord, problemsThatCannotGoOnTheWire)
{
    struct Case {
        TxtRecord record;
        bool acceptable;
        const char* why;
    };
    const Case cases[] = {
        {kRecord, true, "binary values are fine"},
        {{{"k", std::string(253, 'v')}}, true, "exactly 255 bytes with the key and '='"},
        {{{"k", std::string(254, 'v')}}, false, "256 bytes do not fit the length byte"},
        {{{"", "v"}}, false, "empty key"},
        {{{"a=b", "v"}}, false, "'=' would end the key early"},
        {{{"a\nb", "v"}}, false, "control character in the key"},
    };
    // txtRecordProblem returns a description of the problem, so an empty optional means the record
    // is acceptable.
    for (const Case& c : cases)
        EXPECT_EQ(!txtRecordProblem(c.record).has_value(), c.acceptable) << c.why;
}

TEST(ComputerName, prettyHostNameFromMachineInfo)
{
    struct Case {
        QByteArray content;
        QString name;
        const char* why;
    };
    const Case cases[] = {
        {"PRETTY_HOSTNAME=\"Bobby’s Laptop\"\nCHASSIS=laptop\n", QStringLiteral("Bobby’s Laptop"), "double quotes"},
        {"CHASSIS=desktop\nPRETTY_HOSTNAME='Office PC'\n", QStringLiteral("Office PC"), "single quotes, not the first line"},
        {"PRETTY_HOSTNAME=Plain\n", QStringLiteral("Plain"), "unquoted"},
        {"PRETTY_HOSTNAME=\"Say \\\"hi\\\"\"\n", QStringLiteral("Say \"hi\""), "escaped quotes inside"},
        {"CHASSIS=vm\n", QString(), "no pretty name: the host name is used"},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("machine-info"));
    for (const Case& c : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.content);
        // Closing flushes the content to disk; prettyHostName opens the file by its path and would
        // otherwise find it empty.
        file.close();
        EXPECT_EQ(prettyHostName(path), c.name) << c.why;
    }
    // A missing file gives the same empty name as a file without the key, so callers have one case
    // to handle.
    EXPECT_EQ(prettyHostName(dir.filePath(QStringLiteral("missing"))), QString());
}

TEST(ServicePublisher, refusesARecordItCannotCarryAndKeepsThePreviousOne)
{
    ServicePublisher publisher;
    QString error;
    // "k=" and 300 characters make 302 bytes, over the 255 that a length byte can express.
    EXPECT_FALSE(publisher.publish(uniqueName("refused"), kType, 5000, {{"k", std::string(300, 'v')}}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(publisher.isPublishing());
    ASSERT_TRUE(publisher.publish(uniqueName("kept"), kType, 5000, kRecord));
    EXPECT_FALSE(publisher.updateTxt({{"k", std::string(300, 'v')}}, &error));
    EXPECT_EQ(publisher.txt(), kRecord);
}

TEST(ServicePublisher, publishedRecordReadsBackThroughTheDaemon)
{
    VC_REQUIRE_AVAHI();
    ServiceBrowser browser(kType);
    browser.start();
    ServicePublisher publisher;
    const QString name = uniqueName("order");
    ASSERT_TRUE(publisher.publish(name, kType, 4321, kRecord));
    ASSERT_TRUE(waitUntil([&] { return publisher.isEstablished(); })) << "never established";
    ASSERT_TRUE(waitUntil([&] { return find(browser, name).has_value(); })) << "never resolved";
    const ResolvedService service = *find(browser, name);
    EXPECT_EQ(service.port, 4321);
    EXPECT_EQ(service.txt, kRecord);
    EXPECT_TRUE(service.local);
    EXPECT_FALSE(service.addresses.isEmpty());
    // Per instance: one entry with the address a sender connects to. The loopback address comes
    // with the instance as seen on the loopback interface, which resolves by itself.
    QList<ServiceInstance> instances;
    const auto instance = [&] {
        instances = browser.instances();
        return std::find_if(instances.cbegin(), instances.cend(), [&](const auto& i) { return i.name == name; });
    };
    EXPECT_TRUE(waitUntil([&] {
        const auto found = instance();
        return found != instances.cend() && found->addresses.contains(QHostAddress(QHostAddress::LocalHost));
    })) << addressesOf(browser, name).join(QLatin1Char(' ')).toStdString();
    const auto found = instance();
    ASSERT_NE(found, instances.cend());
    EXPECT_EQ(found->port, 4321);
    EXPECT_EQ(found->txt, kRecord);

    // A new record replaces the old one on the network; the running resolver reports it.
    const TxtRecord updated{{"first", "2"}, {"added", "yes"}};
    ASSERT_TRUE(publisher.updateTxt(updated));
    EXPECT_TRUE(waitUntil([&] { return find(browser, name) && find(browser, name)->txt == updated; }))
        << "the browser never saw the new record";

    publisher.withdraw();
    EXPECT_TRUE(waitUntil([&] { return !find(browser, name); })) << "still listed after withdrawal";
}

// A phone that joins the network has its IPv6 link-local address at once and its IPv4 address
// once DHCP answers: the later address is added (before the IPv6 one: the helper of another
// computer listens on IPv4 only), and an address the device gives up goes again.
TEST_F(BrowsedDevice, addressesTheDeviceAnnouncesLaterAreAddedAndGoneOnesRemoved)
{
    ASSERT_TRUE(device.publishAddress(host, "2001:db8::17"));
    ASSERT_TRUE(device.publishService(name, host, 4322));
    browser.start();
    ASSERT_TRUE(waitUntil([&] { return addressesOf(browser, name).contains(QStringLiteral("2001:db8::17")); }))
        << addressesOf(browser, name).join(QLatin1Char(' ')).toStdString();

    AvahiEntryGroup* ipv4 = device.publishAddress(host, "192.0.2.17");
    ASSERT_TRUE(ipv4);
    EXPECT_TRUE(waitUntil([&] {
        return addressesOf(browser, name) == QStringList{QStringLiteral("192.0.2.17"), QStringLiteral("2001:db8::17")};
    })) << addressesOf(browser, name).join(QLatin1Char(' ')).toStdString();

    device.withdraw(ipv4);
    EXPECT_TRUE(waitUntil([&] { return addressesOf(browser, name) == QStringList{QStringLiteral("2001:db8::17")}; }))
        << addressesOf(browser, name).join(QLatin1Char(' ')).toStdString();
}

// A sender that connects as soon as a device is listed must already know every address the
// daemon has for its host, not only the one the resolver met first: that one may be the IPv6
// address that the helper of another computer does not listen on.
TEST_F(BrowsedDevice, isReportedWithEveryAddressItsHostHasAlready)
{
    ASSERT_TRUE(device.publishAddress(host, "2001:db8::19"));
    ASSERT_TRUE(device.publishAddress(host, "192.0.2.19"));
    ASSERT_TRUE(device.publishService(name, host, 4324));
    std::optional<QStringList> first;
    QObject::connect(&browser, &ServiceBrowser::resolved, [&](const ResolvedService& service) {
        if (service.name == name && !first)
            first = unscoped(service.addresses);
    });
    browser.start();
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, (QStringList{QStringLiteral("192.0.2.19"), QStringLiteral("2001:db8::19")}));
}

// A changed TXT record stands beside the old one until the old one's goodbye (or its expiry),
// and a browser that starts meanwhile meets both in any order: once one of them goes, the record
// still on the network is the one reported, not the one that happened to come last.
TEST_F(BrowsedDevice, aTxtRecordThatGoesLeavesTheOneStillThere)
{
    const TxtRecord kept{{"generation", "1"}};
    const TxtRecord going{{"generation", "2"}};
    ASSERT_TRUE(device.publishAddress(host, "192.0.2.18"));
    ASSERT_TRUE(device.publishServiceRecords(name, host, 4323, kept));
    browser.start();
    const auto reported = [&](const TxtRecord& txt) {
        return waitUntil([&] { return find(browser, name) && find(browser, name)->txt == txt; });
    };
    ASSERT_TRUE(reported(kept));

    AvahiEntryGroup* second = device.publishTxt(name, going);
    ASSERT_TRUE(second);
    ASSERT_TRUE(reported(going)) << "the newer record";
    device.withdraw(second);
    EXPECT_TRUE(reported(kept)) << "the record that went is still reported";
}

TEST(ServicePublisher, takesAnotherNameWhenItsNameIsTaken)
{
    VC_REQUIRE_AVAHI();
    const QString name = uniqueName("clash");
    ServicePublisher first;
    ServicePublisher second;
    ASSERT_TRUE(first.publish(name, kType, 5001, kRecord));
    // The first publisher must hold the name before the second asks for it, or it would be open
    // which of the two gets renamed.
    ASSERT_TRUE(waitUntil([&] { return first.isEstablished(); }));
    ASSERT_TRUE(second.publish(name, kType, 5002, kRecord));
    ASSERT_TRUE(waitUntil([&] { return second.isEstablished(); }));
    EXPECT_EQ(first.publishedName(), name);
    EXPECT_NE(second.publishedName(), name);
    EXPECT_TRUE(second.publishedName().startsWith(name));

    // The renamed service still takes TXT updates under its new name.
    ServiceBrowser browser(kType);
    browser.start();
    const TxtRecord updated{{"renamed", "1"}};
    ASSERT_TRUE(second.updateTxt(updated));
    // The port tells the two services apart: 5002 belongs to the second.
    EXPECT_TRUE(waitUntil([&] {
        const auto found = find(browser, second.publishedName());
        return found && found->txt == updated && found->port == 5002;
    }));
}

TEST(ServicePublisher, aNameLongerThanOneLabelIsCutBetweenCharacters)
{
    VC_REQUIRE_AVAHI();
    // A DNS-SD instance name is one label of at most 63 bytes; the computer's name may be longer.
    const QString base = uniqueName("long");
    const QString name = base + QString(30, QChar(0x65E5));  // three bytes a character
    ServicePublisher publisher;
    ASSERT_TRUE(publisher.publish(name, kType, 5003, kRecord));
    ASSERT_TRUE(waitUntil([&] { return publisher.isEstablished(); }));
    // The base is plain ASCII, so its size is its byte count. With a base of 14 bytes, (63 - 14) /
    // 3 = 16 characters fit and the name takes 62 bytes; a seventeenth would need 65, so one byte
    // stays unused.
    EXPECT_EQ(publisher.publishedName(), base + QString((63 - base.size()) / 3, QChar(0x65E5)));
}

TEST(ServicePublisher, worksOnAThreadOfItsOwn)
{
    VC_REQUIRE_AVAHI();
    // The secure receiver publishes from its own thread.
    QThread thread;
    thread.start();
    auto* publisher = new ServicePublisher;
    publisher->moveToThread(&thread);
    const QString name = uniqueName("thread");
    // Runs on the publisher's thread while this one blocks, which keeps the captured references
    // valid. A blocking call to the calling thread itself would deadlock.
    QMetaObject::invokeMethod(publisher, [&] { publisher->publish(name, kType, 5003, kRecord); }, Qt::BlockingQueuedConnection);

    ServiceBrowser browser(kType);
    browser.start();
    EXPECT_TRUE(waitUntil([&] { return find(browser, name).has_value(); }));
    // The publisher is deleted on the thread it lives on, so that thread's event loop must still
    // be running; quit comes afterwards.
    QMetaObject::invokeMethod(publisher, [&] { delete publisher; }, Qt::BlockingQueuedConnection);
    EXPECT_TRUE(waitUntil([&] { return !find(browser, name); })) << "destroying the publisher must withdraw it";
    thread.quit();
    // A QThread must have finished before its object is destroyed at the end of the test.
    thread.wait();
}
