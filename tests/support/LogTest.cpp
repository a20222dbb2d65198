/*
 * Checks the logger: which lines a level lets through, where the files live and how they roll
 * over, and how the excerpt and the crash-report text are read back from them. The fixture gives
 * each test a private home folder and resets the level afterwards. Most tests call setUp() with a
 * base name and a level, write through the macros, then compare a Capture or the files on disk.
 * The path list is newest first, while the excerpt joins the files oldest first.
 */
#include "support/AppSupport.h"
#include "support/Log.h"

#include "SupportTestFiles.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

namespace {

using vc::test::overwrite;
using vc::test::readAll;

class LogTest : public ::testing::Test {
protected:
    // The level belongs to the whole process, so without this reset the next test would inherit
    // whatever the last one set.
    void TearDown() override { vc::log::setLevel(vc::log::Error | vc::log::Warning); }
    vc::test::PrivateHome m_home;
};

// The bits are 1 for errors, 2 for warnings, 4 for info and 8 for debug, so level 3 expects the
// first two.
struct LevelCase {
    unsigned level;
    bool error, warning, info, debug;
};

// The level is a set of bits, not a threshold: 5 writes errors and info lines only.
TEST_F(LogTest, writesOnlyTheFlagsSetInTheLevel)
{
    const std::vector<LevelCase> cases = {
        {0, false, false, false, false},  {1, true, false, false, false},
        {3, true, true, false, false},    {5, true, false, true, false},
        {8, false, false, false, true},   {15, true, true, true, true},
    };
    for (const LevelCase& c : cases) {
        vc::log::setLevel(c.level);
        // A new Capture for each case, made after the level is set, so lines of the previous level
        // cannot mix in.
        vc::log::Capture capture;
        VC_LOG_ERROR(QStringLiteral("e"));
        VC_LOG_WARNING(QStringLiteral("w"));
        VC_LOG_INFO(QStringLiteral("i"));
        VC_LOG_DEBUG(QStringLiteral("d"));
        QStringList expected;
        if (c.error) expected << "e";
        if (c.warning) expected << "w";
        if (c.info) expected << "i";
        if (c.debug) expected << "d";
        EXPECT_EQ(capture.lines(), expected) << "level " << c.level;
    }
}

TEST_F(LogTest, disabledLinesAreNotEvenBuilt)
{
    vc::log::setLevel(vc::log::Error);
    int built = 0;
    // Counts how often the argument is evaluated, which a macro can avoid and a plain function
    // call could not.
    auto text = [&] {
        ++built;
        return QStringLiteral("costly");
    };
    VC_LOG_DEBUG(text());
    VC_LOG_INFO(text());
    EXPECT_EQ(built, 0);
    VC_LOG_ERROR(text());
    // Exactly 1: an enabled line must also not evaluate its argument twice.
    EXPECT_EQ(built, 1);
}

TEST_F(LogTest, systemLinesIgnoreTheLevelAndStayOutOfTheFile)
{
    // Level 0 turns off all four kinds, so the error line below is dropped while the system line
    // still reaches the Capture.
    vc::log::setUp(QStringLiteral("SystemLines"), 0);
    vc::log::Capture capture;
    vc::log::systemLine(QStringLiteral("SecureTransfer: plain system line"));
    VC_LOG_ERROR(QStringLiteral("levelled line"));
    EXPECT_EQ(capture.lines(), QStringList{"SecureTransfer: plain system line"});
    const QStringList files = vc::log::logFilePathsNewestFirst();
    // The file exists although no line went into it; the check also guards first() on the next
    // line.
    ASSERT_FALSE(files.isEmpty());
    EXPECT_FALSE(readAll(files.first()).contains("plain system line"));
}

TEST_F(LogTest, fileLivesInThePrivateStateFolderWithTimestampedLines)
{
    vc::log::setUp(QStringLiteral("Vellumcast"), 15);
    VC_LOG_INFO(QStringLiteral("Printer: Office. State: 3"));
    // The folder name is in lower case, while the file keeps the base name as given.
    const QString folder = m_home.path() + "/state/vellumcast";
    const QString file = folder + "/Vellumcast.log";
    EXPECT_EQ(vc::log::logFilePathsNewestFirst(), QStringList{file});
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask strips the file type bits from st_mode; what is left must grant access to the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const QString text = QString::fromUtf8(readAll(file));
    // The pattern spans the whole file, so a second line of text would fail it too. A colon, not a
    // dot, comes before the milliseconds.
    const QRegularExpression line(
        R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d:\d{3} .*Printer: Office\. State: 3\n$)");
    EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();
}

// Every launch starts a fresh file; the previous run stays readable as the one archived file.
TEST_F(LogTest, eachLaunchRollsToAFreshFileKeepingOneArchive)
{
    // Three runs are needed to see an archive replaced: run 2 moves run 1 to the archive, and run
    // 3 moves run 2 over it, so run 1 is gone.
    for (int run = 1; run <= 3; ++run) {
        vc::log::setUp(QStringLiteral("VellumcastHelper"), 15);
        VC_LOG_INFO(QStringLiteral("run %1").arg(run));
    }
    const QStringList files = vc::log::logFilePathsNewestFirst();
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files[0].endsWith("/VellumcastHelper.log"));
    EXPECT_TRUE(files[1].endsWith("/VellumcastHelper.1.log"));
    EXPECT_TRUE(readAll(files[0]).contains("run 3"));
    EXPECT_FALSE(readAll(files[0]).contains("run 2"));
    EXPECT_TRUE(readAll(files[1]).contains("run 2"));
    // Counts the folder itself, so a leftover file that the path list does not mention would show
    // up.
    EXPECT_EQ(QDir(m_home.path() + "/state/vellumcast").entryList(QDir::Files).size(), 2);
}

