/*
 * Checks that a posted preferences notification travels over the session bus to the watchers that
 * are alive and to nothing else. Watchers and spies are set up before anything is sent, and
 * QSignalSpy::wait then runs the event loop until the signal comes in or five seconds pass. The
 * tests need a session bus and are skipped without one.
 */
#include "support/HelperNotification.h"

#include "SupportTestApp.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class HelperNotificationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so no watcher is
        // created without a bus address.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus: run through scripts/test.sh, which starts a private one";
        vc::test::supportTestApp();
    }
};

TEST_F(HelperNotificationTest, aPostedNotificationReachesEveryWatcher)
{
    vc::HelperPreferencesWatcher first;
    vc::HelperPreferencesWatcher second;
    ASSERT_TRUE(first.isListening());
    QSignalSpy firstSpy(&first, &vc::HelperPreferencesWatcher::preferencesUpdated);
    QSignalSpy secondSpy(&second, &vc::HelperPreferencesWatcher::preferencesUpdated);
    ASSERT_TRUE(vc::postHelperPreferencesUpdated());
    ASSERT_TRUE(firstSpy.wait(5000));
    // The second watcher may already have been notified while the first spy was waiting. wait()
    // looks only for a new emission, so calling it then would time out although the signal had
    // arrived.
    if (secondSpy.isEmpty()) {
        ASSERT_TRUE(secondSpy.wait(5000));
    }
    EXPECT_EQ(firstSpy.size(), 1);
    EXPECT_EQ(secondSpy.size(), 1);
}

// The main application listens to exactly this signal; a signal on another member or path
// (or one with arguments from some other program) must not count as the helper's.
TEST_F(HelperNotificationTest, onlyTheHelpersSignalCounts)
{
    vc::HelperPreferencesWatcher watcher;
    QSignalSpy spy(&watcher, &vc::HelperPreferencesWatcher::preferencesUpdated);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Right path and interface, wrong member; the next message has the right member and interface
    // but the wrong path. Each differs in one part, so a watcher that ignored that part would push
    // the count above 1.
    bus.send(QDBusMessage::createSignal("/com/tamsel/VellumcastHelper", "com.tamsel.VellumcastHelper",
                                        "SomethingElse"));
    bus.send(QDBusMessage::createSignal("/com/tamsel/Other", "com.tamsel.VellumcastHelper",
                                        "VellumcastHelperPreferencesUpdated"));
    // The helper's own signal last: once it arrived, the others would have arrived before it.
    ASSERT_TRUE(vc::postHelperPreferencesUpdated());
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.size(), 1);
}

TEST_F(HelperNotificationTest, aWatcherGoneStopsListening)
{
    int received = 0;
    {
        vc::HelperPreferencesWatcher watcher;
        // The counter is captured by reference and declared outside the block, so it outlives the
        // watcher, whose destruction also ends this connection.
        QObject::connect(&watcher, &vc::HelperPreferencesWatcher::preferencesUpdated, [&] { ++received; });
    }
    // Shows that the notification really went round the bus. Without a live receiver, a count of
    // zero would also result from a signal that was never delivered.
    vc::HelperPreferencesWatcher live;
    QSignalSpy spy(&live, &vc::HelperPreferencesWatcher::preferencesUpdated);
    ASSERT_TRUE(vc::postHelperPreferencesUpdated());
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(received, 0);
}

} // namespace
