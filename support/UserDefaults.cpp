/*
 * Keeps one domain's settings in memory as two maps, the stored values read from a property-list
 * file and the registered defaults that answer for keys without a stored value. A write goes
 * through change(), which merges one key into what the file holds at that moment, saves it and
 * passes the result to applyStored(). Outside changes reach applyStored() through a file watcher,
 * a short timer and sync(). applyStored() compares the old and new maps and emits valueChanged for
 * the keys that differ. A mutex guards the maps, the path and the read error, and is released
 * before any signal goes out.
 */
#include "support/UserDefaults.h"

#include "support/Extensions.h"
#include "support/Log.h"
#include "support/Plist.h"
#include "support/XdgPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace vc {

namespace {

constexpr auto kFolderName = "tamsel";
// A save by the other program shows up as several file-system events; read once they settle.
constexpr int kReloadDelayMs = 50;
// A defaults file is small; anything larger is not ours.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

QString folderPath()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config") + QLatin1Char('/') + QLatin1String(kFolderName);
}

bool ensureFolder()
{
    return makePrivateFolder(folderPath());
}

// Serialises read-modify-write between the programs, so neither loses the other's change.
class FileLock {
public:
    explicit FileLock(const QString& dataPath)
    {
        // When the folder or the lock file cannot be opened, m_fd stays -1 and the destructor has
        // nothing to release.
        if (!ensureFolder())
            return;
        // The lock sits on a file of its own because each save replaces the data file by a rename:
        // a lock on the data file would stay with the replaced one, and the next program would
        // lock the new file without waiting.
        const QByteArray path = QFile::encodeName(dataPath + QStringLiteral(".lock"));
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // Waits until the other holder closes its descriptor.
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);  // also releases the lock
    }
    // A copy would close the same descriptor twice and drop the lock early.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd = -1;
};

// Unreadable and Damaged are kept apart because change() moves a damaged file aside and starts a
// new one, but leaves an unreadable one where it is.
enum class FileState { Missing, Read, Unreadable, Damaged };

struct FileContents {
    FileState state = FileState::Missing;
    QVariantMap values;
    QString problem; // what is wrong with an unreadable or damaged file

    // A missing file counts as usable: it stands for a domain with no values yet.
    bool usable() const { return state == FileState::Missing || state == FileState::Read; }
};

FileContents readContents(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    // Reported as Unreadable, so that change() neither renames the folder nor writes over it.
    if (QFileInfo(path).isDir())
        return {FileState::Unreadable, {}, QStringLiteral("cannot be read (it is a folder)")};
    if (!file.open(QIODevice::ReadOnly))
        return {FileState::Unreadable, {}, QStringLiteral("cannot be read (%1)").arg(file.errorString())};
    // Checked before readAll() so that a huge file is not loaded into memory. Exactly 16777216
    // bytes still pass; one byte more counts as damaged.
    if (file.size() > kMaxFileSize)
        return {FileState::Damaged, {}, QStringLiteral("is larger than a defaults file can be")};
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got before an error, so without this check a half-read file
    // would be taken for a damaged one and moved aside.
    if (file.error() != QFileDevice::NoError)
        return {FileState::Unreadable, {}, QStringLiteral("cannot be read (%1)").arg(file.errorString())};
    const auto decoded = plist::decode(bytes);
    if (!decoded)
        return {FileState::Damaged, {}, QStringLiteral("does not decode as a property list")};
    // A property list may have an array or a plain value at its root; only a dictionary can be a
    // domain.
    if (decoded->metaType().id() != QMetaType::QVariantMap)
        return {FileState::Damaged, {}, QStringLiteral("holds no dictionary")};
    return {FileState::Read, decoded->toMap(), {}};
}

QString readErrorOf(const QString& path, const FileContents& contents)
{
    if (contents.usable())
        return {};
    return describePathForLog(path) + QLatin1Char(' ') + contents.problem;
}

// A damaged file may still hold what a person wants back (the device identifier, say): keep it
// beside the new one instead of writing over it.
bool setDamagedFileAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmssZ"));
    const QString aside = path + QStringLiteral(".corrupt-") + stamp;
    // The new name is in the same folder, so this is a plain rename without copying, and it frees
    // the original name for the save that follows in change().
    return ::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0;
}

bool writeFile(const QString& path, const QVariantMap& values)
{
    // Encoding comes first, so values that cannot be encoded leave the existing file untouched.
    const auto bytes = plist::encode(values, plist::Format::Binary);
    if (!bytes || !ensureFolder())
        return false;
    // Writes to a temporary file that commit() renames over the old one; a reader sees the old
    // content or the new, never a part.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set before any content is written, so the values are not readable by others even in the
    // temporary file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(*bytes);
    // QSaveFile remembers a failed write, so commit() also answers for the write() above and then
    // leaves the old file in place.
    return file.commit();
}

} // namespace

