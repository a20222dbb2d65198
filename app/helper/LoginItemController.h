#pragma once

#include "platform/desktop/FolderWatcher.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace vc {

class AlertPresenter;

// The helper's login item: an XDG autostart entry "<identifier>.desktop" in the user's autostart
// folder, which the desktop runs at login. The folder is watched, so a change made elsewhere (the
// desktop's own start-up settings) reaches enabled.
class LoginItemController : public QObject {
    Q_OBJECT
public:
    // Reads the entry once, which brings enabled up to date, and starts watching the folder.
    LoginItemController(const QString& bundleIdentifier, const QString& bundlePath, AlertPresenter& alerts,
                        QObject* parent = nullptr);
    ~LoginItemController() override;

    QString bundleIdentifier() const { return m_bundleIdentifier; }
    // The helper's program file.
    QString bundleURL() const { return m_bundlePath; }
    QString autostartFilePath() const;

    // The last known state of the login item.
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    // Whether the entry exists and the desktop runs it (not "Hidden=true" nor
    // "X-GNOME-Autostart-enabled=false"); brings enabled up to date.
    bool startAtLogin();
    // Writes the entry (flag true) or removes it. A failure is logged and shown, and enabled stays
    // as it was, so that the next set-up tries again. True when the login item is now as asked.
    bool setStartAtLogin(bool flag);

Q_SIGNALS:
    void enabledChanged(bool enabled);

private:
    void showFailure(const QString& informativeText);

    QString m_bundleIdentifier;
    QString m_bundlePath;
    AlertPresenter& m_alerts;
    bool m_enabled = false;
    desktop::FolderWatcher m_watcher;
};

// The user's autostart folder ("$XDG_CONFIG_HOME/autostart").
QString autostartFolder();
// The Exec value that runs program without arguments, quoted as desktop entries require, so that a
// path with spaces, quotes, "$", "%" or backslashes names the same file when the desktop runs it.
QString desktopEntryExec(const QString& program);
// The autostart entry that starts program at login.
QByteArray autostartEntry(const QString& program);
// Whether an autostart entry with these contents is run at login.
bool autostartEntryEnabled(const QByteArray& contents);

} // namespace vc
