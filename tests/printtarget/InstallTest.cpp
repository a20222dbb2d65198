// The system-wide install step of the run command, against the private scheduler.
#include "tests/printtarget/PrintTargetTestSupport.h"

#include <QFileInfo>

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

// Runs the script on this build, with the backend sent to the given folder, and blocks until it
// ends.
ScriptRun installPrintTarget(const QString& backendFolder)
{
    QProcess process;
    process.start(QStringLiteral("bash"), {QStringLiteral(VC_SOURCE_DIR "/scripts/install-print-target.sh"),
                                           QStringLiteral("--build"), QStringLiteral(VC_BINARY_DIR),
                                           QStringLiteral("--backend-dir"), backendFolder});
    ScriptRun run;
    // The order matters: exit status and code mean something only once the process has finished,
    // and a crash is no success whatever its code. Without an end within 60 seconds, ok is false.
    run.ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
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

} // namespace
} // namespace vc::test
