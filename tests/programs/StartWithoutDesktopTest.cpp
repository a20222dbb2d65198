#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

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

} // namespace
