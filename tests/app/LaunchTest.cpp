#include "tests/app/ui/UiTestSupport.h"
#include "tests/BusNameLock.h"
#include "tests/PidNamespace.h"

#include "app/AppDelegate.h"
#include "app/PdfService.h"
#include "app/helper/HelperManager.h"
#include "app/ui/InformationWindows.h"
#include "support/crash/TSCrashReportingConsent.h"
#include "app/ui/ArchiveViewController.h"
#include "app/ui/MainWindowController.h"
#include "app/ui/PrintoutTableView.h"
#include "app/ui/QueueViewController.h"
#include "app/ui/TrustedDevicesController.h"
#include "app/sending/SecureSender.h"
#include "support/Log.h"
#include "support/UserDefaults.h"
#include "support/text/ForeignText.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <QProcess>

#include <gtest/gtest.h>

using namespace vc;
using vc::test::filesIn;
using vc::test::writePdf;

// Every case has a Library of its own, so a stored level cannot reach the next case. With 5, for
// example, the info line must be logged and the warning line must not, which a threshold could not
// give; 15 lets both through.
TEST(Launch, logLevelComesFromTheDefaults)
{
    const struct {
        std::optional<qint64> stored;
        unsigned level;
        const char* why;
    } cases[] = {
        {std::nullopt, log::Error | log::Warning, "built in: errors and warnings"},
        {5, log::Error | log::Info, "a mask, not a threshold"},
        {15, log::Error | log::Warning | log::Info | log::Debug, "everything"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        test::RecordingPresenter presenter;
        // The level is checked straight after applicationWillFinishLaunching, so the stored value
        // has to be in place before that call.
        if (c.stored)
            library.defaults().setValue(QStringLiteral("ddLogLevel"), *c.stored);
        else
            library.defaults().remove(QStringLiteral("ddLogLevel"));
        AppDelegate delegate(presenter, library.defaults());
        delegate.applicationWillFinishLaunching();
        EXPECT_EQ(log::level(), c.level);
        log::Capture capture;
        VC_LOG_WARNING(QStringLiteral("warning line"));
        VC_LOG_INFO(QStringLiteral("info line"));
        EXPECT_EQ(capture.contains(QStringLiteral("warning line")), (c.level & log::Warning) != 0);
        EXPECT_EQ(capture.contains(QStringLiteral("info line")), (c.level & log::Info) != 0);
    }
}

TEST(Launch, registeredDefaultsComeFromTheProgram)
{
    test::Library library;
    AppDelegate::setupDefaults(library.defaults());
    UserDefaults& defaults = library.defaults();
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("enablePrinterSharing")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("enablePrinterSharing"))) << "registered, not stored";
    // Their absence has a meaning: the first launch asks, and the licence is recorded.
    EXPECT_FALSE(defaults.value(QStringLiteral("loginItemEnabled")).isValid());
    EXPECT_FALSE(defaults.value(QStringLiteral("licenseAgreementVersion")).isValid());
}

// The text file goes first: once a PDF has been taken, printing() is true and could no longer show
// that a refused file leaves it unset. The queued copy loses its prefix, "Microsoft Word -
// Letter.pdf" becoming "Letter.pdf".
TEST(Launch, openFileTakesPdfsIntoThePrintQueue)
{
    test::Library library;
    test::RecordingPresenter presenter;
    const QString text = library.source(QStringLiteral("notes.txt"));
    test::writeText(text, "text");
    const QString pdf = library.source(QStringLiteral("Microsoft Word - Letter.pdf"));
    writePdf(pdf);
    AppDelegate delegate(presenter, library.defaults());
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();

    EXPECT_FALSE(delegate.openFile(text));
    EXPECT_FALSE(delegate.printing()) << "only a PDF sets it";
    EXPECT_TRUE(delegate.openFile(pdf));
    EXPECT_TRUE(delegate.printing());
    EXPECT_EQ(filesIn(library.queue()), QStringList{QStringLiteral("Letter.pdf")});
    // The file is on disk when openFile returns, but the list in the window catches up through the
    // event loop.
    EXPECT_TRUE(test::waitUntil([&] {
        return delegate.mainWindowController()->queueViewController()->printouts().size() == 1;
    }));
    EXPECT_TRUE(presenter.errors.isEmpty());
}

