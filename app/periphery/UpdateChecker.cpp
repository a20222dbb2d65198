/*
 * Fetches an update feed and a news feed, compares them with the running version and the news
 * already seen, and presents the result as alerts. Timer runs and user requests share the same
 * path; userInitiated decides whether "nothing new" is said aloud and whether a skipped version is
 * offered again. The last check time, the skipped version and the seen news live in the user
 * defaults and so outlast the process. An answered update request stores its time and sets the
 * timer for the next one, while failures go to the delegate.
 */
#include "app/periphery/UpdateChecker.h"

#include "app/library/Alert.h"
#include "support/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVersionNumber>
#include <QXmlStreamReader>

#include <QPointer>

#include <algorithm>

namespace vc {

namespace {

// These strings are the keys in the stored defaults. Changing one would forget what earlier runs
// saved under it.
constexpr auto kLastCheckTime = "SULastCheckTime";
constexpr auto kSkippedVersion = "SUSkippedVersion";
constexpr auto kSeenNewsItems = "SUSeenNewsItems";
// A feed is the maker's, but a bad one must not bury the user in alerts or grow the defaults.
constexpr qsizetype kNewsItemsShownAtOnce = 3;
constexpr qsizetype kSeenNewsItemsKept = 100;
constexpr auto kProgramName = "Vellumcast";

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// Only secure pages are offered to the user; anything else counts as missing.
QUrl secureUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() ? url : QUrl();
}

// Accepts a version only when the whole text is numeric. "4.2.1" parses to its end, but for
// "4.2b1" parsing stops at index 3 of 5, and the null version returned marks it as unusable.
QVersionNumber numericVersion(const QString& text)
{
    qsizetype suffix = 0;
    const QVersionNumber version = QVersionNumber::fromString(text, &suffix);
    return suffix == text.size() ? version : QVersionNumber();
}

UpdateError errorOf(const net::HttpsResponse& response)
{
    using Error = net::HttpsResponse::Error;
    UpdateError error{response.errorString, {}};
    switch (response.error) {
    case Error::network:
    case Error::timedOut:
        error.recoverySuggestion = UpdateChecker::tr("Check your connection to the internet, then try again.");
        break;
    case Error::httpStatus:
        error.recoverySuggestion = UpdateChecker::tr("The server may be busy. Please try again later.");
        break;
    // Other errors carry their own text without advice.
    default:
        break;
    }
    return error;
}

UpdateError notConfigured()
{
    return {UpdateChecker::tr("Update checks are not configured in this build of Vellumcast."), {}};
}

} // namespace

std::optional<UpdateInfo> parseUpdateFeed(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // Malformed JSON gives a null document, so this one test turns away both broken text and a
    // top-level array.
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject feed = document.object();
    UpdateInfo info;
    info.version = feed.value(QLatin1String("version")).toString();
    // The default applies when shortVersion is missing or not a string.
    info.shortVersion = feed.value(QLatin1String("shortVersion")).toString(info.version);
    info.notesUrl = secureUrl(feed.value(QLatin1String("notesURL")).toString());
    info.downloadUrl = secureUrl(feed.value(QLatin1String("downloadURL")).toString());
    // Notes are optional, so an unusable notesURL merely drops that link. Without a numeric
    // version or an https download page there is nothing to offer, and the whole feed is refused.
    if (numericVersion(info.version).isNull() || info.downloadUrl.isEmpty())
        return std::nullopt;
    return info;
}

std::optional<QList<NewsItem>> parseNewsFeed(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    QList<NewsItem> items;
    // Holds a value only between the start and end of an item. That keeps the channel's own title
    // and link from being taken for news.
    std::optional<NewsItem> item;
    bool sawChannel = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            if (name == QLatin1String("channel")) {
                sawChannel = true;
            } else if (name == QLatin1String("item")) {
                item = NewsItem{};
            } else if (item && name == QLatin1String("guid")) {
                item->identifier = reader.readElementText().trimmed();
            } else if (item && name == QLatin1String("title")) {
                item->title = reader.readElementText().trimmed();
            } else if (item && name == QLatin1String("description")) {
                // readElementText raises a reader error on a child element, so markup in the text
                // has to be escaped or in CDATA, or the whole feed is refused.
                item->text = reader.readElementText().trimmed();
            } else if (item && name == QLatin1String("link")) {
                item->link = secureUrl(reader.readElementText().trimmed());
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && item) {
            // The identifier is what gets remembered as seen. The title stands in for a missing
            // guid, and an item with neither is dropped, since it could not be recognized next
            // time.
            if (item->identifier.isEmpty())
                item->identifier = item->title;
            if (!item->identifier.isEmpty())
                items.append(*item);
            item.reset();
        }
    }
    // An error refuses the items already read as well. Requiring a channel tells a well-formed
    // document of another kind from a feed that has no items, which gives an empty list.
    if (reader.hasError() || !sawChannel)
        return std::nullopt;
    return items;
}

