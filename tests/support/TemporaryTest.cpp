/*
 * Checks the private temporary folder on a real file system, inside a home directory made for each
 * test. Files and directories are created through vc::temporaryFile and vc::temporaryDirectory,
 * which also create the folder, and old items go through vc::removeTemporaryItemsOlderThan; the
 * tests then look at names, modes and what is left. Ages are set by hand instead of waited for. A
 * returned file comes with an open descriptor that the caller has to close. Two tests need root to
 * give a folder to another user and are skipped without it.
 */
#include "support/Log.h"
#include "support/Temporary.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Type and permission bits of the item itself, a link included, because lstat does not follow it.
// A missing item gives 0, which matches none of the expected permissions, so the check fails.
// Callers mask the type away.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

// Creates the file or empties an existing one. Writing sets the modification time to now, so
// setAge has to come afterwards. A failed ASSERT in here ends only this helper, not the test that
// called it.
void touch(const QString& path, const QByteArray& bytes = "x")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Sets the modification time of the item itself (never of a link's target).
void setAge(const QString& path, double secondsAgo)
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Whole seconds only: a fraction in secondsAgo is cut off.
    const struct timespec when = {now.tv_sec - time_t(secondsAgo), now.tv_nsec};
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
        << path.toStdString();
}

class TemporaryTest : public ::testing::Test {
protected:
    // The log level is shared by the whole process, and some tests switch it down to silence
    // expected errors.
    void TearDown() override { vc::log::setLevel(vc::log::Error | vc::log::Warning); }
    vc::test::PrivateHome m_home;
};

TEST_F(TemporaryTest, folderIsPrivateAndPerProgramInTheCache)
{
    const QString folder = vc::temporaryFolder();
    // The last component starts with the running program's name, taken at run time so that a
    // renamed test binary still passes.
    EXPECT_EQ(folder, m_home.path() + "/cache/vellumcast/tmp/"
                          + QString::fromLocal8Bit(program_invocation_short_name) + "_TSTemporary");
    const auto file = vc::temporaryFile("x.pdf");
    ASSERT_TRUE(file);
    ::close(file->fd);
    // The program's folder, "tmp" and "vellumcast", from the inside out. The mask 07777 takes in
    // the set-id and sticky bits as well, so these must be clear too.
    for (const QString& path : {folder, QFileInfo(folder).path(), QFileInfo(QFileInfo(folder).path()).path()})
        EXPECT_EQ(modeOf(path) & 07777, 0700u) << path.toStdString();
    EXPECT_EQ(modeOf(file->path) & 0777, 0600u);
}

struct TemplateCase {
    const char* name;
    const char* pattern;  // of the created file's name
};

// The random part goes in before the last dot, so the file keeps the extension that tells programs
// its type.
TEST_F(TemporaryTest, namesKeepTheExtensionAfterTwelveRandomCharacters)
{
    // Only what follows the last dot counts as extension: "archive.tar.gz" keeps .gz at the end
    // and "tar" moves in front of the random part. A leading dot starts no extension, and a
    // trailing one has nothing after it, so both names get the random part at the end. Slashes
    // turn into dashes, which makes "../../escape" into "..-..-escape".
    const std::vector<TemplateCase> cases = {
        {"report.pdf", R"(^report\.[A-Za-z0-9]{12}\.pdf$)"},
        {"README", R"(^README\.[A-Za-z0-9]{12}$)"},
        {".profile", R"(^\.profile\.[A-Za-z0-9]{12}$)"},
        {"archive.tar.gz", R"(^archive\.tar\.[A-Za-z0-9]{12}\.gz$)"},
        {"trailing.", R"(^trailing\.\.[A-Za-z0-9]{12}$)"},
        {"Zeugnis \xc3\xbc.pdf", "^Zeugnis \xc3\xbc\\.[A-Za-z0-9]{12}\\.pdf$"},
        // A name is one component: it never places the file outside the folder.
        {"../../escape.pdf", R"(^\.\.-\.\.-escape\.[A-Za-z0-9]{12}\.pdf$)"},
    };
    for (const TemplateCase& c : cases) {
        const auto file = vc::temporaryFile(QString::fromUtf8(c.name));
        ASSERT_TRUE(file) << c.name;
        ::close(file->fd);
        const QFileInfo info(file->path);
        EXPECT_TRUE(info.exists()) << c.name;
        // The exact parent is compared, so a file in a subfolder would fail as well as one
        // outside.
        EXPECT_EQ(info.path(), vc::temporaryFolder()) << c.name;
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(c.pattern)).match(info.fileName()).hasMatch())
            << c.name << " -> " << info.fileName().toStdString();
        EXPECT_EQ(info.size(), 0) << c.name;
    }
    // The same name twice in a row: only the random part can keep the two apart.
    const auto first = vc::temporaryFile("same.pdf");
    const auto second = vc::temporaryFile("same.pdf");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path, second->path);
    ::close(first->fd);
    ::close(second->fd);
}

