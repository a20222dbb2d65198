#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class QSocketNotifier;

namespace vc::desktop {

// Watches a folder and every folder inside it (inotify) and reports changes, bursts coalesced
// into one changed() after a short quiet time. Writes into existing files count, so a file
// another program is still writing is seen again when it is closed.
class FolderWatcher : public QObject {
    Q_OBJECT
public:
    explicit FolderWatcher(QObject* parent = nullptr);
    ~FolderWatcher() override;

    // Starts watching path (a folder); false when inotify is not available or the path is no folder.
    bool watch(const QString& path);
    QString path() const { return m_root; }
    void setLatency(std::chrono::milliseconds quietTime) { m_debounce.setInterval(quietTime); }

Q_SIGNALS:
    void changed();

private:
    void readEvents();
    void addTree(const QString& folder);
    void refreshWatches();
    void watchParent();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QString m_root;
    QHash<int, QString> m_folders;  // watch descriptor -> folder
    // The folder above the root, for the root itself coming back after it was removed or moved away.
    int m_parentWd = -1;
    QTimer m_debounce;
};

} // namespace vc::desktop
