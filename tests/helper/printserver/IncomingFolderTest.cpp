/*
 * Checks how a printout's bytes become files: the short-lived copy in "Incoming", the lasting one
 * in "Saved Printouts", the purge of old Incoming entries, and how a path is shortened for the
 * log. The storage tests start with a home of their own, put something in the way (a taken name, a
 * link, a plain file), call the function and then look at the disk. The folder functions take a
 * flag: true creates the folder and answers an empty string on failure, false gives the path
 * without creating anything, so a test can plant a link or check for absence first. The archive
 * tests also hand an Incoming copy on to the archive and tell a shared file from a rewritten one
 * by its inode number.
 */
#include "helper/printserver/IncomingFolder.h"
#include "support/AppSupport.h"
#include "support/Log.h"
#include "tests/TestEnvironment.h"
#include "tests/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

using namespace vc;
using vc::test::readAll;

namespace {

// WriteOnly empties a file that is already there. A short or failed write gives a count other than
// data.size() and so false; the file is closed when the function returns.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Returns void because ASSERT_EQ needs that. A failure marks the test as failed but leaves only
// this helper, so the caller runs on.
void setModified(const QString& path, const QDateTime& when)
{
    // The first entry is the access time, the second the modification time. Nanoseconds are zero,
    // so an age measured against a whole second comes out exact. AT_SYMLINK_NOFOLLOW dates a link
    // itself; without it the link's target would get the time.
    const timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
}

} // namespace

TEST(IncomingCopy, SameTitleTwiceGivesTwoFiles)
{
    test::PrivateHome home;
    const auto first = saveIncomingData("one", QStringLiteral("Minutes"));
    const auto second = saveIncomingData("two", QStringLiteral("Minutes"));
    // Both results are dereferenced below, so the test has to stop here if either is empty.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(QFileInfo(*first).fileName(), QStringLiteral("Minutes.pdf"));
    EXPECT_EQ(QFileInfo(*second).fileName(), QStringLiteral("Minutes-1.pdf"));
    EXPECT_EQ(readAll(*first), "one");
    EXPECT_EQ(readAll(*second), "two");
    EXPECT_EQ(QFileInfo(*first).absolutePath(), incomingFolder(false));
    EXPECT_EQ(QFileInfo(*first).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0) << "only the user reads a copy";
}

