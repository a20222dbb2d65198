/*
 * Turns crash records and user feedback into the envelopes the crash service accepts, and a DSN
 * into the address and header they are posted with. crashEnvelope() and feedbackEnvelope() each
 * build an event object, and envelope() wraps it in the header lines they share. The caller's
 * EnvelopeContext supplies the DSN, environment, sending time and home folder. Nothing here keeps
 * state or does input or output, so a result depends only on the arguments.
 */
#include "support/crash/CrashEnvelope.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>

namespace vc::crash {

namespace {

QString hexAddress(quint64 value)
{
    // Addresses travel as text because a JSON number is commonly read as a double, which cannot
    // hold every 64-bit value. 4096 becomes "0x1000".
    return QStringLiteral("0x") + QString::number(value, 16);
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return QStringLiteral("SIGSEGV");
    case SIGBUS: return QStringLiteral("SIGBUS");
    case SIGILL: return QStringLiteral("SIGILL");
    case SIGFPE: return QStringLiteral("SIGFPE");
    case SIGABRT: return QStringLiteral("SIGABRT");
    // A signal outside the list still gets a readable name: 40 becomes "signal 40".
    default: return QStringLiteral("signal %1").arg(signal);
    }
}

// Only where the home folder ends (a "/" or anything that cannot continue a name follows it): as a
// bare substring, a home of /home/al turned /home/alice/x.so into "~ice/x.so", another user's
// name in part.
QString withoutHome(QString text, QString home)
{
    // "/home/al/" is cut to "/home/al", so the slash after the folder stays in the text and
    // "/home/al/x.so" becomes "~/x.so".
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    // A home of "/" or an empty one is skipped, as it would match nearly everywhere. The name is
    // escaped because a folder name may hold characters with a meaning in a pattern, such as a dot
    // or a plus sign.
    if (home.size() > 1)
        text.replace(QRegularExpression(QRegularExpression::escape(home) + QStringLiteral("(?![\\w.\\-])")),
                     QStringLiteral("~"));
    return text;
}

QByteArray compact(const QJsonObject& object)
{
    // The compact form has no line breaks, and those inside strings are escaped, so each object
    // stays on one line as envelope() needs.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray envelope(const QString& eventId, const EnvelopeContext& context, const QString& itemType,
                    const QJsonObject& payload)
{
    // Serialised once and before the item header, because the header states its length in bytes:
    // {"a":1} gives 7, and the line break added after it is not counted.
    const QByteArray body = compact(payload);
    QJsonObject header{{QStringLiteral("event_id"), eventId},
                       {QStringLiteral("dsn"), context.dsn.text},
                       {QStringLiteral("sent_at"), context.sentAt.toUTC().toString(Qt::ISODateWithMs)}};
    QJsonObject itemHeader{{QStringLiteral("type"), itemType}, {QStringLiteral("length"), body.size()},
                           {QStringLiteral("content_type"), QStringLiteral("application/json")}};
    return compact(header) + '\n' + compact(itemHeader) + '\n' + body + '\n';
}

} // namespace

std::optional<Dsn> Dsn::parse(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // The user name carries the key, so an address without one is refused just like one that is
    // not https.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.userName().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    QString path = url.path();
    // Trailing slashes would otherwise leave the project empty: "/a/b/42/" is read as "/a/b/42".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // The last path segment is the project and what comes before it is the prefix: "/a/b/42" gives
    // "/a/b" and "42", while "/42" gives an empty prefix. An empty path has no slash, so slash is
    // -1 and parsing fails.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString project = path.mid(slash + 1);
    if (slash < 0 || project.isEmpty())
        return std::nullopt;
    Dsn dsn;
    dsn.publicKey = url.userName();
    dsn.host = url.host();
    // 443 stands in when the text names no port, and envelopeUrl() leaves it out again.
    dsn.port = url.port(443);
    dsn.pathPrefix = path.left(slash);
    dsn.projectId = project;
    dsn.text = text.trimmed();
    return dsn;
}

QUrl Dsn::envelopeUrl() const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    if (port != 443)
        url.setPort(port);
    // The prefix goes in front of the fixed part: "/a" and "42" give "/a/api/42/envelope/".
    url.setPath(pathPrefix + QStringLiteral("/api/") + projectId + QStringLiteral("/envelope/"));
    return url;
}

QByteArray Dsn::authHeader() const
{
    return "Sentry sentry_version=7, sentry_client=vellumcast-crash/1.0, sentry_key=" + publicKey.toUtf8();
}

// Rearranges the start of an ELF build ID into the 8-4-4-4-12 form of a debug identifier. The
// bytes 00 01 02 up to 0f become 03020100-0504-0706-0809-0a0b0c0d0e0f.
QString debugIdFromBuildId(const QString& buildId)
{
    // fromHex() skips characters that are not hex digits, so text without any gives an empty array
    // and thus an empty identifier.
    QByteArray bytes = QByteArray::fromHex(buildId.toLatin1());
    if (bytes.isEmpty())
        return QString();
    // Exactly 16 bytes are needed: a 20-byte SHA-1 build ID loses its last four, and a shorter one
    // is filled up with zeros.
    bytes = bytes.left(16);
    bytes.append(QByteArray(16 - bytes.size(), '\0'));
    // The first three fields, of 4, 2 and 2 bytes, are little-endian numbers in this form, so each
    // is reversed on its own; the last 8 bytes keep their order.
    std::reverse(bytes.begin(), bytes.begin() + 4);
    std::reverse(bytes.begin() + 4, bytes.begin() + 6);
    std::reverse(bytes.begin() + 6, bytes.begin() + 8);
    const QByteArray hex = bytes.toHex();
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-'
                               + hex.mid(20));
}

