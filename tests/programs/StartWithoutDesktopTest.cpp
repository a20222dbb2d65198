#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace {

struct StartCase {
    const char* why;
    QStringList environment; // everything the program sees
    QStringList arguments;
    const char* problem;     // what the program says is missing
};

const char* const kNoSession = "neither DISPLAY nor WAYLAND_DISPLAY is set";
const char* const kNoneOpened = "none could be opened";

// Started where there is no display, both programs ended in Qt's abort ("Reinstalling the
// application may fix this problem"), exit 134 and a core dump. They must say plainly what
// they need and how to try them headless, and end with a plain non-zero status.
TEST(StartWithoutDesktop, bothProgramsSayWhatTheyNeedAndExitWithoutACore)
{
    const std::vector<StartCase> cases = {
        {"an emptied environment", {}, {}, kNoSession},
        {"an empty DISPLAY", {"DISPLAY="}, {}, kNoSession},
        {"a display that does not answer", {"DISPLAY=:4731"}, {}, kNoneOpened},
        {"a Wayland socket but no Wayland platform", {"WAYLAND_DISPLAY=vc-no-such-socket"}, {}, kNoneOpened},
        {"a platform that is not installed", {"QT_QPA_PLATFORM=vc-no-such-platform"}, {}, kNoneOpened},
        {"a platform named on the command line", {}, {"-platform", "vc-no-such-platform"}, kNoneOpened},
        // Qt takes the display from its option as from DISPLAY.
        {"a display named on the command line that does not answer", {}, {"-display", ":4731"}, kNoneOpened},
    };
    for (const char* program : {VC_VELLUMCAST_PATH, VC_HELPER_PATH}) {
        for (const StartCase& c : cases) {
            SCOPED_TRACE(std::string(program) + ": " + c.why);
            QProcessEnvironment environment;
            for (const QString& entry : c.environment)
                environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
            QProcess process;
            process.setProcessEnvironment(environment);
            process.start(QString::fromLocal8Bit(program), c.arguments);
            ASSERT_TRUE(process.waitForFinished(30000));
            const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << errors.toStdString();
            EXPECT_EQ(process.exitCode(), 1) << errors.toStdString();
            EXPECT_TRUE(errors.contains(QStringLiteral("needs a desktop session to show its windows: ")
                                        + QLatin1String(c.problem)))
                << errors.toStdString();
            EXPECT_TRUE(errors.contains(QLatin1String("QT_QPA_PLATFORM=offscreen"))) << errors.toStdString();
            EXPECT_TRUE(errors.contains(QLatin1String("xvfb-run"))) << errors.toStdString();
            EXPECT_FALSE(errors.contains(QLatin1String("Reinstalling"))) << errors.toStdString();
        }
    }
}

struct OptionCase {
    QStringList arguments;
    int exitCode;
    QStringList output; // lines standard output holds, the first one first
    QStringList errors; // the same for standard error
};

// Everything under a folder, so that a test can tell that a program wrote nothing there.
QStringList everythingIn(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(it.next().mid(folder.size()));
    return entries;
}

// --help, --version and a wrong option started each program in full: with a display the main
// program claimed its bus name or handed its (no) files to the running one, and the helper
// started a second print server that ended the running one; without one they said they needed
// a desktop session. They must answer at once, wherever they run, and leave no trace.
TEST(CommandLine, helpVersionAndWrongOptionsAreAnsweredBeforeAnythingStarts)
{
    const QString helpLines[] = {
        QStringLiteral("  -h, --help     Displays help on commandline options."),
        QStringLiteral("  --help-all     Displays help including Qt specific options."),
        QStringLiteral("  -v, --version  Displays version information."),
    };
    for (const auto& [path, name, usage, argumentsLine] :
         {std::tuple{VC_VELLUMCAST_PATH, "Vellumcast", "Usage: Vellumcast [options] [file...]",
                     "  file...        PDF files to add to the Print Queue."},
          std::tuple{VC_HELPER_PATH, "VellumcastHelper", "Usage: VellumcastHelper [options]", ""}}) {
        const QString program = QString::fromLatin1(name);
        QStringList help = {QString::fromLatin1(usage)};
        help += QStringList(std::begin(helpLines), std::end(helpLines));
        if (*argumentsLine)
            help.append(QString::fromLatin1(argumentsLine));
        const QString version = program + QStringLiteral(" " VC_PROGRAM_VERSION);
        const std::vector<OptionCase> cases = {
            {{"--help"}, 0, help, {}},
            {{"-h"}, 0, help, {}},
            {{"--help-all"}, 0, {help[0], "  --platform <platformName[:options]>"}, {}},
            {{"--version"}, 0, {version}, {}},
            {{"-v"}, 0, {version}, {}},
            // Qt's options do not hide the program's own.
            {{"-platform", "offscreen", "--version"}, 0, {version}, {}},
            {{"--bogus"}, 2, {}, {program + ": Unknown option 'bogus'.", help[0], help[1]}},
            {{"--help", "-x"}, 2, {}, {program + ": Unknown option 'x'.", help[0]}},
        };
        for (const bool desktop : {false, true}) {
            for (const OptionCase& c : cases) {
                SCOPED_TRACE(program.toStdString() + (desktop ? " in a desktop session " : " in an emptied environment ")
                             + c.arguments.join(QLatin1Char(' ')).toStdString());
                QTemporaryDir home;
                ASSERT_TRUE(home.isValid());
                // No display, no bus, no XDG folders but a private home; or a desktop whose
                // folders all lie in that home.
                QProcessEnvironment environment;
                environment.insert(QStringLiteral("HOME"), home.path());
                if (desktop) {
                    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
                    for (const char* folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                               "XDG_RUNTIME_DIR"})
                        environment.insert(QString::fromLatin1(folder),
                                           home.path() + QLatin1Char('/') + QString::fromLatin1(folder));
                }
                QProcess process;
                process.setProcessEnvironment(environment);
                process.start(QString::fromLocal8Bit(path), c.arguments);
                const bool ended = process.waitForFinished(10000);
                if (!ended) {
                    process.kill();
                    process.waitForFinished();
                }
                ASSERT_TRUE(ended) << "it started instead of answering";
                const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
                const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
                EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
                EXPECT_EQ(process.exitCode(), c.exitCode) << errors.toStdString();
                for (const auto& [stream, text, lines] : {std::tuple{"standard output", output, c.output},
                                                          std::tuple{"standard error", errors, c.errors}}) {
                    SCOPED_TRACE(stream);
                    if (lines.isEmpty()) {
                        EXPECT_TRUE(text.isEmpty()) << text.toStdString();
                        continue;
                    }
                    const QStringList written = text.split(QLatin1Char('\n'));
                    EXPECT_EQ(written.first().toStdString(), lines.first().toStdString());
                    for (const QString& line : lines) {
                        const bool begun = std::any_of(written.begin(), written.end(),
                                                       [&line](const QString& w) { return w.startsWith(line); });
                        EXPECT_TRUE(begun) << "no line begins with \"" << line.toStdString() << "\" in:\n"
                                           << text.toStdString();
                    }
                    EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
                }
                EXPECT_EQ(everythingIn(home.path()), QStringList()) << "no log, settings or other file";
            }
        }
    }
}

} // namespace
