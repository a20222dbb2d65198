/*
 * Runs the main window against real PDF files, simulated keys and stored defaults, and checks
 * which tab is in front, where the focus lies and what is written to the defaults. Most tests put
 * their files or settings into a test::Library first and construct the window on its defaults
 * afterwards, because what is there at construction is treated differently from what arrives
 * later. Folder changes reach the lists asynchronously, so the tests wait for a list's count
 * before they look at the tab. The last test needs no window and calls the static activity
 * counting directly.
 */
#include "tests/app/ui/UiTestSupport.h"

#include "app/ui/ArchiveViewController.h"
#include "app/ui/MainWindowController.h"
#include "app/ui/PrintoutTableView.h"
#include "app/ui/QueueViewController.h"
#include "support/Identifiers.h"
#include "support/UserDefaults.h"

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using namespace vc;
using vc::test::writePdf;

namespace {

// Runs an action from inside the handling of a key press, as a menu shortcut would.
class KeyActionWidget : public QWidget {
public:
    // Must be set before a key is sent: calling an empty std::function throws
    // std::bad_function_call.
    std::function<void()> action;

protected:
    // The action runs synchronously, so it has finished when QTest::keyPress returns, and Qt is
    // still delivering the key event while it runs.
    void keyPressEvent(QKeyEvent*) override { action(); }
};

// Waits for cp to end, so the whole file is in place on return. A failed assertion leaves only
// this function, not the calling test, which then stops at its own wait for the list.
void copyInFromAnotherProcess(const QString& source, const QString& target)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {source, target}), 0);
}

} // namespace

TEST(MainWindow, filesArrivingInTheBackgroundBringTheirTabForward)
{
    test::Library library;
    test::RecordingPresenter presenter;
    // Written before the window exists, so it counts as already there; it is also the first of the
    // two printouts awaited below.
    writePdf(library.saved() + QStringLiteral("/Earlier.pdf"));
    MainWindowController window(presenter, library.defaults());
    window.show();
    // Files already there at start do not switch away from the Print Queue.
    EXPECT_EQ(window.mainTabView()->currentIndex(), int(MainWindowController::PrintQueueTab));
    EXPECT_EQ(window.mainTabView()->tabText(0), QStringLiteral("Print Queue"));
    EXPECT_EQ(window.mainTabView()->tabText(1), QStringLiteral("Saved Printouts"));
    const QString source = library.source(QStringLiteral("Archived.pdf"));
    writePdf(source);

    // The saved folder comes first because the window starts on the Print Queue. A file for the
    // queue would leave the index as it was and show no switch.
    copyInFromAnotherProcess(source, library.saved() + QStringLiteral("/Archived.pdf"));
    ASSERT_TRUE(test::waitUntil([&] { return window.archiveViewController()->printouts().size() == 2; }, 2000));
    EXPECT_EQ(window.mainTabView()->currentIndex(), int(MainWindowController::SavedPrintoutsTab));

    // Saved Printouts is in front now, so this arrival has to switch back.
    copyInFromAnotherProcess(source, library.queue() + QStringLiteral("/Printed.pdf"));
    ASSERT_TRUE(test::waitUntil([&] { return window.queueViewController()->printouts().size() == 1; }, 2000));
    EXPECT_EQ(window.mainTabView()->currentIndex(), int(MainWindowController::PrintQueueTab));
}

TEST(MainWindow, theUsersOwnMoveDoesNotSwitchTabs)
{
    test::Library library;
    test::RecordingPresenter presenter;
    writePdf(library.queue() + QStringLiteral("/A.pdf"));
    MainWindowController window(presenter, library.defaults());
    window.show();
    QueueViewController* queue = window.queueViewController();
    // A.pdf is the only printout and is selected, so the move should leave the queue empty and the
    // archive with exactly one entry.
    queue->selectPrintouts(queue->printouts());
    KeyActionWidget keys;
    keys.action = [queue] { queue->moveTo(ArchiveViewController::subFolder()); };

    QTest::keyPress(&keys, Qt::Key_M, Qt::ControlModifier);  // the press alone: nothing else of the user follows

    ASSERT_TRUE(test::waitUntil([&] { return window.archiveViewController()->printouts().size() == 1; }, 2000));
    QTest::qWait(300);  // past the folder watcher's quiet time, which must not switch either
    EXPECT_EQ(window.mainTabView()->currentIndex(), int(MainWindowController::PrintQueueTab));
    EXPECT_TRUE(queue->printouts().isEmpty());
}

