/*
 * Drives a SupportCenter whose three ways out are replaced by recorders: presented windows, posts
 * to the service and opened URLs land in vectors of the fixture, so no window, network or mail
 * program takes part. A test configures the center, calls presentWindow or send, then reads the
 * vectors. A recorded post carries the callback that settles it, so a send through the service
 * stays open until a test answers, while an e-mail draft is settled within the call. The
 * attachment tests near the end work on real files instead. Default locale and log level belong to
 * the whole process and have to be put back.
 */
#include "support/Log.h"
#include "support/Plist.h"
#include "support/SupportCenter.h"
#include "support/UserDefaults.h"

#include "SupportTestApp.h"
#include "SupportTestFiles.h"
#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using vc::SupportAttachment;
using vc::SupportCenter;
using vc::SupportDraft;
using vc::SupportMessage;

// Records the windows it was asked to show.
class RecordingWindows : public vc::SupportWindowPresenter {
public:
    // Stores a copy, so a draft still shows what its presentation was given after the center's
    // settings have changed.
    void presentSupportWindow(SupportCenter&, const SupportDraft& draft, QWidget*) override { drafts.push_back(draft); }
    std::vector<SupportDraft> drafts;
};

// Counts presentations and keeps the messages reported as sent; a test can hook into the moment
// before the window shows.
class RecordingDelegate : public vc::SupportCenterDelegate {
public:
    void willPresentWindow(SupportCenter& center) override
    {
        ++presentations;
        // Most tests leave the hook unset, and calling an empty std::function throws.
        if (onPresent)
            onPresent(center);
    }
    void didSendMessage(SupportCenter&, const SupportMessage& message) override { sent.push_back(message); }
    int presentations = 0;
    std::function<void(SupportCenter&)> onPresent;
    std::vector<SupportMessage> sent;
};

// The transport seam: what was posted where, answered by the test.
struct Post {
    QUrl url;
    QByteArray json;
    // Called by a test in the service's place: an empty string means the service took the message,
    // other text is the reason it did not.
    std::function<void(const QString&)> done;
};

// Each test gets a fresh center, home and set of recorders, so counts start at zero and no setting
// carries over from another test.
class SupportCenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object is a static: the first test to get here creates it and later ones
        // reuse it, as Qt allows only one at a time.
        vc::test::supportTestApp();
        m_center.setDelegate(&m_delegate);
        m_center.setProductName(QStringLiteral("Vellumcast"));
        m_center.setWindowTitle(QStringLiteral("Support & Feedback"));
        m_center.setLanguages({"en", "de", "fr", "lu"});
    }
    // The default locale outlives the fixture, so a test that switched it to German would
    // otherwise change the language seen by the tests after it.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // A message with every field filled, and with the characters that are easiest to lose on the
    // way: & + = # in the text, a typed %20 that has to stay three characters, a line break and a
    // non-ASCII letter.
    SupportMessage message() const
    {
        // The explicit length keeps the bytes after the embedded null: two lines of 7 bytes each,
        // then \0 and \xff, make 16. Without it the array would end at the null, and the
        // attachment would be plain text only.
        return {{{"sentryEventId", "0123456789abcdef0123456789abcdef"}}, QStringLiteral("It stopped & then +1 = #2 %20\nÜber"),
                QStringLiteral("Ann Example"), QStringLiteral("ann@example.org"), QStringLiteral("Problem"),
                {{"Console Log", "Vellumcast.log", "text/plain; charset=utf-8", QByteArray("line 1\nline 2\n\0\xff", 16)}}};
    }
    // What can go as an e-mail draft: the same without files.
    SupportMessage draftMessage() const
    {
        SupportMessage draft = message();
        draft.attachments.clear();
        return draft;
    }
    // The outcome of a send, once it is known.
    struct Outcome {
        bool done = false;
        QString error;
    };
    // Returns the outcome as it stands when send comes back. The callback writes to a local of
    // this function, so a post made through this helper is left unanswered; a test that wants to
    // answer calls m_center.send itself, with variables that outlive the answer.
    Outcome send(const SupportMessage& sent)
    {
        Outcome outcome;
        m_center.send(sent, [&outcome](const QString& error) {
            outcome.done = true;
            outcome.error = error;
        });
        return outcome;
    }

    // Comes first, so the private home is in place before the other members are built and goes
    // away after them.
    vc::test::PrivateHome m_home;
    RecordingWindows m_windows;
    RecordingDelegate m_delegate;
    std::vector<Post> m_posts;
    std::vector<QUrl> m_opened;
    // What the URL opener reports back: false plays a desktop without a program for the link. The
    // URL is recorded in both cases.
    bool m_openerTakes = true;
    // Declared last because it refers to the recorders above: members are destroyed in reverse
    // order, so the center goes before anything it could still call.
    SupportCenter m_center{m_windows,
                           [this](const QUrl& url, const QByteArray& json, std::function<void(const QString&)> done) {
                               m_posts.push_back({url, json, std::move(done)});
                           },
                           [this](const QUrl& url) {
                               m_opened.push_back(url);
                               return m_openerTakes;
                           }};
};