UserDefaults::UserDefaults(const QString& domain, QObject* parent)
    : QObject(parent)
{
    // Every start() on a running timer begins the delay again, so a burst of events ends in a
    // single sync() 50 ms after the last one.
    m_reloadTimer.setSingleShot(true);
    m_reloadTimer.setInterval(kReloadDelayMs);
    connect(&m_reloadTimer, &QTimer::timeout, this, &UserDefaults::sync);
    setDomain(domain);
}

UserDefaults::~UserDefaults() = default;

QString UserDefaults::filePathOf(const QString& domain)
{
    return folderPath() + QLatin1Char('/') + domain + QStringLiteral(".plist");
}

void UserDefaults::setDomain(const QString& domain)
{
    {
        // The block ends before sync(), which takes the same non-recursive mutex through
        // filePath() and would deadlock otherwise.
        QMutexLocker lock(&m_mutex);
        m_domain = domain;
        m_filePath = filePathOf(domain);
        // The old domain's values go without a valueChanged; only what sync() then finds in the
        // new file is reported.
        m_stored.clear();
    }
    sync();
    if (m_watcher)
        startWatching();
}

void UserDefaults::connectNotify(const QMetaMethod& signal)
{
    // Watching costs an inotify instance per object, so only objects someone listens to watch;
    // the many short-lived ones that only read never do.
    if (signal == QMetaMethod::fromSignal(&UserDefaults::valueChanged) && !m_watcher)
        QMetaObject::invokeMethod(this, &UserDefaults::startWatching, Qt::AutoConnection);
}

void UserDefaults::startWatching()
{
    // A second call simply starts over, which setDomain() uses to move the watch to another file.
    delete m_watcher;
    m_watcher = nullptr;
    if (!ensureFolder())
        return;
    m_watcher = new QFileSystemWatcher(this);
    // The folder, because a save replaces the file by a rename; the file for writes in place.
    m_watcher->addPath(folderPath());
    // A path that does not exist cannot be watched. When the file appears later, the folder's
    // event leads to sync(), which adds it.
    if (QFileInfo::exists(filePath()))
        m_watcher->addPath(filePath());
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this,
            [this] { m_reloadTimer.start(); });
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { m_reloadTimer.start(); });
}

QString UserDefaults::domain() const
{
    QMutexLocker lock(&m_mutex);
    return m_domain;
}

QString UserDefaults::filePath() const
{
    QMutexLocker lock(&m_mutex);
    return m_filePath;
}

// Merges into the earlier defaults: the same key is overwritten, other keys stay, and no
// valueChanged is emitted.
void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        m_registered.insert(it.key(), it.value());
}

bool UserDefaults::registerDefaultsFromFile(const QString& path)
{
    const FileContents defaults = readContents(path);
    // Stricter than usable(): a missing file is an empty domain elsewhere, but here it is a
    // failure.
    if (defaults.state != FileState::Read)
        return false;
    registerDefaults(defaults.values);
    return true;
}

QVariant UserDefaults::value(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    auto stored = m_stored.constFind(key);
    if (stored != m_stored.cend())
        return *stored;
    // A key in neither map gives an invalid QVariant, which the typed readers turn into 0, false
    // or an empty result.
    return m_registered.value(key);
}

bool UserDefaults::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_stored.contains(key);
}

double UserDefaults::doubleValue(const QString& key) const
{
    const QVariant v = value(key);
    switch (v.metaType().id()) {
    case QMetaType::QString:
        // Text that is not a number gives 0; " 2.5 " gives 2.5.
        return v.toString().trimmed().toDouble();
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return v.toDouble();
    default:
        return 0;
    }
}

qint64 UserDefaults::integerValue(const QString& key) const
{
    const QVariant v = value(key);
    // Integers are converted directly, not through doubleValue(), because a double is exact only
    // up to 2^53: 9007199254740993 would come back as 9007199254740992.
    switch (v.metaType().id()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
    case QMetaType::Bool:
        return v.toLongLong();
    default:
        // Truncated towards zero, as a stored 2.75 or "2.75" is 2.
        return qint64(doubleValue(key));
    }
}

bool UserDefaults::boolValue(const QString& key) const
{
    const QVariant v = value(key);
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::QString: {
        const QString text = v.toString().trimmed();
        if (text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        // Text that does not parse as an integer gives 0, so "no" is false, while "1" and "-3" are
        // true.
        return text.toLongLong() != 0;
    }
    case QMetaType::Double:
        return v.toDouble() != 0.0;
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return v.toLongLong() != 0;
    default:
        return false;
    }
}

QString UserDefaults::stringValue(const QString& key) const
{
    const QVariant v = value(key);
    switch (v.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
    case QMetaType::Double:
        return v.toString();
    default:
        return {};
    }
}

