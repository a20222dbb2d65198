// The system-wide install step of the run command, against the private scheduler.
#include "tests/printtarget/PrintTargetTestSupport.h"
#include "tests/printtarget/UserSessions.h"

#include <QFileInfo>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vc::test {
namespace {

// Outcome of one run of the install script. ok needs a normal exit with status 0; errors holds its
// standard error, where the test also looks for its progress messages.
struct ScriptRun {
    bool ok = false;
    QString errors;
};

struct ScriptOptions {
    // The scheduler the script adds the queue to (CUPS_SERVER); the test command's own otherwise.
    QProcessEnvironment environment;
    QString build = QStringLiteral(VC_BINARY_DIR);
    bool check = false;
    std::optional<SystemUser> user;  // root otherwise
};

ScriptRun installPrintTarget(const QString& backendFolder, const ScriptOptions& options)
{
    QProcess process;
    if (!options.environment.isEmpty())
        process.setProcessEnvironment(options.environment);
    QStringList command = options.user ? asUser(*options.user) : QStringList{};
    command << QStringLiteral("bash") << QStringLiteral(VC_SOURCE_DIR "/scripts/install-print-target.sh")
            << QStringLiteral("--build") << options.build << QStringLiteral("--backend-dir") << backendFolder;
    if (options.check)
        command << QStringLiteral("--check");
    process.start(command.takeFirst(), command);
    ScriptRun run;
    run.ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

ScriptRun installPrintTarget(const QString& backendFolder, const QProcessEnvironment& environment = {})
{
    return installPrintTarget(backendFolder, ScriptOptions{environment});
}

// What the install step sets on the queue (its state changes with the jobs other tests print).
QString queueOptions()
{
    QString options;
    runCupsTool(QStringLiteral("lpoptions"), {QStringLiteral("-p"), printTargetQueue()}, &options);
    QStringList kept;
    for (const char* name : {"device-uri=", "printer-info=", "printer-is-shared=", "printer-make-and-model=",
                             "printer-is-accepting-jobs="}) {
        // The quoted form has to come first: for printer-info='Print using Vellumcast' the plain
        // \S* would stop after 'Print. A missing option adds an empty entry.
        const QRegularExpressionMatch match =
            QRegularExpression(QLatin1String(name) + QStringLiteral("('[^']*'|\\S*)")).match(options);
        kept.append(match.captured(0));
    }
    return kept.join(QLatin1Char(' '));
}

TEST(PrintTargetInstall, installsTheBackendAsRootsAndChangesNothingTheSecondTime)
{
    VC_REQUIRE_PRINT_TARGET();
    QTemporaryDir folder;
    const QString backend = folder.filePath(QStringLiteral("vellumcast"));
    // Taken before the first run, so that the comparison at the end covers both runs.
    const QString queueBefore = queueOptions();
    ASSERT_TRUE(queueBefore.contains(QLatin1String("printer-info='Print using Vellumcast'"))) << queueBefore.toStdString();
    EXPECT_TRUE(queueBefore.contains(QLatin1String("printer-is-shared=false"))) << queueBefore.toStdString();

    const ScriptRun first = installPrintTarget(folder.path());
    ASSERT_TRUE(first.ok) << first.errors.toStdString();
    EXPECT_TRUE(first.errors.contains(QLatin1String("installing the backend"))) << first.errors.toStdString();
    struct stat installed {};
    // lstat does not follow links, so a symbolic link in the backend's place would fail the
    // regular-file check.
    ASSERT_EQ(::lstat(backend.toLocal8Bit().constData(), &installed), 0);
    EXPECT_TRUE(S_ISREG(installed.st_mode));
    EXPECT_EQ(installed.st_uid, 0u);
    // The mask keeps the setuid, setgid and sticky bits too, so 04700 would fail just as 0755
    // does.
    EXPECT_EQ(installed.st_mode & 07777, 0700u) << "cupsd runs only a backend of mode 0700 as root";

    const ScriptRun second = installPrintTarget(folder.path());
    ASSERT_TRUE(second.ok) << second.errors.toStdString();
    EXPECT_TRUE(second.errors.contains(QLatin1String("is in place"))) << second.errors.toStdString();
    EXPECT_FALSE(second.errors.contains(QLatin1String("installing"))) << second.errors.toStdString();
    EXPECT_FALSE(second.errors.contains(QLatin1String("adding"))) << second.errors.toStdString();
    struct stat again {};
    ASSERT_EQ(::lstat(backend.toLocal8Bit().constData(), &again), 0);
    // A file replaced by a new copy would normally show another inode, and one rewritten in place
    // another modification time.
    EXPECT_EQ(again.st_ino, installed.st_ino);
    EXPECT_EQ(again.st_mtim.tv_nsec, installed.st_mtim.tv_nsec);
    EXPECT_EQ(queueOptions(), queueBefore) << "the queue was left as it was";
}

// A scheduler of the test's own, as a machine may have it before the install step runs: no queue
// at all, and optionally without one of the stock operation policies.
class OwnScheduler {
public:
    explicit OwnScheduler(const QString& withoutPolicy = {})
    {
        // cupsd runs its filters as lp, who must reach the folder.
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ReadOther | QFile::ExeOther);
        m_environment.insert(QStringLiteral("VC_CUPS_BARE"), QStringLiteral("1"));
        if (!withoutPolicy.isEmpty())
            m_environment.insert(QStringLiteral("VC_CUPS_WITHOUT_POLICY"), withoutPolicy);
        QProcess start;
        start.setProcessEnvironment(m_environment);
        start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        start.start(QStringLiteral("bash"), {script(), QStringLiteral("start"), m_dir.path()});
        m_started = start.waitForFinished(60000) && start.exitStatus() == QProcess::NormalExit && start.exitCode() == 0;
        m_environment.insert(QStringLiteral("CUPS_SERVER"), socket());
    }
    ~OwnScheduler()
    {
        QProcess::execute(QStringLiteral("bash"), {script(), QStringLiteral("stop"), m_dir.path()});
    }
    OwnScheduler(const OwnScheduler&) = delete;
    OwnScheduler& operator=(const OwnScheduler&) = delete;

    bool started() const { return m_started; }
    QString socket() const { return m_dir.filePath(QStringLiteral("cups.sock")); }
    QString backendFolder() const { return m_dir.filePath(QStringLiteral("serverbin/backend")); }
    const QProcessEnvironment& environment() const { return m_environment; }

    bool run(const QString& tool, const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(tool, arguments);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    bool hasQueue() const { return run(QStringLiteral("lpstat"), {QStringLiteral("-p"), printTargetQueue()}); }

    // The queue's operation policy; empty when the scheduler does not say.
    QString queuePolicy() const
    {
        http_t* http = httpConnect2(socket().toLocal8Bit().constData(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1,
                                    30000, nullptr);
        if (!http)
            return {};
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     "ipp://localhost/printers/Vellumcast");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-op-policy");
        ipp_t* response = cupsDoRequest(http, request, "/");
        QString policy;
        if (ipp_attribute_t* attribute = ippFindAttribute(response, "printer-op-policy", IPP_TAG_NAME))
            policy = QString::fromUtf8(ippGetString(attribute, 0, nullptr));
        ippDelete(response);
        httpClose(http);
        return policy;
    }

private:
    static QString script() { return QStringLiteral(VC_SOURCE_DIR "/scripts/testenv/cups-private.sh"); }

    QTemporaryDir m_dir;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    bool m_started = false;
};

// Creating a job on the queue needs authentication, so the scheduler knows each local client
// by its peer credentials: a user cannot print in another user's name. A queue an earlier
// installation left under the default policy is put under it too.
TEST(PrintTargetInstall, putsTheQueueUnderTheAuthenticatedPolicyWhetherAddedOrInPlace)
{
    VC_REQUIRE_PRINT_TARGET();
    OwnScheduler scheduler;
    ASSERT_TRUE(scheduler.started());

    const ScriptRun first = installPrintTarget(scheduler.backendFolder(), scheduler.environment());
    ASSERT_TRUE(first.ok) << first.errors.toStdString();
    EXPECT_EQ(scheduler.queuePolicy(), QStringLiteral("authenticated"));

    ASSERT_TRUE(scheduler.run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), printTargetQueue(), QStringLiteral("-o"),
                                                          QStringLiteral("printer-op-policy=default")}));
    const ScriptRun again = installPrintTarget(scheduler.backendFolder(), scheduler.environment());
    ASSERT_TRUE(again.ok) << again.errors.toStdString();
    EXPECT_EQ(scheduler.queuePolicy(), QStringLiteral("authenticated"));

    const ScriptRun third = installPrintTarget(scheduler.backendFolder(), scheduler.environment());
    ASSERT_TRUE(third.ok) << third.errors.toStdString();
    EXPECT_TRUE(third.errors.contains(QLatin1String("the queue Vellumcast is in place"))) << third.errors.toStdString();
}