TEST_F(TemporaryTest, removeOnCloseLeavesNoNameButAWritableFile)
{
    const auto file = vc::temporaryFile("scratch.pdf", true);
    ASSERT_TRUE(file);
    // The name is gone before the caller gets the file, yet the contents live on until the
    // descriptor is closed, as usual on Unix. The path in the result therefore cannot be used to
    // open it again.
    EXPECT_FALSE(QFileInfo::exists(file->path));
    ASSERT_EQ(::write(file->fd, "%PDF-", 5), 5);
    char back[5] = {};
    // The write left the file position at 5, where a plain read would find nothing; pread reads
    // from offset 0 regardless. It also shows that the descriptor is open for both reading and
    // writing.
    ASSERT_EQ(::pread(file->fd, back, 5, 0), 5);
    EXPECT_EQ(QByteArray(back, 5), "%PDF-");
    ::close(file->fd);
    EXPECT_TRUE(QDir(vc::temporaryFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(TemporaryTest, directoriesAreNewPrivateAndUnique)
{
    const auto a = vc::temporaryDirectory("pages");
    const auto b = vc::temporaryDirectory("pages");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // The slash in front and the end anchor make the pattern cover the whole last component.
    EXPECT_TRUE(QRegularExpression(R"(/pages\.[A-Za-z0-9]{12}$)").match(*a).hasMatch()) << a->toStdString();
    EXPECT_EQ(modeOf(*a) & 07777, 0700u);
    EXPECT_TRUE(QDir(*a).isEmpty());
}

// Someone who could plant a link in place of the folder must not get our files, nor our
// clean-up's deletions, redirected into another folder.
TEST_F(TemporaryTest, aLinkInPlaceOfTheFolderIsReplacedNotFollowed)
{
    const QString elsewhere = m_home.path() + "/Documents";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    touch(elsewhere + "/keep.txt");
    // Ten days old against a limit of one day below: a clean-up that went through the link would
    // delete this file, so its survival proves something.
    setAge(elsewhere + "/keep.txt", 10 * 86400);
    // Only the parent is created, which leaves the folder's own name free for the link.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(vc::temporaryFolder()).path()));
    ASSERT_TRUE(QFile::link(elsewhere, vc::temporaryFolder()));

    // Has to run before a temporary file is made, since that replaces the link and there would be
    // nothing left to follow.
    vc::removeTemporaryItemsOlderThan(86400);
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/keep.txt"));

    const auto file = vc::temporaryFile("report.pdf");
    ASSERT_TRUE(file);
    ::close(file->fd);
    EXPECT_FALSE(QFileInfo(vc::temporaryFolder()).isSymLink());
    EXPECT_TRUE(file->path.startsWith(vc::temporaryFolder() + "/"));
    // The report must not have landed in the link's target, and the target keeps what it had.
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files), QStringList{"keep.txt"});
}

// The same for every folder on the way from the cache folder: a link in place of "vellumcast"
// or "tmp" once led the launch clean-up into the link's target, where it deleted old files.
TEST_F(TemporaryTest, aLinkAnywhereOnThePathIsNeverFollowed)
{
    const QString cache = m_home.path() + "/cache";
    const QString program = QString::fromLocal8Bit(program_invocation_short_name) + "_TSTemporary";
    const struct {
        const char* linked;    // the component replaced by a link, below the cache folder
        const char* remainder; // what the target holds below it, up to the temporary folder
    } cases[] = {
        {"vellumcast", "tmp/"},
        {"vellumcast/tmp", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linked);
        // Clears what the previous round left, including the real folders that took the link's
        // place.
        ASSERT_TRUE(QDir(cache).removeRecursively() && QDir().mkpath(cache));
        const QString linked = cache + "/" + c.linked;
        const QString elsewhere = m_home.path() + "/elsewhere-" + QFileInfo(linked).fileName();
        // Where the temporary folder ends up if the link is followed. With "vellumcast" linked,
        // the target needs "tmp/" and the program's folder below it; with "vellumcast/tmp" linked,
        // the program's folder alone.
        const QString planted = elsewhere + "/" + c.remainder + program;
        ASSERT_TRUE(QDir().mkpath(planted));
        touch(planted + "/precious.odt");
        setAge(planted + "/precious.odt", 10 * 86400);
        // The real folders above the link: the cache itself in the first round, "vellumcast" in
        // the second.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(linked).path()));
        ASSERT_TRUE(QFile::link(elsewhere, linked));
        // Proves that the old file can be reached through the link. With a mistake in the set-up
        // the clean-up would have nothing to delete, and the test would pass without testing
        // anything.
        ASSERT_TRUE(QFileInfo(vc::temporaryFolder() + "/precious.odt").exists()) << "the fixture reaches it";

        vc::removeTemporaryItemsOlderThan(86400);
        EXPECT_TRUE(QFileInfo::exists(planted + "/precious.odt"));

        const auto file = vc::temporaryFile("report.pdf", false);
        ASSERT_TRUE(file);
        ::close(file->fd);
        const auto folder = vc::temporaryDirectory("pages");
        ASSERT_TRUE(folder);
        EXPECT_FALSE(QFileInfo(linked).isSymLink());
        // The canonical path has all links resolved, so it equals the plain path only if no
        // component is a link any more.
        EXPECT_EQ(QFileInfo(file->path).canonicalPath(), vc::temporaryFolder());
        EXPECT_EQ(QFileInfo(*folder).canonicalPath(), vc::temporaryFolder());
        EXPECT_EQ(QDir(planted).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"precious.odt"});
    }
}