// The crash feedback gives the title and the subject choice back as soon as presentWindow
// returns, and changes the body and metadata later: the open window must keep what it was given.
TEST_F(SupportCenterTest, windowKeepsTheTextsOfThePresentation)
{
    m_center.setCustomWindowTitle(QStringLiteral("Crash Report"));
    m_center.setUseUserSubject(true);
    m_center.setBody(QStringLiteral("Vellumcast crashed when I tried the following:\n"));
    m_center.setMetaData({{"sentryEventId", "abc"}, {"CrashReport", "https://issues.example/abc"}, {"stale", 1}});
    // What the delegate changes before the window shows is what the window gets.
    m_delegate.onPresent = [](SupportCenter& center) {
        QVariantMap metaData = center.metaData();
        metaData.remove("stale");
        center.setMetaData(metaData);
    };
    m_center.presentWindow(nullptr);
    // From here on the center is back to its defaults; the checks below look at what the first
    // presentation recorded.
    m_center.setCustomWindowTitle({});
    m_center.setUseUserSubject(false);
    m_center.setBody({});
    m_center.setMetaData({});

    ASSERT_EQ(m_windows.drafts.size(), 1u);
    // The reference holds only until the next presentWindow, whose push_back may move the stored
    // drafts; the later checks index the vector again.
    const SupportDraft& draft = m_windows.drafts[0];
    EXPECT_EQ(m_delegate.presentations, 1);
    EXPECT_EQ(draft.windowTitle, "Crash Report");
    EXPECT_TRUE(draft.useUserSubject);
    EXPECT_EQ(draft.body, "Vellumcast crashed when I tried the following:\n");
    EXPECT_EQ(draft.metaData, (QVariantMap{{"sentryEventId", "abc"}, {"CrashReport", "https://issues.example/abc"}}));

    // Without a custom title the window has the center's own.
    m_center.presentWindow(nullptr);
    // The delegate's hook is still set for this second presentation, but removing "stale" from an
    // empty map changes nothing.
    ASSERT_EQ(m_windows.drafts.size(), 2u);
    EXPECT_EQ(m_windows.drafts[1].windowTitle, "Support & Feedback");
    EXPECT_FALSE(m_windows.drafts[1].useUserSubject);
    EXPECT_TRUE(m_windows.drafts[1].metaData.isEmpty());
}

// One pair of build settings and the URL that must come of it.
struct UrlCase {
    const char* apiHost;
    const char* formIdentifier;
    const char* expected; // "" = not posted
    const char* why;
};

// The host is a build setting; anything but a host and a port would send messages elsewhere.
TEST_F(SupportCenterTest, messagesGoOnlyToTheApiHostsFormOverHttps)
{
    const std::vector<UrlCase> cases = {
        {"support.example.com", "abcdefghijklmnopqrstuvwxyz", "https://support.example.com/forms/abcdefghijklmnopqrstuvwxyz/messages", "host"},
        {"127.0.0.1:8443", "0123456789abcdefghijklmnop", "https://127.0.0.1:8443/forms/0123456789abcdefghijklmnop/messages", "host and port"},
        {"", "abcdefghijklmnopqrstuvwxyz", "", "no API host: the e-mail draft instead"},
        {"support.example.com", "", "", "no form"},
        {"evil.example/steal?x=1", "abcdefghijklmnopqrstuvwxyz", "", "a path and a query"},
        {"me@evil.example", "abcdefghijklmnopqrstuvwxyz", "", "user information"},
        {"support.example.com", "../admin", "https://support.example.com/forms/..%2Fadmin/messages", "the form stays one segment"},
    };
    for (const UrlCase& c : cases) {
        m_center.setApiHost(QString::fromUtf8(c.apiHost));
        m_center.setFormIdentifier(QString::fromUtf8(c.formIdentifier));
        // An empty QUrl turns into an empty string, so the refused cases go through the same
        // comparison. The fully encoded form shows the %2F as it would be sent.
        EXPECT_EQ(m_center.messagesUrl().toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected)) << c.why;
    }
}

