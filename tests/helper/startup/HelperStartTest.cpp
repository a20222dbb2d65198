#include "tests/helper/service/ServiceTestSupport.h"

#include "TestEnvironment.h"
#include "helper/startup/HelperAppDelegate.h"
#include "support/HelperNotification.h"
#include "support/Log.h"
#include "support/Log.h"
#include "support/UserDefaults.h"
#include "support/crash/TSCrashReportingConsent.h"

#include <QDBusConnection>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vc;
using vc::test::waitUntil;

namespace {

// Counts the preference signals this process sends. The session bus is shared by every test
// running at the same time, so only signals from our own connection count.
class OwnSignalCounter : public QObject {
    Q_OBJECT
public:
    OwnSignalCounter()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Subscribing to the unique name of our own connection is what filters out other senders.
        // Without a bus the && stops before connect, and listening() stays false.
        m_listening = bus.isConnected()
            && bus.connect(bus.baseService(), QString::fromLatin1(kHelperNotificationPath),
                           QString::fromLatin1(kHelperNotificationInterface),
                           QString::fromLatin1(kHelperNotificationMember), this, SLOT(onSignal()));
    }
    bool listening() const { return m_listening; }
    int count = 0;

public Q_SLOTS:
    void onSignal() { ++count; }

private:
    bool m_listening = false;
};

class HelperStart : public ::testing::Test {
protected:
    HelperOptions options()
    {
        HelperOptions result;
        result.setUpLogging = false;
        // This test program is no helper: its parallel runs must not terminate each other.
        result.terminateOlderInstances = false;
        return result;
    }
    // The callbacks capture the fixture, so it must outlive the app delegate built with this
    // factory. It does: each delegate is a local of the test body or a member of the derived
    // fixture, which is destroyed first.
    PrintServerFactory factory()
    {
        return [this](QObject*) {
            return PrintServerBinding{&delegate,
                                      [this](PrinterService& service) {
                                          attachedTo = &service;
                                          // The service is handed over before it starts.
                                          attachedBeforeStart = !service.isListening();
                                      },
                                      [this] { ++startCalls; }};
        };
    }

    vc::test::PrivateHome home;
    UserDefaults defaults{QStringLiteral("com.tamsel.VellumcastHelper")};
    vc::test::RecordingDelegate delegate;
    PrinterService* attachedTo = nullptr;
    bool attachedBeforeStart = false;
    int startCalls = 0;
};

// A launched helper delegate whose preference writes and session-bus signals are counted.
class HelperLaunch : public HelperStart {
protected:
    void SetUp() override
    {
        if (!signals.listening())
            GTEST_SKIP() << "no session bus";
        app = std::make_unique<HelperAppDelegate>(factory(), defaults, options());
        // The spy is connected before the launch, so the first write cannot slip past it.
        saved = std::make_unique<QSignalSpy>(app.get(), &HelperAppDelegate::printerServicePreferencesSaved);
        app->applicationDidFinishLaunching();
    }

    OwnSignalCounter signals;
    std::unique_ptr<HelperAppDelegate> app;
    std::unique_ptr<QSignalSpy> saved;
};

} // namespace

TEST_F(HelperLaunch, wiresThePrintServerAndPublishesThePreferencesOnce)
{
    ASSERT_NE(app->printerService(), nullptr);
    EXPECT_EQ(attachedTo, app->printerService());
    EXPECT_TRUE(attachedBeforeStart);
    EXPECT_EQ(startCalls, 1);
    EXPECT_EQ(app->printServer(), &delegate);
    EXPECT_TRUE(app->printerService()->isListening());

    ASSERT_TRUE(waitUntil([&] { return saved->size() == 1; }));
    // What the main application reads, from another process's point of view.
    UserDefaults reader(QStringLiteral("com.tamsel.VellumcastHelper"));
    EXPECT_EQ(reader.stringValue(QStringLiteral("serviceIdentifier")), app->printerService()->identifier());
    EXPECT_EQ(reader.integerValue(QStringLiteral("servicePort")), app->printerService()->port());
    EXPECT_TRUE(waitUntil([&] { return signals.count == 1; }));

    // The publication during launch and the launch's own request are one write.
    vc::test::spin(500);
    // Waiting for a count of 1 succeeds as soon as the first write shows; the 500 ms above give a
    // second one time to appear.
    EXPECT_EQ(saved->size(), 1);
    EXPECT_EQ(signals.count, 1);
}