// Another user's folder anywhere on the way is neither used nor cleaned.
TEST_F(TemporaryTest, aFolderOfAnotherUserOnThePathIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    for (const char* theirs : {"vellumcast", "vellumcast/tmp"}) {
        SCOPED_TRACE(theirs);
        const QString cache = m_home.path() + "/cache";
        // The folders of the previous round belong to the other user, so each round starts from a
        // new tree.
        ASSERT_TRUE(QDir(cache).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(vc::temporaryFolder()));
        touch(vc::temporaryFolder() + "/old");
        setAge(vc::temporaryFolder() + "/old", 5000);
        // Any owner other than the running user, here root with id 0, will do.
        ASSERT_EQ(::chown(QFile::encodeName(cache + "/" + theirs).constData(), 65534, 65534), 0);
        // The refusals are expected, and their messages would only clutter the output.
        vc::log::setLevel(0);
        EXPECT_FALSE(vc::temporaryFile("report.pdf"));
        EXPECT_FALSE(vc::temporaryDirectory("pages"));
        // The file is 5000 seconds old and the limit is 1, so only the folder's owner can be what
        // keeps it.
        vc::removeTemporaryItemsOlderThan(1);
        EXPECT_EQ(QDir(vc::temporaryFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList{"old"});
    }
}

// A folder of our own with too wide a mode is put right and used, unlike one that belongs to
// someone else.
TEST_F(TemporaryTest, aFolderOthersCanEnterIsTightened)
{
    ASSERT_TRUE(QDir().mkpath(vc::temporaryFolder()));
    // Set with chmod because the mode of a newly made folder is narrowed by the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(vc::temporaryFolder()).constData(), 0777), 0);
    const auto dir = vc::temporaryDirectory("d");
    ASSERT_TRUE(dir);
    EXPECT_EQ(modeOf(vc::temporaryFolder()) & 07777, 0700u);
}

TEST_F(TemporaryTest, aFolderOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the folder to another user";
    ASSERT_TRUE(QDir().mkpath(vc::temporaryFolder()));
    const QByteArray folder = QFile::encodeName(vc::temporaryFolder());
    ASSERT_EQ(::chown(folder.constData(), 65534, 65534), 0);
    vc::log::setLevel(vc::log::Error);
    vc::log::Capture capture;
    EXPECT_FALSE(vc::temporaryFile("report.pdf"));
    EXPECT_FALSE(vc::temporaryDirectory("pages"));
    // One message for each of the two failed calls.
    EXPECT_EQ(capture.lines().size(), 2);
    EXPECT_TRUE(QDir(vc::temporaryFolder()).isEmpty());
    // Added only after the check for an empty folder; root may write here although the folder is
    // not its own.
    touch(vc::temporaryFolder() + "/theirs");
    setAge(vc::temporaryFolder() + "/theirs", 5000);
    vc::removeTemporaryItemsOlderThan(1);
    EXPECT_TRUE(QFileInfo::exists(vc::temporaryFolder() + "/theirs"));
}

TEST_F(TemporaryTest, cleanUpRemovesOnlyOldItemsAndNeverFollowsLinks)
{
    const QString folder = vc::temporaryFolder();
    ASSERT_TRUE(vc::temporaryDirectory("probe"));  // creates the folder
    const QString outside = m_home.path() + "/precious";
    ASSERT_TRUE(QDir().mkpath(outside));
    touch(outside + "/photo.jpg");
    // The target and its folder are far past the limit, so following a link, or judging it by its
    // target, would show as a deletion.
    setAge(outside + "/photo.jpg", 30 * 86400);
    setAge(outside, 30 * 86400);

    touch(folder + "/fresh.pdf");
    // The limit below is 1000 seconds: 990 stays and 1010 goes. The ten seconds between leave room
    // for a slow run, in which the fresh file grows older too.
    setAge(folder + "/fresh.pdf", 990);
    touch(folder + "/old.pdf");
    setAge(folder + "/old.pdf", 1010);
    ASSERT_TRUE(QDir().mkpath(folder + "/oldDir/inner"));
    // Fresh itself, but it goes with the old directory: the age of the item directly in the folder
    // decides.
    touch(folder + "/oldDir/inner/page.png");
    ASSERT_TRUE(QFile::link(outside, folder + "/oldDir/inner/linkToOutside"));
    // Comes after the directory is filled, because adding an entry sets its modification time to
    // now.
    setAge(folder + "/oldDir", 5000);
    ASSERT_TRUE(QFile::link(outside, folder + "/oldLink"));
    setAge(folder + "/oldLink", 5000);
    ASSERT_TRUE(QFile::link(outside + "/photo.jpg", folder + "/freshLinkToOldFile"));

    vc::removeTemporaryItemsOlderThan(1000);

    // QDir::System makes the listing include links whose target is gone, so a broken link could
    // not go unnoticed.
    QStringList left = QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    left.sort();
    // The probe folder was made just now; the fresh link is judged by its own age, not its
    // target's.
    ASSERT_EQ(left.size(), 3) << left.join(' ').toStdString();
    EXPECT_TRUE(left.contains("fresh.pdf"));
    EXPECT_TRUE(left.contains("freshLinkToOldFile"));
    EXPECT_TRUE(QFileInfo::exists(outside + "/photo.jpg"));
}

TEST_F(TemporaryTest, cleanUpOfAMissingFolderDoesNothing)
{
    // With a limit of 0 no age would protect an item. The clean-up must not create the folder just
    // to look into it.
    vc::removeTemporaryItemsOlderThan(0);
    EXPECT_FALSE(QFileInfo::exists(vc::temporaryFolder()));
}

TEST_F(TemporaryTest, failuresAreLoggedWithTheFolder)
{
    // A file where the cache folder should be: nothing can be created inside it.
    touch(m_home.path() + "/blocked");
    // Takes effect at once, because the cache location is looked up on each call and not
    // remembered from earlier.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.path() + "/blocked"));
    vc::log::setLevel(vc::log::Error);
    vc::log::Capture capture;
    EXPECT_FALSE(vc::temporaryFile("report.pdf"));
    EXPECT_FALSE(vc::temporaryDirectory("pages"));
    // The message shortens the home directory to "~", so the expected text starts there and not
    // with the full path.
    const QString described = "~/blocked/vellumcast/tmp/"
                              + QString::fromLocal8Bit(program_invocation_short_name) + "_TSTemporary";
    // Comparing the whole list also rules out extra lines, such as one for each folder that could
    // not be made.
    EXPECT_EQ(capture.lines(), (QStringList{"Failed to create temporary file within: " + described,
                                            "Failed to create temporary directory within: " + described}));
    vc::log::setLevel(0);
    // A second capture starts empty, so the two messages collected above do not count here.
    vc::log::Capture quiet;
    // The call still fails as before; the level only decides whether it is reported.
    EXPECT_FALSE(vc::temporaryFile("report.pdf"));
    EXPECT_TRUE(quiet.lines().isEmpty());
}

} // namespace