// Parses the posted bytes again instead of comparing text, so the order of keys and the spacing of
// the JSON do not matter.
TEST_F(SupportCenterTest, postedMessageCarriesItsTextMetadataAndAttachments)
{
    m_center.setApiHost(QStringLiteral("127.0.0.1:8443"));
    m_center.setFormIdentifier(QStringLiteral("0123456789abcdefghijklmnop"));
    // The locale has a country too, yet the message must carry the bare "de", one of the languages
    // set in SetUp.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const SupportMessage sent = message();
    const Outcome outcome = send(sent);

    ASSERT_EQ(m_posts.size(), 1u);
    // Nobody has called the recorded post's callback yet, so a finished outcome here would mean
    // that the center reported success on its own.
    EXPECT_FALSE(outcome.done) << "the outcome waits for the service's answer";
    EXPECT_EQ(m_posts[0].url.toString(), "https://127.0.0.1:8443/forms/0123456789abcdefghijklmnop/messages");
    const QJsonObject json = QJsonDocument::fromJson(m_posts[0].json).object();
    EXPECT_EQ(json["form"].toString(), "0123456789abcdefghijklmnop");
    EXPECT_EQ(json["product"].toString(), "Vellumcast");
    EXPECT_EQ(json["language"].toString(), "de");
    EXPECT_EQ(json["subject"].toString(), sent.subject);
    EXPECT_EQ(json["name"].toString(), sent.sender);
    EXPECT_EQ(json["email"].toString(), sent.email);
    EXPECT_EQ(json["body"].toString(), sent.body);
    EXPECT_EQ(json["metaData"].toObject().toVariantMap(), sent.metaData);
    const QJsonArray attachments = json["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 1);
    const QJsonObject attachment = attachments[0].toObject();
    EXPECT_EQ(attachment["title"].toString(), "Console Log");
    EXPECT_EQ(attachment["fileName"].toString(), "Vellumcast.log");
    EXPECT_EQ(attachment["contentType"].toString(), "text/plain; charset=utf-8");
    // JSON strings hold text, and the \xff of this log is not valid UTF-8, so the data travels as
    // base64 and is compared after decoding.
    EXPECT_EQ(QByteArray::fromBase64(attachment["data"].toString().toLatin1()), sent.attachments[0].data)
        << "bytes that are not text arrive unchanged";
}

// Only a message the service took counts as sent: the crash feedback ends its hold on that.
TEST_F(SupportCenterTest, delegateHearsOnlyOfMessagesTheServiceTook)
{
    m_center.setApiHost(QStringLiteral("support.example.com"));
    m_center.setFormIdentifier(QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
    // The refusal comes first and the same center is used again, so a failed send must not stand
    // in the way of the next one.
    for (const QString& answer : {QStringLiteral("The server is not reachable."), QString()}) {
        m_posts.clear();
        m_delegate.sent.clear();
        bool done = false;
        // Starts with a text neither answer uses: success is reported as an empty error, which an
        // untouched empty string would look like too.
        QString error = QStringLiteral("unset");
        m_center.send(message(), [&](const QString& e) {
            done = true;
            error = e;
        });
        ASSERT_EQ(m_posts.size(), 1u);
        // Plays the service's reply; only now may the callback and the delegate hear anything.
        m_posts[0].done(answer);
        EXPECT_TRUE(done);
        EXPECT_EQ(error, answer);
        EXPECT_EQ(m_delegate.sent.size(), answer.isEmpty() ? 1u : 0u) << answer.toStdString();
        // On the refused round the vector is empty and has no first element to look at.
        if (answer.isEmpty())
            EXPECT_EQ(m_delegate.sent[0].metaData, message().metaData);
    }
    // The opened URLs are not cleared between the rounds, so this covers the refused message too:
    // a refusal does not fall back to e-mail.
    EXPECT_TRUE(m_opened.empty()) << "with an API host no e-mail draft is made";
}

// Without an API host the same text goes into an e-mail draft; characters that mean something
// in a mailto: query must arrive as the user typed them.
TEST_F(SupportCenterTest, withoutApiHostTheMessageBecomesAnEmailDraft)
{
    m_center.setSupportEmail(QStringLiteral("support@example.com"));
    SupportMessage sent = draftMessage();
    // Left unescaped, the & would end the subject after "Printing " and start a new query item
    // with the rest.
    sent.subject = QStringLiteral("Printing & sending?");
    const Outcome outcome = send(sent);

    // Nothing has to be waited for here: the opener's return value settles the send before it
    // comes back.
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(outcome.error, QString());
    EXPECT_TRUE(m_posts.empty());
    ASSERT_EQ(m_opened.size(), 1u);
    const QUrl draft = m_opened[0];
    EXPECT_EQ(draft.scheme(), "mailto");
    EXPECT_EQ(draft.path(), "support@example.com");
    const QUrlQuery query(draft);
    EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), sent.subject);
    const QString body = query.queryItemValue("body", QUrl::FullyDecoded);
    // Only the start is compared, because the metadata is in the same body as "key: value" text.
    EXPECT_TRUE(body.startsWith(sent.body)) << body.toStdString();
    EXPECT_TRUE(body.contains("sentryEventId: 0123456789abcdef0123456789abcdef")) << "the crash is named in the draft";
    // QUrlQuery leaves a plus as it is, so the comparisons above would not notice one. Many
    // readers of a query take + for a space, so the "+1" of the body has to go out as %2B and
    // spaces as %20.
    EXPECT_FALSE(draft.toEncoded().contains('+')) << draft.toEncoded().toStdString();
    // For a draft, being taken by the opener is what counts as sent.
    ASSERT_EQ(m_delegate.sent.size(), 1u);
}

