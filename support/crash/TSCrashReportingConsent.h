#pragma once

#include "support/crash/TSCrashReportingCoordinator.h"

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace vc {

class SupportCenter;
class UserDefaults;

// The user's decision whether crash reports may be sent. It keeps its coordinator started or
// stopped as the decision says, takes over a decision stored under older keys, and in the main
// application asks the user, at a calm moment, while no decision exists. The main application
// keeps the decision in its own defaults; the helper opens the same domain and only follows it.
// Each program owns one for its whole run. All calls on the main thread.
class TSCrashReportingConsent : public QObject {
    Q_OBJECT
public:
    enum class Answer { Yes = 0, Later = 1, No = 2 };
    enum class Decision { Undecided, Yes, No };

    static constexpr auto kSendCrashReportsKey = "TSSentrySendCrashReports";
    static constexpr auto kDeferredDateKey = "TSSentryConsentDeferredDate";
    static constexpr auto kFirstLaunchDateKey = "TSSentryConsentFirstLaunchDate";
    static QString sendCrashReportsKey() { return QLatin1String(kSendCrashReportsKey); }
    static QString deferredDateKey() { return QLatin1String(kDeferredDateKey); }
    static QString firstLaunchDateKey() { return QLatin1String(kFirstLaunchDateKey); }
    // The main application's older decision keys, highest priority first.
    static QStringList mainAppLegacyKeys();

    // The consent alert in the user's language, its buttons in the order of the answers.
    struct AlertTexts {
        QString message;
        QString informativeText;
        QStringList buttons;
    };
    static AlertTexts alertTexts();
    // The alert's buttons by index (0, 1, 2); anything else, a closed alert, is "Maybe Later".
    static Answer answerForButton(int button);

    using Condition = std::function<bool()>;
    using AnswerlyProvider = std::function<SupportCenter*()>;
    // Asks the user and calls answered once with the answer; it may return before that.
    using AlertPresentation = std::function<void(std::function<void(Answer)> answered)>;

    // userDefaults holds every key of the decision; the coordinator is made with the
    // environment, whose queue also runs this object's timers and whose windows it looks at.
    TSCrashReportingConsent(UserDefaults& userDefaults, TSCrashReportingCoordinator::Environment environment,
                            QObject* parent = nullptr);
    ~TSCrashReportingConsent() override;

    TSCrashReportingCoordinator& coordinator() const { return *m_coordinator; }
    UserDefaults& userDefaults() const { return m_userDefaults; }

    // Set before activate.
    bool isHelper() const { return m_isHelper; }
    void setIsHelper(bool helper) { m_isHelper = helper; }
    QStringList legacyKeys() const { return m_legacyKeys; }
    void setLegacyKeys(const QStringList& keys) { m_legacyKeys = keys; }
    void setEligibility(Condition eligibility) { m_eligibility = std::move(eligibility); }
    void setPromptGate(Condition gate) { m_promptGate = std::move(gate); }
    void setAnswerlyProvider(AnswerlyProvider provider) { m_answerlyProvider = std::move(provider); }

    double initialDelay() const { return m_initialDelay; }
    void setInitialDelay(double seconds) { m_initialDelay = seconds; }
    double checkInterval() const { return m_checkInterval; }
    void setCheckInterval(double seconds) { m_checkInterval = seconds; }
    double settleInterval() const { return m_settleInterval; }
    void setSettleInterval(double seconds) { m_settleInterval = seconds; }
    double deferralInterval() const { return m_deferralInterval; }
    void setDeferralInterval(double seconds) { m_deferralInterval = seconds; }
    double feedbackRetryDelay() const { return m_feedbackRetryDelay; }
    void setFeedbackRetryDelay(double seconds) { m_feedbackRetryDelay = seconds; }
    int feedbackRetryCount() const { return m_feedbackRetryCount; }
    void setFeedbackRetryCount(int count) { m_feedbackRetryCount = count; }
    void setNow(std::function<QDateTime()> now) { m_now = std::move(now); }
    void setCanPresentAlert(Condition condition) { m_canPresentAlert = std::move(condition); }
    void setPresentAlert(AlertPresentation presentation) { m_presentAlert = std::move(presentation); }
    void setStartReporting(std::function<void()> start) { m_startReporting = std::move(start); }
    void setStopReporting(std::function<void()> stop) { m_stopReporting = std::move(stop); }

    // Applies the decision and follows its key (and, undecided in the main application, starts
    // checking for a moment to ask).
    void activate();
    // Stops checking and following; reporting stays as it is.
    void invalidate();
    bool isActive() const { return m_isActive; }
    bool isChecking() const { return m_isChecking; }

    Decision storedDecision() const;
    bool shouldPrompt() const;
    bool canPromptNow() const;
    void migrateLegacyKeys();
    void startChecking();
    void stopChecking();
    void tick();
    void recordAnswer(Answer answer);
    void handleCrashDetected(const QString& eventId, int retriesLeft);

private:
    void applyStoredDecision();
    void decisionKeyChanged();
    void scheduleCheck(double delay);
    QDateTime now() const;
    bool defaultCanPresentAlert() const;
    ApplicationWindows* windows() const;

    UserDefaults& m_userDefaults;
    std::shared_ptr<Executor> m_queue;
    QPointer<ApplicationWindows> m_windows;
    std::unique_ptr<TSCrashReportingCoordinator> m_coordinator;
    bool m_isHelper = false;
    QStringList m_legacyKeys;
    Condition m_eligibility;
    Condition m_promptGate;
    AnswerlyProvider m_answerlyProvider;
    double m_initialDelay = 60;
    double m_checkInterval = 30;
    double m_settleInterval = 30;
    double m_deferralInterval = 604800;
    double m_feedbackRetryDelay = 2;
    int m_feedbackRetryCount = 5;
    std::function<QDateTime()> m_now;
    Condition m_canPresentAlert;
    AlertPresentation m_presentAlert;
    std::function<void()> m_startReporting;
    std::function<void()> m_stopReporting;
    bool m_isActive = false;
    bool m_isObserving = false;
    QMetaObject::Connection m_decisionObserver;
    bool m_isChecking = false;
    TimerHandle m_checkTimer;
    std::optional<QDateTime> m_readySince;
    QList<QMetaObject::Connection> m_interruptionObservers;
};

} // namespace vc
