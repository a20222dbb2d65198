#include "app/helper/LoginItemController.h"

#include "app/library/Alert.h"
#include "support/Extensions.h"
#include "support/Log.h"
#include "support/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <unistd.h>

namespace vc {

namespace {

// Autostart entries are a few hundred bytes; a larger file is not one the desktop would run.
constexpr qint64 kMaxEntrySize = 64 * 1024;

// The escapes of a desktop entry's string values.
QString escapeStringValue(const QString& value)
{
    QString escaped;
    // One pass over the input, so a backslash added for one character is never escaped again by a
    // later step.
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': escaped += QLatin1String("\\\\"); break;
        case '\n': escaped += QLatin1String("\\n"); break;
        case '\t': escaped += QLatin1String("\\t"); break;
        case '\r': escaped += QLatin1String("\\r"); break;
        default: escaped += c;
        }
    }
    return escaped;
}

} // namespace

QString autostartFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config") + QStringLiteral("/autostart");
}

// For example /opt/a$b% is first quoted as "/opt/a\$b%%" and then, as a string value, becomes
// "/opt/a\\$b%%". A single backslash in the path ends up as four.
QString desktopEntryExec(const QString& program)
{
    // Inside double quotes '"', '`', '$' and '\' take a backslash; '%' starts a field code
    // anywhere and is doubled. The whole value is then a string value, whose own escapes double
    // every backslash once more.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return escapeStringValue(quoted);
}

QByteArray autostartEntry(const QString& program)
{
    QString entry;
    entry += QStringLiteral("[Desktop Entry]\n");
    entry += QStringLiteral("Type=Application\n");
    entry += QStringLiteral("Name=Vellumcast Print Server\n");
    entry += QStringLiteral("Comment=Lets your devices print to this computer\n");
    entry += QStringLiteral("Exec=%1\n").arg(desktopEntryExec(program));
    entry += QStringLiteral("NoDisplay=true\n");
    entry += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return entry.toUtf8();
}

// An entry counts as enabled unless a key in its main group says otherwise, so one with neither
// key is on. The comparison is exact: "Hidden = true" disables the entry, since spaces around the
// sign are trimmed, but "Hidden=True" does not.
bool autostartEntryEnabled(const QByteArray& contents)
{
    bool inMainGroup = false;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // Any other group header switches this off again, so a key of the same name in, say,
            // an action group has no effect.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        // The first '=' splits the line, so a value may itself contain more of them.
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == "Hidden" && value == "true")
            return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return false;
    }
    return true;
}

LoginItemController::LoginItemController(const QString& bundleIdentifier, const QString& bundlePath,
                                         AlertPresenter& alerts, QObject* parent)
    : QObject(parent), m_bundleIdentifier(bundleIdentifier), m_bundlePath(bundlePath), m_alerts(alerts)
{
    // Gives m_enabled its starting value before the watcher can report anything; nobody can be
    // connected to the signal yet.
    startAtLogin();
    // The folder is a standard one; made here so that an entry the desktop adds later is seen.
    QDir().mkpath(autostartFolder());
    connect(&m_watcher, &desktop::FolderWatcher::changed, this, [this] { startAtLogin(); });
    m_watcher.watch(autostartFolder());
}

LoginItemController::~LoginItemController() = default;

QString LoginItemController::autostartFilePath() const
{
    return autostartFolder() + QLatin1Char('/') + m_bundleIdentifier + QStringLiteral(".desktop");
}

void LoginItemController::setEnabled(bool enabled)
{
    // After setStartAtLogin writes the entry, the watcher may report the same change. The state
    // already matches by then, so listeners hear of it once.
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged(enabled);
}

// Reads the file afresh on each call, and may emit enabledChanged as a side effect. A missing or
// unreadable entry means off, as does one above 65536 bytes; exactly 65536 is still read.
bool LoginItemController::startAtLogin()
{
    bool runs = false;
    QFile entry(autostartFilePath());
    if (entry.open(QIODevice::ReadOnly) && entry.size() <= kMaxEntrySize)
        runs = autostartEntryEnabled(entry.readAll());
    setEnabled(runs);
    return runs;
}

bool LoginItemController::setStartAtLogin(bool flag)
{
    // Checked only when turning on: an entry must stay removable even if the helper's program is
    // gone.
    if (flag && ::access(QFile::encodeName(m_bundlePath).constData(), X_OK) != 0) {
        // The entry would name a program that cannot run.
        const int status = errno;
        VC_LOG_ERROR(QStringLiteral("LSRegisterURL failed to register %1 [%2]").arg(describePathForLog(m_bundlePath)).arg(status));
        showFailure(tr("Failed to register helper application with Launch Services"));
        return false;
    }
    bool done = false;
    const QString path = autostartFilePath();
    if (flag) {
        // Written whole or not at all: the desktop never reads half an entry.
        QDir().mkpath(autostartFolder());
        QSaveFile file(path);
        // The chain stops at the first failure, and the entry takes its final name only in
        // commit(); until then an earlier entry stays as it was.
        done = file.open(QIODevice::WriteOnly) && file.write(autostartEntry(m_bundlePath)) >= 0 && file.commit();
    } else {
        // Removing an entry that is not there counts as success, since the wanted state is already
        // reached.
        done = QFile::remove(path) || !QFileInfo::exists(path);
    }
    if (!done) {
        VC_LOG_ERROR(QStringLiteral("SMLoginItemSetEnabled failed for %1").arg(m_bundleIdentifier));
        showFailure(flag ? tr("Couldn't add helper application to launch at login item list")
                         : tr("Couldn't remove helper application from launch at login item list"));
        return false;
    }
    // Reached only on success, so a failed attempt leaves the remembered state alone and emits
    // nothing. Listeners connected directly run before this method returns.
    setEnabled(flag);
    return true;
}

void LoginItemController::showFailure(const QString& informativeText)
{
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.message = tr("An error occurred");
    alert.informativeText = informativeText;
    alert.buttons = {tr("OK")};
    m_alerts.presentAlert(alert, nullptr, {});
}

} // namespace vc
