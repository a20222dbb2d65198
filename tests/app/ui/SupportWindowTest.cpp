/*
 * Drives the support window through a real SupportCenter, as a user would: present, fill in,
 * choose attachments, press Send. The center has two ways out. With no API host it opens a mailto
 * draft through the RecordingPresenter, and after useService() it posts to the loopback
 * HttpsTestServer. The tests then read back what the presenter or the server recorded, together
 * with the state of the window. Settings such as the host, the subjects and the metadata are made
 * on the center before presentWindow(), and presentedWindow() finds the result among the top-level
 * widgets.
 */
#include "app/ui/SupportWindow.h"

#include "tests/HttpsTestServer.h"
#include "tests/app/ui/UiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace vc::test {
namespace {

// The same identifier stands inside kMessagesPath. Change both together, or the scripted responses
// and the check of the request's path no longer match what is posted.
constexpr auto kForm = "0123456789abcdefghijklmnop";
constexpr auto kMessagesPath = "/forms/0123456789abcdefghijklmnop/messages";

// Each test gets a new center that has no API host, so a send goes to the e-mail draft unless the
// test calls useService().
class SupportWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_client.setSslConfiguration(HttpsTestServer::clientConfiguration());
        m_center.setProductName(QStringLiteral("Vellumcast"));
        m_center.setWindowTitle(QStringLiteral("Support & Feedback"));
        // The order counts: one test compares the offered list with it, another picks index 1 and
        // expects "Problem", and a third leaves the choice alone and expects "Question".
        m_center.setSubjects({SupportSubject::Question, SupportSubject::Problem, SupportSubject::FeatureRequest,
                              SupportSubject::Other});
        m_center.setSupportEmail(QStringLiteral("support@example.com"));
        // Each entry is a title with a callback that makes the attachment on demand. "Console Log"
        // reads m_log through this, so a test can change the log between two choices, and
        // "Nothing" stands for a source that has no data to give.
        m_center.setAttachmentEntries({
            {"Preferences", [] { return SupportAttachment{"Preferences", "prefs.plist", "application/xml", "<plist/>"}; }},
            {"Console Log", [this] { return SupportAttachment{"Console Log", "Vellumcast.log", "text/plain", m_log}; }},
            {"Nothing", [] { return std::optional<SupportAttachment>(); }},
        });
    }
    void TearDown() override
    {
        // Their menus are top-level widgets too, and go with them.
        QList<QPointer<SupportWindow>> windows;
        // The windows are gathered first and deleted afterwards, because deleting one while
        // walking this list would leave its menus in the list as dangling pointers.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<SupportWindow*>(widget))
                windows.append(window);
        // A QPointer turns null if its window went with an earlier one, and deleting null does
        // nothing.
        for (const QPointer<SupportWindow>& window : windows)
            delete window.data();
    }

    // The window the center's last presentation opened.
    SupportWindow* presentedWindow()
    {
        // Hidden windows are passed over, since a closed one may still exist. With several visible
        // the last in the list wins, so a test that presents twice closes the first window before
        // the second. Null if none is visible.
        SupportWindow* found = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<SupportWindow*>(widget); window && window->isVisible())
                found = window;
        return found;
    }
    // Triggers the action in the menu directly, without a click on the attach button, so it also
    // reaches the entries while that button is disabled. An unknown title is recorded as a failure
    // and the test goes on.
    static void choose(SupportWindow& window, const QString& title)
    {
        for (QAction* action : window.attachButton()->menu()->actions())
            if (action->text() == title)
                return action->trigger();
        ADD_FAILURE() << "no menu entry " << title.toStdString();
    }
    // The message holds a space, &, +, = and #, which have meanings of their own in a URL. A draft
    // whose body was not escaped would come back cut off or altered.
    static void type(SupportWindow& window)
    {
        window.nameField()->setText(QStringLiteral("Ann Example"));
        window.emailField()->setText(QStringLiteral("ann@example.org"));
        window.messageField()->setPlainText(QStringLiteral("Printing & sending + more = #1"));
    }

    // A window opened with a crash's metadata, which the center gives up at once, as the crash
    // feedback does; the user has typed the message.
    SupportWindow* presentTypedCrashMessage()
    {
        m_center.setMetaData({{"sentryEventId", "0123456789abcdef0123456789abcdef"}});
        m_center.presentWindow(nullptr);
        m_center.setMetaData({});
        SupportWindow* window = presentedWindow();
        // Null is passed on for the caller to assert, as an ASSERT cannot be used in a function
        // that returns a value.
        if (window)
            type(*window);
        return window;
    }
    // Messages go to the loopback service once the API host names it.
    void useService()
    {
        // Call this before presentWindow(), as the tests here do, so the window opens with
        // attachments available.
        m_center.setApiHost(m_server.hostAndPort());
        m_center.setFormIdentifier(QString::fromLatin1(kForm));
    }

    QByteArray m_log = "the first log";
    RecordingPresenter m_presenter;
    HttpsTestServer m_server;
    net::HttpsClient m_client;
    WidgetSupportWindows m_windows;
    // Declared last because it is built from the members above. They are constructed before it and
    // destroyed after it, so its references and the captured this stay valid for as long as it
    // lives.
    SupportCenter m_center{m_windows, SupportCenter::postingWith(m_client),
                           [this](const QUrl& url) { return m_presenter.openUrl(url); }};
};