// A launch with files, from a terminal or a file manager: on Linux nobody else says that a file
// was not taken, so the program said nothing at all of a text file or a mistyped name.
TEST(Launch, filesALaunchHandsOverThatAreNoPdfsAreShownAsNotOpened)
{
    test::Library library;
    test::RecordingPresenter presenter;
    const QString pdf = library.source(QStringLiteral("Letter.pdf"));
    writePdf(pdf);
    const QString text = library.source(QStringLiteral("notes.pdf"));
    test::writeText(text, "only text, whatever the name says");
    const QString folder = library.source(QStringLiteral("Scans"));
    QDir().mkpath(folder);
    const QString missing = library.source(QStringLiteral("Mistyped.pdf"));
    AppDelegate delegate(presenter, library.defaults());
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();

    delegate.openFiles({text, pdf, folder, missing});
    EXPECT_EQ(filesIn(library.queue()), QStringList{QStringLiteral("Letter.pdf")}) << "the PDF among them is taken";
    const struct {
        const char* name;
        const char* reason;
    } expected[] = {
        {"notes.pdf", "Vellumcast opens PDF documents only."},
        {"Scans", "It is a folder, not a PDF document."},
        {"Mistyped.pdf", "No such file or directory"},
    };
    ASSERT_TRUE(test::waitUntil([&] { return presenter.errors.size() >= qsizetype(std::size(expected)); }));
    ASSERT_EQ(presenter.errors.size(), std::size(expected));
    for (qsizetype i = 0; i < presenter.errors.size(); ++i) {
        const AppError& error = presenter.errors.at(i);
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(error.description, QStringLiteral("The document \u201C%1\u201D could not be opened.")
                                         .arg(text::isolated(QString::fromUtf8(expected[i].name))));
        EXPECT_TRUE(error.failureReason.contains(QString::fromUtf8(expected[i].reason))) << error.failureReason.toStdString();
    }
}

TEST(Launch, printoutsMenuBeginsWithMoveAndCopyItems)
{
    test::Library library;
    test::RecordingPresenter presenter;
    AppDelegate::registerPrintoutFolders();  // as the launch does, with the folders' own titles
    AppDelegate delegate(presenter, library.defaults());
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    QStringList texts;
    for (const QAction* action : delegate.printoutsMenu()->actions())
        texts.append(action->isSeparator() ? QStringLiteral("--") : action->text());
    EXPECT_EQ(texts.mid(0, 5), (QStringList{QStringLiteral("Move to Print Queue"), QStringLiteral("Move to Saved Printouts"),
                                            QStringLiteral("Copy to Print Queue"), QStringLiteral("Copy to Saved Printouts"),
                                            QStringLiteral("--")}));
    EXPECT_EQ(texts.mid(5), (QStringList{QStringLiteral("Open"), QStringLiteral("Show in File Manager"),
                                         QStringLiteral("Quick Look"), QStringLiteral("Rename"), QStringLiteral("--"),
                                         QStringLiteral("Move to Trash"), QStringLiteral("--"),
                                         QStringLiteral("Show Print Queue Folder"), QStringLiteral("Show Saved Printouts Folder"),
                                         QStringLiteral("Show Print Service Folder")}));
    // The Print Queue is in front: moving into it is off, moving out of it is on.
    Q_EMIT delegate.printoutsMenu()->aboutToShow();
    // aboutToShow is emitted by hand because the menu is never opened here. Index 0 is "Move to
    // Print Queue", the first of the texts compared above.
    const QList<QAction*> actions = delegate.printoutsMenu()->actions();
    EXPECT_FALSE(actions.at(0)->isEnabled());
}

