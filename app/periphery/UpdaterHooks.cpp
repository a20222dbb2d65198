/*
 * Works out what an update check sends and keeps what its answer says, with the stored values in
 * the defaults that each function is handed. The version text and the identifier go out with a
 * request; the newsletter header comes back and is read by the lenient Boolean parser at the end.
 */
#include "app/periphery/UpdaterHooks.h"

#include "support/UserDefaults.h"

#include <QRegularExpression>
#include <QUuid>

namespace vc {

namespace {

constexpr auto kMajorVersionString = "SUMajorVersionString";
constexpr auto kUpdateUuid = "SUUpdateUUID";
constexpr auto kNewsletterSubscribed = "newsletterSubscribed4";
constexpr auto kNewsletterSuppressed = "newsletterSupressed4";

} // namespace

QString majorVersionText(const QString& productVersion)
{
    static const QRegularExpression numbers(QStringLiteral("^\\s*(\\d+)(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = numbers.match(productVersion);
    // A missing minor number is captured as empty text and reads as 0, so "10" gives "10.0",
    // "10.15.7" gives "10.15" and "12.3" gives "12".
    const long major = match.hasMatch() ? match.captured(1).toLong() : 0;
    const long minor = match.hasMatch() ? match.captured(2).toLong() : 0;
    if (major > 10)
        return QString::number(major);
    return QStringLiteral("%1.%2").arg(major).arg(minor);
}

bool noteMajorVersion(UserDefaults& defaults, const QString& text)
{
    const QString key = QString::fromLatin1(kMajorVersionString);
    const bool had = defaults.contains(key);
    // The first text ever stored is no change, so a fresh set of defaults returns false.
    const bool changed = had && defaults.stringValue(key) != text;
    if (!had || changed)
        defaults.setValue(key, text);
    return changed;
}

QString updateUuid(UserDefaults& defaults)
{
    const QString key = QString::fromLatin1(kUpdateUuid);
    QString uuid = defaults.stringValue(key);
    if (uuid.isEmpty()) {
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        defaults.setValue(key, uuid);
    }
    return uuid;
}

void processResponseHeaders(UserDefaults& defaults, const net::HttpHeaders& headers)
{
    for (const auto& [name, value] : headers) {
        if (name.compare("tamsel-newsletter", Qt::CaseInsensitive) != 0)
            continue;
        const bool subscribed = textBoolValue(value);
        defaults.setValue(QString::fromLatin1(kNewsletterSubscribed), subscribed);
        // A false value leaves the suppression as it was, so an earlier refusal of the prompt
        // survives it.
        if (subscribed)
            defaults.setValue(QString::fromLatin1(kNewsletterSuppressed), true);
        // Only the first matching header counts.
        return;
    }
}

bool textBoolValue(QByteArrayView text)
{
    qsizetype i = 0;
    while (i < text.size() && QChar::isSpace(uchar(text[i])))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    while (i < text.size() && text[i] == '0')
        ++i;
    if (i == text.size())
        return false;
    // One character decides: "-01" is true by its 1, "Track" by its T, while "on" is false.
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

} // namespace vc
