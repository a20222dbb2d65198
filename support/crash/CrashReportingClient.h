#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace vc {

// What the crash-reporting coordinator needs of a crash-reporting client: start with its
// settings, close, the previous run's status, and one user-feedback record.
namespace crashreporting {

// The client's own numbers: 2 is "the previous run crashed".
enum class LastRunStatus { Unknown = 0, DidNotCrash = 1, DidCrash = 2 };

// An event identifier: 32 lowercase hex digits. Made from a string in either the plain or the
// dashed form; anything else gives an empty identifier.
class EventId {
public:
    EventId() = default;
    explicit EventId(const QString& text);
    QString toString() const { return m_value; }
    bool isEmpty() const { return m_value.isEmpty(); }
    bool operator==(const EventId&) const = default;

private:
    QString m_value;
};

struct CrashEvent {
    EventId eventId;
};

// The client's defaults; the coordinator sets every one of them.
struct Options {
    QString dsn;
    bool sendDefaultPii = false;
    bool enableAutoSessionTracking = true;
    bool enableAutoPerformanceTracing = true;
    bool enableCrashHandler = false;
    bool enableNetworkBreadcrumbs = true;
    bool enableCaptureFailedRequests = true;
    bool enableUncaughtExceptionReporting = false;
    bool enableAppHangTracking = true;
    QString environment;
    // Called once per process after start; the event comes with DidCrash only. Any thread.
    std::function<void(LastRunStatus, std::optional<CrashEvent>)> onLastRunStatus;
};

// 0 is the client's own feedback widget.
enum class FeedbackSource { Widget = 0, Custom = 1 };

struct UserFeedback {
    QString message;
    std::optional<QString> name;
    std::optional<QString> email;
    FeedbackSource source = FeedbackSource::Custom;
    EventId associatedEventId;
    QList<QByteArray> attachments;
};

class Client {
public:
    virtual ~Client() = default;
    // configure fills the options before anything starts.
    virtual void start(const std::function<void(Options&)>& configure) = 0;
    virtual void close() = 0;
    virtual void captureFeedback(const UserFeedback& feedback) = 0;
};

} // namespace crashreporting

} // namespace vc
