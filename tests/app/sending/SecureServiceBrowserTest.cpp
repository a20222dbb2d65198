// The browser of the encrypted road's services: its lookup rule as data, and the list, its
// change signal and its retry against the real avahi-daemon the test command starts.
#include "tests/app/AppTestSupport.h"
#include "WaitUntil.h"
#include "app/sending/SecureServiceBrowser.h"
#include "platform/avahi/ServiceBrowser.h"
#include "platform/avahi/ServicePublisher.h"
#include "security/SecureTXT.h"
#include "support/Log.h"

#include <QElapsedTimer>
#include <QUuid>

#include <gtest/gtest.h>

using namespace vc;
using sending::SecureServiceBrowser;
using test::waitUntil;
using Instance = SecureServiceBrowser::Instance;

namespace {

const QString kLocal = QStringLiteral("local.");

Instance instance(const char* name, std::optional<const char*> identifier)
{
    return {QString::fromUtf8(name), kLocal,
            identifier ? std::optional(QString::fromUtf8(*identifier)) : std::nullopt};
}

std::optional<QString> text(const char* value)
{
    return value ? std::optional(QString::fromUtf8(value)) : std::nullopt;
}

TEST(SecureServiceLookup, findsByIdentifierFirstAndByNameOnlyWithoutAnother)
{
    const QList<Instance> instances{instance("Office", "X"), instance("Office 2", "X"), instance("Desk", std::nullopt),
                                    instance("Lab", "Z")};
    struct Case {
        const char* reason;
        const char* identifier;
        const char* name;
        const char* expected; // the instance's name, or nothing
    };
    const Case cases[] = {
        {"the same identifier and name: that one", "X", "Office 2", "Office 2"},
        {"the identifier with another name: its first instance", "X", "Desk", "Office"},
        {"the identifier alone: its first instance", "X", nullptr, "Office"},
        {"a name without identifier never matches one that advertises an identifier", nullptr, "Office", nullptr},
        {"a name without identifier finds an instance without one", nullptr, "Desk", "Desk"},
        {"an identifier nobody advertises falls back to the name of one without", "Y", "Desk", "Desk"},
        {"an identifier nobody advertises with the name of one that advertises another", "Y", "Lab", nullptr},
        {"neither given", nullptr, nullptr, nullptr},
        {"an unknown name", nullptr, "Kitchen", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const auto found = SecureServiceBrowser::lookup(instances, text(c.identifier), text(c.name));
        ASSERT_EQ(found.has_value(), c.expected != nullptr);
        if (found)
            EXPECT_EQ(found->name, QString::fromUtf8(c.expected));
    }
}

avahi::ResolvedService resolved(const char* name, int interfaceIndex, TxtRecord txt, const char* domain = "local")
{
    avahi::ResolvedService service;
    service.name = QString::fromUtf8(name);
    service.type = QString::fromLatin1(SecureTXT::secureServiceType);
    service.domain = QString::fromUtf8(domain);
    service.interfaceIndex = interfaceIndex;
    service.txt = std::move(txt);
    return service;
}

TEST(SecureServiceList, listsEachInstanceOnceWithItsTrimmedIdentifier)
{
    const TxtRecord office{{"_vellumcast.identifier", " ID-1 "}};
    const QList<avahi::ResolvedService> services{
        resolved("Office", 2, office),
        // The same service on a second interface counts once.
        resolved("Office", 3, office),
        resolved("Blank", 2, TxtRecord{{"_vellumcast.identifier", "  "}}),
        resolved("Bare", 2, TxtRecord{}),
        // Another domain is another instance.
        resolved("Office", 2, office, "example.org"),
    };
    const QList<Instance> expected{
        instance("Office", "ID-1"), instance("Blank", std::nullopt), instance("Bare", std::nullopt),
        {QStringLiteral("Office"), QStringLiteral("example.org."), QStringLiteral("ID-1")},
    };
    EXPECT_EQ(SecureServiceBrowser::instancesOf(services), expected);
}

// A device of our own on the real daemon, advertising the secure service with an identifier.
struct SecurePublication {
    QString name = QStringLiteral("Secure ") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    avahi::ServicePublisher publisher;

    bool publish(quint16 port, const TxtRecord& txt, QString* error)
    {
        return publisher.publish(name, QString::fromLatin1(SecureTXT::secureServiceType), port, txt, error);
    }
    TxtRecord txt(const char* type = "iOS") const
    {
        return SecureTXT::txtRecord(SecureTXT::secureEntries(identifier.toStdString(), type, "KEYID"));
    }
};

bool listed(const SecureServiceBrowser& browser, const Instance& wanted)
{
    return browser.instances().contains(wanted);
}

TEST(SecureServiceBrowserOnTheNetwork, tellsOfChangesToTheListOnly)
{
    VC_REQUIRE_AVAHI();
    test::Library library;
    SecurePublication device;
    QString error;
    ASSERT_TRUE(device.publish(4711, device.txt(), &error)) << error.toStdString();

    SecureServiceBrowser browser;
    // Other tests publish on the same daemon, so the signal comes for their devices too; what
    // must never come is a signal with the list as it was.
    QList<Instance> last;
    int changes = 0;
    int signalsWithoutChange = 0;
    QObject::connect(&browser, &SecureServiceBrowser::changed, [&] {
        ++changes;
        if (browser.instances() == last)
            ++signalsWithoutChange;
        last = browser.instances();
    });
    browser.start();
    browser.start();
    const Instance seen{device.name, kLocal, device.identifier};
    ASSERT_TRUE(waitUntil([&] { return listed(browser, seen); }, 15000));
    EXPECT_EQ(browser.lookupInstance(device.identifier, std::nullopt), seen);
    EXPECT_EQ(browser.instances().count(seen), 1);

    // A TXT change that leaves the identifier as it was reaches the browser (resolvers stay
    // on) and leaves the list as it was.
    const int before = changes;
    ASSERT_TRUE(device.publisher.updateTxt(device.txt("MacOS"), &error)) << error.toStdString();
    ASSERT_TRUE(waitUntil([&] {
        const auto services = browser.serviceBrowser()->services();
        return std::any_of(services.cbegin(), services.cend(), [&](const avahi::ResolvedService& service) {
            return service.name == device.name && service.txt.find(SecureTXT::typeKey)
                && service.txt.find(SecureTXT::typeKey)->value == std::optional(Bytes{'M', 'a', 'c', 'O', 'S'});
        });
    }, 15000));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(signalsWithoutChange, 0) << "a signal came with the list unchanged";

    // A new identifier is a change.
    device.identifier = QStringLiteral("OTHER-") + device.identifier;
    ASSERT_TRUE(device.publisher.updateTxt(device.txt(), &error)) << error.toStdString();
    const Instance renamed{device.name, kLocal, device.identifier};
    ASSERT_TRUE(waitUntil([&] { return listed(browser, renamed); }, 15000));
    EXPECT_GT(changes, before);

    // Gone from the network, gone from the list.
    device.publisher.withdraw();
    ASSERT_TRUE(waitUntil([&] { return !listed(browser, renamed); }, 15000));
    EXPECT_FALSE(browser.hasInstance(device.identifier, device.name));
    EXPECT_EQ(signalsWithoutChange, 0) << "a signal came with the list unchanged";
}

// A failed browse is logged and retried five seconds later; meanwhile the devices seen before
// are still found, and one that appears in the gap shows only after the retry.
TEST(SecureServiceBrowserOnTheNetwork, aFailureKeepsTheListAndRetriesAfterFiveSeconds)
{
    VC_REQUIRE_AVAHI();
    test::Library library;
    SecurePublication first;
    QString error;
    ASSERT_TRUE(first.publish(4712, first.txt(), &error)) << error.toStdString();
    SecureServiceBrowser browser;
    browser.start();
    const Instance firstSeen{first.name, kLocal, first.identifier};
    ASSERT_TRUE(waitUntil([&] { return listed(browser, firstSeen); }, 15000));

    log::Capture log;
    QElapsedTimer sinceFailure;
    sinceFailure.start();
    Q_EMIT browser.serviceBrowser()->failed(QStringLiteral("Injected failure"));
    SecurePublication second;
    ASSERT_TRUE(second.publish(4713, second.txt(), &error)) << error.toStdString();
    const Instance secondSeen{second.name, kLocal, second.identifier};

    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("SecureServiceBrowser: browsing failed: Injected failure")); }, 1000));
    ASSERT_TRUE(waitUntil([&] { return listed(browser, secondSeen); }, 20000));
    EXPECT_GE(sinceFailure.elapsed(), SecureServiceBrowser::kRetryMsecs - 100) << "browsed again before the retry was due";
    // The retried browse reports each instance once it is resolved, one after the other.
    EXPECT_TRUE(waitUntil([&] { return browser.lookupInstance(first.identifier, first.name) == firstSeen; }));
}

// While the browse is down the last list answers: a device withdrawn in the gap is still found
// until the retried browse reports.
TEST(SecureServiceBrowserOnTheNetwork, lookupsAnswerFromTheLastListUntilTheRetryReports)
{
    VC_REQUIRE_AVAHI();
    test::Library library;
    SecurePublication device;
    QString error;
    ASSERT_TRUE(device.publish(4714, device.txt(), &error)) << error.toStdString();
    SecureServiceBrowser browser;
    browser.start();
    const Instance seen{device.name, kLocal, device.identifier};
    ASSERT_TRUE(waitUntil([&] { return listed(browser, seen); }, 15000));

    Q_EMIT browser.serviceBrowser()->failed(QStringLiteral("Injected failure"));
    device.publisher.withdraw();
    waitUntil([] { return false; }, 2000);
    EXPECT_EQ(browser.lookupInstance(device.identifier, std::nullopt), seen);
    EXPECT_TRUE(waitUntil([&] { return !listed(browser, seen); }, 20000));
}

} // namespace
