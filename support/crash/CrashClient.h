#pragma once

#include "support/crash/CrashEnvelope.h"
#include "support/crash/CrashReportingClient.h"
#include "platform/net/HttpsClient.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <utility>

namespace vc::crash {

// "<32 hex digits><suffix>": the names of records and event identifiers.
bool isRecordName(const QString& name, const char* suffix);

// The crash-reporting client of both programs. Started, it installs the crash handler
// (CrashHandler.h) with the event identifier of this run, tells the previous run's status once,
// and uploads the records that earlier runs left in the crash folder; a record the service did
// not take stays for the next start. Closed, the handler is gone. It belongs to the main thread.
class CrashClient : public QObject, public crashreporting::Client {
    Q_OBJECT
public:
    struct Settings {
        // The program's name: its records live in "$XDG_STATE_HOME/vellumcast/crash/<program>".
        QString program;
        // "<program>@<version>"
        QString release;
        // Sends the envelopes; without it nothing is sent and the records wait.
        net::HttpsClient* https = nullptr;
        // The newest records kept while they wait for an upload; older ones are dropped.
        int keptRecords = 5;
    };

    explicit CrashClient(Settings settings, QObject* parent = nullptr);
    // The handler stays installed: a crash while the program ends is still recorded.
    ~CrashClient() override;

    static QString crashFolder(const QString& program);

    void start(const std::function<void(crashreporting::Options&)>& configure) override;
    void close() override;
    void captureFeedback(const crashreporting::UserFeedback& feedback) override;

    bool isStarted() const { return m_started; }
    // The identifier a crash of this run will carry; empty while not started.
    QString currentEventId() const { return m_eventId; }

Q_SIGNALS:
    // After each upload attempt of a crash record.
    void recordUploadFinished(const QString& eventId, bool delivered);
    void feedbackUploadFinished(const QString& associatedEventId, bool delivered);

private:
    struct PendingRecord {
        QString fileName;
        CrashRecord record;
    };
    QList<PendingRecord> takeRecords(int folderFd, std::optional<QString>& lastRunCrash);
    void uploadNext();
    void send(const QByteArray& envelope, std::function<void(bool delivered)> done);
    EnvelopeContext envelopeContext() const;

    Settings m_settings;
    crashreporting::Options m_options;
    std::optional<Dsn> m_dsn;
    bool m_started = false;
    QString m_eventId;
    int m_folderFd = -1;
    QList<PendingRecord> m_uploads;
    bool m_uploading = false;
    QTimer m_moduleRefresh;
};

} // namespace vc::crash
