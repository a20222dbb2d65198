// The launched program's update and news checks against a real HTTPS server on loopback (what
// it sends, what it keeps from the answers, what the user sees when a check fails), and the
// usage record and newsletter prompt that follow the launch.
#include "tests/app/ui/UiTestSupport.h"

#include "HttpsTestServer.h"
#include "app/AppDelegate.h"
#include "app/ui/InformationWindows.h"
#include "app/periphery/UpdaterHooks.h"
#include "app/ui/MainWindowController.h"
#include "support/Log.h"
#include "support/UserDefaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QSysInfo>

#include <gtest/gtest.h>

using namespace vc;
using vc::test::HttpsTestServer;
using vc::test::ScriptedResponse;

namespace {

const QByteArray currentFeed = R"({"version": "0.0.1", "downloadURL": "https://example.com/download"})";

class UpdateHooks : public ::testing::Test {
protected:
    UpdateHooks()
    {
        library.defaults().setValue(QStringLiteral("SUSendProfileInfo"), true);
        delegate.applicationWillFinishLaunching();
        delegate.applicationDidFinishLaunching();
        log::setLevel(log::Error | log::Warning | log::Info);
        UpdateChecker& updater = *delegate.updater();
        updater.client().setSslConfiguration(HttpsTestServer::clientConfiguration());
        updater.setFeedUrl(server.url("/feed"));
        updater.setNewsFeedUrl(server.url("/news"));
        server.setResponse("/feed", ScriptedResponse::ok(currentFeed));
    }

    // A check the program starts by itself, or one the user asked for, run to its end.
    void check(bool userInitiated, bool news = false)
    {
        UpdateChecker& updater = *delegate.updater();
        news ? updater.checkForNews(userInitiated) : updater.checkForUpdates(userInitiated);
        ASSERT_TRUE(test::waitUntil([&] { return !updater.isCheckingForUpdates() && !updater.isCheckingForNews(); }));
        QCoreApplication::processEvents(); // the failure alert comes on the next turn
    }

    QAction* menuItem(const QString& text) const
    {
        for (QAction* action : delegate.mainWindowController()->menuBar()->findChildren<QAction*>()) {
            if (action->text().startsWith(text))
                return action;
        }
        return nullptr;
    }

    test::Library library;
    test::RecordingPresenter presenter;
    HttpsTestServer server;
    AppDelegate delegate{presenter, library.defaults()};
};

TEST_F(UpdateHooks, theLaunchRemovesTheProfileDefault)
{
    EXPECT_FALSE(library.defaults().contains(QStringLiteral("SUSendProfileInfo")));
}

// The identifier is made by the first check and every later check sends the same one.
TEST_F(UpdateHooks, everyUpdateCheckSendsTheOneStoredUuid)
{
    EXPECT_FALSE(library.defaults().contains(QStringLiteral("SUUpdateUUID")));
    check(false);
    const QString uuid = library.defaults().stringValue(QStringLiteral("SUUpdateUUID"));
    ASSERT_FALSE(uuid.isEmpty());
    check(true);
    ASSERT_EQ(server.requests().size(), 2);
    for (const auto& request : server.requests())
        EXPECT_EQ(request.header("tamsel-uuid"), uuid.toUtf8());
    EXPECT_EQ(library.defaults().stringValue(QStringLiteral("SUMajorVersionString")),
              majorVersionText(QSysInfo::productVersion()));
}

TEST_F(UpdateHooks, aNewSystemVersionForgetsTheSkippedVersionOnce)
{
    library.defaults().setValue(QStringLiteral("SUMajorVersionString"), QStringLiteral("10.15"));
    library.defaults().setValue(QStringLiteral("SUSkippedVersion"), QStringLiteral("9.0"));
    check(false);
    EXPECT_TRUE(delegate.updater()->skippedVersion().isEmpty());
    library.defaults().setValue(QStringLiteral("SUSkippedVersion"), QStringLiteral("9.0"));
    check(false);
    EXPECT_EQ(delegate.updater()->skippedVersion(), "9.0") << "the same system: the skip stays";
}

TEST_F(UpdateHooks, theNewsletterHeaderOfTheUpdateFeedIsKept)
{
    server.setResponse("/feed", ScriptedResponse::ok(currentFeed, {{"tamsel-newsletter", "1"}}));
    check(false);
    EXPECT_TRUE(library.defaults().boolValue(QStringLiteral("newsletterSubscribed4")));
    EXPECT_TRUE(library.defaults().boolValue(QStringLiteral("newsletterSupressed4")));

    library.defaults().remove(QStringLiteral("newsletterSupressed4"));
    server.setResponse("/feed", ScriptedResponse::ok(currentFeed, {{"tamsel-newsletter", "0"}}));
    check(false);
    EXPECT_TRUE(library.defaults().contains(QStringLiteral("newsletterSubscribed4")));
    EXPECT_FALSE(library.defaults().boolValue(QStringLiteral("newsletterSubscribed4")));
    EXPECT_FALSE(library.defaults().contains(QStringLiteral("newsletterSupressed4")));
}

TEST_F(UpdateHooks, theNewsFeedIsAskedForAsTheProgramAndVersion)
{
    server.setResponse("/news", ScriptedResponse::ok("<rss version=\"2.0\"><channel></channel></rss>"));
    log::Capture capture;
    check(false, true);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("user-agent"), "Vellumcast/" VC_BUNDLE_VERSION);
    EXPECT_FALSE(server.requests()[0].header("tamsel-uuid").has_value());
    EXPECT_TRUE(capture.contains(QStringLiteral("Vellumcast: Finished checking for news")));
}

