#include "tests/app/ui/UiTestSupport.h"

#include "app/AppDelegate.h"
#include "app/helper/HelperManager.h"
#include "app/ui/MainMenu.h"
#include "app/ui/InformationWindows.h"
#include "app/ui/MainWindowController.h"
#include "app/ui/PreferencesWindowController.h"
#include "app/ui/QueueViewController.h"
#include "app/ui/TrustedDevicesController.h"
#include "support/BuildSettings.h"
#include "support/Identifiers.h"
#include "support/crash/TSCrashReportingConsent.h"
#include "support/UserDefaults.h"

#include <QAction>
#include <QCheckBox>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vc;

namespace {

const QString kSharing = QStringLiteral("enablePrinterSharing");
const QString kLogin = QStringLiteral("loginItemEnabled");
const QString kCompress = QStringLiteral("compressImages");
const QString kHelperDomain = QString::fromLatin1(kHelperIdentifier);

// A click where a person clicks a check box: on its indicator.
void clickBox(QCheckBox* box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// Records where each alert was shown.
class WindowRecordingAlerts : public AlertPresenter {
public:
    void presentAlert(const Alert& alert, QWidget* window, Answered) override
    {
        alerts.append(alert);
        windows.append(window);
    }
    QList<Alert> alerts;
    QList<QWidget*> windows;
};

QAction* menuItem(QMenuBar* bar, const QString& text)
{
    for (QAction* action : bar->findChildren<QAction*>())
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace

// Each box shows its default as stored, a click writes the file, and a change another process
// makes to the file shows in the open window.
TEST(PreferencesWindow, checkBoxesFollowTheirDefaultsBothWays)
{
    test::Library library;
    library.defaults().setValue(kCompress, true);
    // A build with crash reporting: its box works as the others do.
    PreferencesWindowController window(library.defaults(), {}, true);
    window.show();

    // The crash-report consent: its question says it can be changed here.
    for (const QString& key : {kSharing, kLogin, kCompress, TSCrashReportingConsent::sendCrashReportsKey()}) {
        SCOPED_TRACE(key.toStdString());
        QCheckBox* box = window.checkBoxFor(key);
        ASSERT_TRUE(box);
        const bool stored = library.defaults().boolValue(key);
        EXPECT_EQ(box->isChecked(), stored);

        clickBox(box);
        EXPECT_EQ(box->isChecked(), !stored);
        UserDefaults reader(QString::fromLatin1(kMainAppIdentifier));
        ASSERT_TRUE(reader.value(key).isValid()) << "the click did not reach the file";
        EXPECT_EQ(reader.boolValue(key), !stored);

        UserDefaults elsewhere(QString::fromLatin1(kMainAppIdentifier));
        elsewhere.setValue(key, stored);
        EXPECT_TRUE(test::waitUntil([&] { return box->isChecked() == stored; }, 3000));
    }
}

// A build without a crash-report DSN sends nothing whatever the user chose: its box said
// "Send crash reports automatically", could be ticked, and showed a stored "Yes" that had no
// effect. It is off and says why, as the Help menu's items of such a build do.
TEST(PreferencesWindow, crashReportBoxOfABuildWithoutADsnIsOffAndSaysSo)
{
    const QString key = TSCrashReportingConsent::sendCrashReportsKey();
    const struct {
        bool configured;
        bool stored;
        const char* text;
    } cases[] = {
        {false, true, "Send crash reports automatically (not configured in this build)"},
        {false, false, "Send crash reports automatically (not configured in this build)"},
        {true, true, "Send crash reports automatically"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.configured ? "configured" : "not configured") + (c.stored ? ", yes" : ", no"));
        test::Library library;
        library.defaults().setValue(key, c.stored);
        PreferencesWindowController window(library.defaults(), {}, c.configured);
        window.show();
        QCheckBox* box = window.checkBoxFor(key);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text().toStdString(), c.text);
        EXPECT_EQ(box->isEnabled(), c.configured);
        EXPECT_EQ(box->isChecked(), c.configured && c.stored);
        if (c.configured)
            continue;

        clickBox(box);
        UserDefaults reader(QString::fromLatin1(kMainAppIdentifier));
        EXPECT_EQ(reader.boolValue(key), c.stored) << "a click on the disabled box wrote the decision";
        // A decision stored elsewhere (the consent question, the other program) does not tick it.
        UserDefaults elsewhere(QString::fromLatin1(kMainAppIdentifier));
        elsewhere.setValue(key, !c.stored);
        ASSERT_TRUE(test::waitUntil([&] { return library.defaults().boolValue(key) == !c.stored; }, 3000));
        QCoreApplication::processEvents();
        EXPECT_FALSE(box->isChecked());
    }

    // The program's own settings window follows its build, which has no DSN unless one was set.
    if (BuildSettings::mainAppCrashReporting.sentryDSN.empty()) {
        test::Library library;
        test::RecordingPresenter presenter;
        AppDelegate delegate(presenter, library.defaults());
        QCheckBox* box = delegate.preferencesWindowController()->checkBoxFor(key);
        ASSERT_TRUE(box);
        EXPECT_FALSE(box->isEnabled());
        EXPECT_TRUE(box->text().endsWith(QLatin1String(" (not configured in this build)")));
    }
}

// The Print Queue's own box and the settings window's show one choice: a send writes the queue's
// box back, which would undo a change made in the settings window if the box kept its old state.
TEST(PreferencesWindow, sizeReductionChosenInSettingsReachesThePrintQueue)
{
    test::Library library;
    test::RecordingPresenter presenter;
    MainWindowController main(presenter, library.defaults());
    PreferencesWindowController settings(library.defaults(), {});
    settings.show();
    ASSERT_FALSE(main.queueViewController()->compressImages());

    clickBox(settings.checkBoxFor(kCompress));
    EXPECT_TRUE(main.queueViewController()->compressImages());
    clickBox(settings.checkBoxFor(kCompress));
    EXPECT_FALSE(main.queueViewController()->compressImages());
}

// The helper buttons act through the helper management the program runs, and the box clicks
// reach it through the defaults it watches.
TEST(PreferencesWindow, buttonsAndBoxesReachTheHelperManagement)
{
    test::Library library;
    library.defaults().setValue(kSharing, false);  // nothing is launched
    library.defaults().setValue(kLogin, false);    // nothing is asked
    UserDefaults helperDefaults(kHelperDomain);
    helperDefaults.setValue(QStringLiteral("printersPrintingWithoutAsking"), QStringList{QStringLiteral("Office")});
    WindowRecordingAlerts alerts;
    // A set-up ends every running helper of this file name, wherever it runs from: a name no
    // real helper has keeps it off the helpers other tests run at the same time.
    HelperManager manager(library.defaults(), helperDefaults, alerts,
                          {.helperPath = QStringLiteral("/nonexistent/VellumcastHelper-none"),
                           .helperIdentifier = kHelperDomain,
                           .setUpDelay = std::chrono::milliseconds(10)});
    QSignalSpy setUps(&manager, &HelperManager::setUpFinished);
    manager.start();
    ASSERT_TRUE(setUps.wait(3000));
    PreferencesWindowController window(
        library.defaults(),
        {.restartHelper = [&] { manager.restartHelper(); },
         .resetPrintingConfirmations = [&](QWidget* w) { manager.resetPrintingConfirmations(w); },
         .showTrustedDevices = {}});
    window.show();

    QTest::mouseClick(window.resetPrintingConfirmationsButton(), Qt::LeftButton);
    UserDefaults helperFile(kHelperDomain);
    EXPECT_FALSE(helperFile.value(QStringLiteral("printersPrintingWithoutAsking")).isValid());
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts[0].message, QStringLiteral("Printing confirmations reset"));
    EXPECT_EQ(alerts.windows[0], &window) << "the notice belongs on the settings window";