TEST_F(HelperLaunch, publicationsWithinTheDelayGiveOneWrite)
{
    // Both counters must have settled on the launch's own write first. The two publications below
    // then take them from 1 to 2, not to 3.
    ASSERT_TRUE(waitUntil([&] { return saved->size() == 1 && signals.count == 1; }));
    Q_EMIT app->printerService()->didPublishService();
    vc::test::spin(100);
    Q_EMIT app->printerService()->didPublishService();
    ASSERT_TRUE(waitUntil([&] { return saved->size() == 2; }));
    vc::test::spin(400);
    EXPECT_EQ(saved->size(), 2);
    EXPECT_TRUE(waitUntil([&] { return signals.count == 2; }));
    vc::test::spin(100);
    EXPECT_EQ(signals.count, 2);
}

TEST_F(HelperStart, logLevelComesFromDefaultsAtLaunch)
{
    struct Case {
        std::optional<qint64> stored;
        unsigned level;
        bool infoWritten;
        const char* why;
    };
    // Going by these cases, bit 1 lets errors through, 2 warnings and 4 info. The line searched
    // for below is an info line, so 5 = 1 + 4 writes it and 2 does not.
    const Case cases[] = {
        {std::nullopt, 15, true, "absent: the built-in level, everything"},
        {0, 0, false, "0 silences every line"},
        {5, 5, true, "bits, not a threshold: errors and info, no warnings"},
        {2, 2, false, "warnings only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Absent and 0 are different cases, so nullopt removes the key instead of storing a
        // number.
        if (c.stored)
            defaults.setValue(QStringLiteral("ddLogLevel"), *c.stored);
        else
            defaults.remove(QStringLiteral("ddLogLevel"));
        // Capturing starts before the delegate exists, so lines written during its launch are
        // included.
        log::Capture capture;
        {
            HelperAppDelegate app(factory(), defaults, options());
            app.applicationDidFinishLaunching();
            EXPECT_EQ(log::level(), c.level);
            EXPECT_EQ(capture.contains(QStringLiteral("Chosen port")), c.infoWritten);
        }
    }
    // The level outlives each delegate and the last case left it at 2; later tests look for info
    // lines.
    log::setLevel(15);
}

TEST_F(HelperStart, terminationWithdrawsTheService)
{
    HelperAppDelegate app(factory(), defaults, options());
    app.applicationDidFinishLaunching();
    // Read while the service is listening: the client below needs the old port to show that
    // nothing accepts connections there any more.
    const int port = app.printerService()->port();
    app.applicationWillTerminate();
    EXPECT_FALSE(app.printerService()->isListening());
    EXPECT_EQ(app.printerService()->netService(), nullptr);
    vc::test::PlainClient client(port);
    EXPECT_FALSE(client.connected());
}

#include "HelperStartTest.moc"

// The helper follows the decision that the main application keeps in its own domain, written
// there from outside the helper; it never asks and never writes the first-launch date.
TEST_F(HelperLaunch, followsTheMainApplicationsCrashReportDecision)
{
    vc::log::Capture capture;
    TSCrashReportingConsent* consent = app->crashReportingConsent();
    ASSERT_NE(consent, nullptr);
    EXPECT_TRUE(consent->isHelper());
    EXPECT_FALSE(consent->isChecking());
    UserDefaults mainApplication(QStringLiteral("com.tamsel.VellumcastMac"));
    EXPECT_FALSE(mainApplication.contains(TSCrashReportingConsent::firstLaunchDateKey()));

    mainApplication.setValue(TSCrashReportingConsent::sendCrashReportsKey(), true);
    // This build has no DSN: following "yes" is the attempt to start, which says so once.
    EXPECT_TRUE(waitUntil([&] {
        return capture.contains(QStringLiteral("TSCrashReporting: no TSSentryDSN in Info.plist; crash reporting stays off"));
    }));
    EXPECT_EQ(consent->storedDecision(), TSCrashReportingConsent::Decision::Yes);
    mainApplication.setValue(TSCrashReportingConsent::sendCrashReportsKey(), false);
    EXPECT_TRUE(waitUntil([&] { return consent->storedDecision() == TSCrashReportingConsent::Decision::No; }));
    EXPECT_FALSE(consent->coordinator().isRunning());
}
