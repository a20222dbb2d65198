#include "support/crash/TSCrashReportingCoordinator.h"

#include "support/Log.h"
#include "support/UserDefaults.h"
#include "support/crash/ApplicationWindows.h"

#include <QCoreApplication>

#include <cmath>

namespace vc {

namespace {

QVariantMap withoutCrashKeys(QVariantMap metaData)
{
    metaData.remove(QLatin1String(TSCrashReportingCoordinator::kEventIdMetaDataKey));
    metaData.remove(QLatin1String(TSCrashReportingCoordinator::kCrashReportMetaDataKey));
    return metaData;
}

} // namespace

TSCrashReportingCoordinator::TSCrashReportingCoordinator(Environment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment))
{
}

// The client is not closed here: it belongs to the program, and the handlers stay for the run.
TSCrashReportingCoordinator::~TSCrashReportingCoordinator() = default;

QString TSCrashReportingCoordinator::infoString(const char* key) const
{
    if (!m_environment.info)
        return QString();
    const QVariant value = m_environment.info(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

void TSCrashReportingCoordinator::start()
{
    if (m_isStarted)
        return;
    const QString dsn = infoString(kDsnKey);
    if (dsn.isEmpty() || !m_environment.client) {
        if (!m_didLogMissingDSN) {
            m_didLogMissingDSN = true;
            log::systemLine(QStringLiteral("TSCrashReporting: no %1 in Info.plist; crash reporting stays off")
                                .arg(QLatin1String(kDsnKey)));
        }
        return;
    }
    m_isStarted = true;
    QPointer<TSCrashReportingCoordinator> self(this);
    const std::shared_ptr<Executor> mainQueue = m_environment.mainQueue;
    m_environment.client->start([dsn, self, mainQueue](crashreporting::Options& options) {
        options.dsn = dsn;
        options.sendDefaultPii = false;
        options.enableAutoSessionTracking = false;
        options.enableAutoPerformanceTracing = false;
        options.enableCrashHandler = true;
        options.enableNetworkBreadcrumbs = false;
        options.enableCaptureFailedRequests = false;
        options.enableUncaughtExceptionReporting = true;
        options.enableAppHangTracking = false;
        options.environment = QStringLiteral("production");
        // Any thread: nothing here touches the coordinator but the posted block, and that only
        // while the coordinator exists.
        options.onLastRunStatus = [self, mainQueue](crashreporting::LastRunStatus status,
                                                    std::optional<crashreporting::CrashEvent> event) {
            if (status != crashreporting::LastRunStatus::DidCrash || !event || !mainQueue)
                return;
            const QString eventId = event->eventId.toString();
            mainQueue->post([self, eventId] {
                if (self)
                    self->crashDetected(eventId);
            });
        };
    });
}

void TSCrashReportingCoordinator::crashDetected(const QString& eventId)
{
    if (m_didReportCrash)
        return;
    // Set without a handler too: one set later is never called for this crash.
    m_didReportCrash = true;
    if (m_onCrashDetected)
        m_onCrashDetected(eventId);
}

void TSCrashReportingCoordinator::stop()
{
    if (!m_isStarted)
        return;
    m_isStarted = false;
    m_environment.client->close();
}

QString TSCrashReportingCoordinator::applicationName()
{
    if (const QCoreApplication* application = QCoreApplication::instance()) {
        // The display name lives on the GUI application; read it without linking the GUI.
        const QString displayName = application->property("applicationDisplayName").toString();
        if (!displayName.isEmpty())
            return displayName;
    }
    if (const QString name = QCoreApplication::applicationName(); !name.isEmpty())
        return name;
    return QString::fromLocal8Bit(program_invocation_short_name);
}

QString TSCrashReportingCoordinator::crashReportTitle()
{
    return QCoreApplication::translate("TSCrashReporting", "Crash Report",
                                       "Title of the feedback window offered after a crash");
}

QString TSCrashReportingCoordinator::feedbackBody()
{
    return QCoreApplication::translate("TSCrashReporting", "%1 crashed when I tried the following:\n",
                                       "Pre-filled body of the crash feedback message. %1: application name")
        .arg(applicationName());
}

bool TSCrashReportingCoordinator::presentFeedback(const QString& eventId, QWidget* window, SupportCenter& answerly)
{
    ApplicationWindows* windows = m_environment.windows;
    if (!window && windows)
        window = windows->mainWindow() ? windows->mainWindow() : windows->keyWindow();
    if (!window)
        return false;

    const QDateTime now = m_environment.now();
    if (m_environment.defaults) {
        const QVariant last = m_environment.defaults->value(QLatin1String(kLastInteractiveCrashReportKey));
        // Either direction: a clock put back must not open a second window the same day.
        if (last.typeId() == QMetaType::QDateTime
            && std::abs(double(last.toDateTime().msecsTo(now)) / 1000.0) < kFeedbackInterval)
            return false;
        m_environment.defaults->setValue(QLatin1String(kLastInteractiveCrashReportKey), now);
    }

    const QString previousTitle = answerly.customWindowTitle();
    const bool previousUseUserSubject = answerly.useUserSubject();
    if (!m_isHoldingAnswerly) {
        m_isHoldingAnswerly = true;
        m_savedAnswerlyDelegate = answerly.delegate();
        m_savedAnswerlyDelegateObject = dynamic_cast<QObject*>(m_savedAnswerlyDelegate);
        m_savedDelegateIsObject = m_savedAnswerlyDelegateObject != nullptr;
        m_savedAnswerlyBody = answerly.body();
    }
    answerly.setCustomWindowTitle(crashReportTitle());
    answerly.setUseUserSubject(true);
    answerly.setBody(feedbackBody());

    QVariantMap metaData = answerly.metaData();
    metaData.insert(QLatin1String(kEventIdMetaDataKey), eventId);
    const QString issuesUrl = infoString(kIssuesUrlKey);
    if (!issuesUrl.isEmpty())
        metaData.insert(QLatin1String(kCrashReportMetaDataKey), issuesUrl + eventId);
    else
        metaData.remove(QLatin1String(kCrashReportMetaDataKey));
    answerly.setMetaData(metaData);
    answerly.setDelegate(this);

    m_isPresentingFeedback = true;
    answerly.presentWindow(window);
    m_isPresentingFeedback = false;

    // The window took its texts; the support object's own come back at once.
    answerly.setCustomWindowTitle(previousTitle);
    answerly.setUseUserSubject(previousUseUserSubject);
    return true;
}

void TSCrashReportingCoordinator::releaseAnswerly(SupportCenter& answerly)
{
    if (!m_isHoldingAnswerly)
        return;
    m_isHoldingAnswerly = false;
    answerly.setMetaData(withoutCrashKeys(answerly.metaData()));
    // The crash text goes with the hold, as the crash keys do: the next ordinary message starts
    // from the body the support object had, not from "… crashed when I tried the following:".
    // A body someone set since is theirs and stays.
    if (answerly.body() == feedbackBody())
        answerly.setBody(m_savedAnswerlyBody);
    m_savedAnswerlyBody.clear();
    SupportCenterDelegate* saved = m_savedAnswerlyDelegate;
    if (m_savedDelegateIsObject && !m_savedAnswerlyDelegateObject)
        saved = nullptr; // gone since the hold began
    answerly.setDelegate(saved);
    m_savedAnswerlyDelegate = nullptr;
    m_savedAnswerlyDelegateObject.clear();
    m_savedDelegateIsObject = false;
}

void TSCrashReportingCoordinator::willPresentWindow(SupportCenter& answerly)
{
    // Any presentation but our own is an ordinary support message: it goes without the crash
    // keys and to the usual delegate.
    if (!m_isPresentingFeedback)
        releaseAnswerly(answerly);
}

void TSCrashReportingCoordinator::didSendMessage(SupportCenter& answerly, const SupportMessage& message)
{
    const QVariant eventId = message.metaData.value(QLatin1String(kEventIdMetaDataKey));
    if (m_isStarted && m_environment.client && eventId.typeId() == QMetaType::QString) {
        crashreporting::UserFeedback feedback;
        feedback.message = message.body;
        if (!message.sender.isEmpty())
            feedback.name = message.sender;
        if (!message.email.isEmpty())
            feedback.email = message.email;
        feedback.source = crashreporting::FeedbackSource::Custom;
        feedback.associatedEventId = crashreporting::EventId(eventId.toString());
        m_environment.client->captureFeedback(feedback);
    }
    releaseAnswerly(answerly);
}

} // namespace vc