TEST_F(LogTest, filesStayWithinTheirSize)
{
    // The text alone is 160,000 bytes, more than two files of 65,536 can hold. The logger must
    // therefore roll over during a run, not only at launch, and drop the oldest lines.
    vc::log::setUp(QStringLiteral("Big"), 15);
    const QString chunk(200, QLatin1Char('x'));
    for (int i = 0; i < 800; ++i)  // about 180 KB in all
        VC_LOG_INFO(chunk);
    const QStringList files = vc::log::logFilePathsNewestFirst();
    ASSERT_EQ(files.size(), 2);
    for (const QString& file : files)
        EXPECT_LE(QFileInfo(file).size(), 65536) << file.toStdString();
}

TEST_F(LogTest, linesFromManyThreadsAreAllWrittenWhole)
{
    vc::log::setUp(QStringLiteral("Threads"), 15);
    vc::log::Capture capture;
    std::vector<std::thread> threads;
    // 8 threads with 50 lines each make the 400 expected below. They must all fit into one file,
    // since only the newest is read.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                VC_LOG_INFO(QStringLiteral("thread %1 line %2 end").arg(t).arg(i));
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(capture.lines().size(), 400);
    const QList<QByteArray> fileLines = readAll(vc::log::logFilePathsNewestFirst().first()).split('\n');
    // Counts by ending rather than by list size: split() leaves an empty piece after the final
    // newline, and a torn line would lose its " end".
    int whole = 0;
    for (const QByteArray& line : fileLines)
        whole += line.endsWith(" end") ? 1 : 0;
    EXPECT_EQ(whole, 400);
}

// The excerpt reads the files the logger writes; each case replaces their contents.
struct ExcerptCase {
    const char* name;
    QByteArray archived;  // empty: no archived file
    QByteArray current;
    // Counted in UTF-16 units, as QString counts, not in the bytes of the file.
    qsizetype maxSize;
    QString expected;
};