TEST(MainWindow, theKeyboardReachesBothListsAndLeavesTheTable)
{
    // Ctrl+Tab and Ctrl+PageDown did nothing in the table, and Tab only walked its cells.
    test::Library library;
    test::RecordingPresenter presenter;
    writePdf(library.queue() + QStringLiteral("/A.pdf"));
    writePdf(library.saved() + QStringLiteral("/B.pdf"));
    MainWindowController window(presenter, library.defaults());
    window.show();
    // Keyboard focus takes effect only in an active window; without the wait
    // QApplication::focusWidget() could be null when the first key is sent.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.queueViewController()->tableView()->setFocus();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int tab;
        const char* why;
    } steps[] = {
        {Qt::Key_Tab, Qt::ControlModifier, MainWindowController::SavedPrintoutsTab, "Ctrl+Tab: the next list"},
        {Qt::Key_Tab, Qt::ControlModifier, MainWindowController::PrintQueueTab, "and round again"},
        {Qt::Key_PageDown, Qt::ControlModifier, MainWindowController::SavedPrintoutsTab, "Ctrl+PageDown"},
        {Qt::Key_PageUp, Qt::ControlModifier, MainWindowController::PrintQueueTab, "Ctrl+PageUp: the previous list"},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, MainWindowController::SavedPrintoutsTab,
         "Ctrl+Shift+Tab"},
    };
    // The steps build on each other: from the Print Queue the tabs run Saved, Queue, Saved, Queue,
    // Saved. With two tabs the last step, going backwards from the first, wraps round to the
    // second.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.why);
        // The key goes to whatever the previous step left focused, so each step also tests the
        // focus that the one before it set.
        QTest::keyClick(QApplication::focusWidget(), step.key, step.modifiers);
        EXPECT_EQ(window.mainTabView()->currentIndex(), step.tab);
        // The list brought forward has the keys, so the arrows and Space work on it at once: the
        // Print Queue's devices, the Saved Printouts' table.
        EXPECT_EQ(QApplication::focusWidget(), step.tab == MainWindowController::PrintQueueTab
                                                   ? static_cast<QWidget*>(window.queueViewController()->printServicesTableView())
                                                   : window.archiveViewController()->tableView());
    }

    // The last step ended on Saved Printouts, so this is the archive's table.
    QWidget* table = QApplication::focusWidget();
    window.archiveViewController()->selectPrintouts(window.archiveViewController()->printouts());
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), table) << "Tab moves on to the buttons";
    EXPECT_EQ(QApplication::focusWidget()->window(), &window);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), table) << "and Shift+Tab back";
}

