/*
 * Drives an AppDelegate on a private library and checks the support, licence, help and about
 * windows and the items of the Help menu. Tests that need menus go through Launched, which hands
 * over the links and then runs both launch steps; the others build the delegate, or only a window,
 * and call one step directly. A menu test finds its item by the full title, triggers it and reads
 * the outcome from the recording presenter, the delegate's window controllers or the visible
 * top-level windows. The licence tests share one stored key, and some remove it midway so that the
 * next value can only come from the action under test.
 */
#include "tests/app/ui/UiTestSupport.h"

#include "app/AppDelegate.h"
#include "app/ui/InformationWindows.h"
#include "app/ui/MainWindowController.h"
#include "app/ui/SupportWindow.h"
#include "support/Identifiers.h"
#include "support/SupportCenter.h"
#include "support/UserDefaults.h"
#include "support/crash/TSCrashReportingConsent.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QScrollBar>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <optional>

using namespace vc;

// The crash feedback changes the center's settings for its own message; the support action must
// find the program's own settings again every time.
TEST(SupportSetUp, theCenterIsSetUpAgainAtEveryCall)
{
    // The delegate is declared last because it works on the library's defaults and reports to the
    // presenter; locals are destroyed in reverse order, so both outlive it.
    test::Library library;
    test::RecordingPresenter presenter;
    AppDelegate delegate(presenter, library.defaults());
    // The first call yields the center; the four setters below then spoil settings that the second
    // call has to restore.
    SupportCenter& first = delegate.sharedSupportCenter();
    first.setWindowTitle(QStringLiteral("Something else"));
    first.setSubjects({SupportSubject::Other});
    first.setLanguages({});
    first.setAttachmentEntries({});

    // The fields are, in order, the site, the support address, the API host and the form
    // identifier. They are set after the first call, so the second one must also pick up changed
    // links.
    delegate.setPeripheryLinks({SiteLinks(QStringLiteral("www.example.com")), QStringLiteral("support@example.com"),
                                QStringLiteral("api.example.com"), QStringLiteral("abcdefghijklmnopqrstuvwxyz")});
    SupportCenter& center = delegate.sharedSupportCenter();
    // Equal addresses mean the center is set up again in place, so a reference taken earlier stays
    // usable and sees the new settings.
    EXPECT_EQ(&center, &first) << "one center for the whole run";
    EXPECT_EQ(center.apiHost(), "api.example.com");
    EXPECT_EQ(center.formIdentifier(), "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(center.supportEmail(), "support@example.com");
    EXPECT_EQ(center.privacyPolicyUrl().toString(), "https://www.example.com/privacy/");
    EXPECT_EQ(center.productName(), "Vellumcast");
    EXPECT_EQ(center.windowTitle(), "Support & Feedback");
    EXPECT_EQ(center.subjects(), (QList<SupportSubject>{SupportSubject::Question, SupportSubject::Problem,
                                                         SupportSubject::FeatureRequest, SupportSubject::Other}));
    EXPECT_EQ(center.languages(), (QStringList{"en", "de", "fr", "lu"}));
    const QList<SupportAttachmentEntry> entries = center.attachmentEntries();
    // Fatal on a mismatch, because the lines below index entries 0 and 1.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].title, "Preferences");
    EXPECT_EQ(entries[1].title, "Console Log");

    // "Preferences" is the main application's own defaults file.
    library.defaults().setValue(QStringLiteral("compressImages"), true);
    // The setting is stored after the entries were fetched but before make() runs, so finding it
    // in the data shows that the file is read when the attachment is made, not when the list is
    // built.
    const auto preferences = entries[0].make();
    ASSERT_TRUE(preferences);
    EXPECT_EQ(preferences->fileName, QString::fromLatin1(kMainAppIdentifier) + ".plist");
    EXPECT_TRUE(preferences->data.contains("compressImages"));
}

namespace {

const QString kLicenseKey = QStringLiteral("licenseAgreementVersion");

// The main window's menu item of that title, in any of its menus.
QAction* menuItem(AppDelegate& delegate, const QString& title)
{
    // Looks one level deep and returns the first exact match, so a title must include any "(not
    // configured in this build)" ending and a doubled "&&". Each entry of the menu bar has to have
    // a menu, since menu() is used at once.
    for (QAction* menu : delegate.mainWindowController()->menuBar()->actions())
        for (QAction* item : menu->menu()->actions())
            if (item->text() == title)
                return item;
    return nullptr;
}

bool licenseWindowShown(const AppDelegate& delegate)
{
    // A missing controller and a closed window both count as not shown, so a test need not know
    // whether the window was ever made.
    return delegate.licenseAgreementWindowController() && delegate.licenseAgreementWindowController()->isVisible();
}

// The program launched on a private library, with the pages and addresses given.
struct Launched {
    // The links go in before either launch step, so whatever the launch builds from them sees
    // these values. The members are already constructed when this body runs, although they are
    // declared below it.
    explicit Launched(const AppDelegate::PeripheryLinks& links = AppDelegate::PeripheryLinks::fromBuildSettings())
    {
        delegate.setPeripheryLinks(links);
        delegate.applicationWillFinishLaunching();
        delegate.applicationDidFinishLaunching();
    }
    // The order matters twice: the delegate's initializer uses the two members above it, and
    // destruction in reverse order ends the delegate first. Tests also unpack the struct by
    // position as library, presenter, delegate.
    test::Library library;
    test::RecordingPresenter presenter;
    AppDelegate delegate{presenter, library.defaults()};
};

} // namespace

// Who sees the agreement at launch: a user of an older agreement, or one who used the program on
// an earlier day before any was recorded; never a new user on the first day.
TEST(LicenseAgreement, launchShowsItToThoseWhoHaveNotSeenThisVersion)
{
    const struct {
        std::optional<qint64> stored;
        bool usedBeforeToday;
        bool shown;
        const char* why;
    } cases[] = {
        {std::nullopt, false, false, "a new user on the first day: recorded without showing"},
        {std::nullopt, true, true, "used on an earlier day, never recorded"},
        {20261101, false, true, "the last older version"},
        {20200101, true, true, "an old version"},
        {20261102, true, false, "this version"},
        {20270101, false, false, "a later version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        test::RecordingPresenter presenter;
        // Without a stored value the key stays absent instead of being set to 0, because "never
        // recorded" is a case of its own.
        if (c.stored)
            library.defaults().setValue(kLicenseKey, *c.stored);
        AppDelegate delegate(presenter, library.defaults());
        // Replaces the program's own record of use, so this test depends on neither the clock nor
        // stored dates. The lambda holds c by reference, which is fine as the delegate ends with
        // this pass of the loop.
        delegate.setWasActivelyUsedBeforeToday([&] { return c.usedBeforeToday; });
        delegate.showLicenseAgreementIfNeeded();
        EXPECT_EQ(licenseWindowShown(delegate), c.shown);
        // The recorded version may rise but not fall: 20200101 and an absent value both end as
        // 20261102, while 20270101 stays as it is.
        const qint64 expected = c.stored && *c.stored > 20261102 ? *c.stored : 20261102;
        EXPECT_EQ(library.defaults().value(kLicenseKey).toLongLong(), expected);
    }
}

// Without an answer handed in, the program's own record of the days of use decides.
TEST(LicenseAgreement, theFirstDayIsToldByTheRecordOfDaysOfUse)
{
    // Taken once, so the rows for today and yesterday lie exactly one day apart.
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        // The count alone cannot decide: two rows have 1 and differ only in the date. With 1 and
        // today, today is the only day of use; with 1 and yesterday, or with 2 and today, there
        // was an earlier day.
        std::optional<qint64> days;
        QDateTime lastActive;
        bool shown;
        const char* why;
    } cases[] = {
        {std::nullopt, {}, false, "never used"},
        {1, now, false, "first used today"},
        {2, now, true, "today and an earlier day"},
        {1, now.addDays(-1), true, "used yesterday, not yet today"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        test::RecordingPresenter presenter;
        // Both keys are written or neither is; "never used" means that the record does not exist
        // at all.
        if (c.days) {
            library.defaults().setValue(QStringLiteral("daysActiveCount4"), *c.days);
            library.defaults().setValue(QStringLiteral("dateLastActive4"), c.lastActive);
        }
        AppDelegate delegate(presenter, library.defaults());
        delegate.showLicenseAgreementIfNeeded();
        EXPECT_EQ(licenseWindowShown(delegate), c.shown);
        // The same version is recorded in every row, whether or not the window was shown, so a new
        // user is not asked on a later day.
        EXPECT_EQ(library.defaults().value(kLicenseKey).toLongLong(), 20261102);
    }
}

TEST(LicenseAgreement, theMenuShowsItAndRecordsTheVersionOnceVisible)
{
    Launched app;
    // The names refer to the members of app in the order of their declaration; the "&" keeps them
    // from being copies.
    auto& [library, presenter, delegate] = app;
    // The launch's own check, on the next turn: a first launch only records.
    EXPECT_TRUE(test::waitUntil([&] { return library.defaults().contains(kLicenseKey); }));
    EXPECT_FALSE(licenseWindowShown(delegate));

    // Clears what the launch recorded, so the value checked below can only come from the menu
    // item.
    library.defaults().remove(kLicenseKey);
    QAction* item = menuItem(delegate, QStringLiteral("License Agreement"));
    ASSERT_TRUE(item);
    item->trigger();
    ASSERT_TRUE(licenseWindowShown(delegate));
    EXPECT_EQ(library.defaults().value(kLicenseKey).toLongLong(), 20261102);

    // Made once and kept: it comes back as it was.
    LicenseAgreementWindowController* window = delegate.licenseAgreementWindowController();
    // Closing must only hide the window: the pointer is compared and used again after the item is
    // triggered a second time.
    window->close();
    item->trigger();
    EXPECT_EQ(delegate.licenseAgreementWindowController(), window);
    EXPECT_TRUE(window->isVisible());

    QAction* help = menuItem(delegate, QStringLiteral("Vellumcast Help"));
    ASSERT_TRUE(help);
    help->trigger();
    EXPECT_TRUE(delegate.helpWindowController()->isVisible());
    EXPECT_TRUE(delegate.helpWindowController()->textView()->toPlainText().contains("Vellumcast Help"));
}

// The agreement is shown from its beginning and cannot be edited; a text missing from the
// program leaves the window empty instead of failing.
TEST(InformationWindows, showTheirTextReadOnlyFromTheTopOrNothing)
{
    LicenseAgreementWindowController license;
    license.resize(300, 120); // far shorter than the text
    license.showWindow();
    // Shows that the text was really loaded; in an empty document the cursor and scroll checks
    // below would pass without proving anything.
    EXPECT_TRUE(license.textView()->toPlainText().contains("placeholder"));
    EXPECT_TRUE(license.textView()->isReadOnly());
    EXPECT_EQ(license.textView()->textCursor().position(), 0);
    // Means something only because the window is too small for the text; if everything fitted, the
    // scroll bar could have no value but 0.
    EXPECT_EQ(license.textView()->verticalScrollBar()->value(), 0);

    // The path replaces the built-in text, and nothing exists under it. Showing the window must
    // still work, with an empty view.
    LicenseAgreementWindowController missingLicense(QStringLiteral(":/NoSuchLicense.html"));
    HelpWindowController missingHelp(QStringLiteral(":/NoSuchHelp.html"));
    missingLicense.showWindow();
    missingHelp.showWindow();
    EXPECT_TRUE(missingLicense.isVisible());
    EXPECT_TRUE(missingLicense.textView()->toPlainText().isEmpty());
    EXPECT_TRUE(missingHelp.textView()->toPlainText().isEmpty());
}

namespace {

AppDelegate::PeripheryLinks exampleLinks()
{
    // The API host and form identifier stay empty, as the pages of the Help menu need only the
    // site and the support address.
    return {SiteLinks(QStringLiteral("www.example.com")), QStringLiteral("support@example.com"), {}, {}};
}

} // namespace

TEST(HelpMenu, itsItemsOpenTheirPages)
{
    Launched app(exampleLinks());
    auto& [library, presenter, delegate] = app;
    const struct {
        const char* item;
        const char* url;
    } cases[] = {
        {"Web Support", "https://www.example.com/support/"},
        {"E-mail Support", "mailto:support@example.com"},
        {"Vellumcast Web Site", "https://www.example.com/Vellumcast/"},
        {"Fernlark", "https://www.example.com/fernlark/"},
        {"Pebbleway", "https://www.example.com/pebbleway/"},
        {"Mossbank", "https://www.example.com/mossbank/"},
        {"Sign Up for News…", "https://www.example.com/newsletter/?referrer=Vellumcast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        // The titles are read as UTF-8 because "…" lies outside ASCII.
        QAction* item = menuItem(delegate, QString::fromUtf8(c.item));
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->isEnabled());
        // Emptied for each row, so a count of 1 means that this item alone opened exactly one
        // address.
        presenter.openedUrls.clear();
        item->trigger();
        ASSERT_EQ(presenter.openedUrls.size(), 1);
        EXPECT_EQ(presenter.openedUrls[0].toString(QUrl::FullyEncoded), c.url);
    }
    EXPECT_TRUE(presenter.errors.isEmpty());

    // A desktop without a program for the address says so.
    presenter.urlRefused = true;
    // Runs after the check that no errors exist, so the single error expected next belongs to this
    // refused address.
    menuItem(delegate, QStringLiteral("Web Support"))->trigger();
    ASSERT_EQ(presenter.errors.size(), 1);
    EXPECT_TRUE(presenter.errors[0].description.contains("https://www.example.com/support/"));
}

// A build without a web site or a support address must not offer pages it cannot open.
TEST(HelpMenu, itemsWithoutAnAddressSaySoAndAreDisabled)
{
    // An empty host stands for a build without a web site; the other fields are empty as well.
    Launched app({SiteLinks(QString()), {}, {}, {}});
    auto& [library, presenter, delegate] = app;
    for (const char* title : {"Web Support (not configured in this build)",
                              "E-mail Support (not configured in this build)",
                              "Vellumcast Web Site (not configured in this build)",
                              "Sign Up for News… (not configured in this build)"}) {
        // The match is exact, so finding the item already proves that its title carries the
        // explanation.
        QAction* item = menuItem(delegate, QString::fromUtf8(title));
        ASSERT_TRUE(item) << title;
        EXPECT_FALSE(item->isEnabled()) << title;
    }
    QAction* support = menuItem(delegate, QStringLiteral("Support && Feedback…")); // "&&": one "&" shown
    ASSERT_TRUE(support);
    EXPECT_TRUE(support->isEnabled()) << "the support window says itself what it cannot do";
    // Called directly, past the disabled items: without an address these actions must do nothing,
    // neither opening a page nor reporting an error.
    delegate.webSupportAction();
    delegate.emailSupportAction();
    delegate.signUpForNews();
    EXPECT_TRUE(presenter.openedUrls.isEmpty());
    EXPECT_TRUE(presenter.errors.isEmpty());
}

TEST(HelpMenu, showUrlOpensOnlyWhatIsAUrl)
{
    test::Library library;
    test::RecordingPresenter presenter;
    AppDelegate delegate(presenter, library.defaults());
    const struct {
        const char* text;
        bool opened;
    } cases[] = {
        {"https://www.example.com/news/1", true},
        {"mailto:support@example.com", true},
        {"", false},
        {"not a url at all", false},
        {"relative/page.html", false},
        {"https://[::1", false},
    };
    for (const auto& c : cases) {
        presenter.openedUrls.clear();
        delegate.showURL(QString::fromUtf8(c.text));
        EXPECT_EQ(presenter.openedUrls.size(), c.opened ? 1 : 0) << c.text;
        // EXPECT does not stop the test, so the list is checked again before its first element is
        // read.
        if (c.opened && !presenter.openedUrls.isEmpty()) {
            EXPECT_EQ(presenter.openedUrls[0].toString(), c.text);
        }
    }
    // Text that is not an address is dropped silently, unlike an address the desktop refuses,
    // which does produce an error.
    EXPECT_TRUE(presenter.errors.isEmpty());
}

// The menu item reaches the program's own window, set up as the program sets it up, on top of
// the main window.
TEST(HelpMenu, supportAndFeedbackOpensTheSupportWindow)
{
    Launched app({SiteLinks(QString()), {}, {}, {}});
    auto& [library, presenter, delegate] = app;
    // Spoils the title beforehand, so the right one on the window shows that the menu action sets
    // the center up again.
    delegate.sharedSupportCenter().setWindowTitle(QStringLiteral("changed by someone"));
    QAction* item = menuItem(delegate, QStringLiteral("Support && Feedback…"));
    ASSERT_TRUE(item);
    item->trigger();
    SupportWindow* window = nullptr;
    // The list also holds hidden windows, hence the test for visibility; without it a closed
    // support window could be taken for the new one.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* support = qobject_cast<SupportWindow*>(widget); support && support->isVisible())
            window = support;
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Support & Feedback");
    // Qt keeps a window with a parent above that parent, which is what puts this one on top of the
    // main window.
    EXPECT_EQ(window->parentWidget(), delegate.mainWindowController());
    QStringList entries;
    for (QAction* action : window->attachButton()->menu()->actions())
        entries << action->text();
    EXPECT_EQ(entries, (QStringList{"Preferences", "Console Log"}));
}

// The crash feedback's window is filled in for the crash; the next ordinary Support & Feedback is
// not about it and starts empty. It used to start with the crash text.
TEST(HelpMenu, supportAndFeedbackAfterTheCrashFeedbackStartsEmpty)
{
    Launched app({SiteLinks(QString()), QStringLiteral("support@example.com"), {}, {}});
    auto& [library, presenter, delegate] = app;
    // Gives null when no support window is visible. Because closed ones are passed over, the
    // second call below finds the newly opened window and not the crash one.
    const auto shownSupportWindow = [] {
        SupportWindow* window = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* support = qobject_cast<SupportWindow*>(widget); support && support->isVisible())
                window = support;
        return window;
    };
    ASSERT_TRUE(delegate.crashReportingConsent());
    // The crash feedback gets the same center the menu item uses later, so anything it leaves
    // there would show up in the ordinary window.
    ASSERT_TRUE(delegate.crashReportingConsent()->coordinator().presentFeedback(
        QStringLiteral("0123456789abcdef0123456789abcdef"), delegate.mainWindowController(),
        delegate.sharedSupportCenter()));
    SupportWindow* crashWindow = shownSupportWindow();
    ASSERT_TRUE(crashWindow);
    // Confirms that the crash settings really were in force; otherwise the later checks for an
    // empty form would prove nothing.
    EXPECT_EQ(crashWindow->windowTitle(), "Crash Report");
    EXPECT_TRUE(crashWindow->messageField()->toPlainText().contains("crashed when I tried the following"));
    crashWindow->close(); // closed without sending: the hold lasts
    // Lets events left over from closing be handled before the next window is asked for. The old
    // pointer is not used after this.
    QApplication::processEvents();

    QAction* item = menuItem(delegate, QStringLiteral("Support && Feedback…"));
    ASSERT_TRUE(item);
    item->trigger();
    SupportWindow* window = shownSupportWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Support & Feedback");
    EXPECT_TRUE(window->subjectChoice()) << "the subjects to choose from, not a typed subject";
    EXPECT_EQ(window->messageField()->toPlainText().toStdString(), "");
    EXPECT_TRUE(window->nameField()->text().isEmpty());
    EXPECT_TRUE(window->emailField()->text().isEmpty());
    // Data about the crash would travel with the message without being seen in the fields, so it
    // is checked separately.
    EXPECT_TRUE(window->message().metaData.isEmpty());
}

namespace {

// Collects push buttons at any depth below the window. The result is compared as a list, so an
// extra button or a changed order fails as well as a missing one.
QStringList buttonTexts(const QWidget* window)
{
    QStringList texts;
    for (const QPushButton* button : window->findChildren<QPushButton*>())
        texts.append(button->text());
    return texts;
}

} // namespace

// Help > About Vellumcast: the last item, in the place desktops expect it; its window names the
// program and this build's version, leads to the licence window (which records the agreement as
// shown), and to the maker's site only when the build has one.
TEST(HelpMenu, aboutShowsNameVersionLicenceAndTheSiteWhenThereIsOne)
{
    const struct {
        const char* why;
        AppDelegate::PeripheryLinks links;
        QStringList buttons;
        // Also decides whether the button may exist at all, which is compared further down.
        const char* opens; // what the site's button opens; nullptr: no such button
    } cases[] = {
        {"a build with a web site", exampleLinks(), {"License Agreement", "www.example.com"},
         "https://www.example.com/Vellumcast/"},
        {"a build without one", {SiteLinks(QString()), {}, {}, {}}, {"License Agreement"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Launched app(c.links);
        auto& [library, presenter, delegate] = app;
        QMenu* help = delegate.mainWindowController()->menuBar()->findChild<QMenu*>(QStringLiteral("helpMenu"));
        ASSERT_TRUE(help);
        // value() gives null for an index out of range, so an empty menu, with index -1, ends at
        // the check below instead of in a bad access.
        QAction* about = help->actions().value(help->actions().size() - 1);
        ASSERT_TRUE(about);
        EXPECT_EQ(about->text(), "About Vellumcast");
        // The role lets Qt move the item to the application menu on macOS.
        EXPECT_EQ(about->menuRole(), QAction::AboutRole);

        about->trigger();
        AboutWindowController* window = delegate.aboutWindowController();
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle(), "About Vellumcast");
        const auto* name = window->findChild<QLabel*>(QStringLiteral("name"));
        const auto* version = window->findChild<QLabel*>(QStringLiteral("version"));
        ASSERT_TRUE(name && version);
        EXPECT_EQ(name->text(), "Vellumcast");
        EXPECT_EQ(version->text(), "Version " VC_BUNDLE_VERSION);
        // Plain text keeps Qt from reading the version as markup.
        EXPECT_EQ(version->textFormat(), Qt::PlainText);
        EXPECT_EQ(buttonTexts(window), c.buttons);

        // Removes the version so that the one found after the click was recorded by opening the
        // window from here.
        library.defaults().remove(kLicenseKey);
        auto* license = window->findChild<QPushButton*>(QStringLiteral("license"));
        ASSERT_TRUE(license);
        license->click();
        EXPECT_TRUE(licenseWindowShown(delegate));
        EXPECT_EQ(library.defaults().value(kLicenseKey).toLongLong(), 20261102);

        auto* site = window->findChild<QPushButton*>(QStringLiteral("site"));
        // Must agree both ways: a site button in a build without a site fails just like a missing
        // one.
        ASSERT_EQ(site != nullptr, c.opens != nullptr);
        if (site) {
            presenter.openedUrls.clear();
            site->click();
            ASSERT_EQ(presenter.openedUrls.size(), 1);
            EXPECT_EQ(presenter.openedUrls[0].toString(), c.opens);
        }

        // Made once and kept.
        window->close();
        about->trigger();
        EXPECT_EQ(delegate.aboutWindowController(), window);
        EXPECT_TRUE(window->isVisible());
        window->close();
        // The click on the licence button left this window open; it is closed before the next row
        // launches its own program.
        delegate.licenseAgreementWindowController()->close();
    }
}