// A name someone planted as a link must be skipped, not followed into the file it points at.
TEST(IncomingCopy, NeverWritesThroughAPlantedLink)
{
    test::PrivateHome home;
    const QString victim = home.path() + QStringLiteral("/victim.txt");
    ASSERT_TRUE(writeFile(victim, "precious"));
    ASSERT_FALSE(incomingFolder(true).isEmpty());
    // The link takes the very name the title would get, so the copy has to move on to
    // "Minutes-1.pdf". Opening "Minutes.pdf" for writing in the ordinary way would follow the link
    // and overwrite "precious".
    ASSERT_TRUE(QFile::link(victim, incomingFolder(false) + QStringLiteral("/Minutes.pdf")));

    const auto copy = saveIncomingData("printout", QStringLiteral("Minutes"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(QFileInfo(*copy).fileName(), QStringLiteral("Minutes-1.pdf"));
    EXPECT_EQ(readAll(victim), "precious");
}

TEST(IncomingCopy, NoDataNoCopy)
{
    test::PrivateHome home;
    EXPECT_FALSE(saveIncomingData({}, QStringLiteral("Minutes")));
    EXPECT_FALSE(QFileInfo::exists(incomingFolder(false) + QStringLiteral("/Minutes.pdf")));
}

TEST(IncomingCopy, AFolderThatCannotBeCreatedIsLogged)
{
    test::PrivateHome home;
    log::setLevel(log::Error | log::Warning | log::Info);
    log::Capture capture;
    // A plain file where the shared folder should be.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(applicationSupportFolder()).path()));
    // With a file under the support folder's own name, neither that folder nor "Incoming" beneath
    // it can be created. The parent had to be made first, or this write would fail for lack of a
    // directory.
    ASSERT_TRUE(writeFile(applicationSupportFolder(), "in the way"));
    EXPECT_FALSE(saveIncomingData("x", QStringLiteral("T")));
    EXPECT_TRUE(capture.contains(QStringLiteral("Failed to create: ")));
    EXPECT_TRUE(capture.contains(QStringLiteral("Error: ")));
}

// A folder that is not there to write into, though something has its name (a link the user
// made that leads nowhere now, or a file), is a failure when it is asked for, not later when the
// printout is written; the log says why in words, not only by number.
TEST(IncomingCopy, AFolderTakenByALinkToNowhereOrAFileIsAFailureInWords)
{
    // The expected words carry the errno value and its text: 2 is ENOENT, for a link whose target
    // does not exist, and 20 is ENOTDIR, for a plain file.
    const struct { const char* folder; bool link; const char* words; } cases[] = {
        {"Incoming", true, "NSPOSIXErrorDomain 2: No such file or directory"},
        {"Saved Printouts", true, "NSPOSIXErrorDomain 2: No such file or directory"},
        {"Incoming", false, "NSPOSIXErrorDomain 20: Not a directory"},
    };
    // Each case has a home and a log capture of its own. The first two expect the same words, so
    // with a shared capture the line from the first would hide a missing one in the second.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        test::PrivateHome home;
        log::setLevel(log::Error | log::Warning | log::Info);
        log::Capture capture;
        // The support folder itself must be in order, so that the failure comes from the last part
        // of the path alone.
        ASSERT_FALSE(ensureApplicationSupportFolder().isEmpty());
        const QString path = applicationSupportFolder() + QLatin1Char('/') + QString::fromLatin1(c.folder);
        if (c.link)
            ASSERT_TRUE(QFile::link(home.path() + QStringLiteral("/gone"), path));
        else
            ASSERT_TRUE(writeFile(path, "in the way"));
        const bool incoming = QLatin1String(c.folder) == QLatin1String("Incoming");
        EXPECT_TRUE((incoming ? incomingFolder(true) : archiveFolder(true)).isEmpty());
        if (incoming) {
            EXPECT_FALSE(saveIncomingData("%PDF-1.4", QStringLiteral("T")));
        }
        EXPECT_TRUE(capture.contains(QStringLiteral("Error: ") + QLatin1String(c.words))) << capture.lines().join('\n').toStdString();
    }
}

// A copy lives until its printout was handled or dropped, whichever comes first, and goes once:
// a holder that lets go late must not remove a later printout's copy that took the freed name.
TEST(IncomingCopy, GoesOnceWhenRemovedOrLetGo)
{
    test::PrivateHome home;
    // This pointer is the only owner, so the reset further down really destroys the object.
    std::shared_ptr<IncomingCopy> first = IncomingCopy::save("one", QStringLiteral("Minutes"), IncomingDurability::Synced);
    ASSERT_TRUE(first);
    EXPECT_EQ(readAll(first->path()), "one");
    EXPECT_EQ(first->title(), QStringLiteral("Minutes"));
    first->remove();
    EXPECT_FALSE(QFileInfo::exists(first->path()));

    std::shared_ptr<IncomingCopy> second = IncomingCopy::save("two", QStringLiteral("Minutes"), IncomingDurability::Lazy);
    ASSERT_TRUE(second);
    // The rest of the test depends on this: both objects now name "Minutes.pdf", the first already
    // removed, the second live. If the first deleted by path once more when destroyed, "two" would
    // vanish.
    ASSERT_EQ(second->path(), first->path()) << "the freed name is taken again";
    first.reset();
    EXPECT_EQ(readAll(second->path()), "two");
    // Taken before the reset, after which the pointer is null and can no longer be asked.
    const QString path = second->path();
    second.reset();   // dropped unhandled, as when the receiver stops before the print server has it
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(IncomingArchive, SameTitleTwiceKeepsBothWithoutLeftovers)
{
    test::PrivateHome home;
    const ArchiveOutcome first = archiveData("one", QStringLiteral("Menu"));
    // The title already ends in ".pdf", which must not be doubled: it counts as the same name as
    // "Menu", so the second file becomes "Menu-1.pdf" and not "Menu.pdf.pdf".
    const ArchiveOutcome second = archiveData("two", QStringLiteral("Menu.pdf"));
    ASSERT_FALSE(first.path.isEmpty());
    ASSERT_FALSE(second.path.isEmpty());
    EXPECT_EQ(QFileInfo(first.path).fileName(), QStringLiteral("Menu.pdf"));
    EXPECT_EQ(QFileInfo(second.path).fileName(), QStringLiteral("Menu-1.pdf"));
    EXPECT_EQ(readAll(first.path), "one");
    EXPECT_EQ(readAll(second.path), "two");
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would show.
    // QDir sorts by name, and "-" comes before ".", which puts "Menu-1.pdf" first.
    const QStringList entries = QDir(archiveFolder(false)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Menu-1.pdf"), QStringLiteral("Menu.pdf")})) << "no temporary file stays";
}

TEST(IncomingArchive, NeverReplacesOrFollowsWhatIsThere)
{
    test::PrivateHome home;
    const QString victim = home.path() + QStringLiteral("/victim.txt");
    ASSERT_TRUE(writeFile(victim, "precious"));
    ASSERT_FALSE(archiveFolder(true).isEmpty());
    ASSERT_TRUE(QFile::link(victim, archiveFolder(false) + QStringLiteral("/Menu.pdf")));
    // Two names are now taken, one by a link and one by a file, so the first free one is
    // "Menu-2.pdf".
    ASSERT_TRUE(writeFile(archiveFolder(false) + QStringLiteral("/Menu-1.pdf"), "earlier"));

    const ArchiveOutcome outcome = archiveData("new", QStringLiteral("Menu"));
    EXPECT_EQ(QFileInfo(outcome.path).fileName(), QStringLiteral("Menu-2.pdf"));
    EXPECT_EQ(readAll(victim), "precious");
    EXPECT_EQ(readAll(archiveFolder(false) + QStringLiteral("/Menu-1.pdf")), "earlier");
}

// A user who keeps the library on another disk links "Saved Printouts" there; printouts must
// still arrive in it (only the purge of "Incoming" refuses to follow a link).
TEST(IncomingArchive, ASavedPrintoutsFolderLinkedElsewhereIsWrittenThrough)
{
    test::PrivateHome home;
    QTemporaryDir elsewhere;
    // Asking for "Incoming" creates the parent folder while leaving the name "Saved Printouts"
    // free for the link below.
    ASSERT_FALSE(incomingFolder(true).isEmpty()) << "the application support folder exists";
    ASSERT_TRUE(QFile::link(elsewhere.path(), archiveFolder(false)));
    const ArchiveOutcome outcome = archiveData("kept", QStringLiteral("Menu"));
    ASSERT_FALSE(outcome.path.isEmpty()) << outcome.error;
    // Read through the target directory, not through outcome.path, to show that the bytes arrived
    // behind the link.
    EXPECT_EQ(readAll(elsewhere.filePath(QStringLiteral("Menu.pdf"))), "kept");
}

// Uses lstat, so a symbolic link answers with its own inode and not its target's. A path that
// cannot be examined gives 0.
ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// The archive takes the Incoming copy over as a second name while it is what was written, and
// writes the bytes from memory when it is not: what lands in the library is always the printout.
TEST(IncomingArchive, TakesOverTheIncomingCopyOnlyWhileItIsWhatWasWritten)
{
    // The change runs between saving the copy and archiving it. "linked" says whether the archived
    // file must share the copy's inode, and "name" is the file name expected in the library.
    struct Case {
        const char* why;
        std::function<void(const QString& copy, const QString& home)> change;
        bool linked;
        QString name;
    };
    const Case cases[] = {
        {"an untouched copy", [](const QString&, const QString&) {}, true, QStringLiteral("Menu.pdf")},
        {"an untouched copy, its name taken in the library",
         [](const QString&, const QString&) {
             // Nothing has been archived yet, so the folder has to be created here. A taken name
             // alone is no reason to write the bytes anew: the copy is still linked in, as
             // "Menu-1.pdf".
             ASSERT_TRUE(writeFile(archiveFolder(true) + QStringLiteral("/Menu.pdf"), "earlier"));
         },
         true, QStringLiteral("Menu-1.pdf")},
        {"a copy that grew",
         [](const QString& copy, const QString&) {
             // The copy grows from 8 bytes to 9. The file is closed when the lambda ends, so the
             // extra byte is on disk before the archive looks.
             QFile file(copy);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("!");
         },
         false, QStringLiteral("Menu.pdf")},
        {"a copy others may read",
         [](const QString& copy, const QString&) { ASSERT_EQ(::chmod(QFile::encodeName(copy).constData(), 0644), 0); },
         false, QStringLiteral("Menu.pdf")},
        {"a copy with another name besides",
         [](const QString& copy, const QString& home) {
             // The content is unchanged, but a second hard link means a later write through "x"
             // would also change the archived file if that shared the inode.
             ASSERT_EQ(::link(QFile::encodeName(copy).constData(), QFile::encodeName(home + QStringLiteral("/x")).constData()), 0);
         },
         false, QStringLiteral("Menu.pdf")},
        {"a copy replaced by a link to a file of the same size",
         [](const QString& copy, const QString& home) {
             // Eight bytes, as many as "%PDF-1.4", so comparing sizes cannot tell this file from
             // the printout.
             ASSERT_TRUE(writeFile(home + QStringLiteral("/victim"), "XXXXXXXX"));
             // Moved aside rather than removed, so that no new file can get its inode number.
             ASSERT_TRUE(QFile::rename(copy, home + QStringLiteral("/moved")));
             ASSERT_EQ(::symlink(QFile::encodeName(home + QStringLiteral("/victim")).constData(),
                                 QFile::encodeName(copy).constData()), 0);
         },
         false, QStringLiteral("Menu.pdf")},
        {"a copy that is gone",
         [](const QString& copy, const QString& home) {
             // The path leads nowhere now, yet archiving must succeed from the bytes in memory.
             // Moving the file keeps its inode in use, so a newly written file cannot get the same
             // number and pass for a linked one.
             ASSERT_TRUE(QFile::rename(copy, home + QStringLiteral("/moved")));
         },
         false, QStringLiteral("Menu.pdf")},
    };
    for (const auto& c : cases) {
        test::PrivateHome home;
        const QByteArray data = "%PDF-1.";
        const auto copy = saveIncomingData(data + "4", QStringLiteral("Menu"));
        ASSERT_TRUE(copy) << c.why;
        // Noted before the change, which may move the copy away or put something else at its path.
        const ino_t written = inodeOf(*copy);
        c.change(*copy, home.path());

        const ArchiveOutcome outcome = archiveData(data + "4", QStringLiteral("Menu"), *copy);
        ASSERT_FALSE(outcome.path.isEmpty()) << c.why << ": " << outcome.error;
        EXPECT_EQ(QFileInfo(outcome.path).fileName(), c.name) << c.why;
        EXPECT_EQ(readAll(outcome.path), data + "4") << c.why;
        // An equal inode means the library entry is a second name for the copy; a different one
        // means a file of its own was written.
        EXPECT_EQ(inodeOf(outcome.path) == written, c.linked) << c.why;
        // This matters most for the copy changed to 0644: its wider permissions must not reach the
        // library.
        EXPECT_EQ(QFileInfo(outcome.path).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0) << c.why;
        // The Hidden flag adds dot files to the ordinary ones, so the filter keeps just the names
        // that start with a dot.
        const QStringList hidden = QDir(archiveFolder(false)).entryList(QDir::Hidden | QDir::Files).filter(QRegularExpression("^\\."));
        EXPECT_TRUE(hidden.isEmpty()) << c.why << ": no temporary file stays";
        if (QFileInfo::exists(home.path() + QStringLiteral("/victim"))) {
            EXPECT_EQ(readAll(home.path() + QStringLiteral("/victim")), "XXXXXXXX") << c.why;
        }
    }
}

// Linking cannot cross file systems: a library kept on another one gets the bytes written.
TEST(IncomingArchive, ALibraryOnAnotherFileSystemGetsTheBytesWritten)
{
    test::PrivateHome home;
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/vc-archive-XXXXXX"));
    ASSERT_TRUE(elsewhere.isValid());
    const auto copy = saveIncomingData("%PDF-1.4", QStringLiteral("Menu"));
    ASSERT_TRUE(copy);
    struct stat incoming {}, library {};
    ASSERT_EQ(::stat(QFile::encodeName(*copy).constData(), &incoming), 0);
    ASSERT_EQ(::stat(QFile::encodeName(elsewhere.path()).constData(), &library), 0);
    // On one file system a hard link would succeed and the fallback would not be exercised, so the
    // test is skipped instead of passing without proof.
    if (incoming.st_dev == library.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system as the test's home here";
    ASSERT_TRUE(QFile::link(elsewhere.path(), archiveFolder(false)));

    const ArchiveOutcome outcome = archiveData("%PDF-1.4", QStringLiteral("Menu"), *copy);
    ASSERT_FALSE(outcome.path.isEmpty()) << outcome.error;
    EXPECT_EQ(readAll(elsewhere.filePath(QStringLiteral("Menu.pdf"))), "%PDF-1.4");
    EXPECT_EQ(readAll(*copy), "%PDF-1.4") << "the copy stays for its printout";
}

TEST(IncomingPurge, RemovesWhatIsOlderThanADayAndFollowsNoLink)
{
    test::PrivateHome home;
    const QString incoming = incomingFolder(true);
    ASSERT_FALSE(incoming.isEmpty());
    // A fixed time makes the limit exact: a day earlier is 1,799,913,600. A file dated to that
    // second stays, one dated 1,799,913,599 goes. With the real clock, the time the test takes
    // would shift the limit.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const QDateTime dayAgo = now.addSecs(-86'400);

    const QString outside = home.path() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/keep.txt"), "mine"));
    // At 86,410 seconds this file is old enough to be purged, so it survives only if neither link
    // to its folder is followed.
    setModified(outside + QStringLiteral("/keep.txt"), dayAgo.addSecs(-10));

    const struct { const char* name; QDateTime modified; bool removed; const char* why; } cases[] = {
        {"exactly-a-day.pdf", dayAgo, false, "exactly 86,400 seconds old stays"},
        {"a-second-more.pdf", dayAgo.addSecs(-1), true, "one second more goes"},
        {"fresh.pdf", now.addSecs(-5), false, "fresh"},
    };
    for (const auto& c : cases) {
        const QString path = incoming + QLatin1Char('/') + QLatin1String(c.name);
        ASSERT_TRUE(writeFile(path, "x"));
        // Dated after the write, since writing sets the modification time to the present.
        setModified(path, c.modified);
    }
    const QString oldFolder = incoming + QStringLiteral("/old-folder");
    ASSERT_TRUE(QDir().mkpath(oldFolder + QStringLiteral("/inner")));
    ASSERT_TRUE(writeFile(oldFolder + QStringLiteral("/inner/file.pdf"), "x"));
    ASSERT_TRUE(QFile::link(outside, oldFolder + QStringLiteral("/link-to-outside")));
    // Comes after the folder has been filled, because adding an entry renews a directory's
    // modification time. What lies inside keeps its fresh dates, so the folder's own age decides.
    setModified(oldFolder, dayAgo.addSecs(-100));
    const QString oldLink = incoming + QStringLiteral("/old-link");
    ASSERT_TRUE(QFile::link(outside, oldLink));
    setModified(oldLink, dayAgo.addSecs(-100));

    purgeIncomingFolder(now);

    for (const auto& c : cases)
        EXPECT_EQ(QFileInfo::exists(incoming + QLatin1Char('/') + QLatin1String(c.name)), !c.removed) << c.why;
    EXPECT_FALSE(QFileInfo::exists(oldFolder)) << "an old folder goes with its content";
    // Asks about the link itself; exists() would look at the target and also say no for a link
    // that stayed behind but pointed nowhere.
    EXPECT_FALSE(QFileInfo(oldLink).isSymLink()) << "an old link goes itself";
    EXPECT_EQ(readAll(outside + QStringLiteral("/keep.txt")), "mine") << "what links point at stays";
}

TEST(IncomingPurge, ALinkInPlaceOfTheFolderIsLeftAlone)
{
    test::PrivateHome home;
    const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(writeFile(elsewhere + QStringLiteral("/old.txt"), "mine"));
    // The purge below is given no time, so the age is set from the real clock, three days back and
    // far from the one-day limit.
    setModified(elsewhere + QStringLiteral("/old.txt"), QDateTime::currentDateTimeUtc().addDays(-3));
    ASSERT_TRUE(QDir().mkpath(applicationSupportFolder()));
    ASSERT_TRUE(QFile::link(elsewhere, incomingFolder(false)));
    purgeIncomingFolder();
    EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/old.txt")));
}

TEST(IncomingPurge, NoFolderNothingToDo)
{
    test::PrivateHome home;
    purgeIncomingFolder();
    EXPECT_FALSE(QFileInfo::exists(incomingFolder(false))) << "the purge does not create the folder";
}

TEST(RedactedPath, HidesTheFileName)
{
    // HOME belongs to the whole process and is put back at the end. The checks in between use
    // EXPECT, not ASSERT, so a mismatch cannot return early and leave the changed value to later
    // tests.
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", "/home/bobby");
    EXPECT_EQ(describeRedactedPathForLog(QStringLiteral("/home/bobby/Documents/Secret plan.pdf")),
              QStringLiteral("~/Documents/<file>"));
    // An empty path gets a word of its own, so the log line does not end in a blank.
    EXPECT_EQ(describeRedactedPathForLog(QString()), QStringLiteral("(none)"));
    qputenv("HOME", saved);
}