TEST_F(LogTest, excerptHoldsTheNewestText)
{
    const QByteArray a3000(3000, 'a');
    const QByteArray b1000(1000, 'b');
    // With a maximum of 5,000 and a current file of 1,000, 4,000 characters remain for the
    // archive, all of them from the 5,000 'p' at its end.
    const QByteArray old65000 = QByteArray(60000, 'o') + QByteArray(5000, 'p');
    const QByteArray exact(5000, 'c');
    const QByteArray oneMore = "F" + QByteArray(5000, 'c');
    // Each of these characters takes two bytes in UTF-8 but one unit in a QString. With the "x" in
    // front that is 10,001 bytes but 5,001 units, so just the "x" is lost.
    const QByteArray eAcute = QString(5000, QChar(0xE9)).toUtf8();
    // Each emoji takes two units, 5,002 in all. A cut at 5,001 would fall inside the first pair,
    // so that pair goes entirely and 2,500 emoji, 5,000 units, remain.
    const QByteArray emoji = QString::fromUtf8("\xf0\x9f\x98\x80").repeated(2501).toUtf8();
    const QString emojiExpected = QString::fromUtf8("\xf0\x9f\x98\x80").repeated(2500);

    const std::vector<ExcerptCase> cases = {
        {"both files fit: oldest first", a3000, b1000, 5000, QString(a3000 + b1000)},
        // The current run must be in the excerpt even after a long previous run.
        {"long archive: its tail, then the current file", old65000, b1000, 5000,
         QString(QByteArray(4000, 'p') + b1000)},
        {"exactly the maximum is kept whole", {}, exact, 5000, QString(exact)},
        {"one more loses the first character", {}, oneMore, 5000, QString(exact)},
        {"counted in UTF-16 units, not bytes", {}, "x" + eAcute, 5000, QString(5000, QChar(0xE9))},
        {"never starts inside a surrogate pair", {}, emoji, 5001, emojiExpected},
        {"a zero maximum gives nothing", a3000, b1000, 0, QString()},
    };
    for (const ExcerptCase& c : cases) {
        // In a shared home, setUp() would roll the previous case's text into the archive and spoil
        // the cases that expect none.
        vc::test::PrivateHome home;
        vc::log::setUp(QStringLiteral("Excerpt"), 15);
        const QString current = home.path() + "/state/vellumcast/Excerpt.log";
        // Must come after setUp(), which starts a fresh file.
        overwrite(current, c.current);
        if (!c.archived.isEmpty())
            overwrite(home.path() + "/state/vellumcast/Excerpt.1.log", c.archived);
        EXPECT_EQ(vc::logFilesContent(c.maxSize), c.expected) << c.name;
    }
}

TEST_F(LogTest, excerptSurvivesBytesThatAreNotUtf8)
{
    vc::log::setUp(QStringLiteral("Broken"), 15);
    // 0xFF and 0xFE occur nowhere in UTF-8, and 0xC3 opens a two-byte character that the space
    // after it does not complete.
    overwrite(m_home.path() + "/state/vellumcast/Broken.1.log", "old \xff\xfe\xc3 bytes\n");
    overwrite(m_home.path() + "/state/vellumcast/Broken.log", "new line\n");
    const QString text = vc::logFilesContent(5000);
    EXPECT_TRUE(text.startsWith("old ")) << text.toStdString();
    EXPECT_TRUE(text.contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(text.endsWith("bytes\nnew line\n"));
}

TEST_F(LogTest, crashReportLogIsNothingWhenTheFilesAreEmpty)
{
    vc::log::setUp(QStringLiteral("Empty"), 15);
    // The files exist but are empty, and that gives no value at all rather than an empty text.
    EXPECT_EQ(vc::crashReportApplicationLog(), std::nullopt);
    VC_LOG_ERROR(QStringLiteral("something failed"));
    const auto log = vc::crashReportApplicationLog();
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->contains("something failed"));
}

} // namespace