TEST(MainWindow, sizeAndPlaceAreKeptBetweenLaunches)
{
    // Every launch opened the window at its first size in the middle of the screen.
    const struct {
        bool closed;  // else the program quits with the window open (Quit, logout)
        const char* why;
    } cases[] = {
        {true, "closing the window"},
        {false, "quitting with the window open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        test::RecordingPresenter presenter;
        const QRect placed(QPoint(70, 80), QSize(900, 620));
        {
            // The scope destroys the first window before anything is read back. In the quitting
            // case the destructor alone ends it, with no close() before.
            MainWindowController first(presenter, library.defaults());
            first.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
            first.setGeometry(placed);
            // Makes sure the window system granted the requested rectangle; otherwise a refused
            // placement would look like a failure to save it.
            ASSERT_EQ(first.geometry(), placed);
            if (c.closed)
                first.close();
        }
        // Kept in the program's own defaults, where the next launch reads it.
        UserDefaults stored(QString::fromLatin1(kMainAppIdentifier));
        // Read through a separate UserDefaults object, not the one the window was given.
        EXPECT_FALSE(stored.value(QStringLiteral("mainWindowGeometry")).toByteArray().isEmpty());

        MainWindowController second(presenter, library.defaults());
        second.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
        EXPECT_EQ(second.geometry(), placed);
    }
}

TEST(MainWindow, aDamagedSavedGeometryGivesTheFirstSize)
{
    test::Library library;
    test::RecordingPresenter presenter;
    // Measured on a window made before any geometry is stored by this test, and destroyed before
    // the lambda returns.
    const QSize firstSize = [&] {
        MainWindowController window(presenter, library.defaults());
        return window.size();
    }();
    // Set after the measuring window is gone, so nothing that window might store on its way out
    // can replace the damaged value.
    library.defaults().setValue(QStringLiteral("mainWindowGeometry"), QByteArray("not a geometry"));

    MainWindowController window(presenter, library.defaults());
    window.show();

    EXPECT_EQ(window.size(), firstSize);
}

TEST(MainWindow, firstUseIsRecordedOnce)
{
    test::Library library;
    test::RecordingPresenter presenter;
    UserDefaults& defaults = library.defaults();
    ASSERT_FALSE(defaults.contains(QStringLiteral("mlDateFirstUsed")));
    { MainWindowController window(presenter, library.defaults()); }
    const QDateTime first = defaults.value(QStringLiteral("mlDateFirstUsed")).toDateTime();
    ASSERT_TRUE(first.isValid());
    // Both windows are made within moments of each other, so a date written again could equal the
    // first to the second. Moving the stored date back three days makes a second write show.
    defaults.setValue(QStringLiteral("mlDateFirstUsed"), first.addDays(-3));
    { MainWindowController window(presenter, library.defaults()); }
    // Stored dates keep whole milliseconds at best.
    EXPECT_EQ(defaults.value(QStringLiteral("mlDateFirstUsed")).toDateTime().toSecsSinceEpoch(),
              first.addDays(-3).toSecsSinceEpoch());
}

TEST(UsageCounters, activitiesCountDaysOnce)
{
    test::Library library;
    // A domain apart from the main program's, since the first step expects both counters to start
    // from nothing.
    UserDefaults defaults(QStringLiteral("com.tamsel.VellumcastMac.countersTest"));
    // The notifier is shared by the whole process; the spy counts only signals sent from here on.
    QSignalSpy solicited(&SolicitNotifier::instance(), &SolicitNotifier::solicitNotification);
    const QDateTime morning(QDate(2026, 3, 2), QTime(9, 0));
    // The times are 09:00 and 17:00 on one day, then 01:00 and 09:00 on the next. The third comes
    // only eight hours after the second yet starts a new day, so the calendar date decides, not 24
    // hours elapsed.
    const struct {
        QDateTime at;
        bool newDay;
        qint64 counter;
        qint64 days;
    } steps[] = {
        {morning, true, 1, 1},                         // nothing stored yet counts as a new day
        {morning.addSecs(3600 * 8), false, 2, 1},      // same day
        {morning.addDays(1).addSecs(-8 * 3600), true, 3, 2},  // just after midnight
        {morning.addDays(1), false, 4, 2},
    };
    // The spy is not cleared between steps, so this is a running total: 1, 1, 2, 2, the same as
    // the day counter.
    int expectedSignals = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(MainWindowController::recordActivity(defaults, step.at), step.newDay);
        expectedSignals += step.newDay ? 1 : 0;
        EXPECT_EQ(defaults.integerValue(QStringLiteral("mlActivityCounter")), step.counter);
        EXPECT_EQ(defaults.integerValue(QStringLiteral("mlActivityDays")), step.days);
        EXPECT_EQ(solicited.size(), expectedSignals);
    }
    // The last day's first activity is what is remembered.
    EXPECT_EQ(defaults.value(QStringLiteral("mlDateLastUsed")).toDateTime(), morning.addDays(1).addSecs(-8 * 3600));
}