TEST_F(SupportCenterTest, aDraftNobodyTookOrNoAddressAtAllIsAnError)
{
    // No program for mailto: links.
    m_center.setSupportEmail(QStringLiteral("support@example.com"));
    m_openerTakes = false;
    // Goes without files, so the error can only come from the opener's refusal and not from the
    // attachments.
    Outcome outcome = send(draftMessage());
    EXPECT_TRUE(outcome.done);
    // The message names the address, which leaves the user a way to write by hand.
    EXPECT_TRUE(outcome.error.contains("support@example.com")) << outcome.error.toStdString();
    EXPECT_TRUE(m_delegate.sent.empty());

    // A build with neither an API host nor an address.
    m_opened.clear();
    m_center.setSupportEmail({});
    outcome = send(draftMessage());
    EXPECT_TRUE(outcome.done);
    EXPECT_TRUE(outcome.error.contains("not set up")) << outcome.error.toStdString();
    EXPECT_TRUE(m_opened.empty());
    EXPECT_TRUE(m_delegate.sent.empty());
}

// A mailto: draft cannot carry files: a message with attachments used to open the draft without
// them and count as sent. The window is told before anything is chosen, and a message that has
// files all the same is refused with the reason, never sent without them.
TEST_F(SupportCenterTest, attachmentsGoOnlyWhereTheServiceTakesThem)
{
    m_center.setSupportEmail(QStringLiteral("support@example.com"));
    m_center.setFormIdentifier(QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
    // Form and address stay set in both rounds, so the API host alone decides between service and
    // e-mail.
    for (const bool service : {false, true}) {
        SCOPED_TRACE(service ? "posted to the service" : "an e-mail draft");
        m_center.setApiHost(service ? QStringLiteral("support.example.com") : QString());
        m_posts.clear();
        m_opened.clear();
        m_delegate.sent.clear();
        m_windows.drafts.clear();

        m_center.presentWindow(nullptr);
        ASSERT_EQ(m_windows.drafts.size(), 1u);
        // The text doubles as a flag: empty means files can be attached, anything else is the
        // reason why not.
        EXPECT_EQ(m_windows.drafts[0].attachmentsUnavailable.isEmpty(), service);
        EXPECT_EQ(m_windows.drafts[0].attachmentsUnavailable, m_center.attachmentsUnavailable());

        // This message has one attachment, so the e-mail round must refuse it although an address
        // is set and the opener would take the draft.
        const Outcome outcome = send(message());
        if (service) {
            ASSERT_EQ(m_posts.size(), 1u);
            EXPECT_EQ(QJsonDocument::fromJson(m_posts[0].json).object()["attachments"].toArray().size(), 1);
            // The posted message is still unanswered, so the checks of a finished outcome below
            // apply to the e-mail round only.
            continue;
        }
        EXPECT_TRUE(outcome.done);
        EXPECT_TRUE(outcome.error.contains("e-mail")) << outcome.error.toStdString();
        // The window's hint and the refusal are the same text, so the user reads one reason in
        // both places.
        EXPECT_EQ(outcome.error, m_center.attachmentsUnavailable());
        EXPECT_TRUE(m_opened.empty()) << "no draft without the files";
        EXPECT_TRUE(m_delegate.sent.empty()) << "nothing counts as sent";
    }
}

TEST_F(SupportCenterTest, languageIsTheUsersWhenTheServiceSpeaksIt)
{
    // Japanese is not among the languages set in SetUp, so it ends up as English.
    const std::vector<std::pair<QLocale::Language, const char*>> cases = {
        {QLocale::French, "fr"}, {QLocale::German, "de"}, {QLocale::English, "en"}, {QLocale::Japanese, "en"}};
    for (const auto& [language, expected] : cases) {
        QLocale::setDefault(QLocale(language));
        EXPECT_EQ(m_center.language(), expected) << QLocale::languageToString(language).toStdString();
    }
}

// Support reads the preferences as text; a file that does not decode any more is what they most
// need to see, so it goes as it is.
TEST_F(SupportCenterTest, preferencesAttachmentIsTheDomainsFile)
{
    const QString domain = QStringLiteral("com.tamsel.VellumcastMac");
    // Holds only because the home directory is private to this test: a preferences file left by a
    // real program or another test would be found here.
    EXPECT_FALSE(SupportAttachment::preferences("Preferences", domain)) << "no file yet";

    vc::UserDefaults defaults(domain);
    defaults.setValue(QStringLiteral("enablePrinterSharing"), true);
    // Nothing asks for a save in between, so a value just set must already be in the attachment.
    auto attachment = SupportAttachment::preferences("Preferences", domain);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->title, "Preferences");
    EXPECT_EQ(attachment->fileName, "com.tamsel.VellumcastMac.plist");
    EXPECT_EQ(attachment->contentType, "application/xml");
    EXPECT_TRUE(attachment->data.startsWith("<?xml")) << attachment->data.left(40).toStdString();
    // The first bytes only prove the format; decoding shows that the value set above is in there
    // with its type.
    const auto decoded = vc::plist::decode(attachment->data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->toMap().value("enablePrinterSharing"), QVariant(true));

    vc::test::overwrite(defaults.filePath(), "not a property list");
    // Starts after the file was spoiled, so it collects only what attaching it logs.
    vc::log::Capture capture;
    attachment = SupportAttachment::preferences("Preferences", domain);
    ASSERT_TRUE(attachment);
    // Unreadable contents are no reason for an empty result: the bytes go out unparsed.
    EXPECT_EQ(attachment->data, "not a property list");
    // Attaching only reads the file: the program's own reader reports the damage, once.
    EXPECT_TRUE(capture.lines().isEmpty()) << capture.lines().join('\n').toStdString();
}

