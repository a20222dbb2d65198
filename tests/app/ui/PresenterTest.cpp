// The widget presenter's hand-off to the desktop, through a stand-in xdg-open of the test's own.
#include "tests/app/AppTestSupport.h"

#include "app/periphery/UsageRecord.h"
#include "app/ui/Presenter.h"
#include "support/UserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace vc;

namespace {

// Puts an xdg-open of the test's own first in PATH: it notes its argument and runs the script.
class DesktopOpener {
public:
    explicit DesktopOpener(const QString& folder, const QByteArray& script) : m_log(folder + QStringLiteral("/opened"))
    {
        test::writeText(folder + QStringLiteral("/xdg-open"),
                        "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + QFile::encodeName(m_log) + "\"\n" + script + "\n");
        QFile(folder + QStringLiteral("/xdg-open")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QFile::encodeName(folder) + ':' + m_savedPath);
    }
    ~DesktopOpener() { qputenv("PATH", m_savedPath); }
    QStringList opened() const
    {
        return QString::fromUtf8(test::readFile(m_log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString m_log;
    QByteArray m_savedPath = qgetenv("PATH");
};

// The alert on screen, once it is shown; null when none comes.
QMessageBox* shownMessageBox()
{
    QMessageBox* box = nullptr;
    test::waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible())
                box = candidate;
        return box != nullptr;
    });
    return box;
}

// Runs the program's event loop until something quits it. The test goes on after the loop ends,
// which a program never does: the quit that the last closed window posts would close the next
// alert too.
void runUntilQuit()
{
    QApplication::exec();
    QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
    QApplication::processEvents();
}

} // namespace

