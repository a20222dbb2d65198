/*
 * Tests the file functions of vc::files on real files in a temporary folder: writing under a free
 * name, claiming a new file, renaming, opening folders and copying between descriptors. Results
 * are errno values, with 0 for success. Writers work relative to an open folder descriptor and
 * take candidate names from a generator such as numbered(). Tests then read the folder back by
 * path, to show that the right bytes arrived and that a refused or failed operation left nothing
 * behind.
 */
#include "platform/files/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace vc::files;

// GoogleTest builds a new fixture for each test, so tests do not see each other's files. Loops
// that need an empty folder per case clear it themselves.
class SafeFileTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // Returns void because ASSERT_TRUE needs that. A failure here ends this helper, not the test
    // that called it.
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The marker text keeps a file that cannot be opened apart from one that is empty.
    QByteArray read(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Every entry, hidden ones included: a temporary file left behind is a fault too.
    QStringList entries() const
    {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Name);
    }
    // Uses EXPECT_TRUE, as ASSERT_TRUE cannot be used in a function that returns a value. The
    // caller owns the descriptor.
    UniqueFd folder() const
    {
        UniqueFd fd = openFolder(m_dir.path());
        EXPECT_TRUE(fd.valid());
        return fd;
    }

    QTemporaryDir m_dir;
};

// Makes a generator of candidate names that ends with an empty string. For "Doc" and 3, attempts
// 0, 1 and 2 give Doc.pdf, Doc-1.pdf and Doc-2.pdf, and attempt 3 gives the empty string. The
// lambda copies base and count because it outlives this call.
NameCandidates numbered(const QString& base, int count)
{
    return [=](int attempt) {
        if (attempt >= count)
            return QString();
        return attempt == 0 ? base + QStringLiteral(".pdf") : QStringLiteral("%1-%2.pdf").arg(base).arg(attempt);
    };
}

TEST_F(SafeFileTest, WritingTakesTheFirstFreeNameAndLeavesTakenOnesAlone)
{
    struct Case {
        const char* why;
        QStringList taken;          // regular files present before
        QStringList links;          // links planted at candidate names, pointing outside
        QString expected;           // name the new file gets; empty: none left
    } const cases[] = {
        {"a free first name is taken as it is", {}, {}, QStringLiteral("Doc.pdf")},
        {"a taken name moves on and keeps the old file", {QStringLiteral("Doc.pdf")}, {}, QStringLiteral("Doc-1.pdf")},
        {"a planted link is skipped, never written through",
         {}, {QStringLiteral("Doc.pdf"), QStringLiteral("Doc-1.pdf")}, QStringLiteral("Doc-2.pdf")},
        {"no candidate left is EEXIST with nothing left behind",
         {QStringLiteral("Doc.pdf"), QStringLiteral("Doc-1.pdf"), QStringLiteral("Doc-2.pdf")}, {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        QTemporaryDir outside;
        // Each case starts with an empty folder at the same path, which path() and the other
        // helpers go on using.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        for (const QString& name : c.taken)
            write(name, "old " + name.toUtf8());
        // The link targets do not exist. A write that followed a link would create its file in the
        // outside folder, which is checked to be empty at the end.
        for (const QString& name : c.links)
            ASSERT_EQ(::symlink(QFile::encodeName(outside.path() + QLatin1Char('/') + name).constData(),
                                QFile::encodeName(path(name)).constData()), 0);
        // The listing includes QDir::System because links with no target count as system entries
        // there; without it the planted links would be missing.
        const QStringList before = entries();

        // Opened after the folder was recreated: a descriptor from before would still refer to the
        // removed one.
        const UniqueFd dir = folder();
        const Placement placed = writeUnderFreeName(dir.get(), "new bytes", numbered(QStringLiteral("Doc"), 3),
                                                    Durability::Synced);

        EXPECT_EQ(placed.name, c.expected);
        EXPECT_EQ(placed.error, c.expected.isEmpty() ? EEXIST : 0);
        // The folder must hold what it held before plus the new name, and nothing else. Sorting is
        // needed to match entries(): Doc-1.pdf comes before Doc.pdf, because '-' sorts before '.'.
        QStringList after = before;
        if (!c.expected.isEmpty()) {
            after.append(c.expected);
            after.sort();
            EXPECT_EQ(read(c.expected), "new bytes");
        }
        EXPECT_EQ(entries(), after);
        for (const QString& name : c.taken)
            EXPECT_EQ(read(name), "old " + name.toUtf8());
        EXPECT_TRUE(QDir(outside.path()).isEmpty()) << "wrote through a planted link";
    }
}

TEST_F(SafeFileTest, NewFilesArePrivateUnlessAskedOtherwise)
{
    const UniqueFd dir = folder();
    const Placement privateFile = writeUnderFreeName(dir.get(), "x", numbered(QStringLiteral("A"), 1), Durability::Flushed);
    const Placement sharedFile = writeUnderFreeName(dir.get(), "x", numbered(QStringLiteral("B"), 1), Durability::Flushed, 0644);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path(privateFile.name)).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(path(sharedFile.name)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(SafeFileTest, AFailedWriteIsReportedAndPublishesNothing)
{
    // /dev/full answers every write with ENOSPC, like a full disk.
    const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.valid());
    // The error comes back as the return value, so the test does not look at errno.
    EXPECT_EQ(writeAll(full.get(), QByteArray(100, 'x')), ENOSPC);
    EXPECT_EQ(writeAll(full.get(), QByteArray()), 0) << "nothing to write is no failure";
}

TEST_F(SafeFileTest, ANewFileIsClaimedOnceAndNeverLeftHalfWritten)
{
    const UniqueFd dir = folder();
    // Starts as true so that the first call has to clear it. The second call then shows that
    // EEXIST leaves it false, which lets a caller tell a taken name from a file whose bytes could
    // not be written.
    bool unwritten = true;
    EXPECT_EQ(writeNewFile(dir.get(), "info", "first", 0600, &unwritten), 0);
    EXPECT_FALSE(unwritten);
    EXPECT_EQ(writeNewFile(dir.get(), "info", "second", 0600, &unwritten), EEXIST) << "a claimed name stays claimed";
    EXPECT_FALSE(unwritten) << "a taken name is no failed write";
    EXPECT_EQ(read(QStringLiteral("info")), "first");

    // A planted link is a taken name, never a way to write elsewhere.
    QTemporaryDir elsewhere;
    // The target is never created, so the link dangles, yet its name must still count as taken.
    const QString target = elsewhere.path() + QStringLiteral("/target");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(QStringLiteral("link"))).constData()), 0);
    EXPECT_EQ(writeNewFile(dir.get(), "link", "bytes"), EEXIST);
    EXPECT_FALSE(QFile::exists(target));
}