// The log can be far longer than a message should carry: the newest lines, and no more.
TEST_F(SupportCenterTest, consoleLogAttachmentIsABoundedExcerptOfTheNewestLines)
{
    vc::log::setUp(QStringLiteral("SupportExcerpt"), vc::log::Error);
    // Each line has about 45 characters of text, so the 4000 of them come to some 179,000 bytes
    // even before anything the log adds, far more than the 65536 the excerpt has to exceed.
    for (int i = 0; i < 4000; ++i)
        VC_LOG_ERROR(QStringLiteral("line %1 of a long log that fills both files").arg(i));
    VC_LOG_ERROR(QStringLiteral("the newest line"));
    const auto attachment = SupportAttachment::applicationLog("Console Log");
    // Put back before the first assertion, because a failing ASSERT leaves the test at once and
    // the raised threshold would stay for the tests that follow.
    vc::log::setLevel(vc::log::Error | vc::log::Warning);
    ASSERT_TRUE(attachment);
    EXPECT_EQ(attachment->title, "Console Log");
    // The limit counts characters of the decoded text, while the lower bound below counts bytes.
    EXPECT_LE(QString::fromUtf8(attachment->data).size(), SupportAttachment::kLogExcerptSize);
    EXPECT_GT(attachment->data.size(), 65536) << "both log files take part";
    // Trimming makes a line break after the last entry irrelevant; an excerpt cut from the wrong
    // end would lack this line.
    EXPECT_TRUE(attachment->data.trimmed().endsWith("the newest line"));
}

} // namespace