TEST(DesktopHandOff, opensThroughXdgOpenAndTellsItsFailure)
{
    // Starting the opener used to count as success: with no viewer for PDFs, nothing happened.
    const struct {
        const char* script;
        QString failure;  // empty: no failure told
        const char* why;
    } cases[] = {
        {"exit 0", QString(), "opened"},
        {"exit 3", QStringLiteral("No application is set up to open it."), "no application for the type"},
        {"exit 4", QStringLiteral("The application set up to open it reported an error."), "the application failed"},
        {"kill -KILL $$", QStringLiteral("The desktop's opener (xdg-open) ended abnormally."), "the opener died"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        DesktopOpener opener(library.home(), c.script);
        const QString path = library.saved() + QStringLiteral("/A b.pdf");
        WidgetPresenter widgets;
        QStringList failures;

        widgets.openFile(path, [&](const QString& reason) { failures.append(reason); });
        // The opener's own end is the sign that the answer has been given, or never will be.
        test::waitUntil([&] { return !opener.opened().isEmpty(); }, 5000);
        test::waitUntil([&] { return !failures.isEmpty(); }, c.failure.isEmpty() ? 300 : 5000);

        EXPECT_EQ(opener.opened(), QStringList{path});
        EXPECT_EQ(failures, c.failure.isEmpty() ? QStringList{} : QStringList{c.failure});
    }
}

TEST(DesktopHandOff, revealWithoutAFileManagerOpensTheFoldersAndTellsOneFailure)
{
    test::Library library;
    DesktopOpener opener(library.home(), "exit 3");
    WidgetPresenter widgets;
    QStringList failures;

    // No file manager answers on the test's session bus: each folder is opened instead.
    widgets.revealFiles({library.queue() + QStringLiteral("/A.pdf"), library.saved() + QStringLiteral("/B.pdf")},
                        [&](const QString& reason) { failures.append(reason); });

    ASSERT_TRUE(test::waitUntil([&] { return opener.opened().size() == 2 && !failures.isEmpty(); }, 10000));
    QTest::qWait(200);
    QStringList opened = opener.opened();
    opened.sort();
    EXPECT_EQ(opened, (QStringList{library.queue(), library.saved()}));
    EXPECT_EQ(failures, QStringList{QStringLiteral("No application is set up to open it.")});
}

TEST(Alerts, showPlainTextButtonsInOrderAndAnswerWithTheButton)
{
    // Answered with the button's index whichever way the alert ends; Escape means the last button.
    const struct {
        int click;  // -1: Escape
        int answer;
        const char* why;
    } cases[] = {
        {0, 0, "the default button"},
        {1, 1, "the other button"},
        {-1, 1, "Escape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        WidgetPresenter widgets;
        Alert alert;
        alert.message = QStringLiteral("Start <b>Vellumcast</b>?");
        // From the news feed or a file name: a link here must not become one to click.
        alert.informativeText = QStringLiteral("<a href=\"http://elsewhere.invalid/\">Read <b>this</b></a>");
        alert.buttons = {QStringLiteral("Start at Login"), QStringLiteral("Not Now")};
        std::optional<int> answered;
        widgets.presentAlert(alert, nullptr, [&](int button) { answered = button; });

        QMessageBox* box = shownMessageBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->text(), alert.message);
        EXPECT_EQ(box->informativeText(), alert.informativeText);
        const auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(informative, nullptr);
        EXPECT_EQ(informative->textFormat(), Qt::PlainText);
        ASSERT_EQ(box->buttons().size(), 2);
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Start at Login"));
        if (c.click < 0) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else {
            for (QAbstractButton* button : box->buttons())
                if (button->text() == alert.buttons.at(c.click))
                    button->click();
        }
        ASSERT_TRUE(test::waitUntil([&] { return answered.has_value(); }));
        EXPECT_EQ(*answered, c.answer);
        QApplication::processEvents();
    }
}

// A question whose last answer is final names the button a dismissal means: Escape and closing
// the alert used to give the last button's answer whatever the alert said.
TEST(Alerts, escapeAndClosingGiveTheDismissalButton)
{
    const struct {
        bool close; // else Escape
        int dismissButton;
        int answer;
        const char* why;
    } cases[] = {
        {false, 1, 1, "Escape, a milder button named"},
        {true, 1, 1, "closed, a milder button named"},
        {false, -1, 2, "Escape, none named"},
        {true, -1, 2, "closed, none named"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        WidgetPresenter widgets;
        Alert alert;
        alert.message = QStringLiteral("Help us improve Vellumcast.");
        alert.buttons = {QStringLiteral("Yes"), QStringLiteral("Maybe Later"), QStringLiteral("No")};
        alert.dismissButton = c.dismissButton;
        std::optional<int> answered;
        widgets.presentAlert(alert, nullptr, [&](int button) { answered = button; });

        QMessageBox* box = shownMessageBox();
        ASSERT_NE(box, nullptr);
        if (c.close)
            box->close();
        else
            QTest::keyClick(box, Qt::Key_Escape);
        ASSERT_TRUE(test::waitUntil([&] { return answered.has_value(); }));
        EXPECT_EQ(*answered, c.answer);
        QApplication::processEvents();
    }
}

// The newsletter question's last answer is final: Escape or closing the question stored
// "No, Thanks", so that one Escape silenced the newsletter for good.
TEST(Alerts, dismissingTheNewsletterQuestionMeansLater)
{
    enum { escape = -1, close = -2 };
    const struct {
        int how; // a button's index, or a dismissal
        bool suppressed;
        const char* why;
    } cases[] = {
        {escape, false, "Escape"},
        {close, false, "closed"},
        {1, false, "\"Later\""},
        {2, true, "\"No, Thanks\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        UsageRecord run(library.defaults());
        WidgetPresenter widgets;
        const Alert alert = UsageRecord::newsletterAlert();
        bool answered = false;
        widgets.presentAlert(alert, nullptr, [&](int button) {
            run.newsletterAnswered(UsageRecord::answerForButton(button));
            answered = true;
        });

        QMessageBox* box = shownMessageBox();
        ASSERT_NE(box, nullptr);
        if (c.how == escape) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (c.how == close) {
            box->close();
        } else {
            for (QAbstractButton* button : box->buttons())
                if (button->text() == alert.buttons.at(c.how))
                    button->click();
        }
        ASSERT_TRUE(test::waitUntil([&] { return answered; }));
        EXPECT_EQ(library.defaults().boolValue(QStringLiteral("newsletterSupressed4")), c.suppressed);
        EXPECT_TRUE(library.defaults().boolValue(QStringLiteral("newsletterPrompted4")));
        QApplication::processEvents();
    }
}

TEST(Alerts, errorsShowTheirReasonAsPlainText)
{
    // The reason names a file, which may be called anything, markup included.
    WidgetPresenter widgets;
    const AppError error = actionError(QStringLiteral("“<i>a</i>.pdf” cannot be moved."),
                                       QStringLiteral("<img src=\"/etc/passwd\"><b>Permission</b> denied"));
    widgets.presentError(error, nullptr);

    QMessageBox* box = shownMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    const auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->text(), error.failureReason);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    box->close();
    QApplication::processEvents();
}

// An alert of the whole application (the start-at-login question, shown before any window)
// opened window-modal without a window: it blocked nothing, and the main window opened over it
// stayed usable. Clicks go through the window system here, where modality holds them back.
TEST(WidgetAlerts, anAlertWithoutAWindowHoldsBackEveryWindowUntilAnswered)
{
    QPushButton other(QStringLiteral("Send"));
    other.resize(200, 60);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });
    const auto clickOther = [&] {
        QTest::mouseClick(other.windowHandle(), Qt::LeftButton, {}, QPoint(100, 30));
        QCoreApplication::processEvents();
    };

    WidgetPresenter widgets;
    std::optional<int> answer;
    widgets.presentAlert(Alert{Alert::Style::Informational, QStringLiteral("Start Vellumcast when you log in?"),
                               QStringLiteral("…"), {QStringLiteral("Start at Login"), QStringLiteral("Not Now")}},
                         nullptr, [&](int index) { answer = index; });
    QMessageBox* box = shownMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), box);

    clickOther();
    EXPECT_EQ(clicks, 0) << "the window under the question took a click";

    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("Not Now"))
            button->click();
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 1);
    clickOther();
    EXPECT_EQ(clicks, 1) << "answered, the question lets the window go";
}

