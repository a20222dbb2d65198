/*
 * Checks that the helper's preferences signal, posted on a D-Bus bus, reaches the watchers
 * listening there, and that posting or listening without a bus reports failure. The first test
 * uses the session bus of the environment, which others may share, so it asserts lower bounds
 * only. The fixture starts a dbus-daemon of its own, where exact counts hold. Wherever delivery is
 * expected, the watcher and its spy exist before the post, because a bus does not keep a signal
 * for later listeners.
 */
#include "support/HelperNotification.h"

#include "SupportTestApp.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// The bus the test command started: every watcher on it must hear a post.
TEST(HelperNotification, aPostedNotificationReachesEveryWatcherOnTheSessionBus)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus: run through scripts/test.sh, which starts a private one";
    vc::test::supportTestApp();
    vc::HelperPreferencesWatcher first;
    vc::HelperPreferencesWatcher second;
    ASSERT_TRUE(first.isListening());
    QSignalSpy firstSpy(&first, &vc::HelperPreferencesWatcher::preferencesUpdated);
    QSignalSpy secondSpy(&second, &vc::HelperPreferencesWatcher::preferencesUpdated);
    ASSERT_TRUE(vc::postHelperPreferencesUpdated());
    ASSERT_TRUE(firstSpy.wait(5000));
    // The second signal may already have arrived during the first wait. wait() wants a new
    // emission, so calling it then would time out.
    if (secondSpy.isEmpty()) {
        ASSERT_TRUE(secondSpy.wait(5000));
    }
    // Other tests may post on the same bus at the same time: at least our own post arrived.
    EXPECT_GE(firstSpy.size(), 1);
    EXPECT_GE(secondSpy.size(), 1);
}

// Exact counts need a bus nobody else posts on: a dbus-daemon of this test's own.
class PrivateBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vc::test::supportTestApp();
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty())
            GTEST_SKIP() << "no dbus-daemon to start a bus of the test's own";
        // --nofork keeps the daemon a direct child, so processId() and terminate() apply to it;
        // its address comes on standard output.
        m_daemon.start(daemon, {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(m_daemon.waitForStarted(5000));
        // Waits for a complete line, as the address may arrive in pieces.
        while (!m_daemon.canReadLine())
            ASSERT_TRUE(m_daemon.waitForReadyRead(5000));
        const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        // Qt keeps connections by name for the whole process; the process id keeps the names of
        // different daemons apart.
        m_name = QStringLiteral("private-bus-%1").arg(m_daemon.processId());
        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, m_name));
        ASSERT_TRUE(m_bus->isConnected());
    }
    void TearDown() override
    {
        // TearDown() also runs after a skipped or failed SetUp(), when there may be no connection
        // or no daemon.
        if (m_bus) {
            // The handle goes first: a named connection closes only when its last reference is
            // dropped.
            m_bus.reset();
            QDBusConnection::disconnectFromBus(m_name);
        }
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(5000);
        }
    }
    QProcess m_daemon;
    QString m_name;
    std::unique_ptr<QDBusConnection> m_bus;
};

TEST_F(PrivateBusTest, onlyTheHelpersSignalCountsAndEachPostCountsOnce)
{
    vc::HelperPreferencesWatcher watcher(*m_bus);
    ASSERT_TRUE(watcher.isListening());
    QSignalSpy spy(&watcher, &vc::HelperPreferencesWatcher::preferencesUpdated);
    // The three decoys each differ in one part: the member, then the path, then the interface.
    m_bus->send(QDBusMessage::createSignal("/com/tamsel/VellumcastHelper",
                                           "com.tamsel.VellumcastHelper", "SomethingElse"));
    m_bus->send(QDBusMessage::createSignal("/com/tamsel/Other", "com.tamsel.VellumcastHelper",
                                           "VellumcastHelperPreferencesUpdated"));
    m_bus->send(QDBusMessage::createSignal("/com/tamsel/VellumcastHelper", "com.tamsel.Other",
                                           "VellumcastHelperPreferencesUpdated"));
    // The helper's own signal last: once it arrived, the others had their chance before it.
    ASSERT_TRUE(vc::postHelperPreferencesUpdated(*m_bus));
    ASSERT_TRUE(spy.wait(5000));
    ASSERT_TRUE(vc::postHelperPreferencesUpdated(*m_bus));
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.size(), 2);
}

TEST_F(PrivateBusTest, aWatcherThatIsGoneHearsNothing)
{
    int received = 0;
    {
        vc::HelperPreferencesWatcher gone(*m_bus);
        // Counts only what the first watcher hears; it is destroyed before the post.
        QObject::connect(&gone, &vc::HelperPreferencesWatcher::preferencesUpdated, [&] { ++received; });
    }
    vc::HelperPreferencesWatcher live(*m_bus);
    QSignalSpy spy(&live, &vc::HelperPreferencesWatcher::preferencesUpdated);
    ASSERT_TRUE(vc::postHelperPreferencesUpdated(*m_bus));
    // The live watcher's signal proves the post went over the bus, so the zero below means
    // something.
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(received, 0);
}

TEST(HelperNotification, postingWithoutABusFailsInsteadOfPretending)
{
    vc::test::supportTestApp();
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus"));
    EXPECT_FALSE(vc::postHelperPreferencesUpdated(none));
    vc::HelperPreferencesWatcher watcher(none);
    EXPECT_FALSE(watcher.isListening());
}

} // namespace
