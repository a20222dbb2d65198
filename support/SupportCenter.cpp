#include "support/SupportCenter.h"

#include "platform/net/HttpsClient.h"
#include "support/AppSupport.h"
#include "support/Plist.h"
#include "support/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>

namespace vc {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SupportCenter", text);
}

// Every character but the unreserved ones encoded: mail programs differ on what "+" and a bare
// "&" mean in a mailto: query, so none is left to their reading.
QByteArray mailField(const QString& name, const QString& value)
{
    return name.toLatin1() + '=' + QUrl::toPercentEncoding(value);
}

} // namespace

std::optional<SupportAttachment> SupportAttachment::preferences(const QString& title, const QString& domain)
{
    QFile file(UserDefaults::filePathOf(domain));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stored = file.readAll();
    SupportAttachment attachment{title, QFileInfo(file).fileName(), QStringLiteral("application/octet-stream"), stored};
    if (const auto decoded = plist::decode(stored)) {
        if (const auto xml = plist::encode(*decoded, plist::Format::Xml)) {
            attachment.contentType = QStringLiteral("application/xml");
            attachment.data = *xml;
        }
    }
    return attachment;
}

std::optional<SupportAttachment> SupportAttachment::applicationLog(const QString& title)
{
    const QString text = logFilesContent(kLogExcerptSize);
    if (text.isEmpty())
        return std::nullopt;
    return SupportAttachment{title, QCoreApplication::applicationName() + QStringLiteral(".log"),
                             QStringLiteral("text/plain; charset=utf-8"), text.toUtf8()};
}

SupportCenter::SupportCenter(SupportWindowPresenter& presenter, Poster poster, UrlOpener openUrl, QObject* parent)
    : QObject(parent), m_presenter(presenter), m_poster(std::move(poster)), m_openUrl(std::move(openUrl))
{
}

SupportCenter::Poster SupportCenter::postingWith(net::HttpsClient& client)
{
    QPointer<net::HttpsClient> guarded(&client);
    return [guarded](const QUrl& url, const QByteArray& json, std::function<void(const QString&)> done) {
        if (!guarded) {
            done(tr("The message could not be sent: the program is shutting down."));
            return;
        }
        const net::HttpHeaders headers{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
        guarded->post(url, headers, json, [done](const net::HttpsResponse& response) {
            done(response.ok() ? QString() : tr("The message could not be sent. %1").arg(response.errorString));
        });
    };
}

void SupportCenter::presentWindow(QWidget* parent)
{
    if (m_delegate)
        m_delegate->willPresentWindow(*this);
    SupportDraft draft;
    draft.windowTitle = m_customWindowTitle.isEmpty() ? m_windowTitle : m_customWindowTitle;
    draft.useUserSubject = m_useUserSubject;
    draft.body = m_body;
    draft.metaData = m_metaData;
    draft.productName = m_productName;
    draft.subjects = m_subjects;
    draft.attachmentEntries = m_attachmentEntries;
    draft.attachmentsUnavailable = attachmentsUnavailable();
    draft.privacyPolicyUrl = m_privacyPolicyUrl;
    m_presenter.presentSupportWindow(*this, draft, parent);
}

void SupportCenter::send(const SupportMessage& message, Sent sent)
{
    const QUrl url = messagesUrl();
    if (url.isValid()) {
        QPointer<SupportCenter> self = this;
        m_poster(url, messageJson(message), [self, message, sent](const QString& error) {
            if (self)
                self->finishSending(message, error, sent);
            else if (sent)
                sent(error);
        });
        return;
    }
    const QUrl draft = mailDraftUrl(message);
    if (draft.isEmpty()) {
        finishSending(message, tr("Support messages are not set up in this version of %1: it has no support address.")
                                   .arg(m_productName),
                      sent);
        return;
    }
    // A mailto: draft has no room for files: going without them would tell the user they were
    // sent.
    if (!message.attachments.isEmpty()) {
        finishSending(message, attachmentsUnavailable(), sent);
        return;
    }
    if (!openUrl(draft)) {
        finishSending(message, tr("No e-mail program could be opened for a message to %1.").arg(m_supportEmail), sent);
        return;
    }
    finishSending(message, {}, sent);
}

void SupportCenter::finishSending(const SupportMessage& message, const QString& error, const Sent& sent)
{
    if (error.isEmpty() && m_delegate)
        m_delegate->didSendMessage(*this, message);
    if (sent)
        sent(error);
}

QString SupportCenter::attachmentsUnavailable() const
{
    if (messagesUrl().isValid())
        return {};
    return tr("Attachments cannot go with this message: it opens as a new e-mail in your e-mail program, "
              "and such a draft cannot carry files.");
}

QUrl SupportCenter::messagesUrl() const
{
    if (m_apiHost.isEmpty() || m_formIdentifier.isEmpty())
        return {};
    QUrl url(QStringLiteral("https://") + m_apiHost, QUrl::StrictMode);
    // Only a host and a port: anything else in the setting would change where messages go.
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty())
        return {};
    url.setPath(QStringLiteral("/forms/%1/messages").arg(QString::fromLatin1(QUrl::toPercentEncoding(m_formIdentifier))),
                QUrl::StrictMode);
    return url;
}