QByteArray crashEnvelope(const CrashRecord& record, const EnvelopeContext& context)
{
    // The service lists the caller first and the crashing frame last.
    QJsonArray frames;
    // The record holds the crashing frame first, so it is walked backwards: c, b, a goes out as a,
    // b, c.
    for (auto frame = record.frames.crbegin(); frame != record.frames.crend(); ++frame)
        frames.append(QJsonObject{{QStringLiteral("instruction_addr"), hexAddress(*frame)}});

    QJsonArray images;
    for (const LoadedModule& module : record.modules) {
        QJsonObject image{{QStringLiteral("type"), QStringLiteral("elf")},
                          {QStringLiteral("image_addr"), hexAddress(module.address)},
                          {QStringLiteral("image_size"), qint64(module.size)},
                          {QStringLiteral("code_file"), withoutHome(module.path, context.homeFolder)}};
        // Without a build ID both identifiers are left out instead of being sent empty; the module
        // is still listed with its address range.
        if (!module.buildId.isEmpty()) {
            image.insert(QStringLiteral("code_id"), module.buildId);
            image.insert(QStringLiteral("debug_id"), debugIdFromBuildId(module.buildId));
        }
        images.append(image);
    }

    // Decides how the whole event is described. With an exception type the event carries that type
    // and its message; without one it is named after the signal. The signal itself is in the
    // mechanism's meta data either way.
    const bool uncaughtException = !record.exceptionType.isEmpty();
    const QString name = signalName(record.signal);
    QJsonObject mechanism{
        {QStringLiteral("type"), uncaughtException ? QStringLiteral("cpp_exception") : QStringLiteral("signalhandler")},
        {QStringLiteral("handled"), false},
        {QStringLiteral("synthetic"), !uncaughtException},
        {QStringLiteral("meta"),
         QJsonObject{{QStringLiteral("signal"), QJsonObject{{QStringLiteral("number"), record.signal},
                                                            {QStringLiteral("code"), record.code},
                                                            {QStringLiteral("name"), name}}}}}};
    // For a plain signal the value reads like "SIGSEGV at 0x10". Exception texts go through
    // withoutHome() because a message may quote a file path.
    QJsonObject exception{
        {QStringLiteral("type"), uncaughtException ? withoutHome(record.exceptionType, context.homeFolder) : name},
        {QStringLiteral("value"),
         uncaughtException ? withoutHome(record.exceptionValue, context.homeFolder)
                           : QStringLiteral("%1 at %2").arg(name, hexAddress(record.address))},
        {QStringLiteral("mechanism"), mechanism},
        {QStringLiteral("stacktrace"), QJsonObject{{QStringLiteral("frames"), frames}}}};

    // No user, no host name, no server name: what identifies a person stays out.
    const QJsonObject event{
        {QStringLiteral("event_id"), record.eventId},
        {QStringLiteral("timestamp"), double(record.timestamp)},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("level"), QStringLiteral("fatal")},
        {QStringLiteral("release"), record.release},
        {QStringLiteral("environment"), context.environment},
        {QStringLiteral("exception"), QJsonObject{{QStringLiteral("values"), QJsonArray{exception}}}},
        {QStringLiteral("debug_meta"), QJsonObject{{QStringLiteral("images"), images}}},
        {QStringLiteral("contexts"),
         QJsonObject{{QStringLiteral("os"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Linux")}}}}}};
    // The identifier in the envelope header must match the one inside the event, so both come from
    // the record.
    return envelope(record.eventId, context, QStringLiteral("event"), event);
}

QByteArray feedbackEnvelope(const crashreporting::UserFeedback& feedback, const QString& eventId,
                            const QString& release, const EnvelopeContext& context)
{
    // The associated identifier ties the feedback to a crash, whereas eventId belongs to the
    // feedback itself. The message goes out as the user wrote it, without the path shortening used
    // for crashes.
    QJsonObject details{{QStringLiteral("message"), feedback.message},
                        {QStringLiteral("source"), feedback.source == crashreporting::FeedbackSource::Custom
                                                       ? QStringLiteral("custom")
                                                       : QStringLiteral("widget")},
                        {QStringLiteral("associated_event_id"), feedback.associatedEventId.toString()}};
    // Name and e-mail address are added only when given, so their keys are absent otherwise.
    if (feedback.name)
        details.insert(QStringLiteral("name"), *feedback.name);
    if (feedback.email)
        details.insert(QStringLiteral("contact_email"), *feedback.email);
    // The timestamp is sentAt in whole seconds, the same moment that envelope() writes as
    // "sent_at", so the two agree.
    const QJsonObject event{{QStringLiteral("event_id"), eventId},
                            {QStringLiteral("timestamp"), double(context.sentAt.toSecsSinceEpoch())},
                            {QStringLiteral("platform"), QStringLiteral("native")},
                            {QStringLiteral("level"), QStringLiteral("info")},
                            {QStringLiteral("type"), QStringLiteral("feedback")},
                            {QStringLiteral("release"), release},
                            {QStringLiteral("environment"), context.environment},
                            {QStringLiteral("contexts"), QJsonObject{{QStringLiteral("feedback"), details}}}};
    return envelope(eventId, context, QStringLiteral("feedback"), event);
}

} // namespace vc::crash
