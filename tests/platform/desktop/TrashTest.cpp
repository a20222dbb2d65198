/*
 * Moves real files to the trash inside a temporary home and checks both halves of the result: the
 * file under Trash/files and its record under Trash/info. Each test writes its sources with
 * writeFile(), calls moveToTrash() and reads the record back with readInfo(). The two names must
 * always match, with the record adding ".trashinfo", and that pairing drives the cases on
 * duplicate, missing and overlong names. Every test makes its own PrivateHome before touching a
 * path, so the trash starts out empty and the numbering can be predicted.
 */
#include "platform/desktop/Trash.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Creates missing parent folders, so a test can also place files straight into a trash that does
// not exist yet. The path is returned to let callers create and name a source in one step.
QString writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // EXPECT is used here and in readInfo() because a fatal ASSERT only compiles in functions that
    // return nothing.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

QMap<QString, QString> readInfo(const QString& infoPath)
{
    QFile file(infoPath);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << infoPath.toStdString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QMap<QString, QString> entries;
    EXPECT_FALSE(lines.isEmpty());
    // first() must not be called on an empty list, so an empty file is reported above and then
    // gives an empty map.
    if (!lines.isEmpty()) {
        EXPECT_EQ(lines.first().toStdString(), "[Trash Info]");
    }
    for (const QString& line : lines.mid(1)) {
        // Only the first '=' separates key and value, so a path that contains one itself stays
        // whole.
        const int eq = line.indexOf(QLatin1Char('='));
        entries.insert(line.left(eq), line.mid(eq + 1));
    }
    return entries;
}

} // namespace

TEST(Trash, fileGoesToHomeTrashWithItsInfo)
{
    vc::test::PrivateHome home;
    const QString source = writeFile(home.path() + QStringLiteral("/lib/Mötley Report.pdf"), "%PDF-1.4 one");
    // The deletion date is read as whole seconds, hence the second of slack: a file trashed at
    // 12:00:05.8 is recorded as 12:00:05, which is earlier than a start taken at 12:00:05.7.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    const vc::desktop::TrashResult result = vc::desktop::moveToTrash(source);

    ASSERT_TRUE(result.ok) << result.error.toStdString();
    const QString trash = home.path() + QStringLiteral("/data/Trash");
    EXPECT_EQ(result.trashedPath, trash + QStringLiteral("/files/Mötley Report.pdf"));
    EXPECT_FALSE(QFile::exists(source));
    QFile trashed(result.trashedPath);
    ASSERT_TRUE(trashed.open(QIODevice::ReadOnly));
    EXPECT_EQ(trashed.readAll(), QByteArray("%PDF-1.4 one"));

    // The record's file name keeps the plain name and only the Path inside is escaped: "ö" is the
    // UTF-8 bytes C3 B6 and becomes %C3%B6, a space becomes %20, and slashes stay.
    const auto info = readInfo(trash + QStringLiteral("/info/Mötley Report.pdf.trashinfo"));
    // The original path is stored URI-escaped, so a file manager can restore names with spaces.
    EXPECT_EQ(info.value(QStringLiteral("Path")).toStdString(),
              (QUrl::toPercentEncoding(home.path(), "/") + "/lib/M%C3%B6tley%20Report.pdf").toStdString());
    const QDateTime deleted = QDateTime::fromString(info.value(QStringLiteral("DeletionDate")), Qt::ISODate);
    ASSERT_TRUE(deleted.isValid()) << info.value(QStringLiteral("DeletionDate")).toStdString();
    EXPECT_GE(deleted, before);
    EXPECT_LE(deleted, QDateTime::currentDateTime().addSecs(1));
}

