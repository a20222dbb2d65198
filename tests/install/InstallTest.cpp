// The install rules, run as a packager or a user runs them (`cmake --install` of this build
// into a temporary prefix, with DESTDIR too), and the installed programs started from there.
#include "tests/PidNamespace.h"
#include "tests/TestEnvironment.h"

#include "platform/process/ProcessScan.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <functional>

namespace {

using vc::process::instancesOf;

struct ToolRun {
    bool ok = false;
    QString output; // standard output and error
};

ToolRun runTool(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun result;
    result.ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

// `cmake --install` of this build into prefix, staged under destdir when one is given.
ToolRun install(const QString& prefix, const QString& destdir = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!destdir.isEmpty())
        environment.insert(QStringLiteral("DESTDIR"), destdir);
    return runTool(QStringLiteral(VC_CMAKE_COMMAND),
               {QStringLiteral("--install"), QStringLiteral(VC_BINARY_DIR), QStringLiteral("--prefix"), prefix}, environment);
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The value of key in a desktop entry or D-Bus activation file, or a null string.
QString keyValue(const QString& text, const QString& key)
{
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    return {};
}

bool waitFor(const std::function<bool()>& done, int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

const QString kDesktopId = QStringLiteral("com.tamsel.VellumcastMac");

// Everything the install puts under the prefix, and nothing else; programs are executable.
const struct InstalledFile {
    const char* path;
    bool executable;
} kInstalledFiles[] = {
    {"bin/Vellumcast", true},
    {"libexec/vellumcast/VellumcastHelper", true},
    {"lib/vellumcast/printtarget/vellumcast", true},
    {"lib/vellumcast/printtarget/Vellumcast.ppd", false},
    {"lib/vellumcast/printtarget/install-print-target.sh", true},
    {"share/applications/com.tamsel.VellumcastMac.desktop", false},
    {"share/icons/hicolor/scalable/apps/com.tamsel.VellumcastMac.svg", false},
    {"share/icons/hicolor/48x48/apps/com.tamsel.VellumcastMac.png", false},
    {"share/icons/hicolor/256x256/apps/com.tamsel.VellumcastMac.png", false},
    {"share/man/man1/Vellumcast.1", false},
    {"share/man/man1/VellumcastHelper.1", false},
    {"share/doc/vellumcast/License.html", false},
};

// desktop-file-validate's complaints about an entry; empty when it passes.
QString desktopEntryProblems(const QString& path)
{
    const ToolRun validation = runTool(QStringLiteral("desktop-file-validate"), {path});
    if (validation.ok && validation.output.trimmed().isEmpty())
        return {};
    return validation.output.isEmpty() ? QStringLiteral("desktop-file-validate did not run (desktop-file-utils)")
                                       : validation.output;
}

} // namespace

// Staged with DESTDIR as a package build does: every file lands under DESTDIR + prefix, nothing
// elsewhere, and what names the installed program names it under the final prefix, not the
// staging folder.
TEST(Install, placesEveryFileUnderThePrefixAndNamesTheFinalPaths)
{
    QTemporaryDir stage;
    const QString prefix = QStringLiteral("/opt/vellumcast-install-test");
    const ToolRun installed = install(prefix, stage.path());
    ASSERT_TRUE(installed.ok) << installed.output.toStdString();
    const QString root = stage.path() + prefix;

    QStringList expected;
    for (const InstalledFile& file : kInstalledFiles) {
        SCOPED_TRACE(file.path);
        const QFileInfo info(root + QLatin1Char('/') + QLatin1String(file.path));
        expected.append(info.filePath());
        EXPECT_TRUE(info.isFile());
        EXPECT_EQ(info.isExecutable(), file.executable);
    }
    QStringList stray;
    for (QDirIterator it(stage.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();)
        if (const QString path = it.next(); !expected.contains(path))
            stray.append(path);
    EXPECT_TRUE(stray.isEmpty()) << stray.join(QLatin1Char(' ')).toStdString();

    // The desktop entry: valid, starting the installed program from wherever the prefix is, and
    // naming the icon that is installed, with the window class the program's windows carry.
    const QString entryPath = root + QStringLiteral("/share/applications/") + kDesktopId + QStringLiteral(".desktop");
    EXPECT_EQ(desktopEntryProblems(entryPath), QString());
    const QString entry = readText(entryPath);
    EXPECT_EQ(keyValue(entry, QStringLiteral("Exec")), QStringLiteral("\"") + prefix + QStringLiteral("/bin/Vellumcast\" %F"));
    EXPECT_EQ(keyValue(entry, QStringLiteral("MimeType")), QStringLiteral("application/pdf;"));
    EXPECT_EQ(keyValue(entry, QStringLiteral("StartupWMClass")), QStringLiteral("Vellumcast"));
    const QString icon = keyValue(entry, QStringLiteral("Icon"));
    ASSERT_EQ(icon, kDesktopId);
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/share/icons/hicolor/scalable/apps/") + icon + QStringLiteral(".svg")));
    for (const int size : {48, 256}) {
        SCOPED_TRACE(size);
        const QImage png(root + QStringLiteral("/share/icons/hicolor/%1x%1/apps/").arg(size) + icon + QStringLiteral(".png"));
        EXPECT_EQ(png.size(), QSize(size, size));
        EXPECT_TRUE(png.hasAlphaChannel());
        EXPECT_EQ(png.pixelColor(0, 0).alpha(), 0) << "the corners are transparent";
        EXPECT_EQ(png.pixelColor(size / 3, size / 3).alpha(), 255) << "the sheet is drawn";
    }

    EXPECT_EQ(readText(root + QStringLiteral("/share/doc/vellumcast/License.html")),
              readText(QStringLiteral(VC_SOURCE_DIR "/app/resources/License.html")));
}

// The desktop entry names the program by its path inside Exec's double quotes, where these
// characters need escapes of their own (and % starts a field code): such a prefix, or a relative
// one, is refused with the reason before a single file is copied.
TEST(Install, refusesAPrefixTheDesktopEntryCannotNameBeforeCopyingAnything)
{
    QTemporaryDir folder;
    const struct {
        const char* why;
        QString prefix;
        const char* says;
    } cases[] = {
        {"relative", QStringLiteral("relative/prefix"), "must be an absolute path"},
        {"a dollar sign", folder.filePath(QStringLiteral("a$HOME")), "must not hold"},
        {"a double quote", folder.filePath(QStringLiteral("a\"b")), "must not hold"},
        {"a backslash", folder.filePath(QStringLiteral("a\\b")), "must not hold"},
        {"a per cent sign", folder.filePath(QStringLiteral("a%fb")), "must not hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        QProcess process;
        process.setWorkingDirectory(folder.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(VC_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(VC_BINARY_DIR), QStringLiteral("--prefix"), c.prefix});
        ASSERT_TRUE(process.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(process.readAll());
        EXPECT_NE(process.exitCode(), 0);
        EXPECT_TRUE(output.contains(QLatin1String(c.says))) << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("Installing:"))) << output.toStdString();
    }
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// Each program's manual page formats without a warning, says this build's version and lists its
// options and files.
TEST(Install, manualPagesFormatCleanlyWithOptionsAndFiles)
{
    QTemporaryDir prefix;
    const ToolRun installed = install(prefix.path());
    ASSERT_TRUE(installed.ok) << installed.output.toStdString();
    const struct {
        const char* page;
        QStringList says;
    } cases[] = {
        {"Vellumcast.1",
         {"-h, --help", "Displays help on commandline options.", "-v, --version", "Displays version information.",
          "FILE", "PDF files to add to the Print Queue", "$XDG_DATA_HOME/dbus-1/services/com.tamsel.VellumcastMac.service",
          "$XDG_CONFIG_HOME/tamsel/com.tamsel.VellumcastMac.plist", "$XDG_STATE_HOME/vellumcast/Vellumcast.log",
          "$XDG_CONFIG_HOME/autostart/com.tamsel.VellumcastHelper.desktop"}},
        {"VellumcastHelper.1",
         {"-h, --help", "-v, --version", "$XDG_CONFIG_HOME/tamsel/com.tamsel.VellumcastHelper.plist",
          "$XDG_STATE_HOME/vellumcast/VellumcastHelper.log", "$XDG_DATA_HOME/vellumcast/identity/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const QString page = prefix.path() + QStringLiteral("/share/man/man1/") + QLatin1String(c.page);
        // -ww: every warning; -z: the output is not wanted, only what groff says about the page.
        const ToolRun warnings = runTool(QStringLiteral("groff"), {QStringLiteral("-man"), QStringLiteral("-Tutf8"),
                                                           QStringLiteral("-ww"), QStringLiteral("-z"), page});
        EXPECT_TRUE(warnings.ok) << warnings.output.toStdString();
        EXPECT_EQ(warnings.output.toStdString(), "");
        QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();
        plain.insert(QStringLiteral("GROFF_NO_SGR"), QStringLiteral("1"));
        const ToolRun text = runTool(QStringLiteral("groff"), {QStringLiteral("-man"), QStringLiteral("-Tascii"),
                                                               QStringLiteral("-P-cbou"), page}, plain);
        ASSERT_TRUE(text.ok) << text.output.toStdString();
        EXPECT_TRUE(text.output.contains(QStringLiteral("Vellumcast " VC_BUNDLE_VERSION))) << "this build's version";
        for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES"})
            EXPECT_TRUE(text.output.contains(QRegularExpression(QStringLiteral("(^|\\n)%1\\n").arg(QLatin1String(section)))))
                << section;
        // Lines are wrapped and hyphenated: compare with the text's white space squeezed.
        const QString squeezed = text.output.simplified().replace(QStringLiteral("- "), QStringLiteral("-"));
        for (const QString& phrase : c.says)
            EXPECT_TRUE(squeezed.contains(phrase)) << phrase.toStdString();
    }
}

// Installed, the script that adds the print target to CUPS takes the backend and the driver file
// from its own folder (it looked for a build beside the source tree, which an install has not).
TEST(Install, thePrintTargetScriptFindsItsFilesFromTheInstalledPrefix)
{
    QTemporaryDir folder;
    const QString prefix = folder.filePath(QStringLiteral("prefix"));
    const ToolRun installed = install(prefix);
    ASSERT_TRUE(installed.ok) << installed.output.toStdString();
    const QString backends = folder.filePath(QStringLiteral("backend"));
    // The test command's scheduler, which has the queue in place already: the script installs the
    // backend into a folder of the test's own and changes nothing else.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("VC_BUILD_DIR"));
    const ToolRun script = runTool(QStringLiteral("bash"),
                           {prefix + QStringLiteral("/lib/vellumcast/printtarget/install-print-target.sh"),
                            QStringLiteral("--backend-dir"), backends},
                           environment);
    EXPECT_FALSE(script.output.contains(QStringLiteral("no backend at"))) << script.output.toStdString();
    EXPECT_FALSE(script.output.contains(QStringLiteral("no driver file at"))) << script.output.toStdString();
    if (::geteuid() != 0) {
        EXPECT_TRUE(script.output.contains(QStringLiteral("needs root"))) << script.output.toStdString();
        return;
    }
    VC_REQUIRE_CUPS();
    ASSERT_TRUE(script.ok) << script.output.toStdString();
    EXPECT_TRUE(script.output.contains(QStringLiteral("the queue Vellumcast is in place"))) << script.output.toStdString();
    QFile copied(backends + QStringLiteral("/vellumcast"));
    QFile original(prefix + QStringLiteral("/lib/vellumcast/printtarget/vellumcast"));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copied.readAll() == original.readAll()) << "the installed backend, copied";
}

// The installed program, started as the desktop starts it, runs the helper installed beside it
// and registers itself (the print target's activation file, the "Open With" entry) under its
// installed path; its per-user entry takes the installed entry's name, so that a menu shows
// one Vellumcast, not two.
TEST(Install, theInstalledProgramStartsItsInstalledHelperAndRegistersItsInstalledPath)
{
    // The program ends helpers of its file name wherever they run from: in a PID namespace of
    // its own it cannot reach those of the tests running beside it.
    if (const QString why = vc::test::pidNamespaceUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir folder;
    const QString prefix = QFileInfo(folder.path()).canonicalFilePath() + QStringLiteral("/prefix");
    const ToolRun installed = install(prefix);
    ASSERT_TRUE(installed.ok) << installed.output.toStdString();
    const QString program = prefix + QStringLiteral("/bin/Vellumcast");
    const QString helper = prefix + QStringLiteral("/libexec/vellumcast/VellumcastHelper");

    vc::test::PrivateHome home;
    // Sharing is on by the registered defaults; no start-at-login question to wait on.
    const QString settings = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/tamsel");
    QDir().mkpath(settings);
    {
        QFile defaults(settings + QStringLiteral("/com.tamsel.VellumcastMac.plist"));
        ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
        defaults.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>loginItemEnabled</key><false/></dict></plist>\n");
    }

    QProcess session;
    session.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A session bus of its own, so that no other test's Vellumcast holds the program's name.
    vc::test::startInOwnPidNamespace(session, QStringLiteral("sh"),
                                     {QStringLiteral("-c"), QStringLiteral("exec dbus-run-session -- \"$0\""), program});
    ASSERT_TRUE(session.waitForStarted());
    const auto endSession = qScopeGuard([&] {
        session.kill();
        session.waitForFinished();
    });

    const bool helperRuns = waitFor([&] { return instancesOf(helper, ::getuid()).size() == 1; }, 20000);
    EXPECT_TRUE(helperRuns) << "no helper runs from " << helper.toStdString();

    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    const QString activationFile = data + QStringLiteral("/dbus-1/services/com.tamsel.VellumcastMac.service");
    const QString userEntry = data + QStringLiteral("/applications/") + kDesktopId + QStringLiteral(".desktop");
    ASSERT_TRUE(waitFor([&] { return QFile::exists(activationFile) && QFile::exists(userEntry); }, 20000));
    EXPECT_EQ(keyValue(readText(activationFile), QStringLiteral("Exec")), QLatin1Char('\'') + program + QLatin1Char('\''));
    EXPECT_EQ(keyValue(readText(userEntry), QStringLiteral("Exec")), QLatin1Char('"') + program + QStringLiteral("\" %F"));
    EXPECT_EQ(desktopEntryProblems(userEntry), QString());
    EXPECT_TRUE(QFile::exists(prefix + QStringLiteral("/share/applications/") + QFileInfo(userEntry).fileName()))
        << "the per-user entry shadows the installed one instead of adding a second";
    EXPECT_EQ(keyValue(readText(userEntry), QStringLiteral("Icon")), kDesktopId);

    // Ended as a session ends it, the program takes its launched helper along.
    const QList<vc::process::Instance> running = instancesOf(program, ::getuid());
    ASSERT_EQ(running.size(), 1);
    ::kill(running.first().pid, SIGTERM);
    EXPECT_TRUE(waitFor([&] { return instancesOf(program, ::getuid()).isEmpty(); }, 10000));
    EXPECT_TRUE(waitFor([&] { return instancesOf(helper, ::getuid()).isEmpty(); }, 10000));
}