UpdateChecker::UpdateChecker(UserDefaults& defaults, AlertPresenter& alerts, Options options, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_alerts(alerts), m_options(std::move(options))
{
    // Fires once per start, so each further check depends on scheduleAutomaticCheck being called
    // again.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &UpdateChecker::checkInBackground);
}

UpdateChecker::~UpdateChecker() = default;

// The time stamps and due times in this class come from here, so m_options.now can replace the
// system clock. The timer itself still waits in real time.
QDateTime UpdateChecker::now() const
{
    return m_options.now ? m_options.now() : QDateTime::currentDateTime();
}

void UpdateChecker::startUpdater()
{
    m_started = true;
    // Set before scheduling, because nextAutomaticCheck counts the launch delay from it.
    m_startedAt = now();
    scheduleAutomaticCheck();
}

// Gives the later of two limits, and never a moment before now. If the interval were 24 hours, a
// check 20 hours ago would make the next one due in 4 hours; one 30 hours ago would make it due
// now, or when the launch delay ends if that is still running.
QDateTime UpdateChecker::nextAutomaticCheck() const
{
    const QDateTime last = m_defaults.value(key(kLastCheckTime)).toDateTime();
    const QDateTime current = now();
    QDateTime due = current;
    // A last check or a start in the future (the clock was set back) must not hold checks off.
    if (last.isValid() && last <= current)
        due = std::max(current, last.addSecs(automaticCheckInterval));
    if (m_startedAt.isValid() && m_startedAt <= current)
        due = std::max(due, m_startedAt.addSecs(launchDelay));
    return due;
}

void UpdateChecker::scheduleAutomaticCheck()
{
    // Stopped before the setting is read, so switching automatic checks off also cancels a pending
    // one.
    m_timer.stop();
    if (!automaticChecksEnabled())
        return;
    // The clock is read twice and may move on in between, which could give a small negative wait
    // that a timer does not accept.
    const qint64 wait = std::max<qint64>(0, now().msecsTo(nextAutomaticCheck()));
    m_timer.start(std::chrono::milliseconds(wait));
}

void UpdateChecker::noteCheck()
{
    // Stored before scheduling, which reads the value back.
    m_defaults.setValue(key(kLastCheckTime), now());
    scheduleAutomaticCheck();
}

bool UpdateChecker::validate(Item item) const
{
    switch (item) {
    case Item::checkForUpdates:
        return !m_feedUrl.isEmpty() && !isCheckingForUpdates();
    case Item::checkForNews:
        return !m_newsFeedUrl.isEmpty();
    }
    return false;
}

QString UpdateChecker::skippedVersion() const
{
    return m_defaults.stringValue(key(kSkippedVersion));
}

void UpdateChecker::clearSkippedVersion()
{
    m_defaults.remove(key(kSkippedVersion));
}

void UpdateChecker::checkInBackground()
{
    checkForUpdates(false);
    // The test keeps a background run quiet when no news feed is set; checkForNews would report
    // that as an error.
    if (!m_newsFeedUrl.isEmpty())
        checkForNews(false);
}

void UpdateChecker::checkForUpdates(bool userInitiated)
{
    if (isCheckingForUpdates())
        return;
    if (m_feedUrl.isEmpty()) {
        if (m_delegate)
            m_delegate->didFailWithError(*this, notConfigured(), userInitiated);
        return;
    }
    // Asked before the request is made, so changes the delegate makes to the address or headers
    // still count.
    if (m_delegate)
        m_delegate->feedParametersForUpdater(*this);
    m_updateRequest = m_client.get(m_feedUrl, m_headers, [this, userInitiated](const net::HttpsResponse& response) {
        // Cleared before the answer is handled, so code called from there does not find the
        // finished request still held.
        m_updateRequest.reset();
        updateFeedLoaded(response, userInitiated);
    });
}

void UpdateChecker::updateFeedLoaded(const net::HttpsResponse& response, bool userInitiated)
{
    // Failed answers count as checks too, so a server that is down is asked again after the normal
    // interval, not at once.
    noteCheck();
    std::optional<UpdateError> error;
    std::optional<UpdateInfo> update;
    if (!response.ok()) {
        error = errorOf(response);
    } else if (!(update = parseUpdateFeed(response.body))) {
        error = UpdateError{tr("The update information from %1 could not be read.").arg(m_feedUrl.host()), {}};
    }
    // Called for good and bad answers alike. The error pointer refers to a local variable and is
    // valid during the call only.
    if (m_delegate)
        m_delegate->didLoadFeedData(*this, response.body, response.headers, error ? &*error : nullptr);
    if (error) {
        if (m_delegate)
            m_delegate->didFailWithError(*this, *error, userInitiated);
        return;
    }

    // Compared by number, segment by segment: 4.10 is newer than 4.9, although it sorts lower as
    // text.
    const bool newer = numericVersion(update->version) > numericVersion(m_options.currentVersion);
    // Skipping silences exactly that version, and just for background checks. A user who asks is
    // offered it again, and a later version has a different string and is offered as usual.
    if (newer && (userInitiated || update->version != skippedVersion())) {
        offerUpdate(*update);
    } else if (userInitiated) {
        Alert upToDate;
        upToDate.message = tr("You’re up to date!");
        upToDate.informativeText =
            tr("%1 %2 is currently the newest version available.").arg(QLatin1String(kProgramName), m_options.currentVersion);
        m_alerts.presentAlert(upToDate, nullptr, {});
    }
    if (m_delegate)
        m_delegate->updaterDidFinishCheckingForUpdates(*this);
}

void UpdateChecker::offerUpdate(const UpdateInfo& update)
{
    Alert offer;
    offer.message = tr("A new version of %1 is available!").arg(QLatin1String(kProgramName));
    offer.informativeText = tr("%1 %2 is now available—you have %3. Its download page tells how to install it.")
                                .arg(QLatin1String(kProgramName), update.shortVersion, m_options.currentVersion);
    if (!update.notesUrl.isEmpty())
        offer.informativeText += QStringLiteral("\n\n") + tr("What is new: %1").arg(update.notesUrl.toString());
    // The answer comes back as an index into this list, so its order has to match the tests for 0
    // and 1 below.
    offer.buttons = {tr("Open Download Page"), tr("Skip This Version"), tr("Later")};
    m_alerts.presentAlert(offer, nullptr, [self = QPointer<UpdateChecker>(this), update](int button) {
        // The alert may be answered after the checker is gone.
        if (!self)
            return;
        if (button == 0) {
            if (self->m_options.openUrl)
                self->m_options.openUrl(update.downloadUrl);
        } else if (button == 1) {
            // Stores version and not the shortVersion shown in the alert, because updateFeedLoaded
            // compares with version. Later stores nothing, so the next check offers the update
            // again.
            self->m_defaults.setValue(key(kSkippedVersion), update.version);
        }
    });
}

void UpdateChecker::checkForNews(bool userInitiated)
{
    if (isCheckingForNews())
        return;
    if (m_newsFeedUrl.isEmpty()) {
        if (m_delegate)
            m_delegate->didFailNewsCheckWithError(*this, notConfigured(), userInitiated);
        return;
    }
    if (m_delegate)
        m_delegate->newsFeedParametersForUpdater(*this);
    m_newsRequest = m_client.get(m_newsFeedUrl, m_headers, [this, userInitiated](const net::HttpsResponse& response) {
        m_newsRequest.reset();
        newsFeedLoaded(response, userInitiated);
    });
}

// Does not call noteCheck, so a news check leaves the schedule of automatic checks as it is.
void UpdateChecker::newsFeedLoaded(const net::HttpsResponse& response, bool userInitiated)
{
    std::optional<QList<NewsItem>> items;
    if (!response.ok()) {
        if (m_delegate)
            m_delegate->didFailNewsCheckWithError(*this, errorOf(response), userInitiated);
        return;
    }
    if (!(items = parseNewsFeed(response.body))) {
        if (m_delegate)
            m_delegate->didFailNewsCheckWithError(
                *this, {tr("The news from %1 could not be read.").arg(m_newsFeedUrl.host()), {}}, userInitiated);
        return;
    }

    const QStringList seen = m_defaults.stringListValue(key(kSeenNewsItems));
    QList<NewsItem> unseen;
    for (const NewsItem& item : std::as_const(*items)) {
        // With five unseen items in the feed, the first three are taken now. The other two are not
        // remembered, so a later check still finds them.
        if (!seen.contains(item.identifier) && unseen.size() < kNewsItemsShownAtOnce)
            unseen.append(item);
    }
    if (!unseen.isEmpty()) {
        QStringList remembered = seen;
        // Prepending puts the latest at the front, so the cut below drops the oldest: 100
        // remembered and 3 new make 103, and the last 3 go.
        for (const NewsItem& item : std::as_const(unseen))
            remembered.prepend(item.identifier);
        // Remembered before they are shown, so an item does not come back even if its alert is
        // left unanswered.
        m_defaults.setValue(key(kSeenNewsItems), remembered.mid(0, kSeenNewsItemsKept));
        showNews(unseen);
    } else if (userInitiated) {
        Alert none;
        none.message = tr("No News");
        none.informativeText = tr("There is no new news from Tamsel Software.");
        m_alerts.presentAlert(none, nullptr, {});
    }
    if (m_delegate)
        m_delegate->updaterDidFinishCheckingForNews(*this);
}

void UpdateChecker::showNews(QList<NewsItem> items)
{
    // Ends the chain that the answer handler below continues with the remaining items.
    if (items.isEmpty())
        return;
    const NewsItem item = items.takeFirst();
    Alert news;
    news.message = item.title.isEmpty() ? tr("News from Tamsel Software") : item.title;
    news.informativeText = item.text;
    if (!item.link.isEmpty())
        news.buttons = {tr("Read More"), tr("OK")};
    // One after the other: the next item shows once this one is answered.
    m_alerts.presentAlert(news, nullptr, [self = QPointer<UpdateChecker>(this), item, rest = std::move(items)](int button) {
        if (!self)
            return;
        // The link is tested again because without one no buttons were set, and index 0 then does
        // not mean Read More.
        if (button == 0 && !item.link.isEmpty() && self->m_options.openUrl)
            self->m_options.openUrl(item.link);
        self->showNews(rest);
    });
}

} // namespace vc