TEST(Trash, secondFileOfTheSameNameKeepsTheFirst)
{
    vc::test::PrivateHome home;
    const QString trash = home.path() + QStringLiteral("/data/Trash");
    const QString first = writeFile(home.path() + QStringLiteral("/a/Minutes.pdf"), "first");
    const QString second = writeFile(home.path() + QStringLiteral("/b/Minutes.pdf"), "second");
    // An orphan without info (left by another program) must not be overwritten either.
    writeFile(trash + QStringLiteral("/files/Minutes.2.pdf"), "orphan");

    // The order decides the names: the first file takes Minutes.pdf, so the second needs a number.
    // 2 is taken by the orphan, which leaves 3.
    const auto one = vc::desktop::moveToTrash(first);
    const auto two = vc::desktop::moveToTrash(second);

    ASSERT_TRUE(one.ok && two.ok);
    EXPECT_EQ(one.trashedPath, trash + QStringLiteral("/files/Minutes.pdf"));
    EXPECT_EQ(two.trashedPath, trash + QStringLiteral("/files/Minutes.3.pdf"));
    // A number that was tried and found taken must not leave a record behind, or the orphan would
    // seem to have come from /b.
    EXPECT_FALSE(QFile::exists(trash + QStringLiteral("/info/Minutes.2.pdf.trashinfo")));
    EXPECT_TRUE(readInfo(trash + QStringLiteral("/info/Minutes.3.pdf.trashinfo"))
                    .value(QStringLiteral("Path"))
                    .endsWith(QStringLiteral("/b/Minutes.pdf")));
    // Contents are compared after both moves, so an overwrite by either of them would show.
    for (const auto& [name, content] : {std::pair{"Minutes.pdf", "first"}, {"Minutes.2.pdf", "orphan"},
                                        {"Minutes.3.pdf", "second"}}) {
        QFile file(trash + QStringLiteral("/files/") + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(file.readAll(), QByteArray(content)) << name;
    }
}

TEST(Trash, missingFileIsAnErrorAndLeavesNoInfo)
{
    vc::test::PrivateHome home;
    const auto result = vc::desktop::moveToTrash(home.path() + QStringLiteral("/gone.pdf"));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
    // Hidden files are listed too, so a leftover whose name starts with a dot would be found. An
    // info folder that was never created also gives an empty list and passes.
    EXPECT_TRUE(QDir(home.path() + QStringLiteral("/data/Trash/info"))
                    .entryList(QDir::Files | QDir::Hidden)
                    .isEmpty());
}

TEST(Trash, aNameThatLooksLikeAPlaceholderKeepsItsNumberInPlace)
{
    vc::test::PrivateHome home;
    const QString trash = home.path() + QStringLiteral("/data/Trash");
    const QString first = writeFile(home.path() + QStringLiteral("/a/Memo %1.pdf"), "first");
    const QString second = writeFile(home.path() + QStringLiteral("/b/Memo %1.pdf"), "second");

    // The first file occupies the plain name, which forces a number on the second. Were the number
    // filled in with QString::arg() on text that already holds the name, the name's own %1 would
    // be replaced.
    ASSERT_TRUE(vc::desktop::moveToTrash(first).ok);
    const auto two = vc::desktop::moveToTrash(second);

    ASSERT_TRUE(two.ok) << two.error.toStdString();
    EXPECT_EQ(two.trashedPath, trash + QStringLiteral("/files/Memo %1.2.pdf"));
    EXPECT_TRUE(QFile::exists(trash + QStringLiteral("/info/Memo %1.2.pdf.trashinfo")));
}

TEST(Trash, longNamesAreShortenedToFitTheirInfoFile)
{
    // An info file name is the Trash name and ".trashinfo", and must fit in 255 bytes: names
    // over 245 bytes could not be trashed at all.
    const QString wide = QString(83, QChar(0x65E5));  // 249 bytes of three-byte characters
    // "e" and a combining acute accent: three bytes that read as one character.
    const auto accented = [](int count) { return QString::fromUtf8("e\u0301").repeated(count); };
    // The extension and the number come out of the 245 bytes first. ".pdf" leaves 241 bytes, room
    // for 80 three-byte characters (240), and ".2.pdf" leaves 239, room for 79 (237). For the
    // accented name, byte 241 is a bare "e": cutting there would be valid UTF-8 but would lose its
    // accent, so the whole pair goes. In the last case nothing is kept as an extension: the 250
    // bytes are cut to 245, or to 243 with ".2" at the very end.
    const struct {
        QString name;
        QStringList trashedAs;  // the first trashing, then a second file of the same name
        const char* why;
    } cases[] = {
        {QString(245 - 4, QLatin1Char('a')) + QStringLiteral(".pdf"),
         {QString(241, QLatin1Char('a')) + QStringLiteral(".pdf"), QString(239, QLatin1Char('a')) + QStringLiteral(".2.pdf")},
         "245 bytes fit as they are; the number takes room from the name"},
        {QString(246, QLatin1Char('b')) + QStringLiteral(".pdf"),
         {QString(241, QLatin1Char('b')) + QStringLiteral(".pdf"), QString(239, QLatin1Char('b')) + QStringLiteral(".2.pdf")},
         "250 bytes: cut before the extension"},
        {wide + QStringLiteral("cd.pdf"),
         {wide.left(80) + QStringLiteral(".pdf"), wide.left(79) + QStringLiteral(".2.pdf")},
         "255 bytes: cut at a character boundary, never inside one"},
        {accented(82) + QStringLiteral(".pdf"),
         {accented(80) + QStringLiteral(".pdf"), accented(79) + QStringLiteral(".2.pdf")},
         "a letter keeps its combining mark: cut before both"},
        {QString(200, QLatin1Char('c')) + QStringLiteral(". and then a sentence of fifty bytes after the dot"),
         {QString(200, QLatin1Char('c')) + QStringLiteral(". and then a sentence of fifty bytes after th"),
          QString(200, QLatin1Char('c')) + QStringLiteral(". and then a sentence of fifty bytes after .2")},
         "a long tail after the last dot is no extension"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The source itself must be a name the file system accepts, or the case would fail before
        // it reached the trash.
        ASSERT_LE(c.name.toUtf8().size(), 255);
        // A new home for each case, so its first file finds the trash empty and gets no number.
        vc::test::PrivateHome home;
        const QString trash = home.path() + QStringLiteral("/data/Trash");
        for (int i = 0; i < c.trashedAs.size(); ++i) {
            // Sources of the same name need different folders, lib0 and lib1. The name is appended
            // after arg() has run, so nothing in it can be taken for a placeholder. The content is
            // the round's number, which shows later that the right file was moved.
            const QString source = writeFile(home.path() + QStringLiteral("/lib%1/").arg(i) + c.name,
                                             QByteArray::number(i));

            const auto result = vc::desktop::moveToTrash(source);

            ASSERT_TRUE(result.ok) << result.error.toStdString();
            EXPECT_FALSE(QFile::exists(source));
            EXPECT_EQ(result.trashedPath.toStdString(), (trash + QStringLiteral("/files/") + c.trashedAs.at(i)).toStdString());
            // This checks the table itself: an expected name over 245 bytes would leave no room
            // for ".trashinfo".
            EXPECT_LE(c.trashedAs.at(i).toUtf8().size(), 245);
            QFile trashed(result.trashedPath);
            ASSERT_TRUE(trashed.open(QIODevice::ReadOnly));
            EXPECT_EQ(trashed.readAll(), QByteArray::number(i));
            // The info keeps the whole name, so that restoring gives the file its own name back.
            const auto info = readInfo(trash + QStringLiteral("/info/") + c.trashedAs.at(i) + QStringLiteral(".trashinfo"));
            EXPECT_EQ(QUrl::fromPercentEncoding(info.value(QStringLiteral("Path")).toUtf8()).toStdString(), source.toStdString());
        }
    }
}
