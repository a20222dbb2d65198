/*
 * Runs the life of crash reporting in one program: it collects the records earlier runs left,
 * installs the crash handler for this run and sends what is waiting. start() opens the crash
 * folder once and keeps its descriptor, through which records are listed, read, renamed and
 * deleted. takeRecords() turns the folder into a list, newest first, and uploadNext() works
 * through it one record at a time, each finished upload starting the next. A record's file is its
 * only lasting state, so it is deleted after delivery and otherwise found again by a later start.
 * Feedback takes the same send() but is not stored.
 */
#include "support/crash/CrashClient.h"

#include "platform/files/PrivateFolder.h"
#include "support/Log.h"
#include "support/XdgPaths.h"
#include "support/crash/CrashHandler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>

namespace vc::crash {

namespace {

// Marks a record that an earlier start has already taken in as a crash of the last run; it is
// still to be uploaded but no longer counts as news.
constexpr auto kPendingSuffix = ".pending";
// A record is a few kilobytes; anything far larger is not one of ours.
constexpr qint64 kMaxRecordSize = 1024 * 1024;
// Libraries and plugins loaded after the start come into the module list this often.
constexpr int kModuleRefreshMilliseconds = 60 * 1000;

// Crash reporting writes plain system-log lines that name it, whatever the level, as the
// coordinator does.
void systemLine(const QString& text)
{
    log::systemLine(QStringLiteral("TSCrashReporting: ") + text);
}

QString stateHome()
{
    return xdgFolder("XDG_STATE_HOME", ".local/state");
}

// The crash folder, walked one private folder at a time below the user's state folder, so that
// a link planted on the way is never followed and a folder of someone else is never used.
files::UniqueFd openCrashFolder(const QString& program)
{
    const QString base = stateHome();
    if (!QDir().mkpath(base))
        return files::UniqueFd();
    files::UniqueFd folder(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const QByteArray& component : {QByteArray("vellumcast"), QByteArray("crash"), QFile::encodeName(program)}) {
        if (!folder.valid())
            break;
        // Each folder is opened relative to its parent's descriptor instead of by a full path. A
        // failed step leaves an invalid descriptor, which ends the walk and is returned as the
        // failure.
        folder = files::openPrivateFolder(folder.get(), component.constData(), true);
    }
    return folder;
}

} // namespace

// "<32 hex digits><suffix>"
bool isRecordName(const QString& name, const char* suffix)
{
    // With an empty suffix the whole name must be an identifier, which is how EventId uses this
    // check.
    const QString tail = QString::fromLatin1(suffix);
    return name.endsWith(tail) && isEventId(name.left(name.size() - tail.size()).toStdString());
}

namespace {

std::optional<QByteArray> readRecordFile(int folderFd, const QByteArray& name)
{
    // Non-blocking: a pipe under a record's name would otherwise hold the start until someone
    // writes to it. Only a regular file is read, and that never blocks.
    files::UniqueFd fd(::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // The checks are made on the open descriptor, so they hold for the very file that is read,
    // even if the name is given to another one meanwhile.
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxRecordSize)
        return std::nullopt;
    QByteArray text(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    // read() may return less than asked, so it is repeated until the size is reached, the file
    // ends or an error occurs.
    while (done < text.size()) {
        const ssize_t got = ::read(fd.get(), text.data() + done, size_t(text.size() - done));
        if (got <= 0)
            break;
        done += got;
    }
    // The buffer was not initialised; the part that was never filled must not reach the parser.
    text.truncate(done);
    return text;
}

QStringList folderEntries(int folderFd)
{
    QStringList names;
    // closedir() closes the descriptor it was given, so it gets a duplicate and folderFd stays
    // usable for the caller.
    DIR* dir = ::fdopendir(::dup(folderFd));
    if (!dir)
        return names;
    // All names are collected before takeRecords() deletes or renames anything, so the folder does
    // not change while it is being listed. "." and ".." are in the list too and fail the name
    // checks.
    while (dirent* entry = ::readdir(dir))
        names.append(QFile::decodeName(entry->d_name));
    ::closedir(dir);
    return names;
}

} // namespace

CrashClient::CrashClient(Settings settings, QObject* parent) : QObject(parent), m_settings(std::move(settings))
{
    m_moduleRefresh.setInterval(kModuleRefreshMilliseconds);
    connect(&m_moduleRefresh, &QTimer::timeout, this, [] { refreshModules(); });
}

CrashClient::~CrashClient()
{
    // The handler was given its own duplicate of this descriptor and can still write its record
    // afterwards.
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

QString CrashClient::crashFolder(const QString& program)
{
    // Must name the same folders as openCrashFolder(), which opens them one by one; start() puts
    // this path in its log line.
    return stateHome() + QStringLiteral("/vellumcast/crash/") + program;
}

void CrashClient::start(const std::function<void(crashreporting::Options&)>& configure)
{
    if (m_started)
        return;
    // Fresh options on each start, so nothing set for an earlier one carries over.
    m_options = crashreporting::Options();
    if (configure)
        configure(m_options);
    // Set before the folder is opened: without a folder there are no crash reports, but
    // captureFeedback() needs only this flag, a DSN and an HTTPS client.
    m_started = true;
    m_dsn = Dsn::parse(m_options.dsn);
    if (!m_dsn && !m_options.dsn.isEmpty())
        systemLine(QStringLiteral("the crash-report DSN is not an https address with a key and a project; "
                                  "crash reports are kept but not sent"));

    // close() leaves the descriptor open, so a later start uses it again.
    if (m_folderFd < 0)
        m_folderFd = openCrashFolder(m_settings.program).release();
    if (m_folderFd < 0) {
        systemLine(QStringLiteral("crash reports are off: the crash folder cannot be used: %1")
                       .arg(crashFolder(m_settings.program)));
        return;
    }

    std::optional<QString> lastRunCrash;
    // Has to come before installHandler(): takeRecords() deletes ".partial" files, and one written
    // by this run's handler must not be among them.
    m_uploads = takeRecords(m_folderFd, lastRunCrash);

    m_eventId = QString::fromLatin1(newEventId().c_str());
    if (m_options.enableCrashHandler) {
        // The handler gets a duplicate descriptor, independent of the one the destructor closes.
        installHandler({::fcntl(m_folderFd, F_DUPFD_CLOEXEC, 0), m_eventId.toStdString(),
                        m_settings.release.toStdString(), m_options.enableUncaughtExceptionReporting});
        m_moduleRefresh.start();
    }

    if (auto report = m_options.onLastRunStatus) {
        // Queued, so the callback runs from the event loop after start() has returned, and is
        // dropped if this object is destroyed first. The lambda holds copies because the locals
        // are gone by then.
        QMetaObject::invokeMethod(
            this,
            [report, lastRunCrash] {
                if (lastRunCrash)
                    report(crashreporting::LastRunStatus::DidCrash,
                           crashreporting::CrashEvent{crashreporting::EventId(*lastRunCrash)});
                else
                    report(crashreporting::LastRunStatus::DidNotCrash, std::nullopt);
            },
            Qt::QueuedConnection);
    }
    uploadNext();
}

QList<CrashClient::PendingRecord> CrashClient::takeRecords(int folderFd, std::optional<QString>& lastRunCrash)
{
    QList<PendingRecord> records;
    // Runs parallel to records by index, which is why the sort below orders indexes and leaves
    // both lists as they are.
    QList<bool> unreported;
    for (const QString& name : folderEntries(folderFd)) {
        const QByteArray encoded = QFile::encodeName(name);
        const bool isNew = isRecordName(name, kRecordSuffix);
        if (!isNew && !isRecordName(name, kPendingSuffix)) {
            // What a handler left half-written when the program died inside it.
            if (name.startsWith(QLatin1Char('.')) && name.endsWith(QLatin1String(".partial")))
                ::unlinkat(folderFd, encoded.constData(), 0);
            continue;
        }
        const std::optional<QByteArray> text = readRecordFile(folderFd, encoded);
        std::optional<CrashRecord> record = text ? CrashRecord::parse(*text) : std::nullopt;
        if (!record) {
            ::unlinkat(folderFd, encoded.constData(), 0);
            continue;
        }
        records.append({name, *record});
        unreported.append(isNew);
    }
    // Newest first; only a handful are kept while the service cannot be reached.
    QList<qsizetype> order(records.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return records[a].record.timestamp > records[b].record.timestamp; });
    QList<PendingRecord> kept;
    for (qsizetype i = 0; i < order.size(); ++i) {
        PendingRecord entry = records[order[i]];
        const QByteArray encoded = QFile::encodeName(entry.fileName);
        // At least one record is kept even when keptRecords is 0 or negative. With 5 kept and 7
        // found, the two oldest, at indexes 5 and 6, are deleted.
        if (i >= qsizetype(std::max(1, m_settings.keptRecords))) {
            ::unlinkat(folderFd, encoded.constData(), 0);
            continue;
        }
        if (unreported[order[i]]) {
            // The order is newest first, so the first unreported record is the latest crash; its
            // name begins with the 32 digits of the event identifier.
            if (!lastRunCrash)
                lastRunCrash = entry.fileName.left(32);
            // Told once: from now on it only waits for its upload.
            const QByteArray pending = QFile::encodeName(entry.fileName.left(32) + QLatin1String(kPendingSuffix));
            // If the rename fails, the entry keeps its old name, so the file can still be deleted
            // after its upload, and the next start sees it as new again.
            if (::renameat(folderFd, encoded.constData(), folderFd, pending.constData()) == 0)
                entry.fileName = QFile::decodeName(pending);
        }
        kept.append(entry);
    }
    return kept;
}

EnvelopeContext CrashClient::envelopeContext() const
{
    // An empty home folder switches the path shortening in the envelope off, so paths go out in
    // full only when sendDefaultPii is set.
    return {m_dsn.value_or(Dsn()), m_options.environment, QDateTime::currentDateTimeUtc(),
            m_options.sendDefaultPii ? QString() : QDir::homePath()};
}

// Callers must have checked m_dsn and m_settings.https, as both are dereferenced here.
void CrashClient::send(const QByteArray& envelope, std::function<void(bool delivered)> done)
{
    const net::HttpHeaders headers{{"X-Sentry-Auth", m_dsn->authHeader()}, {"Content-Type", kEnvelopeContentType}};
    m_settings.https->post(m_dsn->envelopeUrl(), headers, envelope,
                           [done](const net::HttpsResponse& response) { done(response.ok()); });
}

void CrashClient::uploadNext()
{
    // m_uploading keeps it to one request at a time. Without a DSN or a client the records stay in
    // the folder.
    if (m_uploading || m_uploads.isEmpty() || !m_dsn || !m_settings.https)
        return;
    const PendingRecord next = m_uploads.takeFirst();
    m_uploading = true;
    // The answer may arrive after this object is destroyed; the callback then does nothing and the
    // file stays for the next start.
    QPointer<CrashClient> self(this);
    send(crashEnvelope(next.record, envelopeContext()), [self, next](bool delivered) {
        if (!self)
            return;
        // Cleared first, or the uploadNext() below would return at once and the chain would stop
        // after one record.
        self->m_uploading = false;
        if (delivered)
            ::unlinkat(self->m_folderFd, QFile::encodeName(next.fileName).constData(), 0);
        else
            systemLine(QStringLiteral("a crash report could not be sent; it is kept for the next start"));
        Q_EMIT self->recordUploadFinished(next.record.eventId, delivered);
        // One failure says the service is out of reach: the rest wait for the next start.
        if (delivered)
            self->uploadNext();
        else
            self->m_uploads.clear();
    });
}

// A request already under way is not cancelled: its callback still deletes the delivered file,
// which is one reason the folder descriptor stays open, and then finds the list empty.
void CrashClient::close()
{
    if (!m_started)
        return;
    m_started = false;
    m_moduleRefresh.stop();
    uninstallHandler();
    m_uploads.clear();
    m_eventId.clear();
}

void CrashClient::captureFeedback(const crashreporting::UserFeedback& feedback)
{
    if (!m_started || !m_dsn || !m_settings.https)
        return;
    const QString associated = feedback.associatedEventId.toString();
    QPointer<CrashClient> self(this);
    // The feedback gets an event identifier of its own; the crash it belongs to is named by the
    // associated one. It bypasses the upload list and is not tried again after a failure.
    send(feedbackEnvelope(feedback, QString::fromLatin1(newEventId().c_str()), m_settings.release, envelopeContext()),
         [self, associated](bool delivered) {
             if (!delivered)
                 systemLine(QStringLiteral("the crash feedback could not be sent"));
             if (self)
                 Q_EMIT self->feedbackUploadFinished(associated, delivered);
         });
}

} // namespace vc::crash

namespace vc::crashreporting {

EventId::EventId(const QString& text)
{
    // Accepts the hyphenated form in either case: 36 characters with four hyphens become 32
    // lowercase digits. Anything else leaves m_value as it was.
    QString value = text.trimmed().toLower();
    value.remove(QLatin1Char('-'));
    if (crash::isRecordName(value, ""))
        m_value = value;
}

} // namespace vc::crashreporting