// The secure sender's "Trusted Devices…" leads to the standalone window once the program runs.
TEST(Launch, theSecureSendersRecoveryOpensTheTrustedDevicesWindow)
{
    test::Library library;
    test::RecordingPresenter presenter;
    AppDelegate delegate(presenter, library.defaults());
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    const auto resetHook = qScopeGuard([] { sending::setShowTrustedDevices({}); });
    const AppError error = sending::SecureSender::makeError(sending::SecureSender::keyChanged, QStringLiteral("Desk"));
    ASSERT_EQ(error.recoveryOptions.value(1), QStringLiteral("Trusted Devices…"));
    error.recover(1);
    EXPECT_EQ(TrustedDevicesController::standaloneWindow(), nullptr) << "not inside the alert";
    ASSERT_TRUE(test::waitUntil([] { return TrustedDevicesController::standaloneWindow() != nullptr; }, 2000));
    delete TrustedDevicesController::standaloneWindow();
}

TEST(Launch, menuItemsShowTheirKeys)
{
    // The keys of the lists worked, but no menu item said so.
    test::Library library;
    test::RecordingPresenter presenter;
    AppDelegate delegate(presenter, library.defaults());
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    MainWindowController* window = delegate.mainWindowController();
    // What the menu shows beside each item: its shortcut, or the key the list itself answers.
    QMap<QString, QString> shown;
    for (const QMenu* menu : window->menuBar()->findChildren<QMenu*>()) {
        for (const QAction* action : menu->actions()) {
            const QString text = action->text().section(QLatin1Char('\t'), 0, 0);
            const QString hint = action->text().section(QLatin1Char('\t'), 1);
            shown.insert(text, hint.isEmpty() ? action->shortcut().toString() : hint);
        }
    }
    const struct {
        QString item;
        QString keys;
    } expected[] = {
        {QStringLiteral("Add PDFs…"), QStringLiteral("Ctrl+O")},
        // Closing a window follows the desktop's own key.
        {QStringLiteral("Close Window"), QKeySequence(QKeySequence::Close).toString()},
        {QStringLiteral("Quit"), QStringLiteral("Ctrl+Q")},
        {QStringLiteral("Open"), QStringLiteral("Ctrl+Shift+Return")},
        {QStringLiteral("Quick Look"), QStringLiteral("Space")},
        {QStringLiteral("Rename"), QStringLiteral("F2")},
        // As the file managers show it; Ctrl+Backspace works as well.
        {QStringLiteral("Move to Trash"), QStringLiteral("Del")},
        {QStringLiteral("Next Tab"), QStringLiteral("Ctrl+PgDown")},
        {QStringLiteral("Previous Tab"), QStringLiteral("Ctrl+PgUp")},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.item.toStdString());
        ASSERT_TRUE(shown.contains(e.item));
        EXPECT_FALSE(e.keys.isEmpty());
        EXPECT_EQ(shown.value(e.item).toStdString(), e.keys.toStdString());
    }

    // The keys shown work in the list.
    writePdf(library.saved() + QStringLiteral("/Kept.pdf"));
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Tab, Qt::ControlModifier);
    ArchiveViewController* archive = window->archiveViewController();
    ASSERT_TRUE(test::waitUntil([&] { return archive->printouts().size() == 1; }));
    archive->selectPrintouts(archive->printouts());
    QWidget* table = QApplication::focusWidget();
    ASSERT_EQ(table, archive->tableView());
    QTest::keyClick(table, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(presenter.opened, QStringList{library.saved() + QStringLiteral("/Kept.pdf")});

    // While a name is being edited, Ctrl+Backspace deletes a word of it, never the printout.
    archive->renamePrintout();
    QWidget* editor = QApplication::focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit*>(editor));
    QTest::keyClick(editor, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(filesIn(library.saved()), QStringList{QStringLiteral("Kept.pdf")});
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_EQ(QApplication::focusWidget(), table);
    QTest::keyClick(table, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_TRUE(filesIn(library.saved()).isEmpty()) << "in the list it does";
}

// The test itself never creates the queue folder, so finding it afterwards shows that the program
// made it.
TEST(Launch, revealActionsOpenTheLibraryFolders)
{
    test::Library library;
    test::RecordingPresenter presenter;
    AppDelegate delegate(presenter, library.defaults());
    delegate.revealPrintQueue();
    delegate.revealArchivedPrintouts();
    EXPECT_EQ(presenter.openedFolders, (QStringList{library.queue(), library.saved()}));
    EXPECT_TRUE(QFileInfo(library.queue()).isDir()) << "made when missing";
}

TEST(Launch, secondLaunchHandsItsFileToTheRunningProgram)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus: run through scripts/test.sh, which starts one";
    const QString name = QStringLiteral("com.tamsel.VellumcastMac");
    // The print target's tests own this name too.
    test::BusNameLock lock(name);
    ASSERT_TRUE(lock.held());
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (bus->isServiceRegistered(name))
        GTEST_SKIP() << "another Vellumcast already runs on this session bus";
    test::Library library;
    const QString first = library.source(QStringLiteral("First.pdf"));
    const QString second = library.source(QStringLiteral("Microsoft Word - Second.pdf"));
    writePdf(first);
    writePdf(second);
    writePdf(library.source(QStringLiteral("Third.pdf")));
    // The files come through beside Qt's own options, which are not files.
    const QStringList firstArguments = {QStringLiteral("-style"), QStringLiteral("Fusion"), first};

    QProcess running;
    running.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The running program manages the helper: in a PID namespace of its own it cannot end the
    // helpers of tests running beside it.
    const bool ownNamespace = test::pidNamespaceUnavailable().isEmpty();
    if (ownNamespace)
        test::startInOwnPidNamespace(running, QStringLiteral(VC_VELLUMCAST_PATH), firstArguments);
    else
        running.start(QStringLiteral(VC_VELLUMCAST_PATH), firstArguments);
    ASSERT_TRUE(running.waitForStarted());
    const bool claimed = test::waitUntil([&] { return bus->isServiceRegistered(name).value(); }, 10000);
    if (!claimed)
        running.kill();
    ASSERT_TRUE(claimed);
    // The program started with a PDF has it in its queue.
    EXPECT_TRUE(test::waitUntil([&] { return filesIn(library.queue()) == QStringList{QStringLiteral("First.pdf")}; }));

    // A launch that asks for help or the version, or has a wrong option, answers by itself and
    // hands nothing on: the queue below holds no "Third.pdf".
    for (const auto& [option, exitCode] : {std::pair{"--version", 0}, {"--help", 0}, {"--bogus", 2}}) {
        SCOPED_TRACE(option);
        QProcess asked;
        asked.setWorkingDirectory(library.source(QString()));
        asked.start(QStringLiteral(VC_VELLUMCAST_PATH), {QString::fromLatin1(option), QStringLiteral("Third.pdf")});
        const bool ended = asked.waitForFinished(10000);
        if (!ended)
            asked.kill();
        ASSERT_TRUE(ended);
        EXPECT_EQ(asked.exitCode(), exitCode);
    }

    QProcess later;
    later.setProcessChannelMode(QProcess::ForwardedChannels);
    later.setWorkingDirectory(library.source(QString()));
    later.start(QStringLiteral(VC_VELLUMCAST_PATH), {QStringLiteral("Microsoft Word - Second.pdf")});  // relative
    EXPECT_TRUE(later.waitForFinished(10000));
    EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_TRUE(test::waitUntil([&] {
        return filesIn(library.queue()) == (QStringList{QStringLiteral("First.pdf"), QStringLiteral("Second.pdf")});
    })) << filesIn(library.queue()).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(running.state(), QProcess::Running);
    // The launch that only handed its file on left the running program's log file alone.
    EXPECT_EQ(QDir(library.home() + QStringLiteral("/state/vellumcast")).entryList({QStringLiteral("Vellumcast.log*")}, QDir::Files),
              QStringList{QStringLiteral("Vellumcast.log")});

    // A termination signal ends the program the normal way.
    if (ownNamespace)
        ::kill(test::programInNamespace(running), SIGTERM);
    else
        running.terminate();
    const bool ended = running.waitForFinished(5000);
    if (!ended)
        running.kill();
    ASSERT_TRUE(ended);
    EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running.exitCode(), 0);
}

