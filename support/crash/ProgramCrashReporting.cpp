/*
 * Builds the client, HTTPS connection and queue for one program's crash reporting and lends them
 * out, mostly as plain pointers, in the environment a coordinator is made with, so this object has
 * to outlive that coordinator.
 */
#include "support/crash/ProgramCrashReporting.h"

#include "platform/net/HttpsClient.h"
#include "security/tls/QtExecutor.h"
#include "support/crash/CrashClient.h"

namespace vc {

// The client receives the raw m_https pointer, so m_https must stay declared before m_client: it
// is then made first and destroyed last.
ProgramCrashReporting::ProgramCrashReporting(const QString& program, std::string_view sentryDSN,
                                             std::string_view sentryIssuesURL, UserDefaults& ownDefaults,
                                             ApplicationWindows* windows, QObject* parent)
    : QObject(parent), m_dsn(QString::fromUtf8(sentryDSN.data(), qsizetype(sentryDSN.size()))),
      m_issuesUrl(QString::fromUtf8(sentryIssuesURL.data(), qsizetype(sentryIssuesURL.size()))),
      m_ownDefaults(ownDefaults), m_windows(windows), m_queue(std::make_shared<QtExecutor>(this)),
      m_https(std::make_unique<net::HttpsClient>()),
      m_client(std::make_unique<crash::CrashClient>(crash::CrashClient::Settings{
          program, program + QLatin1Char('@') + QStringLiteral(VC_PROGRAM_VERSION), m_https.get(), 5}))
{
}

// Defined here because the header only forward-declares the types its unique_ptr members delete.
ProgramCrashReporting::~ProgramCrashReporting() = default;

TSCrashReportingCoordinator::Environment ProgramCrashReporting::environment() const
{
    TSCrashReportingCoordinator::Environment environment;
    environment.client = m_client.get();
    // An empty build setting is a missing one: the coordinator then keeps reporting off.
    environment.info = [dsn = m_dsn, issues = m_issuesUrl](const QString& key) -> QVariant {
        // The lambda holds copies of both strings, so a lookup does not reach back into this
        // object. A key other than these two gives an empty string and so an invalid QVariant.
        const QString& value = key == QLatin1String(TSCrashReportingCoordinator::kDsnKey)         ? dsn
                               : key == QLatin1String(TSCrashReportingCoordinator::kIssuesUrlKey) ? issues
                                                                                                  : QString();
        return value.isEmpty() ? QVariant() : QVariant(value);
    };
    environment.defaults = &m_ownDefaults;
    environment.mainQueue = m_queue;
    environment.windows = m_windows;
    return environment;
}

} // namespace vc