// A file that is synced once written goes to disk in pieces as it is written; whichever way,
// every byte lands where it belongs, also in a last piece shorter than the others.
TEST_F(SafeFileTest, LargeFilesHoldEveryByteWhenTheyGoToDiskPieceByPiece)
{
    // Each byte is computed from its index, so bytes that land a few places off do not match:
    // indexes 0, 1 and 2 give 0, 187 and 119.
    const auto patterned = [](qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i * 2654435761u) >> 13);
        return bytes;
    };
    const UniqueFd dir = folder();
    int file = 0;
    // One byte under 16 MiB, exactly 16 MiB, and 24 MiB plus 5 bytes, so that the data ends just
    // before, on and a little after a round boundary.
    for (const qsizetype size : {(qsizetype(16) << 20) - 1, qsizetype(16) << 20, (qsizetype(24) << 20) + 5}) {
        const QByteArray bytes = patterned(size);
        for (const Writeback writeback : {Writeback::Lazy, Writeback::AsWritten}) {
            SCOPED_TRACE(size);
            SCOPED_TRACE(writeback == Writeback::Lazy ? "lazy" : "as written");
            // The counter gives each write a name of its own, new-1 to new-6, since writeNewFile
            // refuses a taken one.
            const QByteArray name = "new-" + QByteArray::number(++file);
            ASSERT_EQ(writeNewFile(dir.get(), name, bytes, 0600, nullptr, writeback), 0);
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
            EXPECT_TRUE(read(QString::fromLatin1(name)) == bytes);
        }
        const Placement synced = writeUnderFreeName(dir.get(), bytes, numbered(QStringLiteral("synced"), 9),
                                                    Durability::Synced);
        ASSERT_EQ(synced.error, 0);
        EXPECT_TRUE(read(synced.name) == bytes);
        // Frees the name, so that the next size is again written as synced.pdf.
        QFile::remove(path(synced.name));
    }
    const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.valid());
    // The piecewise way of writing must report a full disk just as the plain one does.
    EXPECT_EQ(writeAll(full.get(), patterned(qsizetype(20) << 20), Writeback::AsWritten), ENOSPC);
}