// The crash feedback asks for a typed subject; the ordinary window offers the subjects in order.
TEST_F(SupportWindowTest, subjectIsTypedOrChosenAsTheDraftSays)
{
    // Both rounds use one center, so the second also shows that the setting can be changed between
    // two presentations.
    for (bool useUserSubject : {false, true}) {
        m_center.setUseUserSubject(useUserSubject);
        m_center.presentWindow(nullptr);
        SupportWindow* window = presentedWindow();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->windowTitle(), "Support & Feedback");
        if (useUserSubject) {
            ASSERT_TRUE(window->subjectField());
            EXPECT_FALSE(window->subjectChoice());
            window->subjectField()->setText(QStringLiteral("It crashed"));
            EXPECT_EQ(window->message().subject, "It crashed");
        } else {
            ASSERT_TRUE(window->subjectChoice());
            QStringList offered;
            for (int i = 0; i < window->subjectChoice()->count(); ++i)
                offered << window->subjectChoice()->itemText(i);
            EXPECT_EQ(offered, (QStringList{"Question", "Problem", "Feature Request", "Other"}));
        }
        // Without this, the next round could get this window back from presentedWindow().
        window->close();
    }
}

TEST_F(SupportWindowTest, attachmentsComeFromTheMenuOnceEachAsTheyAreWhenChosen)
{
    useService();
    m_center.presentWindow(nullptr);
    SupportWindow* window = presentedWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->attachButton()->isEnabled());
    EXPECT_FALSE(window->attachmentsUnavailableLabel());
    choose(*window, "Console Log");
    // The second choice replaces the first in its place: two choices of the log and one of the
    // preferences leave two attachments, the log still first but with the later text.
    m_log = "the log a moment later";
    choose(*window, "Console Log");
    choose(*window, "Preferences");
    const QList<SupportAttachment> chosen = window->message().attachments;
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen[0].title, "Console Log");
    EXPECT_EQ(chosen[0].data, "the log a moment later");
    EXPECT_EQ(chosen[1].title, "Preferences");
    EXPECT_TRUE(window->errorText().isEmpty());

    // The callback returns no attachment, so the error names the entry and the two files already
    // chosen stay.
    choose(*window, "Nothing");
    EXPECT_TRUE(window->errorText().contains("Nothing")) << window->errorText().toStdString();
    EXPECT_EQ(window->message().attachments.size(), 2);
}

// Without an API host the message goes as an e-mail draft, and the window's job is done.
TEST_F(SupportWindowTest, withoutApiHostSendOpensTheDraftAndCloses)
{
    // Held by QPointer because a successful send closes the window and may delete it, which the
    // last check allows for.
    QPointer<SupportWindow> window = presentTypedCrashMessage();
    ASSERT_TRUE(window);
    window->subjectChoice()->setCurrentIndex(1);
    EXPECT_TRUE(window->sendButton()->isEnabled());
    window->sendButton()->click();

    ASSERT_EQ(m_presenter.openedUrls.size(), 1);
    const QUrl draft = m_presenter.openedUrls[0];
    EXPECT_EQ(draft.scheme(), "mailto");
    EXPECT_EQ(draft.path(), "support@example.com");
    const QUrlQuery query(draft);
    // FullyDecoded undoes the percent escapes, so the comparison is with the text as typed.
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Problem");
    const QString body = query.queryItemValue("body", QUrl::FullyDecoded);
    EXPECT_TRUE(body.startsWith("Printing & sending + more = #1")) << body.toStdString();
    EXPECT_TRUE(body.contains("sentryEventId: 0123456789abcdef0123456789abcdef"))
        << "the metadata of the presentation, not the center's later one";
    EXPECT_TRUE(window.isNull() || window->isHidden()) << "the window closes once the draft is open";
}

