#include "platform/desktop/FolderWatcher.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace vc::desktop {

namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE
    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A copy or an archived printout is a burst of events; one report after it is enough.
constexpr std::chrono::milliseconds kQuietTime{100};

} // namespace

FolderWatcher::FolderWatcher(QObject* parent) : QObject(parent)
{
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kQuietTime);
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        refreshWatches();
        Q_EMIT changed();
    });
}

FolderWatcher::~FolderWatcher()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FolderWatcher::watch(const QString& path)
{
    if (m_fd < 0) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            return false;
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatcher::readEvents);
    }
    m_root = QFileInfo(path).absoluteFilePath();
    addTree(m_root);
    watchParent();
    return !m_folders.isEmpty();
}

void FolderWatcher::watchParent()
{
    if (m_parentWd >= 0)
        return;
    const QString parent = QFileInfo(m_root).absolutePath();
    if (parent == m_root)
        return;
    m_parentWd = ::inotify_add_watch(m_fd, QFile::encodeName(parent).constData(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
}

void FolderWatcher::addTree(const QString& folder)
{
    const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), kEvents);
    if (wd < 0)
        return;
    m_folders.insert(wd, folder);
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString sub = it.next();
        const int subWd = ::inotify_add_watch(m_fd, QFile::encodeName(sub).constData(), kEvents);
        if (subWd >= 0)
            m_folders.insert(subWd, sub);
    }
}

// Folders come and go (and the library folder itself may be removed and made again): after every
// burst the watches are laid over the tree as it is now. inotify_add_watch on a watched folder
// answers the same descriptor, so this never watches a folder twice.
void FolderWatcher::refreshWatches()
{
    if (m_fd < 0 || m_root.isEmpty())
        return;
    watchParent();
    addTree(m_root);
}

void FolderWatcher::readEvents()
{
    alignas(struct inotify_event) char buffer[16384];
    bool any = false;
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(struct inotify_event) + event->len);
            if (event->wd == m_parentWd) {
                if (event->mask & IN_IGNORED)
                    m_parentWd = -1;
                // Only the root coming back counts; its siblings are none of our business.
                else if (event->len > 0 && QFileInfo(m_root).fileName() == QFile::decodeName(event->name))
                    any = true;
                continue;
            }
            if (event->mask & IN_IGNORED) {
                m_folders.remove(event->wd);
                continue;
            }
            if (event->mask & IN_MOVE_SELF) {
                // The watch would follow the folder to wherever it went (the Trash, say); the
                // refresh below watches whatever stands at its path now.
                ::inotify_rm_watch(m_fd, event->wd);
            }
            if ((event->mask & IN_CREATE) && (event->mask & IN_ISDIR) && event->len > 0) {
                // Watch a new sub-folder at once, before files land in it unseen.
                const QString folder = m_folders.value(event->wd);
                if (!folder.isEmpty())
                    addTree(folder + QLatin1Char('/') + QFile::decodeName(event->name));
            }
            any = true;
        }
    }
    if (any)
        m_debounce.start();
}

} // namespace vc::desktop