TEST_F(SafeFileTest, RenamingNeverReplacesTheTarget)
{
    write(QStringLiteral("from"), "from");
    write(QStringLiteral("to"), "to");
    // The refusal must leave both files as they were, which the next two reads confirm.
    EXPECT_EQ(renameWithoutReplacing(path(QStringLiteral("from")), path(QStringLiteral("to"))), EEXIST);
    EXPECT_EQ(read(QStringLiteral("from")), "from");
    EXPECT_EQ(read(QStringLiteral("to")), "to");
    EXPECT_EQ(renameWithoutReplacing(path(QStringLiteral("from")), path(QStringLiteral("free"))), 0);
    EXPECT_EQ(read(QStringLiteral("free")), "from");
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("from"))));
}

TEST_F(SafeFileTest, AFolderReplacedByALinkIsNotOpened)
{
    QTemporaryDir elsewhere;
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(path(QStringLiteral("link"))).constData()), 0);
    int error = 0;
    const UniqueFd fd = openFolder(path(QStringLiteral("link")), &error);
    EXPECT_FALSE(fd.valid());
    // Both answers are right: open() with O_NOFOLLOW fails on a link with ELOOP, but on Linux with
    // ENOTDIR when O_DIRECTORY is given too.
    EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << error;

    // The user's own library folder may point elsewhere on purpose: asked to, the link is followed.
    const UniqueFd followed = openFolder(path(QStringLiteral("link")), &error, FolderLink::Follow);
    ASSERT_TRUE(followed.valid()) << error;
    // The variable still held the error of the refused call, so this shows that success resets it.
    EXPECT_EQ(error, 0);
    const Placement placed = writeUnderFreeName(followed.get(), "x", numbered(QStringLiteral("Kept"), 1), Durability::Flushed);
    EXPECT_EQ(placed.error, 0);
    EXPECT_TRUE(QFile::exists(elsewhere.path() + QStringLiteral("/Kept.pdf")));
}

TEST_F(SafeFileTest, ContentFilledThroughTheDescriptorIsPublishedWholeOrNotAtAll)
{
    // More than one read buffer of the copy, and not a multiple of it.
    QByteArray original(3 * 65536 + 1234, Qt::Uninitialized);
    // The pattern repeats every 251 bytes, which does not divide 65536, so blocks that were
    // swapped or repeated would show: index 0 holds 0, while index 65536 holds 175.
    for (qsizetype i = 0; i < original.size(); ++i)
        original[i] = char(i * 7 % 251);
    QTemporaryDir sources;
    const QString sourcePath = sources.path() + QStringLiteral("/source");
    {
        QFile file(sourcePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(original);
    }
    const struct {
        int failure;  // what the filler answers after copying; 0: success
        const char* why;
    } cases[] = {
        {0, "a copy from a descriptor arrives whole"},
        {EIO, "a filler that fails after writing leaves no file and no temporary behind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        // Opened anew for each case, because a copy leaves the descriptor's read position at the
        // end.
        const UniqueFd source(::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(source.valid());
        const UniqueFd dir = folder();

        const Placement placed = writeUnderFreeName(
            dir.get(),
            [&](int fd) {
                // A real copy error takes precedence over the case's own. With EIO the filler
                // fails after all bytes were written, so there is a complete temporary file to
                // clean up.
                const int error = copyAll(source.get(), fd);
                return error ? error : c.failure;
            },
            numbered(QStringLiteral("Copy"), 1), Durability::Flushed);

        EXPECT_EQ(placed.error, c.failure);
        if (c.failure == 0) {
            EXPECT_EQ(entries(), QStringList{QStringLiteral("Copy.pdf")});
            EXPECT_EQ(read(QStringLiteral("Copy.pdf")), original);
        } else {
            EXPECT_EQ(entries(), QStringList{});
        }
    }
    // A copy that cannot be written says why, like a write.
    const UniqueFd source(::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_CLOEXEC));
    const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(source.valid() && full.valid());
    EXPECT_EQ(copyAll(source.get(), full.get()), ENOSPC);
}

TEST_F(SafeFileTest, PlacementStopsAtTheFirstErrorThatIsNotATakenName)
{
    QStringList tried;
    // The callback creates no files and just plays the placing step. EEXIST for N.pdf moves on to
    // N-1.pdf, and EACCES there must end the search with the three remaining candidates untried.
    const Placement placed = placeUnderFreeName(numbered(QStringLiteral("N"), 5), [&](const QString& name) {
        tried.append(name);
        return tried.size() == 1 ? EEXIST : EACCES;
    });
    EXPECT_EQ(placed.error, EACCES);
    EXPECT_TRUE(placed.name.isEmpty());
    EXPECT_EQ(tried, (QStringList{QStringLiteral("N.pdf"), QStringLiteral("N-1.pdf")}));
}

} // namespace