// Nothing the user typed may be lost when the message does not go out.
TEST_F(SupportWindowTest, aFailedSendKeepsEverythingAndSaysWhy)
{
    // The presenter still records the URL but reports that it was not opened, so the one recorded
    // URL below proves that the send was tried.
    m_presenter.urlRefused = true;
    m_center.presentWindow(nullptr);
    QPointer<SupportWindow> window = presentedWindow();
    ASSERT_TRUE(window);
    type(*window);
    window->sendButton()->click();

    ASSERT_EQ(m_presenter.openedUrls.size(), 1);
    // Lets pending events run first, so that a close which was merely queued would show in the
    // checks that follow.
    QApplication::processEvents();
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->errorText().contains("support@example.com")) << window->errorText().toStdString();
    EXPECT_EQ(window->messageField()->toPlainText(), "Printing & sending + more = #1");
    EXPECT_EQ(window->nameField()->text(), "Ann Example");
    EXPECT_EQ(window->emailField()->text(), "ann@example.org");
    EXPECT_TRUE(window->sendButton()->isEnabled()) << "Send can be tried again";
}

// Without an API host the message goes as an e-mail draft, which cannot carry files: the window
// used to take the chosen "Preferences" and "Console Log" and close as if they had been sent.
TEST_F(SupportWindowTest, withoutApiHostTheWindowSaysBeforeSendThatNothingCanBeAttached)
{
    QPointer<SupportWindow> window = presentTypedCrashMessage();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->attachButton()->isEnabled());
    QLabel* reason = window->attachmentsUnavailableLabel();
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(reason->textFormat(), Qt::PlainText);
    EXPECT_TRUE(reason->text().contains("e-mail")) << reason->text().toStdString();
    // The same sentence serves as label, tool tip and, after a choice, error text, so the three
    // cannot disagree.
    EXPECT_EQ(window->attachButton()->toolTip(), reason->text());

    // Chosen all the same (the menu's entries are still there), nothing is taken and it says why.
    choose(*window, "Console Log");
    EXPECT_TRUE(window->message().attachments.isEmpty());
    EXPECT_EQ(window->errorText(), reason->text());

    window->sendButton()->click();
    ASSERT_EQ(m_presenter.openedUrls.size(), 1) << "the message itself still goes as a draft";
    EXPECT_TRUE(window.isNull() || window->isHidden());
}

TEST_F(SupportWindowTest, thePrivacyPolicyOpensThroughTheDesktop)
{
    m_center.setPrivacyPolicyUrl(QUrl(QStringLiteral("https://www.example.com/privacy/")));
    m_center.presentWindow(nullptr);
    SupportWindow* window = presentedWindow();
    ASSERT_TRUE(window);
    auto* link = window->findChild<QLabel*>(QStringLiteral("privacyPolicyLink"));
    ASSERT_TRUE(link);
    // The signal is emitted by hand in place of a click on the link. The URL must then reach the
    // presenter through the opener given to the center.
    Q_EMIT link->linkActivated(QStringLiteral("https://www.example.com/privacy/"));
    EXPECT_EQ(m_presenter.openedUrls, (QList<QUrl>{QUrl(QStringLiteral("https://www.example.com/privacy/"))}));
}

TEST_F(SupportWindowTest, anEmptyMessageCannotBeSent)
{
    m_center.presentWindow(nullptr);
    SupportWindow* window = presentedWindow();
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->sendButton()->isEnabled());
    // White space alone counts as empty, so a check of the length would not be enough.
    window->messageField()->setPlainText(QStringLiteral("  \n "));
    EXPECT_FALSE(window->sendButton()->isEnabled());
    // Called directly, past the disabled button: send() has to refuse by itself. No API host is
    // set, so a message that got through would show up as an opened URL.
    window->send();
    EXPECT_TRUE(m_presenter.openedUrls.isEmpty());
}