// A failed check the user asked for is shown; one the program started by itself only logs.
TEST_F(UpdateHooks, aFailedCheckIsShownOnlyWhenTheUserAskedForIt)
{
    server.stop();
    const struct {
        bool news;
        bool userInitiated;
        const char* logLine;
        const char* message; // none: nothing shown
        bool withSuggestion;
    } cases[] = {
        {false, true, "Vellumcast: Update check failed (userInitiated=1): ", "Update Check Failed", true},
        {false, false, "Vellumcast: Update check failed (userInitiated=0): ", nullptr, false},
        {true, true, "Vellumcast: News check failed (userInitiated=1): ", "News Check Failed", false},
        {true, false, "Vellumcast: News check failed (userInitiated=0): ", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        presenter.alerts.clear();
        log::Capture capture;
        check(c.userInitiated, c.news);
        EXPECT_TRUE(capture.contains(QString::fromLatin1(c.logLine) + QStringLiteral("Cannot reach ")
                                     + server.hostAndPort()));
        ASSERT_EQ(presenter.alerts.size(), c.message ? 1 : 0);
        if (!c.message)
            continue;
        const Alert& alert = presenter.alerts[0];
        EXPECT_EQ(alert.message, c.message);
        EXPECT_EQ(alert.style, Alert::Style::Warning);
        EXPECT_EQ(alert.buttons, QStringList{"OK"});
        EXPECT_TRUE(alert.informativeText.startsWith(QStringLiteral("Cannot reach ") + server.hostAndPort()));
        // The description, a blank line and the suggestion, when there is one.
        EXPECT_EQ(alert.informativeText.contains(QStringLiteral("\n\nCheck your connection")), c.withSuggestion);
    }
}

TEST_F(UpdateHooks, aFinishedCheckIsLogged)
{
    log::Capture capture;
    check(true);
    EXPECT_TRUE(capture.contains(QStringLiteral("Vellumcast: Finished checking for updates")));
}

// Without feeds (this build has no web-site host) the items are off and say why; with them
// they are on, the news item only with a news feed.
TEST_F(UpdateHooks, theMenuItemsFollowTheFeeds)
{
    QAction* updates = menuItem(QStringLiteral("Check for Updates…"));
    QAction* news = menuItem(QStringLiteral("Check for News…"));
    ASSERT_TRUE(updates && news);
    QMenu* menu = qobject_cast<QMenu*>(updates->parent());
    ASSERT_TRUE(menu);

    Q_EMIT menu->aboutToShow();
    EXPECT_TRUE(updates->isEnabled());
    EXPECT_EQ(updates->text(), "Check for Updates…");
    EXPECT_TRUE(news->isEnabled());

    // Chosen from the menu, a check is the user's: its outcome is told even when there is
    // nothing new.
    server.setResponse("/news", ScriptedResponse::ok("<rss version=\"2.0\"><channel></channel></rss>"));
    updates->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return presenter.alerts.size() == 1; }));
    EXPECT_EQ(presenter.alerts[0].message, "You’re up to date!");
    news->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return presenter.alerts.size() == 2; }));
    EXPECT_EQ(presenter.alerts[1].message, "No News");
    EXPECT_EQ(server.requestedPaths(), (QList<QByteArray>{"/feed", "/news"}));

    EXPECT_EQ(news->text(), "Check for News…");
    delegate.updater()->setNewsFeedUrl({});
    Q_EMIT menu->aboutToShow();
    EXPECT_FALSE(news->isEnabled());
    EXPECT_EQ(news->text(), "Check for News… (not configured in this build)");

    delegate.updater()->setFeedUrl({});
    Q_EMIT menu->aboutToShow();
    EXPECT_FALSE(updates->isEnabled());
    EXPECT_EQ(updates->text(), "Check for Updates… (not configured in this build)");
}

