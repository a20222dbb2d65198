#pragma once

#include "support/crash/TSCrashReportingCoordinator.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string_view>

namespace vc {

class ApplicationWindows;
class QtExecutor;
class UserDefaults;
namespace crash {
class CrashClient;
}
namespace net {
class HttpsClient;
}

// What one program's crash reporting runs on for the whole run: its crash client (records in
// "$XDG_STATE_HOME/vellumcast/crash/<program>", uploads over HTTPS), its two build settings, its
// own defaults and the main thread's queue. The program makes it before its consent.
class ProgramCrashReporting : public QObject {
    Q_OBJECT
public:
    ProgramCrashReporting(const QString& program, std::string_view sentryDSN, std::string_view sentryIssuesURL,
                          UserDefaults& ownDefaults, ApplicationWindows* windows, QObject* parent = nullptr);
    ~ProgramCrashReporting() override;

    TSCrashReportingCoordinator::Environment environment() const;

private:
    QString m_dsn;
    QString m_issuesUrl;
    UserDefaults& m_ownDefaults;
    ApplicationWindows* m_windows;
    std::shared_ptr<QtExecutor> m_queue;
    std::unique_ptr<net::HttpsClient> m_https;
    std::unique_ptr<crash::CrashClient> m_client;
};

} // namespace vc