// The crash feedback's metadata is given back to the center right after the window opens: the
// message must still carry it, with the files the user chose.
TEST_F(SupportWindowTest, aSentMessageCarriesItsMetadataAndTheChosenAttachments)
{
    useService();
    m_server.setResponse(kMessagesPath, ScriptedResponse::ok("{}"));
    QPointer<SupportWindow> window = presentTypedCrashMessage();
    ASSERT_TRUE(window);
    choose(*window, "Console Log");
    choose(*window, "Preferences");
    window->sendButton()->click();
    // Checked straight after the click, before waitUntil() lets the reply be handled.
    EXPECT_FALSE(window->sendButton()->isEnabled()) << "no second message while the first is on its way";

    // The error text is read only if the wait fails, and then the window still exists, because a
    // null pointer would have ended the wait.
    ASSERT_TRUE(waitUntil([&] { return window.isNull() || window->isHidden(); })) << window->errorText().toStdString();
    ASSERT_EQ(m_server.requests().size(), 1);
    const RecordedRequest& request = m_server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), kMessagesPath);
    EXPECT_EQ(request.header("Content-Type").value_or(""), "application/json");
    const QJsonObject json = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(json["metaData"].toObject().toVariantMap(),
              (QVariantMap{{"sentryEventId", "0123456789abcdef0123456789abcdef"}}));
    EXPECT_EQ(json["body"].toString(), "Printing & sending + more = #1");
    EXPECT_EQ(json["name"].toString(), "Ann Example");
    EXPECT_EQ(json["email"].toString(), "ann@example.org");
    // The subject was never touched, so it is the first one offered.
    EXPECT_EQ(json["subject"].toString(), "Question");
    const QJsonArray attachments = json["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 2);
    EXPECT_EQ(attachments[0].toObject()["title"].toString(), "Console Log");
    // File contents travel as Base64 inside the JSON, so they are decoded before the comparison.
    EXPECT_EQ(QByteArray::fromBase64(attachments[0].toObject()["data"].toString().toLatin1()), "the first log");
    EXPECT_EQ(attachments[1].toObject()["title"].toString(), "Preferences");
    EXPECT_TRUE(m_presenter.openedUrls.isEmpty()) << "with an API host no e-mail draft is made";
}

// A service that is down or refuses the message: the window stays with everything typed and
// says why, and Send can be tried again.
TEST_F(SupportWindowTest, aMessageTheServiceDidNotTakeStaysInTheWindow)
{
    const struct {
        bool down;
        int status;
        const char* why;
        const char* says;
    } cases[] = {
        {true, 0, "the service is down", "Cannot reach 127.0.0.1"},
        {false, 500, "the service fails", "500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Repeated each round, so the center has the server's current address after the start()
        // that ended the round before.
        useService();
        // The server is shared by the rounds, and the count at the end is for this round alone.
        m_server.clearRequests();
        if (c.down)
            m_server.stop();
        else
            m_server.setResponse(kMessagesPath, ScriptedResponse::withStatus(c.status));
        m_center.presentWindow(nullptr);
        QPointer<SupportWindow> window = presentedWindow();
        ASSERT_TRUE(window);
        type(*window);
        choose(*window, "Console Log");
        window->sendButton()->click();

        // Ends on either outcome, so a window that wrongly closed fails at the next line instead
        // of running into the time limit.
        ASSERT_TRUE(waitUntil([&] { return window.isNull() || !window->errorText().isEmpty(); }));
        ASSERT_FALSE(window.isNull());
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->errorText().contains(c.says)) << window->errorText().toStdString();
        EXPECT_EQ(window->messageField()->toPlainText(), "Printing & sending + more = #1");
        EXPECT_EQ(window->nameField()->text(), "Ann Example");
        EXPECT_EQ(window->emailField()->text(), "ann@example.org");
        EXPECT_EQ(window->message().attachments.size(), 1);
        EXPECT_TRUE(window->sendButton()->isEnabled());
        // A stopped server records nothing, while the one answering 500 must have been asked
        // exactly once, which rules out a silent second try.
        EXPECT_EQ(m_server.requests().size(), c.down ? 0 : 1);
        window->close();
        m_server.start();
    }
}

} // namespace
} // namespace vc::test