// A plain file at the queue's path makes the copy fail for root too, whom folder permissions would
// not stop.
TEST(AddFile, aFailedCopyIsShownAndAnsweredAsFailure)
{
    test::Library library;
    test::RecordingPresenter presenter;
    QDir().mkpath(library.support());
    test::writeText(library.queue(), "a file where the folder belongs");
    const QString source = library.source(QStringLiteral("Printed.pdf"));
    writePdf(source);

    EXPECT_FALSE(QueueViewController::addFile(source, presenter));
    ASSERT_EQ(presenter.errors.size(), 1);
    EXPECT_TRUE(presenter.errors.first().description.contains(QStringLiteral("Printed.pdf")));

    // The same for a document handed to the program: it is not in the queue, and it says so.
    AppDelegate delegate(presenter, library.defaults());
    EXPECT_FALSE(delegate.openFile(source));
    EXPECT_TRUE(QFile::exists(source));
}

TEST(FailedActions, aLibraryFolderTheDesktopCannotOpenIsShown)
{
    test::Library library;
    test::RecordingPresenter presenter;
    presenter.desktopFailure = QStringLiteral("No application is set up to open it.");
    AppDelegate delegate(presenter, library.defaults());

    delegate.revealArchivedPrintouts();

    ASSERT_EQ(presenter.openedFolders, QStringList{library.saved()});
    // The attempt to open is recorded at once, while its failure may be reported later through the
    // event loop, hence the wait.
    ASSERT_TRUE(test::waitUntil([&] { return !presenter.errors.isEmpty(); }, 2000));
    EXPECT_EQ(presenter.errors.first().description, QStringLiteral("The folder “Saved Printouts” could not be opened."));
    EXPECT_EQ(presenter.errors.first().failureReason, presenter.desktopFailure);
}

