/*
 * Implements the places a trust store document can live: a key-value entry and a file of its own,
 * with base-class defaults for a backend that needs neither locking nor setting aside. For the
 * file, a change runs as beginUpdate, load, save, and the returned lock must stay alive until save
 * has finished. Saving builds a complete temporary file beside the document and renames it into
 * place, so a reader sees either the old or the new bytes. System call failures come back as an
 * errno with a text naming the path.
 */
#include "security/TrustStoreBackend.h"

#include "security/KeyValueStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vc {

namespace {

// Takes the code as an argument instead of reading errno, so a caller that must close a descriptor
// first can save the value before close changes it.
TrustStoreBackendError fileError(int code, const std::string& action, const std::string& path)
{
    return {code, action + " " + path + ": " + std::strerror(code)};
}

// Gives "." for "a.json", "/" for "/a.json" and "/x" for "/x/a.json", so the result can be passed
// to mkdir, stat and open as it is.
std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates every missing folder of the path, 0700; 0 or the errno.
int makeFolders(const std::string& folder)
{
    std::size_t start = 0;
    while (true) {
        // Each round tries a longer prefix: "/a/b" gives "", "/a" and "/a/b". The empty prefix
        // before a leading slash is skipped, and find returns npos for the last one, which makes
        // substr take the whole path.
        const std::size_t slash = folder.find('/', start);
        const std::string path = folder.substr(0, slash);
        if (!path.empty() && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    // EEXIST above also covers a plain file with that name, so the final path is checked to be a
    // folder. stat follows a symbolic link, so a link to a folder is accepted.
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0)
        return errno;
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

// Owns the descriptor of an already locked file. The lock file itself stays on disk after release:
// if it were deleted, one process could hold the old file while another locks a new one of the
// same name.
class FileLock final : public TrustStoreUpdateLock {
public:
    explicit FileLock(int fd) : m_fd(fd) { }
    ~FileLock() override
    {
        flock(m_fd, LOCK_UN);
        close(m_fd);
    }

private:
    int m_fd;
};

} // namespace

std::string corruptSuffix(Timestamp now)
{
    using namespace std::chrono;
    // floor rounds towards the past, also before 1970, so seconds minus days is never negative and
    // splits into a valid time of day. 2024-03-05 07:08:09 UTC gives ".corrupt-20240305T070809Z".
    const auto seconds = floor<std::chrono::seconds>(now);
    const auto days = floor<std::chrono::days>(seconds);
    const year_month_day date {sys_days(days)};
    const hh_mm_ss<std::chrono::seconds> clock {seconds - days};
    char text[40];
    std::snprintf(text, sizeof text, ".corrupt-%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

Result<std::optional<std::string>, int> setFileAside(const std::string& path, Timestamp now)
{
    const std::string base = path + corruptSuffix(now);
    // link() never replaces: an earlier set-aside file of the same second stays too.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The names tried are the base, then "-1" up to "-99". When all hundred are taken, the
        // loop ends and EEXIST is answered.
        const std::string target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        if (link(path.c_str(), target.c_str()) == 0) {
            // The old name goes only after the new one exists, so an interruption between the two
            // calls leaves the document reachable under both names.
            if (unlink(path.c_str()) != 0)
                return errno;
            return std::optional<std::string>(target);
        }
        if (errno == ENOENT)
            return std::optional<std::string>();
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// A backend that does not override this keeps no copy and answers none, which is no error.
Result<std::optional<std::string>, TrustStoreBackendError> TrustStoreBackend::setAside(Timestamp)
{
    return std::optional<std::string>();
}

Result<std::unique_ptr<TrustStoreUpdateLock>, TrustStoreBackendError> TrustStoreBackend::beginUpdate()
{
    return std::unique_ptr<TrustStoreUpdateLock>();
}

UserDefaultsTrustStoreBackend::UserDefaultsTrustStoreBackend(std::shared_ptr<KeyValueStore> defaults, std::string key)
    : m_defaults(std::move(defaults)), m_key(std::move(key))
{
}

Result<std::optional<Bytes>, TrustStoreBackendError> UserDefaultsTrustStoreBackend::load()
{
    return m_defaults->dataValue(m_key);
}

// setData hands back nothing to check here, so this reports success once the call returns.
Result<void, TrustStoreBackendError> UserDefaultsTrustStoreBackend::save(const Bytes& bytes)
{
    m_defaults->setData(m_key, bytes);
    return {};
}

// Unlike the file backend this leaves the original value under m_key, where the next save replaces
// it. The answer is the new key, not a path.
Result<std::optional<std::string>, TrustStoreBackendError> UserDefaultsTrustStoreBackend::setAside(Timestamp now)
{
    const auto bytes = m_defaults->dataValue(m_key);
    if (!bytes)
        return std::optional<std::string>();
    const std::string key = m_key + corruptSuffix(now);
    m_defaults->setData(key, *bytes);
    return std::optional<std::string>(key);
}

JSONFileTrustStoreBackend::JSONFileTrustStoreBackend(std::string filePath) : m_filePath(std::move(filePath))
{
}

Result<std::unique_ptr<JSONFileTrustStoreBackend>, TrustStoreBackendError>
JSONFileTrustStoreBackend::inDirectory(const std::string& directoryName)
{
    std::string dataHome;
    // A relative or empty XDG_DATA_HOME is ignored and HOME is tried next. With HOME=/home/u the
    // data folder is /home/u/.local/share.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        dataHome = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        dataHome = std::string(home) + "/.local/share";
    else
        return TrustStoreBackendError {ENOENT, "no data folder: neither XDG_DATA_HOME nor HOME is set"};
    // Only the data folder is made here; the named folder below it is created by the first save or
    // beginUpdate.
    if (const int error = makeFolders(dataHome))
        return fileError(error, "cannot create", dataHome);
    return std::make_unique<JSONFileTrustStoreBackend>(dataHome + "/" + directoryName + "/" + defaultFileName);
}

Result<std::optional<Bytes>, TrustStoreBackendError> JSONFileTrustStoreBackend::load()
{
    const int fd = open(m_filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing containing folder also gives ENOENT, so a store that has not been saved yet
        // loads as nothing stored.
        if (errno == ENOENT)
            return std::optional<Bytes>();
        return fileError(errno, "cannot open", m_filePath);
    }
    Bytes bytes;
    std::uint8_t buffer[65536];
    while (true) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        // A signal can interrupt read before it delivers anything; that is no failure and the read
        // is repeated.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int error = errno;
            close(fd);
            return fileError(error, "cannot read", m_filePath);
        }
        if (count == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    close(fd);
    // An existing file of zero length answers an empty byte array, not none, so the store treats
    // it as a document to decode.
    return std::optional<Bytes>(std::move(bytes));
}

Result<void, TrustStoreBackendError> JSONFileTrustStoreBackend::save(const Bytes& bytes)
{
    const std::string folder = parentOf(m_filePath);
    if (const int error = makeFolders(folder))
        return fileError(error, "cannot create", folder);
    // The temporary file sits in the same folder because rename cannot cross file systems. mkstemp
    // replaces the X's in this string with the name it chose and creates the file with mode 0600,
    // which the document keeps after the rename.
    std::string temporary = m_filePath + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return fileError(errno, "cannot create a temporary file for", m_filePath);
    int error = 0;
    std::size_t done = 0;
    while (!error && done < bytes.size()) {
        // write may take fewer bytes than asked, so done advances by what was accepted and the
        // next round continues from there.
        const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            error = errno;
        else
            done += static_cast<std::size_t>(count);
    }
    // The data must reach the disk before the rename; otherwise a power loss could leave the
    // document's name on an incomplete file.
    if (!error && fsync(fd) != 0)
        error = errno;
    // close runs even after an earlier error, to free the descriptor, but the first error is the
    // one kept.
    if (close(fd) != 0 && !error)
        error = errno;
    if (!error && rename(temporary.c_str(), m_filePath.c_str()) != 0)
        error = errno;
    // On failure the temporary file is removed and the previous document is still in place.
    if (error) {
        unlink(temporary.c_str());
        return fileError(error, "cannot write", m_filePath);
    }
    // Syncing the folder makes the rename itself durable. Its outcome does not change the answer,
    // since the new document is already in place.
    if (const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return {};
}

Result<std::optional<std::string>, TrustStoreBackendError> JSONFileTrustStoreBackend::setAside(Timestamp now)
{
    auto aside = setFileAside(m_filePath, now);
    if (!aside)
        return fileError(aside.error(), "cannot move aside", m_filePath);
    return std::move(aside).value();
}

Result<std::unique_ptr<TrustStoreUpdateLock>, TrustStoreBackendError> JSONFileTrustStoreBackend::beginUpdate()
{
    // The lock file lives beside the document, so the folder must exist even before the first
    // save.
    const std::string folder = parentOf(m_filePath);
    if (const int error = makeFolders(folder))
        return fileError(error, "cannot create", folder);
    // The lock is on a separate file because save replaces the document by rename: a lock on the
    // document would stay with the old file and not exclude a process that opens the new one.
    const std::string lockPath = m_filePath + ".lock";
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fileError(errno, "cannot open", lockPath);
    // The other program holds the lock only for one read and one write; waiting longer than
    // this means it is stuck, and the change fails rather than hanging the caller.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // flock has no timeout of its own, so the lock is polled every 5 milliseconds until the
    // deadline.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Only a lock held elsewhere or an interrupting signal is worth another try; other errors
        // fail at once. An interruption at the deadline is reported as EWOULDBLOCK, the code for a
        // lock still held.
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            const int error = errno == EINTR ? EWOULDBLOCK : errno;
            close(fd);
            return fileError(error, "cannot lock", lockPath);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::unique_ptr<TrustStoreUpdateLock>(std::make_unique<FileLock>(fd));
}

} // namespace vc