TEST(UpdateHooksWithoutHost, aBuildWithoutSiteHostMakesNoAutomaticChecks)
{
    test::Library library;
    test::RecordingPresenter presenter;
    AppDelegate delegate(presenter, library.defaults());
    delegate.applicationDidFinishLaunching();
    if (!delegate.updater()->feedUrl().isEmpty())
        GTEST_SKIP() << "this build is configured with a web-site host";
    EXPECT_FALSE(delegate.updater()->automaticChecksEnabled());
}

// A launch is a day of use. It used to count as a completed send as well ("mlActivityCounter"),
// which only the send sheet may count.
TEST(LaunchUsage, aLaunchCountsADayOfUseNotASend)
{
    test::Library library;
    test::RecordingPresenter presenter;
    AppDelegate delegate(presenter, library.defaults());
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(test::waitUntil([&] { return library.defaults().integerValue(QStringLiteral("daysActiveCount4")) == 1; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(library.defaults().contains(QStringLiteral("mlActivityCounter")));
    EXPECT_FALSE(library.defaults().contains(QStringLiteral("mlActivityDays")));
    EXPECT_TRUE(presenter.alerts.isEmpty()) << "no prompt on the first day";
}

TEST(LaunchUsage, theNewsletterPromptFollowsTheLaunchOnceAndKeepsTheAnswer)
{
    test::Library library;
    test::RecordingPresenter presenter;
    UserDefaults& defaults = library.defaults();
    const QDateTime now = QDateTime::currentDateTime();
    defaults.setValue(QStringLiteral("daysActiveCount4"), 5);
    defaults.setValue(QStringLiteral("dateLastActive4"), now.addDays(-1));
    defaults.setValue(QStringLiteral("mlDateFirstUsed"), now.addDays(-30));
    presenter.alertAnswer = 2; // "No, Thanks"
    AppDelegate delegate(presenter, defaults);
    delegate.applicationDidFinishLaunching();

    ASSERT_TRUE(test::waitUntil([&] { return defaults.boolValue(QStringLiteral("newsletterPrompted4")); }));
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].message, "Sign up for News from Tamsel Software");
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("newsletterSupressed4")));
    EXPECT_EQ(defaults.integerValue(QStringLiteral("daysActiveCount4")), 6);

    defaults.remove(QStringLiteral("newsletterSupressed4"));
    delegate.promptNewsletter();
    QCoreApplication::processEvents();
    EXPECT_EQ(presenter.alerts.size(), 1) << "once per run";
}

// The licence rule at launch asks the usage record whether the program was used before today:
// someone who used it yesterday sees the agreement, a new user on the first day does not.
TEST(LaunchUsage, theLicenceRuleAsksTheUsageRecord)
{
    for (const bool usedYesterday : {true, false}) {
        SCOPED_TRACE(usedYesterday ? "used yesterday" : "first day");
        test::Library library;
        test::RecordingPresenter presenter;
        if (usedYesterday) {
            library.defaults().setValue(QStringLiteral("daysActiveCount4"), 1);
            library.defaults().setValue(QStringLiteral("dateLastActive4"), QDateTime::currentDateTime().addDays(-1));
        }
        AppDelegate delegate(presenter, library.defaults());
        delegate.applicationDidFinishLaunching();
        ASSERT_TRUE(test::waitUntil([&] { return library.defaults().contains(QStringLiteral("licenseAgreementVersion")); }));
        const auto* window = delegate.licenseAgreementWindowController();
        EXPECT_EQ(window && window->isVisible(), usedYesterday);
    }
}

} // namespace