// The main application's consent works on its own defaults: an older decision is taken over at
// launch, and the question never comes over the licence agreement.
TEST(Launch, crashReportConsentTakesOverTheOldDecisionAndWaitsForTheLicence)
{
    test::Library library;
    test::RecordingPresenter presenter;
    library.defaults().setValue(QStringLiteral("VLSendCrashReports"), false);
    AppDelegate delegate(presenter, library.defaults());
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();

    TSCrashReportingConsent* consent = delegate.crashReportingConsent();
    ASSERT_NE(consent, nullptr);
    EXPECT_EQ(library.defaults().value(TSCrashReportingConsent::sendCrashReportsKey()), QVariant(false));
    EXPECT_FALSE(library.defaults().contains(QStringLiteral("VLSendCrashReports")));
    EXPECT_TRUE(library.defaults().contains(TSCrashReportingConsent::firstLaunchDateKey()));
    EXPECT_FALSE(consent->isChecking()) << "decided: nobody is asked";

    consent->setCanPresentAlert([] { return true; });
    EXPECT_TRUE(consent->canPromptNow());
    delegate.showLicenseAgreementWindow();
    ASSERT_TRUE(delegate.licenseAgreementWindowController()->isVisible());
    EXPECT_FALSE(consent->canPromptNow());
    delegate.licenseAgreementWindowController()->hide();
    EXPECT_TRUE(consent->canPromptNow());

    // Undecided again, on a later day: the question goes through the presenter with the
    // consent's texts, and the answer (the third button, "No") is stored.
    library.defaults().remove(TSCrashReportingConsent::sendCrashReportsKey());
    library.defaults().setValue(TSCrashReportingConsent::firstLaunchDateKey(), QDateTime::currentDateTime().addDays(-1));
    presenter.alertAnswer = 2;
    consent->setInitialDelay(0.01);
    consent->setCheckInterval(0.01);
    consent->setSettleInterval(0);
    consent->startChecking();
    ASSERT_TRUE(test::waitUntil([&] { return presenter.alerts.size() == 1; }));
    const Alert& alert = presenter.alerts.first();
    EXPECT_TRUE(alert.message.startsWith(QStringLiteral("Help us improve "))) << qPrintable(alert.message);
    EXPECT_EQ(alert.buttons, (QStringList{QStringLiteral("Yes"), QStringLiteral("Maybe Later"), QStringLiteral("No")}));
    // Escape or a closed alert must not refuse for good: that is what "No" is for.
    EXPECT_EQ(alert.dismissButton, 1);
    EXPECT_TRUE(test::waitUntil([&] {
        return library.defaults().value(TSCrashReportingConsent::sendCrashReportsKey()) == QVariant(false);
    }));
    EXPECT_FALSE(consent->isChecking());
}

