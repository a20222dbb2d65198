/*
 * Checks the small helpers for identifiers, digests, log texts, lists, main-thread dispatch and
 * the application's data folder. Tests that touch folders put a PrivateHome in place first, so
 * paths resolve inside it. Tests that need an event loop derive from MainThreadTest and turn the
 * loop themselves, because queued calls and timers run only while it turns.
 */
#include "support/AppSupport.h"
#include "support/Extensions.h"

#include "SupportTestApp.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace {

TEST(Extensions, uuidStringsAreCanonicalUppercaseAndNew)
{
    const QString a = vc::uuidString();
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(a)
                    .hasMatch())
        << a.toStdString();
    EXPECT_NE(a, vc::uuidString());
}

TEST(Extensions, md5OfTheUtf8Bytes)
{
    EXPECT_EQ(vc::md5String(QString()), std::nullopt);
    EXPECT_EQ(vc::md5String(""), std::nullopt);
    EXPECT_EQ(vc::md5String("abc"), QString("900150983cd24fb0d6963f7d28e17f72"));
    // "ü" as its two UTF-8 bytes, not as one Latin-1 byte.
    EXPECT_EQ(vc::md5String(QString::fromUtf8("\xc3\xbc")), QString("c03410a5204b21cd8229ff754688d743"));
}

struct PathCase {
    QString path;
    QString expected;
};

TEST(Extensions, pathsForLogLinesAbbreviateOnlyTheHomeFolder)
{
    // Must exist before homePath() is read, so that h is the private home. The home counts as a
    // prefix only when the path ends there or a slash follows.
    vc::test::PrivateHome home;
    const QString h = QDir::homePath();
    const std::vector<PathCase> cases = {
        {QString(), "(none)"},
        {h, "~"},
        {h + "/Documents/a.pdf", "~/Documents/a.pdf"},
        {h + "by/Documents", h + "by/Documents"},  // another user's home next to ours
        {"/etc/cups", "/etc/cups"},
        {"relative/path", "relative/path"},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(vc::describePathForLog(c.path), c.expected) << c.path.toStdString();
}

TEST(Extensions, errorsForLogLinesShowOneUnderlyingLevel)
{
    EXPECT_EQ(vc::describeErrorForLog(nullptr), "(no error)");
    vc::ErrorDescription plain{"POSIX", 13, nullptr};
    EXPECT_EQ(vc::describeErrorForLog(&plain), "POSIX 13");
    // Built from the innermost error outwards, since each one points to its cause. Of the chain D
    // 1, E 2, F 3 the text shows the first two levels and drops the third.
    auto third = std::make_shared<vc::ErrorDescription>(vc::ErrorDescription{"F", 3, nullptr});
    auto second = std::make_shared<vc::ErrorDescription>(vc::ErrorDescription{"E", 2, third});
    vc::ErrorDescription first{"D", 1, second};
    EXPECT_EQ(vc::describeErrorForLog(&first), "D 1 (E 2)");
    vc::ErrorDescription negative{"CUPS", -1, nullptr};
    EXPECT_EQ(vc::describeErrorForLog(&negative), "CUPS -1");
}

TEST(Extensions, removingAllDropsEveryEqualElement)
{
    const QStringList list{"a", "b", "a", "c"};
    EXPECT_EQ(vc::removingAll(list, QString("a")), (QStringList{"b", "c"}));
    EXPECT_EQ(vc::removingAll(list, QString("z")), list);
    EXPECT_EQ(vc::removingAll(QList<int>{}, 1), QList<int>{});
}

// Makes sure the application object exists before a test uses timers, processEvents or exec().
class MainThreadTest : public ::testing::Test {
protected:
    void SetUp() override { vc::test::supportTestApp(); }
};

// Queuing the call and then waiting for it on the same thread would block for good, so it has to
// run directly.
TEST_F(MainThreadTest, dispatchSyncOnMainRunsAtOnceOnTheMainThread)
{
    bool ran = false;
    vc::dispatchSyncOnMain([&] { ran = true; });
    EXPECT_TRUE(ran);  // no event loop turned: it did not go through the queue
}

TEST_F(MainThreadTest, dispatchSyncOnMainFromAWorkerWaitsForTheMainThread)
{
    QThread* mainThread = QThread::currentThread();
    std::atomic<bool> onMain{false};
    std::atomic<bool> returnedAfterRun{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // A plain bool is enough here: dispatchSyncOnMain returns after the closure has run. The
        // atomics carry the results to the main thread.
        bool ran = false;
        vc::dispatchSyncOnMain([&] {
            onMain = QThread::currentThread() == mainThread;
            ran = true;
        });
        returnedAfterRun = ran;
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    // The worker is blocked until this thread turns events, so the loop must run before join(). It
    // gives up after 5 s.
    while (!done && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(returnedAfterRun);
}

TEST_F(MainThreadTest, performAfterDelayRunsLaterAndNotAfterItsContextIsGone)
{
    QObject context;
    bool ran = false;
    vc::performAfterDelay(&context, 0.05, [&] { ran = true; });
    EXPECT_FALSE(ran);
    bool droppedRan = false;
    {
        // Destroyed before any event loop turns, so even a delay of zero must not let its call
        // run.
        QObject shortLived;
        vc::performAfterDelay(&shortLived, 0.0, [&] { droppedRan = true; });
    }
    QEventLoop loop;
    // 200 ms leaves the 50 ms call ample time to run.
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(droppedRan);
}

TEST(AppSupport, sharedFolderIsInTheDataHomeAndCreatedPrivate)
{
    vc::test::PrivateHome home;
    const QString expected = home.path() + "/data/Vellumcast for Mac";
    EXPECT_EQ(vc::applicationSupportFolder(), expected);
    EXPECT_FALSE(QDir(expected).exists());  // asking does not create it
    EXPECT_EQ(vc::ensureApplicationSupportFolder(), expected);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(expected).constData(), &info), 0);
    // The mask 07777 takes in the set-id and sticky bits, so exactly 0700 is required.
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // Without the variable, the path falls back to .local/share under the home folder.
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(vc::applicationSupportFolder(), home.path() + "/.local/share/Vellumcast for Mac");
}

TEST(AppSupport, ensuringTheFolderFailsVisiblyWhenItCannotBeMade)
{
    vc::test::PrivateHome home;
    // An ordinary file stands where the data folder belongs, so no folder can be created beneath
    // it.
    QFile blocker(home.path() + "/data");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    EXPECT_EQ(vc::ensureApplicationSupportFolder(), QString());
}

TEST_F(MainThreadTest, anErrorWithoutRecoveryEndsTheApplication)
{
    QTimer guard;
    guard.setSingleShot(true);
    bool guardFired = false;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        guardFired = true;
        QCoreApplication::exit(7);
    });

    // Recovery succeeded, so nothing may end the loop: the guard has to fire after 100 ms, and
    // exec() returns its 7.
    vc::didPresentErrorWithRecovery(true);
    guard.start(100);
    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_TRUE(guardFired);

    guardFired = false;
    // Called before exec() starts, when a direct QCoreApplication::exit() would have no effect, so
    // the request to end has to take hold once the loop runs. exec() must return 0 well before the
    // guard's 5 s.
    vc::didPresentErrorWithRecovery(false);
    guard.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(guardFired);
}

} // namespace