TEST(PrintTargetInstall, addsNoQueueToASchedulerWithoutTheAuthenticatedPolicyAndSaysSo)
{
    VC_REQUIRE_PRINT_TARGET();
    OwnScheduler scheduler(QStringLiteral("authenticated"));
    ASSERT_TRUE(scheduler.started());
    const QString says = QStringLiteral("the scheduler has no operation policy \"authenticated\"");

    const ScriptRun run = installPrintTarget(scheduler.backendFolder(), scheduler.environment());
    EXPECT_FALSE(run.ok);
    EXPECT_TRUE(run.errors.contains(says + QStringLiteral(", so the queue Vellumcast is not added"))) << run.errors.toStdString();
    EXPECT_FALSE(scheduler.hasQueue());

    // A queue already there, under the default policy, is not made to look in order.
    ASSERT_TRUE(scheduler.run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), printTargetQueue(), QStringLiteral("-E"),
                                                          QStringLiteral("-v"), QStringLiteral("vellumcast:/"), QStringLiteral("-P"),
                                                          QStringLiteral(VC_PRINT_TARGET_PPD)}));
    const ScriptRun inPlace = installPrintTarget(scheduler.backendFolder(), scheduler.environment());
    EXPECT_FALSE(inPlace.ok);
    EXPECT_TRUE(inPlace.errors.contains(says + QStringLiteral(", so the queue Vellumcast is left as it is")))
        << inPlace.errors.toStdString();
    EXPECT_EQ(scheduler.queuePolicy(), QStringLiteral("default"));
}