namespace {

// Holds every alert open until the test answers it, and notes in which order the alerts and the
// sheets came and went.
class HoldingPresenter : public test::RecordingPresenter {
public:
    void presentAlert(const Alert& alert, QWidget*, Answered answered) override
    {
        alerts.append(alert);
        events.append(QStringLiteral("alert: ") + alert.message);
        m_open.append(std::move(answered));
    }
    void presentError(const AppError& error, QWidget* window) override
    {
        events.append(QStringLiteral("error: ") + error.description);
        test::RecordingPresenter::presentError(error, window);
    }
    void presentMessage(const QString& message, const QString& informativeText, QWidget* window) override
    {
        events.append(QStringLiteral("sheet: ") + message);
        test::RecordingPresenter::presentMessage(message, informativeText, window);
    }
    void answer(int button)
    {
        events.append(QStringLiteral("answered"));
        if (Answered answered = m_open.takeFirst())
            answered(button);
    }
    QStringList events;

private:
    QList<Answered> m_open;
};

} // namespace

// The first launch with sharing on asked about start at login without holding anything back: the
// print-service sheet opened over the question, and the first set-up started a helper 2 s into
// it, which was ended and started again once the question was answered.
TEST(Launch, theStartAtLoginQuestionComesBeforeTheSheetTheAlertsAndTheFirstSetUp)
{
    test::Library library;
    AppDelegate::setupDefaults(library.defaults());  // sharing on, nothing asked yet
    UserDefaults helperDefaults(QStringLiteral("com.tamsel.VellumcastHelper"));
    HoldingPresenter presenter;
    AppDelegate delegate(presenter, library.defaults(), &helperDefaults);
    // A helper of a file name of its own: no set-up of this test sees another test's helpers.
    delegate.setHelperProgram(QStringLiteral("/nonexistent/VellumcastHelper-launch-test"));
    delegate.pdfService().setModifierQuery([] { return Qt::NoModifier; });
    delegate.pdfService().setQueueCheck([] { return PdfService::QueueState::Present; });
    delegate.applicationWillFinishLaunching();
    // Started with a file it does not take: its alert too waits for the answer.
    const QString text = library.source(QStringLiteral("notes.txt"));
    test::writeText(text, "text");
    delegate.openFiles({text});
    delegate.applicationDidFinishLaunching();
    HelperManager* manager = delegate.helperManager();
    ASSERT_NE(manager, nullptr);
    QSignalSpy setUps(manager, &HelperManager::setUpStarted);
    ASSERT_EQ(presenter.alerts.size(), 1);
    EXPECT_EQ(presenter.alerts[0].message, QStringLiteral("Start Vellumcast when you log in?"));

    // Longer than the set-up's 2 s: neither the sheet nor the set-up comes while it is open.
    QTest::qWait(2500);
    EXPECT_EQ(presenter.events.join(QStringLiteral(" | ")).toStdString(), "alert: Start Vellumcast when you log in?");
    EXPECT_TRUE(setUps.isEmpty());

    presenter.answer(1);  // Not Now
    ASSERT_TRUE(test::waitUntil([&] { return !presenter.messages.isEmpty() && !presenter.errors.isEmpty(); }));
    QStringList afterTheAnswer = presenter.events.mid(2);
    afterTheAnswer.sort();
    EXPECT_EQ(presenter.events.mid(0, 2).join(QStringLiteral(" | ")).toStdString(),
              "alert: Start Vellumcast when you log in? | answered");
    EXPECT_EQ(afterTheAnswer.join(QStringLiteral(" | ")).toStdString(),
              "error: The document \u201C" + text::isolated(QStringLiteral("notes.txt")).toStdString()
                  + "\u201D could not be opened. | sheet: PDF service was successfully installed");
    EXPECT_FALSE(library.defaults().boolValue(QStringLiteral("loginItemEnabled")));
    ASSERT_TRUE(setUps.wait(4000));
    QTest::qWait(300);
    EXPECT_EQ(setUps.size(), 1) << "one set-up after the answer";
}
