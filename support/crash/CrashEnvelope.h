#pragma once

#include "support/crash/CrashRecord.h"
#include "support/crash/CrashReportingClient.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// Reports in the crash service's envelope format: a JSON header line, then for each item a
// JSON item header line with the payload's length and the payload itself.
namespace vc::crash {

// "https://<public key>@<host>[:<port>][/<path>]/<project id>"; only https is taken.
struct Dsn {
    QString publicKey;
    QString host;
    int port = 443;
    QString pathPrefix; // without the trailing slash; empty for most
    QString projectId;
    QString text;

    static std::optional<Dsn> parse(const QString& text);
    // "https://<host>[:<port>]<path>/api/<project id>/envelope/"
    QUrl envelopeUrl() const;
    // The value of the "X-Sentry-Auth" header.
    QByteArray authHeader() const;
};

inline constexpr auto kEnvelopeContentType = "application/x-sentry-envelope";

struct EnvelopeContext {
    Dsn dsn;
    QString environment;
    QDateTime sentAt;
    // Replaced by "~" wherever it appears, so that no path holds the user's name.
    QString homeFolder;
};

// One "event" item: the crash as an unhandled exception with its signal, the crashing thread's
// frames as its stack trace, and the modules as debug images.
QByteArray crashEnvelope(const CrashRecord& record, const EnvelopeContext& context);
// One "feedback" item that refers to the crash it is about.
QByteArray feedbackEnvelope(const crashreporting::UserFeedback& feedback, const QString& eventId,
                            const QString& release, const EnvelopeContext& context);

// The ELF build ID as the service's debug identifier: its first 16 bytes as a GUID whose first
// three fields are little-endian.
QString debugIdFromBuildId(const QString& buildId);

} // namespace vc::crash