// A computer whose scheduler is down must not be left with a backend and no queue.
TEST(PrintTargetInstall, copiesNothingWhileTheSchedulerDoesNotAnswer)
{
    VC_REQUIRE_PRINT_TARGET();
    QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CUPS_SERVER"), folder.filePath(QStringLiteral("no-cupsd.sock")));
    const QString backends = folder.filePath(QStringLiteral("backend"));

    for (const bool check : {false, true}) {
        SCOPED_TRACE(check ? "check" : "install");
        const ScriptRun run = installPrintTarget(backends, ScriptOptions{environment, QStringLiteral(VC_BINARY_DIR), check});
        EXPECT_FALSE(run.ok);
        EXPECT_TRUE(run.errors.contains(QLatin1String("cupsd does not answer, so nothing is installed"))) << run.errors.toStdString();
        EXPECT_FALSE(QFileInfo::exists(backends)) << "nothing was copied";
    }
}

// The run command asks for root only when the check, run as the user, finds something to do: the
// check must tell a missing or outdated backend and queue without being able to read the
// installed backend, and must change nothing.
TEST(PrintTargetInstall, anyUserCanAskWhetherItIsInPlace)
{
    VC_REQUIRE_PRINT_TARGET();
    const std::optional<SystemUser> user = systemUser(printUser());
    ASSERT_TRUE(user);
    OwnScheduler scheduler;
    ASSERT_TRUE(scheduler.started());
    // A build of the test's own, whose backend can change as a new build changes it.
    QTemporaryDir build;
    QFile::setPermissions(build.path(), QFile::permissions(build.path()) | QFile::ReadOther | QFile::ExeOther);
    const QString builtFolder = build.filePath(QStringLiteral("lib/cups/backend"));
    ASSERT_TRUE(QDir().mkpath(builtFolder));
    const QString built = builtFolder + QStringLiteral("/vellumcast");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VC_BINARY_DIR "/lib/cups/backend/vellumcast"), built));
    for (const QString& level : {build.filePath(QStringLiteral("lib")), build.filePath(QStringLiteral("lib/cups")), builtFolder})
        QFile::setPermissions(level, QFile::permissions(level) | QFile::ReadOther | QFile::ExeOther);
    const ScriptOptions install{scheduler.environment(), build.path()};
    ScriptOptions check = install;
    check.check = true;
    check.user = user;
    const auto inPlace = [&] {
        const ScriptRun run = installPrintTarget(scheduler.backendFolder(), check);
        return run.ok;
    };

    EXPECT_FALSE(inPlace()) << "nothing is installed yet";
    EXPECT_FALSE(scheduler.hasQueue()) << "the check added nothing";
    ASSERT_TRUE(installPrintTarget(scheduler.backendFolder(), install).ok);
    EXPECT_TRUE(inPlace());

    // A new build of the backend: the user cannot read the installed one, yet sees it is old.
    {
        QFile file(built);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("\n");
    }
    EXPECT_FALSE(inPlace());
    ASSERT_TRUE(installPrintTarget(scheduler.backendFolder(), install).ok);
    EXPECT_TRUE(inPlace());

    ASSERT_TRUE(scheduler.run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), printTargetQueue(), QStringLiteral("-o"),
                                                          QStringLiteral("printer-op-policy=default")}));
    EXPECT_FALSE(inPlace()) << "a queue that lets anyone print in another's name is not in place";
    EXPECT_EQ(scheduler.queuePolicy(), QStringLiteral("default")) << "the check changed nothing";
}

} // namespace
} // namespace vc::test
