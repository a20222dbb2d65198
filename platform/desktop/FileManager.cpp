/*
 * Sends file URIs to the desktop's file manager over the session bus and opens the containing
 * folders when that fails. The fallback runs at once without a bus, or later from the event loop
 * when the call ends in an error or times out, so the callback must stay usable after
 * showItemsInFileManager has returned.
 */
#include "platform/desktop/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace vc::desktop {

namespace {

void openFolders(const QStringList& paths, const std::function<void(const QUrl&)>& open)
{
    // A list keeps the order of first appearance: /a/x, /b/y and /a/z open /a, then /b.
    QStringList folders;
    for (const QString& path : paths) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!folders.contains(folder))
            folders.append(folder);
    }
    for (const QString& folder : folders)
        open(QUrl::fromLocalFile(folder));
}

} // namespace

void showItemsInFileManager(const QStringList& paths, std::function<void(const QUrl&)> fallbackOpen)
{
    if (paths.isEmpty())
        return;
    if (!fallbackOpen)
        fallbackOpen = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolders(paths, fallbackOpen);
        return;
    }
    // Relative paths are resolved here, because the file manager has a current folder of its own.
    QStringList uris;
    for (const QString& path : paths)
        uris.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded));

    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // Asynchronous: a file manager that is being started by activation must not freeze the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000));
    // The watcher has no parent and must delete itself; deleteLater waits until its own signal has
    // been delivered.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, paths, fallbackOpen] {
                         if (watcher->isError())
                             openFolders(paths, fallbackOpen);
                         watcher->deleteLater();
                     });
}

} // namespace vc::desktop
