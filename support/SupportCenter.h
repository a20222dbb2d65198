#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

class QWidget;

namespace vc {

namespace net {
class HttpsClient;
}

// A file that goes with a support message.
struct SupportAttachment {
    QString title;    // what the user chose, "Preferences" or "Console Log"
    QString fileName; // the name the support desk sees
    QString contentType;
    QByteArray data;

    friend bool operator==(const SupportAttachment&, const SupportAttachment&) = default;

    // The defaults file of that domain as a readable (XML) property list; a file that no longer
    // decodes goes as it is, because that is what support needs to see. Nothing without a file.
    static std::optional<SupportAttachment> preferences(const QString& title, const QString& domain);
    // The newest lines of the program's log files, at most kLogExcerptSize UTF-16 units; nothing
    // when there is no log text.
    static std::optional<SupportAttachment> applicationLog(const QString& title);
    static constexpr qsizetype kLogExcerptSize = 100000;
};

// What the user sent. metaData is the one the window was opened with.
struct SupportMessage {
    QVariantMap metaData;
    QString body;
    QString sender;
    QString email;
    QString subject;
    QList<SupportAttachment> attachments;
};

enum class SupportSubject { Question, Problem, FeatureRequest, Other };

class SupportCenter;

// Told about the support window's life. Both calls come on the main thread.
class SupportCenterDelegate {
public:
    virtual ~SupportCenterDelegate() = default;
    // Before the window takes its texts, so that what the delegate changes here is what it shows.
    virtual void willPresentWindow(SupportCenter& center) = 0;
    virtual void didSendMessage(SupportCenter& center, const SupportMessage& message) = 0;
};

// An entry of the window's attachment menu: choosing it makes the attachment (nothing when there
// is nothing to attach).
struct SupportAttachmentEntry {
    QString title;
    std::function<std::optional<SupportAttachment>()> make;
};

// What one support window shows and sends: taken when the window is presented, so that later
// changes to the center (the crash feedback gives its title back at once) leave it alone.
struct SupportDraft {
    QString windowTitle;
    bool useUserSubject = false; // a subject line the user types, instead of a choice of subjects
    QString body;
    QVariantMap metaData;
    QString productName;
    QList<SupportSubject> subjects;
    QList<SupportAttachmentEntry> attachmentEntries;
    // Why nothing can be attached to this message (it goes as an e-mail draft); empty when the
    // chosen files go with it.
    QString attachmentsUnavailable;
    QUrl privacyPolicyUrl;
};

// Shows the support window; the UI implements it, tests answer it.
class SupportWindowPresenter {
public:
    virtual ~SupportWindowPresenter() = default;
    virtual void presentSupportWindow(SupportCenter& center, const SupportDraft& draft, QWidget* parent) = 0;
};

// The support and feedback window's settings and its sending, shared by both programs. A message
// goes as JSON over HTTPS to the support service's API host; without an API host it becomes an
// e-mail draft to the support address.
class SupportCenter : public QObject {
    Q_OBJECT
public:
    // Posts the JSON document to the URL over HTTPS; done gets an empty string when the service
    // took it, else the reason in words for the user. done runs later, on the calling thread.
    using Poster = std::function<void(const QUrl& url, const QByteArray& json, std::function<void(const QString& error)> done)>;
    // Hands a URL (the mailto: draft) to the desktop; false when nothing took it.
    using UrlOpener = std::function<bool(const QUrl& url)>;
    using Sent = std::function<void(const QString& error)>;

    SupportCenter(SupportWindowPresenter& presenter, Poster poster, UrlOpener openUrl, QObject* parent = nullptr);
    // Posts with the program's HTTPS client; a client gone by then is a failed send.
    static Poster postingWith(net::HttpsClient& client);