    QTest::mouseClick(window.restartHelperButton(), Qt::LeftButton);
    EXPECT_TRUE(setUps.wait(3000)) << "a restart ends with a set-up";

    clickBox(window.checkBoxFor(kLogin));
    EXPECT_TRUE(setUps.wait(3000)) << "a changed setting leads to a set-up";
    EXPECT_FALSE(window.trustedDevicesButton()->isEnabled());
}

// Made on first use and kept: shown again as it was left. Its Trusted Devices button brings the
// window up as a sheet on it; without a managed helper its helper buttons are off.
TEST(PreferencesWindow, delegateKeepsOneWindowWhoseTrustedDevicesButtonShowsASheet)
{
    test::Library library;
    test::RecordingPresenter presenter;
    AppDelegate delegate(presenter, library.defaults());
    delegate.showPreferencesWindowAction();
    PreferencesWindowController* window = delegate.preferencesWindowController();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->restartHelperButton()->isEnabled());
    EXPECT_FALSE(window->resetPrintingConfirmationsButton()->isEnabled());
    clickBox(window->checkBoxFor(kCompress));

    window->close();
    delegate.showPreferencesWindowAction();
    EXPECT_EQ(delegate.preferencesWindowController(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->checkBoxFor(kCompress)->isChecked(), library.defaults().boolValue(kCompress));

    QTest::mouseClick(window->trustedDevicesButton(), Qt::LeftButton);
    const auto sheets = window->findChildren<TrustedDevicesWindow*>();
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets[0]->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(TrustedDevicesController::standaloneWindow());
}

TEST(PreferencesWindow, menuOffersSettingsAndTrustedDevices)
{
    test::Library library;
    test::RecordingPresenter presenter;
    MainWindowController window(presenter, library.defaults());
    int settings = 0;
    int trusted = 0;
    new MainMenu(window, {}, {.showPreferencesWindow = [&] { ++settings; }, .showTrustedDevices = [&] { ++trusted; }});

    QAction* settingsItem = menuItem(window.menuBar(), QStringLiteral("Settings…"));
    QAction* trustedItem = menuItem(window.menuBar(), QStringLiteral("Trusted Devices…"));
    ASSERT_TRUE(settingsItem && trustedItem);
    EXPECT_EQ(settingsItem->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settingsItem->trigger();
    trustedItem->trigger();
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(trusted, 1);
}

// These windows have no menu bar of their own: the main window's Close Window never reached
// them, and they stayed open whatever key the user pressed.
TEST(PeripheryWindows, closeWithControlWAndEscape)
{
    test::Library library;
    const struct {
        QKeySequence keys;
        const char* why;
    } presses[] = {
        {QKeySequence(QKeySequence::Close), "Close Window"},
        {QKeySequence(Qt::Key_Escape), "Escape"},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.why);
        PreferencesWindowController settings(library.defaults(), {});
        HelpWindowController help;
        LicenseAgreementWindowController license;
        TrustedDevicesWindow devices;
        for (QWidget* window : std::initializer_list<QWidget*>{&settings, &help, &license, &devices}) {
            SCOPED_TRACE(window->windowTitle().toStdString());
            window->show();
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            QTest::keySequence(window, press.keys);
            EXPECT_FALSE(window->isVisible());
        }
    }
}
