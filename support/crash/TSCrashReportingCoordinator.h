#pragma once

#include "security/transfer/Executor.h"
#include "support/SupportCenter.h"
#include "support/crash/CrashReportingClient.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <memory>

class QWidget;

namespace vc {

class ApplicationWindows;
class UserDefaults;

// The one place where a program talks to its crash-reporting client, and where crash feedback
// reaches the support window. Each crash-report consent makes one and is its only user. All
// calls on the main thread.
class TSCrashReportingCoordinator : public QObject, public SupportCenterDelegate {
    Q_OBJECT
public:
    // The running program's own settings ("TSSentryDSN", "TSSentryIssuesURL"): an invalid
    // QVariant for a key it does not have.
    using InfoLookup = std::function<QVariant(const QString& key)>;

    struct Environment {
        crashreporting::Client* client = nullptr;
        InfoLookup info;
        // The running program's own defaults ("LastInteractiveCrashReport").
        UserDefaults* defaults = nullptr;
        // The main thread's queue; the client's status may come on any thread.
        std::shared_ptr<Executor> mainQueue;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // Null in a program without windows: crash feedback is never shown there.
        ApplicationWindows* windows = nullptr;
    };

    static constexpr auto kDsnKey = "TSSentryDSN";
    static constexpr auto kIssuesUrlKey = "TSSentryIssuesURL";
    static constexpr auto kLastInteractiveCrashReportKey = "LastInteractiveCrashReport";
    static constexpr auto kEventIdMetaDataKey = "sentryEventId";
    static constexpr auto kCrashReportMetaDataKey = "CrashReport";
    static constexpr double kFeedbackInterval = 86400.0;

    explicit TSCrashReportingCoordinator(Environment environment, QObject* parent = nullptr);
    ~TSCrashReportingCoordinator() override;

    using CrashHandler = std::function<void(const QString& eventId)>;
    virtual CrashHandler onCrashDetected() const { return m_onCrashDetected; }
    virtual void setOnCrashDetected(CrashHandler handler) { m_onCrashDetected = std::move(handler); }
    virtual bool isRunning() const { return m_isStarted; }
    // Starts the client once, when the program has a DSN.
    virtual void start();
    // Closes the client when this coordinator started it.
    virtual void stop();
    // Opens the support window pre-filled for the crash; true when it was presented. A null
    // window means the main window, else the key window.
    virtual bool presentFeedback(const QString& eventId, QWidget* window, SupportCenter& answerly);
    // Ends the hold on the support object: its metadata loses the crash keys, the crash text
    // gives way to the body it had before, and its previous delegate comes back.
    virtual void releaseAnswerly(SupportCenter& answerly);

    // The name the user knows the running program by.
    static QString applicationName();
    static QString crashReportTitle();
    static QString feedbackBody();

    void willPresentWindow(SupportCenter& answerly) override;
    void didSendMessage(SupportCenter& answerly, const SupportMessage& message) override;

private:
    void handleLastRunStatus(crashreporting::LastRunStatus status, const std::optional<crashreporting::CrashEvent>& event);
    void crashDetected(const QString& eventId);
    QString infoString(const char* key) const;

    Environment m_environment;
    bool m_isStarted = false;
    bool m_didLogMissingDSN = false;
    bool m_didReportCrash = false;
    bool m_isHoldingAnswerly = false;
    // Weak where the delegate is a QObject; the plain pointer is the answer otherwise.
    SupportCenterDelegate* m_savedAnswerlyDelegate = nullptr;
    QPointer<QObject> m_savedAnswerlyDelegateObject;
    bool m_savedDelegateIsObject = false;
    QString m_savedAnswerlyBody;
    bool m_isPresentingFeedback = false;
    CrashHandler m_onCrashDetected;
};

} // namespace vc