    QString apiHost() const { return m_apiHost; }
    // A host name with an optional port ("support.example.com", "127.0.0.1:8443").
    void setApiHost(const QString& host) { m_apiHost = host; }
    QString formIdentifier() const { return m_formIdentifier; }
    void setFormIdentifier(const QString& identifier) { m_formIdentifier = identifier; }
    QString supportEmail() const { return m_supportEmail; }
    void setSupportEmail(const QString& address) { m_supportEmail = address; }
    QString productName() const { return m_productName; }
    void setProductName(const QString& name) { m_productName = name; }
    QUrl privacyPolicyUrl() const { return m_privacyPolicyUrl; }
    void setPrivacyPolicyUrl(const QUrl& url) { m_privacyPolicyUrl = url; }
    QList<SupportSubject> subjects() const { return m_subjects; }
    void setSubjects(const QList<SupportSubject>& subjects) { m_subjects = subjects; }
    QStringList languages() const { return m_languages; }
    void setLanguages(const QStringList& languages) { m_languages = languages; }
    QString windowTitle() const { return m_windowTitle; }
    void setWindowTitle(const QString& title) { m_windowTitle = title; }
    // Shown instead of windowTitle while it is not empty.
    QString customWindowTitle() const { return m_customWindowTitle; }
    void setCustomWindowTitle(const QString& title) { m_customWindowTitle = title; }
    bool useUserSubject() const { return m_useUserSubject; }
    void setUseUserSubject(bool use) { m_useUserSubject = use; }
    QString body() const { return m_body; }
    void setBody(const QString& body) { m_body = body; }
    QVariantMap metaData() const { return m_metaData; }
    void setMetaData(const QVariantMap& metaData) { m_metaData = metaData; }
    QList<SupportAttachmentEntry> attachmentEntries() const { return m_attachmentEntries; }
    void setAttachmentEntries(const QList<SupportAttachmentEntry>& entries) { m_attachmentEntries = entries; }
    SupportCenterDelegate* delegate() const { return m_delegate; }
    void setDelegate(SupportCenterDelegate* delegate) { m_delegate = delegate; }

    // Tells the delegate, takes the window's texts as they are now and has the window shown.
    void presentWindow(QWidget* parent);

    // Sends the message; sent gets an empty string once it went out (the delegate has been told
    // then), or why not, and then nothing was lost: the caller still has the message. A message
    // with attachments that can only go as an e-mail draft is refused, never sent without them.
    void send(const SupportMessage& message, Sent sent);
    // Why messages cannot carry attachments now, in words for the user; empty when they can.
    QString attachmentsUnavailable() const;

    // Hands the URL to the desktop through the opener the center was given.
    bool openUrl(const QUrl& url) const { return m_openUrl && m_openUrl(url); }

    // The service's address for this form, or an empty URL when no API host is set.
    QUrl messagesUrl() const;
    QByteArray messageJson(const SupportMessage& message) const;
    // A new e-mail to the address, or an empty URL without one.
    static QUrl mailtoUrl(const QString& address);
    // The e-mail draft of the message, or an empty URL when no support address is set.
    QUrl mailDraftUrl(const SupportMessage& message) const;
    // The first of the languages the user reads (the default locale), else the first one.
    QString language() const;

    static QString subjectTitle(SupportSubject subject);

private:
    void finishSending(const SupportMessage& message, const QString& error, const Sent& sent);

    SupportWindowPresenter& m_presenter;
    Poster m_poster;
    UrlOpener m_openUrl;
    QString m_apiHost;
    QString m_formIdentifier;
    QString m_supportEmail;
    QString m_productName;
    QUrl m_privacyPolicyUrl;
    QList<SupportSubject> m_subjects;
    QStringList m_languages;
    QString m_windowTitle;
    QString m_customWindowTitle;
    bool m_useUserSubject = false;
    QString m_body;
    QVariantMap m_metaData;
    QList<SupportAttachmentEntry> m_attachmentEntries;
    SupportCenterDelegate* m_delegate = nullptr;
};

} // namespace vc