QStringList UserDefaults::stringListValue(const QString& key) const
{
    const QVariant v = value(key);
    if (v.metaType().id() == QMetaType::QStringList)
        return v.toStringList();
    if (v.metaType().id() != QMetaType::QVariantList)
        return {};
    QStringList list;
    for (const QVariant& item : v.toList()) {
        // One item of another type empties the whole result: ("a", 3) gives an empty list, not
        // ("a").
        if (item.metaType().id() != QMetaType::QString)
            return {};
        list.append(item.toString());
    }
    return list;
}

void UserDefaults::setValue(const QString& key, const QVariant& value)
{
    change(key, value);
}

void UserDefaults::remove(const QString& key)
{
    change(key, QVariant());
}

// Both setValue() and remove() end here; an invalid value means removal. The file is read, changed
// and written under the file lock, and memory is updated afterwards.
void UserDefaults::change(const QString& key, const QVariant& value)
{
    const QString path = filePath();
    QVariantMap stored;
    QString readError;
    {
        // The lock must be gone before applyStored() emits. A slot that sets a value opens the
        // lock file again, and flock() would make that second descriptor wait for this one
        // forever.
        FileLock lock(path);
        const FileContents contents = readContents(path);
        readError = readErrorOf(path, contents);
        // A file that exists but cannot be read is never replaced: the change holds for this run.
        bool writable = contents.state != FileState::Unreadable;
        if (contents.state == FileState::Damaged) {
            // If the rename fails, the damaged file keeps its name and nothing is written over it.
            writable = setDamagedFileAside(path);
            if (writable)
                VC_LOG_WARNING(QStringLiteral("Set a damaged defaults file aside: %1").arg(readError));
        }
        if (contents.usable()) {
            // Starts from the file, not from m_stored, to keep what the other program wrote: with
            // a=1 in memory and a=1, b=2 in the file, setting a to 3 saves a=3, b=2.
            stored = contents.values;
        } else {
            // What this run last read from the file is all that is left of it.
            QMutexLocker current(&m_mutex);
            stored = m_stored;
        }
        if (value.isValid())
            stored.insert(key, value);
        else
            stored.remove(key);
        if (writable && writeFile(path, stored)) {
            // What the file holds now, so a value has the type it will have on the next run.
            const FileContents written = readContents(path);
            // After a damaged file was replaced this is empty again, which clears the recorded
            // error below.
            readError = readErrorOf(path, written);
            if (written.state == FileState::Read)
                stored = written.values;
        } else {
            // The change still holds for this run.
            VC_LOG_ERROR(QStringLiteral("Failed to write the defaults file: %1")
                             .arg(describePathForLog(path)));
        }
    }
    // The first save creates the file, and a later one replaces the watched file, so the path may
    // need adding again.
    if (m_watcher && !m_watcher->files().contains(path) && QFileInfo::exists(path))
        m_watcher->addPath(path);
    // Comes before applyStored(), so a slot that asks readError() gets the state that belongs to
    // the new values.
    noteReadError(readError);
    applyStored(stored);
}

// Also runs after this object's own saves, since they touch the watched folder; the values are
// then equal and nothing is emitted.
void UserDefaults::sync()
{
    const QString path = filePath();
    const FileContents contents = readContents(path);
    // A rename drops the watch on the old file; watch the new one.
    if (m_watcher && !m_watcher->files().contains(path) && QFileInfo::exists(path))
        m_watcher->addPath(path);
    noteReadError(readErrorOf(path, contents));
    // A file that cannot be read says nothing about the values: keep what was read last.
    if (contents.usable())
        applyStored(contents.values);
}

QString UserDefaults::readError() const
{
    QMutexLocker lock(&m_mutex);
    return m_readError;
}

void UserDefaults::noteReadError(const QString& error)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_readError == error)
            return;
        m_readError = error;
    }
    // Once per damage, not at every re-read of the same file.
    if (!error.isEmpty())
        VC_LOG_ERROR(QStringLiteral("Failed to read the defaults file: %1").arg(error));
}

// Replaces the stored values and reports each added, altered or dropped key once. Going from a=1,
// b=2 to b=3, c=4 emits b, c and a.
void UserDefaults::applyStored(const QVariantMap& stored)
{
    QStringList changed;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            auto old = m_stored.constFind(it.key());
            if (old == m_stored.cend() || *old != it.value())
                changed.append(it.key());
        }
        for (auto it = m_stored.cbegin(); it != m_stored.cend(); ++it) {
            if (!stored.contains(it.key()))
                changed.append(it.key());
        }
        m_stored = stored;
    }
    // Emitted after the mutex is released, as a slot will usually call value(), which locks it. By
    // then the whole new map is in place, so a slot sees all the changes together.
    for (const QString& key : changed)
        Q_EMIT valueChanged(key);
}

} // namespace vc