// Qt closes every window as it quits, and a closed alert reports its dismissal: a SIGTERM at
// logout with the start-at-login question open stored "Not Now" for good.
TEST(WidgetAlerts, anAlertOpenWhenTheProgramQuitsIsLeftUnanswered)
{
    WidgetPresenter widgets;
    const Alert question{Alert::Style::Informational, QStringLiteral("Start Vellumcast when you log in?"),
                         QStringLiteral("…"), {QStringLiteral("Start at Login"), QStringLiteral("Not Now")}};
    std::optional<int> answer;
    const auto ask = [&] {
        answer.reset();
        widgets.presentAlert(question, nullptr, [&](int index) { answer = index; });
        return shownMessageBox();
    };
    const auto runStep = [](std::function<void()> step) {
        QTimer::singleShot(0, qApp, std::move(step));
        QTimer::singleShot(5000, qApp, &QCoreApplication::quit);
        runUntilQuit();
    };

    QPointer<QMessageBox> box = ask();
    ASSERT_NE(box, nullptr);
    runStep(&QCoreApplication::quit);
    EXPECT_TRUE(!box || !box->isVisible()) << "the quit closes the alert";
    EXPECT_FALSE(answer.has_value()) << "the quit was taken as the answer " << answer.value_or(-1);

    // The program goes on after a refused quit: closing an alert then is the user's dismissal.
    QWidget window;
    window.show();
    box = ask();
    ASSERT_NE(box, nullptr);
    box->close();
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 1);

    // A click on the only window is the answer, though the program quits with the window.
    window.hide();
    box = ask();
    ASSERT_NE(box, nullptr);
    runStep([&] { box->buttons().constFirst()->click(); });
    EXPECT_EQ(answer, std::optional<int>(0));
}

// The send's quit on an empty queue: the alert saying why the last printout went nowhere went with
// the program before anyone read it. The quit waits for every open alert, and for nothing else.
TEST(WidgetAlerts, theProgramQuitsOnceItsAlertsAreAnsweredWhileItShouldStill)
{
    const struct {
        bool stillWanted; // once the first alert is answered
        const char* why;
    } cases[] = {
        {true, "the queue is still empty"},
        {false, "a printout came meanwhile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        WidgetPresenter widgets;
        QObject context;
        QWidget window; // the program's own: the last alert answered is not its last window
        window.show();
        widgets.presentError(actionError(QStringLiteral("Failed to print to device"), QStringLiteral("Gone.")), nullptr);
        widgets.presentAlert(Alert{Alert::Style::Warning, QStringLiteral("Trusted Devices…"), QString(), {}}, nullptr, {});
        ASSERT_TRUE(test::waitUntil([] { return QApplication::activeModalWidget() != nullptr; }));

        bool wanted = true;
        int openAtQuit = -1;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &context, [&] {
            openAtQuit = 0;
            for (QWidget* widget : QApplication::topLevelWidgets())
                openAtQuit += qobject_cast<QMessageBox*>(widget) && widget->isVisible() ? 1 : 0;
        });
        const auto answerTopAlert = [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->buttons().constFirst()->click();
        };
        QTimer::singleShot(0, &context, [&] { quitOnceAlertsAreAnswered(&context, [&] { return wanted; }); });
        QTimer::singleShot(100, &context, [&] {
            answerTopAlert();
            wanted = c.stillWanted;
        });
        QTimer::singleShot(200, &context, answerTopAlert);
        bool timedOut = false;
        QTimer::singleShot(1000, &context, [&] {
            timedOut = true;
            answerTopAlert();
            QCoreApplication::quit();
        });
        runUntilQuit();

        EXPECT_EQ(timedOut, !c.stillWanted) << "quit by the rule";
        if (c.stillWanted) {
            EXPECT_EQ(openAtQuit, 0) << "quit with an alert open";
        }
    }
}