// The document POSTed to https://<API host>/forms/<form identifier>/messages
// (Content-Type: application/json):
//   {
//     "form":        the form identifier,
//     "product":     the product name,
//     "language":    one of the languages, the user's when it is among them,
//     "subject":     the subject the user typed or chose,
//     "name":        the sender's name ("" when not given),
//     "email":       the sender's e-mail address ("" when not given),
//     "body":        the message,
//     "metaData":    the window's metadata as an object (for instance "sentryEventId"),
//     "attachments": [ { "title", "fileName", "contentType", "data": Base64 of the bytes } ]
//   }
// The service answers 2xx when it took the message.
QByteArray SupportCenter::messageJson(const SupportMessage& message) const
{
    QJsonArray attachments;
    for (const SupportAttachment& attachment : message.attachments) {
        attachments.append(QJsonObject{{QStringLiteral("title"), attachment.title},
                                       {QStringLiteral("fileName"), attachment.fileName},
                                       {QStringLiteral("contentType"), attachment.contentType},
                                       {QStringLiteral("data"), QString::fromLatin1(attachment.data.toBase64())}});
    }
    const QJsonObject document{
        {QStringLiteral("form"), m_formIdentifier},
        {QStringLiteral("product"), m_productName},
        {QStringLiteral("language"), language()},
        {QStringLiteral("subject"), message.subject},
        {QStringLiteral("name"), message.sender},
        {QStringLiteral("email"), message.email},
        {QStringLiteral("body"), message.body},
        {QStringLiteral("metaData"), QJsonObject::fromVariantMap(message.metaData)},
        {QStringLiteral("attachments"), attachments},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

QUrl SupportCenter::mailtoUrl(const QString& address)
{
    if (address.isEmpty())
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    return url;
}

QUrl SupportCenter::mailDraftUrl(const SupportMessage& message) const
{
    QUrl url = mailtoUrl(m_supportEmail);
    if (url.isEmpty())
        return {};
    QString body = message.body;
    // A draft cannot carry the window's metadata as fields; it goes below the text, so that a
    // crash message still names its crash.
    if (!message.metaData.isEmpty()) {
        body += QStringLiteral("\n\n--\n");
        for (auto it = message.metaData.cbegin(); it != message.metaData.cend(); ++it)
            body += QStringLiteral("%1: %2\n").arg(it.key(), it.value().toString());
    }
    url.setQuery(QString::fromLatin1(mailField(QStringLiteral("subject"), message.subject) + '&'
                                     + mailField(QStringLiteral("body"), body)),
                 QUrl::StrictMode);
    return url;
}

QString SupportCenter::language() const
{
    for (const QString& spoken : QLocale().uiLanguages()) {
        const QString code = spoken.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
        if (m_languages.contains(code))
            return code;
    }
    return m_languages.value(0, QStringLiteral("en"));
}

QString SupportCenter::subjectTitle(SupportSubject subject)
{
    switch (subject) {
    case SupportSubject::Question:
        return tr("Question");
    case SupportSubject::Problem:
        return tr("Problem");
    case SupportSubject::FeatureRequest:
        return tr("Feature Request");
    case SupportSubject::Other:
        break;
    }
    return tr("Other");
}

} // namespace vc
