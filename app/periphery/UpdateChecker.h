#pragma once

#include "platform/net/HttpsClient.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

namespace vc {

class AlertPresenter;
class UpdateChecker;
class UserDefaults;

// Why a check failed, in the words the user sees.
struct UpdateError {
    QString description;
    QString recoverySuggestion; // may be empty
};

// The update feed, a JSON object of ours:
//   {"version": "1.4.2",                      numeric components, compared with ours
//    "shortVersion": "1.4.2 (beta)",          shown to the user; "version" when missing
//    "notesURL": "https://…/notes.html",       optional
//    "downloadURL": "https://…/download.html"} the page that tells how to get it
// Addresses that are not https:// are refused: the user is only ever sent to a secure page.
struct UpdateInfo {
    QString version;
    QString shortVersion;
    QUrl notesUrl;
    QUrl downloadUrl;
};
std::optional<UpdateInfo> parseUpdateFeed(const QByteArray& json);

// The news feed, RSS 2.0 items: <rss><channel><item> with <guid>, <title>, <description>
// (plain text) and an optional https:// <link>. An item without a guid is known by its title.
struct NewsItem {
    QString identifier;
    QString title;
    QString text;
    QUrl link;
};
std::optional<QList<NewsItem>> parseNewsFeed(const QByteArray& xml);

// What the application hooks into a check. Every call comes on the checker's thread.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    // Right before the update feed is asked for: the place to set its request headers.
    virtual void feedParametersForUpdater(UpdateChecker& updater) = 0;
    // The same for the news feed.
    virtual void newsFeedParametersForUpdater(UpdateChecker& updater) = 0;
    // The update feed's answer arrived (error set when it did not serve a feed).
    virtual void didLoadFeedData(UpdateChecker& updater, const QByteArray& data, const net::HttpHeaders& headers,
                                 const UpdateError* error) = 0;
    virtual void updaterDidFinishCheckingForUpdates(UpdateChecker& updater) = 0;
    virtual void didFailWithError(UpdateChecker& updater, const UpdateError& error, bool userInitiated) = 0;
    virtual void updaterDidFinishCheckingForNews(UpdateChecker& updater) = 0;
    virtual void didFailNewsCheckWithError(UpdateChecker& updater, const UpdateError& error, bool userInitiated) = 0;
    // Never sent by this checker: it installs nothing, so it never relaunches the program.
    virtual void updaterWillRelaunchApplication(UpdateChecker& updater) = 0;
};

// Checks the maker's feeds over HTTPS and tells the user about a newer version, which the user
// can open the download page of. It never downloads or runs anything: programs are updated by
// the package manager here. Automatic checks run about once a day while a feed is set.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 automaticCheckInterval = 86400; // seconds
    // The first automatic check of a run waits this long after the start, so that it never
    // holds up the launch or greets the user before the window is up.
    static constexpr qint64 launchDelay = 60; // seconds

    struct Options {
        QString currentVersion;                         // the running program's
        std::function<QDateTime()> now;                 // the clock; the system's when empty
        std::function<void(const QUrl&)> openUrl;       // opens a page in the browser
    };
    enum class Item { checkForUpdates, checkForNews };

    UpdateChecker(UserDefaults& defaults, AlertPresenter& alerts, Options options, QObject* parent = nullptr);
    ~UpdateChecker() override;

    void setDelegate(UpdaterDelegate* delegate) { m_delegate = delegate; }
    void setFeedUrl(const QUrl& url) { m_feedUrl = url; }
    QUrl feedUrl() const { return m_feedUrl; }
    void setNewsFeedUrl(const QUrl& url) { m_newsFeedUrl = url; }
    QUrl newsFeedUrl() const { return m_newsFeedUrl; }
    void setVersionHistoryUrl(const QUrl& url) { m_versionHistoryUrl = url; }
    QUrl versionHistoryUrl() const { return m_versionHistoryUrl; }
    // The headers of the next request; the delegate sets them right before each.
    void setHttpHeaders(const net::HttpHeaders& headers) { m_headers = headers; }
    net::HttpHeaders httpHeaders() const { return m_headers; }

    // Schedules the automatic checks; without an update feed there are none.
    void startUpdater();
    bool automaticChecksEnabled() const { return m_started && !m_feedUrl.isEmpty(); }
    // When the next automatic check is due: a day after the last check, or now, and not before
    // the launch delay has passed.
    QDateTime nextAutomaticCheck() const;

    void checkForUpdates(bool userInitiated = true);
    void checkForNews(bool userInitiated = true);
    // What the timer runs: the update check, then the news check, neither user-initiated.
    void checkInBackground();
    bool isCheckingForUpdates() const { return m_updateRequest.has_value(); }
    bool isCheckingForNews() const { return m_newsRequest.has_value(); }
    // Whether the menu item can be chosen now.
    bool validate(Item item) const;

    QString skippedVersion() const;
    void clearSkippedVersion();

    net::HttpsClient& client() { return m_client; }

private:
    QDateTime now() const;
    void scheduleAutomaticCheck();
    void updateFeedLoaded(const net::HttpsResponse& response, bool userInitiated);
    void newsFeedLoaded(const net::HttpsResponse& response, bool userInitiated);
    void offerUpdate(const UpdateInfo& update);
    void showNews(QList<NewsItem> items);
    void noteCheck();

    UserDefaults& m_defaults;
    AlertPresenter& m_alerts;
    Options m_options;
    UpdaterDelegate* m_delegate = nullptr;
    net::HttpsClient m_client;
    QUrl m_feedUrl;
    QUrl m_newsFeedUrl;
    QUrl m_versionHistoryUrl;
    net::HttpHeaders m_headers;
    std::optional<net::HttpsClient::RequestId> m_updateRequest;
    std::optional<net::HttpsClient::RequestId> m_newsRequest;
    bool m_started = false;
    QDateTime m_startedAt;
    QTimer m_timer;
};

} // namespace vc
