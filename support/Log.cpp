/*
 * Sends each log line to spdlog and to every live Capture. write drops lines whose flag is not in
 * the level mask and sends the rest to file, terminal and syslog; systemLine ignores the mask and
 * leaves out the file. One mutex in the shared Sinks guards the loggers, the file path and the
 * list of captures. A line logged before setUp creates loggers for standard error alone, which
 * setUp later replaces.
 */
#include "support/Log.h"

#include "support/XdgPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/sinks/syslog_sink.h>

#include <sys/stat.h>
#include <syslog.h>

#include <atomic>
#include <vector>

namespace vc::log {

// Has its own mutex, so that a test can read lines while another thread logs. Writers lock Sinks
// first and then this one; readers take only this one, so the two cannot deadlock.
struct Capture::State {
    mutable QMutex mutex;
    QStringList lines;
    void append(const QString& line)
    {
        QMutexLocker lock(&mutex);
        lines.append(line);
    }
};

namespace {

// In bytes: the sink rotates when a line would take the file past this size. With one archive, the
// two files together normally stay within 128 KiB.
constexpr std::size_t kMaxFileSize = 65536;
constexpr std::size_t kArchivedFiles = 1;
constexpr auto kPattern = "%Y/%m/%d %H:%M:%S:%e  %v";

// Atomic because isEnabled reads it without the mutex. Errors and warnings are on until setUp or
// setLevel says otherwise.
std::atomic<unsigned> g_level{Error | Warning};

struct Sinks {
    QMutex mutex;
    std::shared_ptr<spdlog::logger> levelled;  // file + terminal + syslog
    std::shared_ptr<spdlog::logger> system;    // terminal + syslog
    QString filePath;
    // Not owned: each Capture holds its state and removes the pointer under the mutex before the
    // state goes.
    std::vector<Capture::State*> captures;
};

Sinks& sinks()
{
    // Built on first use, so a line logged during static initialisation already finds it.
    static Sinks instance;
    return instance;
}

std::shared_ptr<spdlog::logger> makeLogger(const char* name, std::vector<spdlog::sink_ptr> list)
{
    auto logger = std::make_shared<spdlog::logger>(name, list.begin(), list.end());
    // Lets everything through, because write has already filtered by the mask.
    logger->set_level(spdlog::level::trace);
    logger->set_pattern(kPattern);
    // The log excerpt reads the file while the program runs, so nothing may wait in a buffer.
    logger->flush_on(spdlog::level::trace);
    return logger;
}

// Only stderr until setUp, so that lines from before it (and from tests) are not lost.
void ensureDefaultSinks(Sinks& s)
{
    // The caller holds s.mutex. Testing one logger is enough, since both are always set together.
    if (s.levelled)
        return;
    auto terminal = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    s.levelled = makeLogger("vellumcast", {terminal});
    s.system = makeLogger("vellumcast-system", {terminal});
}

spdlog::level::level_enum spdlogLevel(Flag flag)
{
    switch (flag) {
    case Error: return spdlog::level::err;
    case Warning: return spdlog::level::warn;
    case Info: return spdlog::level::info;
    case Debug: return spdlog::level::debug;
    }
    return spdlog::level::info;
}

QString archivedPath(const QString& current)
{
    // The file sink's naming: "X.log" is archived as "X.1.log".
    const QFileInfo info(current);
    // Splits at the last dot: "/d/a.b.log" gives "/d/a.b.1.log". This must match the sink's own
    // naming, or the archive would be missed when the log is read back.
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".1.")
           + info.suffix();
}

void deliver(Sinks& s, const QString& line)
{
    // The caller holds s.mutex, which keeps every pointer in the list valid during the loop.
    for (Capture::State* capture : s.captures)
        capture->append(line);
}

} // namespace

QString logFolder()
{
    return xdgFolder("XDG_STATE_HOME", ".local/state") + QStringLiteral("/vellumcast");
}

void setUp(const QString& program, unsigned mask)
{
    setLevel(mask);
    Sinks& s = sinks();
    const QString folder = logFolder();
    if (makePrivateFolder(folder))
        ::chmod(QFile::encodeName(folder).constData(), 0700);  // also when an older run made it
    const QString path = folder + QLatin1Char('/') + program + QStringLiteral(".log");
    const QByteArray ident = program.toUtf8();

    std::vector<spdlog::sink_ptr> levelledSinks;
    std::vector<spdlog::sink_ptr> systemSinks;
    auto terminal = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    levelledSinks.push_back(terminal);
    systemSinks.push_back(terminal);
    try {
        // Rotating on open gives each run a fresh file and moves the previous run's text to the
        // archive. If opening fails, the terminal and syslog still get the lines.
        levelledSinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            path.toStdString(), kMaxFileSize, kArchivedFiles, /*rotate_on_open=*/true));
    } catch (const spdlog::spdlog_ex& e) {
        std::fprintf(stderr, "cannot open the log file %s: %s\n", qPrintable(path), e.what());
    }
    // The final false leaves kPattern out of syslog messages, as syslog adds its own time.
    auto syslogSink = std::make_shared<spdlog::sinks::syslog_sink_mt>(ident.toStdString(), LOG_PID,
                                                                      LOG_USER, false);
    levelledSinks.push_back(syslogSink);
    systemSinks.push_back(syslogSink);

    // Locked only for the swap, so other threads can log through the old loggers while the new
    // sinks are being opened.
    QMutexLocker lock(&s.mutex);
    s.levelled = makeLogger("vellumcast", levelledSinks);
    s.system = makeLogger("vellumcast-system", systemSinks);
    s.filePath = path;
}

void setLevel(unsigned mask)
{
    // Relaxed order is enough, because no other data is published through the mask.
    g_level.store(mask, std::memory_order_relaxed);
}

unsigned level()
{
    return g_level.load(std::memory_order_relaxed);
}

bool isEnabled(Flag flag)
{
    return (level() & flag) != 0;
}

void write(Flag flag, const QString& line)
{
    // Tested before locking, so a disabled line costs one atomic read.
    if (!isEnabled(flag))
        return;
    Sinks& s = sinks();
    QMutexLocker lock(&s.mutex);
    ensureDefaultSinks(s);
    // The text goes in as an argument, not as the format, so braces in it are printed as they are.
    s.levelled->log(spdlogLevel(flag), "{}", line.toStdString());
    deliver(s, line);
}

void systemLine(const QString& line)
{
    Sinks& s = sinks();
    QMutexLocker lock(&s.mutex);
    ensureDefaultSinks(s);
    s.system->log(spdlog::level::info, "{}", line.toStdString());
    deliver(s, line);
}

QStringList logFilePathsNewestFirst()
{
    QString current;
    {
        Sinks& s = sinks();
        QMutexLocker lock(&s.mutex);
        // Copied under the lock, so that the file checks below do not hold up logging. Before
        // setUp it is empty and so is the result.
        current = s.filePath;
    }
    QStringList paths;
    if (current.isEmpty())
        return paths;
    for (const QString& path : {current, archivedPath(current)}) {
        // setUp records the path even when the file could not be opened, and a first run has no
        // archive, so each is checked.
        if (QFileInfo::exists(path))
            paths.append(path);
    }
    return paths;
}

Capture::Capture()
    : m_state(std::make_shared<State>())
{
    Sinks& s = sinks();
    QMutexLocker lock(&s.mutex);
    s.captures.push_back(m_state.get());
}

Capture::~Capture()
{
    Sinks& s = sinks();
    QMutexLocker lock(&s.mutex);
    // Once this holds the lock no delivery is under way, and after it none can reach the state,
    // which the member's destruction then frees.
    std::erase(s.captures, m_state.get());
}

QStringList Capture::lines() const
{
    QMutexLocker lock(&m_state->mutex);
    // Returns a copy, which later lines do not change.
    return m_state->lines;
}

bool Capture::contains(const QString& part) const
{
    QMutexLocker lock(&m_state->mutex);
    for (const QString& line : m_state->lines) {
        if (line.contains(part))
            return true;
    }
    return false;
}

} // namespace vc::log
