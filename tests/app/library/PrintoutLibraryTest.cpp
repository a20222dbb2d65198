// The printout library on real files in a private home, without widgets.
#include "tests/app/AppTestSupport.h"

#include "app/library/LibraryFolders.h"
#include "app/library/PrintoutFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLocale>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace vc;
using vc::test::fileNames;
using vc::test::filesIn;
using vc::test::printoutNamed;
using vc::test::readFile;
using vc::test::writePdf;

namespace {

// These names select a folder when given to PrintoutFolder. The tests reach the same folders on
// disk through library.queue() and library.saved(), so each name has to stay paired with its path.
const QString kQueue = QStringLiteral("Print Queue");
const QString kSaved = QStringLiteral("Saved Printouts");

// Sets both the access and the modification time to 1000000000 seconds after the epoch. A date
// that far back can't be confused with the time of the test run, so a check can tell a kept date
// from a fresh one.
void makeOld(const QString& path)
{
    struct utimbuf times {1000000000, 1000000000};  // 2001
    ::utime(QFile::encodeName(path).constData(), &times);
}

// The printouts every reload a spy on PrintoutFolder::reloaded saw reported as added.
QStringList addedIn(const QSignalSpy& reloads)
{
    // Joins the first argument of each recorded signal into one list. A file reported by two
    // reloads therefore appears twice, and comparing with a list of one name also proves that it
    // was reported once.
    QList<PDFFilePtr> added;
    for (const QList<QVariant>& reload : reloads)
        added.append(reload.at(0).value<QList<PDFFilePtr>>());
    return fileNames(added);
}

// A folder of the library, listed as its list shows it when it appears.
struct Listed : PrintoutFolder {
    // Reloading in the constructor fills printouts() at once from what is already on disk. Files a
    // test wants listed from the start must be written before this object is made, and a spy
    // attached afterwards doesn't see this first reload.
    explicit Listed(const QString& subFolderName) : PrintoutFolder(subFolderName) { reload(); }
};

} // namespace

TEST(AddFile, namesFollowTheAddRules)
{
    // Here existing names the files already in the queue, source is the name of the added file and
    // stored is the name it must get. Adding numbers a taken name with a hyphen before the
    // extension, unlike moving and copying, which use a space.
    const struct {
        QStringList existing;
        QString source;
        QString stored;
        const char* why;
    } cases[] = {
        {{}, QStringLiteral("Microsoft Word - Minutes.pdf"), QStringLiteral("Minutes.pdf"), "Word's prefix goes"},
        {{QStringLiteral("Minutes.pdf")}, QStringLiteral("Minutes.pdf"), QStringLiteral("Minutes-1.pdf"), "taken: -1"},
        {{QStringLiteral("Minutes.pdf"), QStringLiteral("Minutes-1.pdf")}, QStringLiteral("Microsoft Word, Minutes.pdf"),
         QStringLiteral("Minutes-2.pdf"), "the comma form, and the next free number"},
        {{}, QStringLiteral("Microsoft Word - Microsoft Word - A.pdf"), QStringLiteral("Microsoft Word - A.pdf"),
         "the prefix goes once"},
        {{QStringLiteral("Report.PDF")}, QStringLiteral("Report.PDF"), QStringLiteral("Report-1.PDF"), "own extension kept"},
        {{QStringLiteral("Scan")}, QStringLiteral("Scan"), QStringLiteral("Scan-1"), "no extension"},
        {{}, QStringLiteral(".Budget.pdf"), QStringLiteral("Budget.pdf"), "a hidden name would never be listed"},
        {{}, QStringLiteral("Microsoft Word - .pdf"), QStringLiteral("Untitled.pdf"), "nothing left of the name"},
        {{QStringLiteral("Invoice %1 of 3.pdf")}, QStringLiteral("Invoice %1 of 3.pdf"),
         QStringLiteral("Invoice %1 of 3-1.pdf"), "a name that looks like a placeholder stays as it is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case gets its own library, because a file left by an earlier case would take a name
        // and shift the expected number.
        test::Library library;
        for (const QString& name : c.existing)
            writePdf(library.queue() + QLatin1Char('/') + name, QStringLiteral("existing"));
        const QString source = library.source(c.source);
        writePdf(source, QStringLiteral("new"));
        // The source is aged before it is added. If the stored file took over its date, the check
        // at the end of the loop would see 2001 instead of the last 60 seconds.
        makeOld(source);
        const QByteArray original = readFile(source);

        const PlacedFile placed = PrintoutFolder::addFile(kQueue, source);

        // An optional error is set only on failure, and the streamed text is evaluated only when
        // the assertion fails, so reading failureReason here never touches an empty error.
        ASSERT_FALSE(placed.error) << placed.error->failureReason.toStdString();
        const QString stored = library.queue() + QLatin1Char('/') + c.stored;
        EXPECT_EQ(placed.path, stored);
        // The whole folder is compared, not just the new file. Sorting is needed because the
        // stored name is appended last: with Minutes.pdf and Minutes-1.pdf present, Minutes-2.pdf
        // ends up in the middle, since a hyphen sorts before a dot.
        QStringList expected = c.existing;
        expected.append(c.stored);
        expected.sort();
        EXPECT_EQ(filesIn(library.queue()), expected);  // and no temporary file left behind
        EXPECT_EQ(readFile(stored), original);
        EXPECT_EQ(readFile(source), original) << "the original stays";
        // The files already there were written with the text "existing" and the source with "new",
        // so equal bytes would mean that one of them had been replaced.
        for (const QString& name : c.existing)
            EXPECT_NE(readFile(library.queue() + QLatin1Char('/') + name), original) << "never overwritten";
        // A printout's date is the moment it was added.
        EXPECT_GT(QFileInfo(stored).lastModified(), QDateTime::currentDateTime().addSecs(-60));
    }
}

// A refusal has its own result: an empty path together with no error. Callers must check both,
// since an empty path alone doesn't tell a refusal from a failed copy.
TEST(AddFile, anythingButAPdfIsRefusedSilently)
{
    test::Library library;
    const QString text = library.source(QStringLiteral("notes.txt"));
    test::writeText(text, "just text");
    // Named like a PDF with none inside: the content decides, as it does in the helper.
    const QString misnamed = library.source(QStringLiteral("notes.pdf"));
    test::writeText(misnamed, "just text");

    // The three sources are a text file, a path where nothing was written and a text file with a
    // PDF's extension. A missing source thus counts as refused and not as an error.
    for (const QString& source : {text, library.source(QStringLiteral("missing.pdf")), misnamed}) {
        SCOPED_TRACE(source.toStdString());
        const PlacedFile placed = PrintoutFolder::addFile(kQueue, source);
        EXPECT_TRUE(placed.path.isEmpty());
        EXPECT_FALSE(placed.error) << "refused, not failed";
    }
    EXPECT_TRUE(filesIn(library.queue()).isEmpty());
}

TEST(AddFile, aFailedCopyComesBackAsItsError)
{
    test::Library library;
    QDir().mkpath(library.support());
    // With a plain file at the queue's path no folder can be made there, so the copy fails
    // whatever the permissions of the user running the test.
    test::writeText(library.queue(), "a file where the folder belongs");
    const QString source = library.source(QStringLiteral("Printed.pdf"));
    writePdf(source);

    const PlacedFile placed = PrintoutFolder::addFile(kQueue, source);

    EXPECT_TRUE(placed.path.isEmpty());
    ASSERT_TRUE(placed.error);
    // The description names the file that was being added. The reason is only required to be
    // present, so the test doesn't depend on its wording.
    EXPECT_EQ(placed.error->description, QString::fromUtf8("“\u2068Printed.pdf\u2069” could not be copied."));
    EXPECT_FALSE(placed.error->failureReason.isEmpty());
    EXPECT_TRUE(QFile::exists(source));
}

TEST(MoveAndCopy, namesFollowTheCopyRules)
{
    // Here existing lists files in the destination, not in the queue. In the first case
    // Minutes.PDF meets Minutes.pdf and Minutes 1.pdf: the extension becomes lower case, the plain
    // name and number 1 are taken, and the result is Minutes 2.pdf.
    const struct {
        bool move;
        QString fileName;
        QStringList existing;
        QString placed;
        const char* why;
    } cases[] = {
        {false, QStringLiteral("Minutes.PDF"), {QStringLiteral("Minutes.pdf"), QStringLiteral("Minutes 1.pdf")},
         QStringLiteral("Minutes 2.pdf"), "space and number, lower-case extension"},
        {true, QStringLiteral("Report.pdf"), {QStringLiteral("Report.pdf")}, QStringLiteral("Report 1.pdf"), "move"},
        {true, QStringLiteral("Scan"), {}, QStringLiteral("Scan.pdf"), "no extension gains .pdf"},
        {false, QStringLiteral("Plan.pdf"), {}, QStringLiteral("Plan.pdf"), "free name kept"},
        {false, QStringLiteral("Scan %1.pdf"), {QStringLiteral("Scan %1.pdf")}, QStringLiteral("Scan %1 1.pdf"),
         "a name that looks like a placeholder stays as it is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        writePdf(library.queue() + QLatin1Char('/') + c.fileName, QStringLiteral("mine"));
        makeOld(library.queue() + QLatin1Char('/') + c.fileName);
        QDir().mkpath(library.saved());  // made by its own list; moving never creates it
        for (const QString& name : c.existing)
            writePdf(library.saved() + QLatin1Char('/') + name, QStringLiteral("theirs"));
        // Read before the transfer, because after a move there is no file left at this path to
        // compare with.
        const QByteArray mine = readFile(library.queue() + QLatin1Char('/') + c.fileName);
        // Made after the file was written, so that its first reload finds the printout to
        // transfer.
        Listed queue(kQueue);
        const PDFFilePtr printout = printoutNamed(queue.printouts(), c.fileName);
        // Stops the case here if the printout wasn't listed, so that no null pointer goes into the
        // transfer.
        ASSERT_TRUE(printout);

        const PrintoutFolder::Outcome outcome = queue.transfer(
            {printout}, kSaved, c.move ? PrintoutFolder::Transfer::Move : PrintoutFolder::Transfer::Copy);

        EXPECT_TRUE(outcome.errors.isEmpty());
        // The outcome reports the same object that was passed in, not one that stands for the new
        // file.
        EXPECT_EQ(outcome.done, QList<PDFFilePtr>{printout});
        const QString placed = library.saved() + QLatin1Char('/') + c.placed;
        EXPECT_EQ(readFile(placed), mine);
        // The source must be gone after a move and still be there after a copy, which is exactly
        // the negation of the move flag.
        EXPECT_EQ(QFile::exists(library.queue() + QLatin1Char('/') + c.fileName), !c.move);
        for (const QString& name : c.existing)
            EXPECT_NE(readFile(library.saved() + QLatin1Char('/') + name), mine) << "never overwritten";
        // One file more than before means that the transfer added its result and left nothing else
        // visible behind.
        EXPECT_EQ(filesIn(library.saved()).size(), c.existing.size() + 1);
        // The object leaves the source list after a copy as well, although its file stays. The
        // next reload then lists that file again as a new object, which the following test relies
        // on.
        EXPECT_FALSE(queue.printouts().contains(printout));
        // A copy or move keeps the printout's date.
        EXPECT_EQ(QFileInfo(placed).lastModified().toSecsSinceEpoch(), 1000000000);
    }
}

TEST(MoveAndCopy, aCopyComesBackAsANewCheckedPrintout)
{
    test::Library library;
    writePdf(library.queue() + QStringLiteral("/A.pdf"));
    Listed queue(kQueue);
    // Listing the destination first matters: the list makes its folder, and a transfer doesn't.
    Listed archive(kSaved);
    const PDFFilePtr original = printoutNamed(queue.printouts(), QStringLiteral("A.pdf"));
    // Unchecking the original makes the difference visible. Were the old object listed again, it
    // would still be unchecked, whereas a new one starts out checked.
    original->setChecked(false);
    QSignalSpy queueReloads(&queue, &PrintoutFolder::reloaded);

    const PrintoutFolder::Outcome outcome = queue.transfer({original}, kSaved, PrintoutFolder::Transfer::Copy);

    ASSERT_TRUE(outcome.errors.isEmpty());
    // The transfer returns before the lists show the result. Both conditions are waited for
    // together, since the queue and the archive are separate objects that each reload.
    ASSERT_TRUE(test::waitUntil([&] {
        return printoutNamed(queue.printouts(), QStringLiteral("A.pdf")) && archive.printouts().size() == 1;
    }));
    const PDFFilePtr again = printoutNamed(queue.printouts(), QStringLiteral("A.pdf"));
    EXPECT_NE(again, original);
    EXPECT_TRUE(again->checked());
    // The queue reports the copied file as added even though it never left the disk, because its
    // object had been dropped from the list.
    EXPECT_EQ(addedIn(queueReloads), QStringList{QStringLiteral("A.pdf")});
}

TEST(LinkedFolders, takeWhatIsAddedMovedAndCopiedWhereTheyPoint)
{
    // The library's folders are the user's own: one they linked elsewhere is written where it points.
    const struct {
        // Performs one operation into the linked folder and returns whether it succeeded. The add
        // case has no use for the queue list and leaves that parameter unnamed.
        std::function<bool(const test::Library&, Listed&)> act;
        QString placed;
        const char* why;
    } cases[] = {
        {[](const test::Library& library, Listed&) {
             const QString source = library.source(QStringLiteral("Added.pdf"));
             writePdf(source);
             return !PrintoutFolder::addFile(kSaved, source).path.isEmpty();
         },
         QStringLiteral("Added.pdf"), "add"},
        {[](const test::Library&, Listed& queue) {
             return queue.transfer(queue.printouts(), kSaved, PrintoutFolder::Transfer::Copy).errors.isEmpty();
         },
         QStringLiteral("Mine.pdf"), "copy"},
        {[](const test::Library&, Listed& queue) {
             return queue.transfer(queue.printouts(), kSaved, PrintoutFolder::Transfer::Move).errors.isEmpty();
         },
         QStringLiteral("Mine.pdf"), "move"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        const QString elsewhere = library.source(QStringLiteral("Synced printouts"));
        QDir().mkpath(elsewhere);
        // The folder that holds the link has to exist first, because symlink creates the link
        // alone and no parent folders.
        QDir().mkpath(library.support());
        ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(library.saved()).constData()), 0);
        // Written in every case to keep the setup the same. When adding, this file simply stays in
        // the queue and must not show up in the linked folder.
        writePdf(library.queue() + QStringLiteral("/Mine.pdf"));
        Listed queue(kQueue);

        EXPECT_TRUE(c.act(library, queue));

        // Looking in the folder the link points to, and not through the link, proves where the
        // file was really written.
        EXPECT_EQ(filesIn(elsewhere), QStringList{c.placed});
        EXPECT_TRUE(QFileInfo(library.saved()).isSymLink()) << "the link stays as the user made it";
    }
}

TEST(Rename, newNamesAndTheirFiles)
{
    // A name that already ends in .pdf, in either case, keeps its ending; any other gets .pdf
    // appended, so Notes.txt becomes Notes.txt.pdf and is shown as Notes.txt. Refused are the
    // empty name, one with a path separator, one with a leading dot and one with a null character,
    // which would cut the path short in a C file call.
    const struct {
        QString newName;
        QString fileName;  // empty: refused
        QString shown;
    } cases[] = {
        {QStringLiteral("Notes"), QStringLiteral("Notes.pdf"), QStringLiteral("Notes")},
        {QStringLiteral("Notes.PDF"), QStringLiteral("Notes.PDF"), QStringLiteral("Notes")},
        {QStringLiteral("Notes.txt"), QStringLiteral("Notes.txt.pdf"), QStringLiteral("Notes.txt")},
        {QString(), QString(), QString()},
        {QStringLiteral("../Escaped"), QString(), QString()},
        {QStringLiteral(".Hidden"), QString(), QString()},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newName.toStdString());
        test::Library library;
        const QString path = library.queue() + QStringLiteral("/Draft.pdf");
        writePdf(path);
        PDFFile printout(path);

        // Returns an empty optional on success and the error otherwise.
        const auto error = printout.setDisplayName(c.newName);

        if (c.fileName.isEmpty()) {
            // A refused name must leave everything as it was: the file on disk, the path the
            // object holds and the name it shows.
            EXPECT_TRUE(error.has_value());
            EXPECT_EQ(filesIn(library.queue()), QStringList{QStringLiteral("Draft.pdf")});
            EXPECT_TRUE(filesIn(library.support()).isEmpty()) << "nothing escaped the folder";
            EXPECT_EQ(printout.filePath(), path);
            EXPECT_EQ(printout.displayName(), QStringLiteral("Draft"));
        } else {
            ASSERT_FALSE(error.has_value()) << error->failureReason.toStdString();
            EXPECT_EQ(filesIn(library.queue()), QStringList{c.fileName});
            // After a rename the object has to follow its file. The name, the URL and the display
            // name are checked separately, so a value left over from the old path would be
            // noticed.
            EXPECT_EQ(printout.fileName(), c.fileName);
            EXPECT_EQ(printout.fileURL(), QUrl::fromLocalFile(library.queue() + QLatin1Char('/') + c.fileName));
            EXPECT_EQ(printout.displayName(), c.shown);
        }
    }
}

TEST(LoadPrintouts, listsPdfsOfTheFolderTreeAndKeepsKnownObjects)
{
    test::Library library;
    writePdf(library.saved() + QStringLiteral("/Kept.pdf"));
    writePdf(library.saved() + QStringLiteral("/2026/Inner.pdf"));
    writePdf(library.saved() + QStringLiteral("/Scan"));  // a PDF without an extension
    // Hidden entries are passed over at both levels: this file for its own name, and the next one
    // because a folder above it is hidden, though its own name is ordinary.
    writePdf(library.saved() + QStringLiteral("/.Hidden.pdf"));
    writePdf(library.saved() + QStringLiteral("/.cache/InHiddenFolder.pdf"));
    test::writeText(library.saved() + QStringLiteral("/Notes.txt"), "text");
    test::writeText(library.saved() + QStringLiteral("/Picture.png"), "\x89PNG\r\n\x1a\n");
    Listed archive(kSaved);
    EXPECT_EQ(fileNames(archive.printouts()),
              (QStringList{QStringLiteral("Inner.pdf"), QStringLiteral("Kept.pdf"), QStringLiteral("Scan")}));

    const PDFFilePtr kept = printoutNamed(archive.printouts(), QStringLiteral("Kept.pdf"));
    // Changes state that lives only in the object. If the reload replaced the object, the new one
    // would be checked again and the user's choice would be lost.
    kept->setChecked(false);
    // One file goes and another comes between the two reloads, so the second has to drop, keep and
    // add entries in a single pass.
    QFile::remove(library.saved() + QStringLiteral("/Scan"));
    writePdf(library.saved() + QStringLiteral("/New.pdf"));
    QSignalSpy reloads(&archive, &PrintoutFolder::reloaded);
    archive.reload();

    EXPECT_EQ(fileNames(archive.printouts()),
              (QStringList{QStringLiteral("Inner.pdf"), QStringLiteral("Kept.pdf"), QStringLiteral("New.pdf")}));
    EXPECT_EQ(printoutNamed(archive.printouts(), QStringLiteral("Kept.pdf")), kept) << "same object across reloads";
    EXPECT_FALSE(kept->checked());
    // No event loop has run since the spy was attached, so this one signal comes directly from the
    // call to reload().
    ASSERT_EQ(reloads.size(), 1);
    // Only the new file counts as added. Kept.pdf is listed again but was already known, so it
    // isn't reported.
    EXPECT_EQ(addedIn(reloads), QStringList{QStringLiteral("New.pdf")});
}

TEST(LibraryNotifier, requestsBeforeTheLoopIsIdleGiveOneReloadThatKnowsItsCause)
{
    // Reloads requested while the user's own key is being handled are the user's: their new
    // files must not bring a tab forward.
    class KeyReceiver : public QObject {
    public:
        bool event(QEvent* event) override
        {
            if (event->type() != QEvent::KeyPress)
                return QObject::event(event);
            // Three requests in a row show that they are merged: each folder must still reload
            // just once.
            for (int i = 0; i < 3; ++i)
                PrintoutFolder::requestReload();
            return true;
        }
    };
    const struct {
        bool duringUserInput;
        const char* why;
    } cases[] = {
        {false, "requested in the background"},
        {true, "requested from the user's key press"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        Listed queue(kQueue);
        Listed archive(kSaved);
        QSignalSpy queueReloads(&queue, &PrintoutFolder::reloaded);
        QSignalSpy archiveReloads(&archive, &PrintoutFolder::reloaded);

        if (c.duringUserInput) {
            KeyReceiver receiver;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_M, Qt::ControlModifier);
            // sendEvent delivers the event directly, so all three requests are made while the key
            // press is being handled. The reload itself comes later, when the key is no longer
            // being handled, so the cause has to be remembered from the time of the request.
            QCoreApplication::sendEvent(&receiver, &press);
        } else {
            for (int i = 0; i < 3; ++i)
                PrintoutFolder::requestReload();
        }
        // A fixed wait instead of waitUntil, because the test must also notice a second reload,
        // and waiting for the first would stop too early.
        QTest::qWait(50);

        for (const QSignalSpy* reloads : {&queueReloads, &archiveReloads}) {
            ASSERT_EQ(reloads->size(), 1) << "one reload of every folder";
            // The second argument of the signal tells whether the reload was requested during user
            // input.
            EXPECT_EQ(reloads->first().at(1).toBool(), c.duringUserInput);
        }
    }
}

TEST(FolderWatcher, seesAPrintoutAnotherProcessArchives)
{
    test::Library library;
    Listed archive(kSaved);
    QSignalSpy reloads(&archive, &PrintoutFolder::reloaded);
    const QString source = library.source(QStringLiteral("Received.pdf"));
    // In the command below, the argument after the script becomes $0, the source $1 and the folder
    // $2. Passing paths as arguments keeps the space in Saved Printouts intact. The temporary name
    // starts with a dot, so a reload during the copy doesn't list a half-written file.
    writePdf(source);

    // As the helper archives: a temporary file, then a rename to the final name.
    ASSERT_EQ(QProcess::execute(QStringLiteral("sh"),
                                {QStringLiteral("-c"), QStringLiteral("cat \"$1\" > \"$2/.incoming\" && mv \"$2/.incoming\" \"$2/Received.pdf\""),
                                 QStringLiteral("sh"), source, library.saved()}),
              0);

    // The test never asks for a reload itself, so a new entry can only come from the watcher
    // noticing the other process.
    ASSERT_TRUE(test::waitUntil([&] { return !addedIn(reloads).isEmpty(); }, 1000));
    EXPECT_EQ(addedIn(reloads), QStringList{QStringLiteral("Received.pdf")});
    EXPECT_EQ(fileNames(archive.printouts()), QStringList{QStringLiteral("Received.pdf")});
}

TEST(FolderWatcher, seesFilesInANewSubFolderAndRemovals)
{
    test::Library library;
    writePdf(library.queue() + QStringLiteral("/Old.pdf"));
    Listed queue(kQueue);
    const QString source = library.source(QStringLiteral("Inner.pdf"));
    writePdf(source);

    // The call blocks until the shell is done, so the subfolder already holds its file when this
    // test's event loop runs again. Watching the new folder from then on isn't enough: its present
    // content has to be read too.
    ASSERT_EQ(QProcess::execute(QStringLiteral("sh"),
                                {QStringLiteral("-c"), QStringLiteral("mkdir \"$2/sub\" && cp \"$1\" \"$2/sub/Inner.pdf\" && rm \"$2/Old.pdf\""),
                                 QStringLiteral("sh"), source, library.queue()}),
              0);

    // Comparing the full list makes the wait cover both changes, the file that came and the one
    // that went.
    ASSERT_TRUE(test::waitUntil([&] { return fileNames(queue.printouts()) == QStringList{QStringLiteral("Inner.pdf")}; }, 2000))
        << fileNames(queue.printouts()).join(QLatin1Char(' ')).toStdString();
}

TEST(FolderWatcher, keepsWatchingAFolderThatIsRemovedAndMadeAgain)
{
    // The two cases differ in what becomes of the old folder. Once moved it still exists under
    // another path, so a watch that stayed with it would miss the folder made later at the
    // original place.
    const struct {
        const char* shell;  // $1 the folder, $2 a place outside the library
        const char* why;
    } cases[] = {
        {"rm -r \"$1\"", "deleted"},
        {"mkdir -p \"$2\" && mv \"$1\" \"$2/gone\"", "moved away, as to the Trash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        writePdf(library.saved() + QStringLiteral("/Old.pdf"));
        Listed archive(kSaved);
        ASSERT_EQ(archive.printouts().size(), 1);

        ASSERT_EQ(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromLatin1(c.shell),
                                                           QStringLiteral("sh"), library.saved(), library.source(QString())}),
                  0);
        // The removal must have been noticed before the folder is made again, so that the second
        // half tests a fresh start and not one combined change.
        ASSERT_TRUE(test::waitUntil([&] { return archive.printouts().isEmpty(); }, 2000));

        // The next received printout makes the folder again.
        const QString source = library.source(QStringLiteral("Received.pdf"));
        writePdf(source);
        // Here $1 is the folder and $2 the source. Without -p, mkdir fails if the folder exists,
        // so this step also requires that nothing has made it again in the meantime.
        ASSERT_EQ(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("mkdir \"$1\" && cp \"$2\" \"$1/Received.pdf\""),
                                                           QStringLiteral("sh"), library.saved(), source}),
                  0);
        EXPECT_TRUE(test::waitUntil([&] { return fileNames(archive.printouts()) == QStringList{QStringLiteral("Received.pdf")}; }, 2000))
            << fileNames(archive.printouts()).join(QLatin1Char(' ')).toStdString();
    }
}

TEST(Remove, putsTheFilesInTheTrashWithoutAsking)
{
    test::Library library;
    writePdf(library.queue() + QStringLiteral("/Sent.pdf"));
    writePdf(library.queue() + QStringLiteral("/Stays.pdf"));
    Listed queue(kQueue);

    const PrintoutFolder::Outcome outcome = queue.moveToTrash({printoutNamed(queue.printouts(), QStringLiteral("Sent.pdf"))});

    EXPECT_TRUE(outcome.errors.isEmpty());
    EXPECT_EQ(fileNames(outcome.done), QStringList{QStringLiteral("Sent.pdf")});
    // The list is already correct when the call returns; no event loop has to run first, unlike
    // for a printout that comes back after a copy.
    EXPECT_EQ(fileNames(queue.printouts()), QStringList{QStringLiteral("Stays.pdf")});
    EXPECT_EQ(filesIn(library.queue()), QStringList{QStringLiteral("Stays.pdf")});
    const QString trash = library.home() + QStringLiteral("/data/Trash");
    EXPECT_TRUE(QFile::exists(trash + QStringLiteral("/files/Sent.pdf")));
    // The Trash keeps two entries for each file: the file itself under files, and under info a
    // text file with the same name plus .trashinfo.
    const QByteArray info = readFile(trash + QStringLiteral("/info/Sent.pdf.trashinfo"));
    EXPECT_TRUE(info.startsWith("[Trash Info]\n")) << info.constData();
    // The path is percent-encoded with its slashes kept, so the space in Print Queue is written as
    // %20.
    EXPECT_TRUE(info.contains("Path=" + QUrl::toPercentEncoding(library.queue() + QStringLiteral("/Sent.pdf"), "/") + "\n"))
        << info.constData();
    // Only the key is checked, since its value depends on when the test runs.
    EXPECT_TRUE(info.contains("DeletionDate="));
}

TEST(Remove, namesTooLongForTheTrashInfoAreShortenedThere)
{
    // Over 245 bytes the info file's name passed 255 bytes: Move to Trash did nothing at all.
    const struct {
        // The suffix .trashinfo takes 10 bytes, and 255 less 10 leaves 245 for the name. The first
        // name has 246 + 4 = 250 bytes, so 5 letters go and 241 + 4 = 245 remain.
        QString fileName;
        // In the second case 8 + 81 * 3 + 4 = 255 bytes must shrink to at most 245. Without the
        // extension that leaves 241, and after the 8 bytes of "Minutes " 233, which hold 77 whole
        // characters with 2 bytes over. The cut drops the partial character, giving 243 bytes.
        QString trashName;
        const char* why;
    } cases[] = {
        {QString(246, QLatin1Char('r')) + QStringLiteral(".pdf"), QString(241, QLatin1Char('r')) + QStringLiteral(".pdf"),
         "250 bytes"},
        {QStringLiteral("Minutes ") + QString(81, QChar(0x65E5)) + QStringLiteral(".pdf"),
         QStringLiteral("Minutes ") + QString(77, QChar(0x65E5)) + QStringLiteral(".pdf"),
         "255 bytes, the cut falling inside a three-byte character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        const QString path = library.queue() + QLatin1Char('/') + c.fileName;
        writePdf(path);
        const QByteArray content = readFile(path);
        // An empty result would mean that the file was never written, and the rest of the case
        // would then prove nothing about the Trash.
        ASSERT_FALSE(content.isEmpty()) << "the file system takes the name itself";
        Listed queue(kQueue);

        const PrintoutFolder::Outcome outcome = queue.moveToTrash(queue.printouts());

        EXPECT_TRUE(outcome.errors.isEmpty());
        EXPECT_TRUE(queue.printouts().isEmpty());
        EXPECT_TRUE(filesIn(library.queue()).isEmpty());
        const QString trash = library.home() + QStringLiteral("/data/Trash");
        // The file and its info entry must be shortened to the same name, because the name is what
        // ties them together.
        EXPECT_EQ(filesIn(trash + QStringLiteral("/files")), QStringList{c.trashName});
        EXPECT_EQ(filesIn(trash + QStringLiteral("/info")), QStringList{c.trashName + QStringLiteral(".trashinfo")});
        EXPECT_EQ(readFile(trash + QStringLiteral("/files/") + c.trashName), content);
        // Restoring gives the whole name back.
        const QByteArray info = readFile(trash + QStringLiteral("/info/") + c.trashName + QStringLiteral(".trashinfo"));
        // The line breaks on both sides make this match the whole line, so a shortened path can't
        // pass.
        EXPECT_TRUE(info.contains("\nPath=" + QUrl::toPercentEncoding(path, "/") + "\n")) << info.constData();
    }
}

TEST(Remove, aPrintoutTheTrashCannotTakeStaysListedWithItsError)
{
    test::Library library;
    // A plain file at the Trash's path keeps its folders from being created, so the move has to
    // fail.
    test::writeText(library.home() + QStringLiteral("/data/Trash"), "a file where the Trash belongs");
    writePdf(library.queue() + QStringLiteral("/Kept.pdf"));
    Listed queue(kQueue);

    const PrintoutFolder::Outcome outcome = queue.moveToTrash(queue.printouts());

    // Each printout ends up either in done or with an error. One that failed must not be reported
    // as done, because its file is still in the queue.
    EXPECT_TRUE(outcome.done.isEmpty());
    ASSERT_EQ(outcome.errors.size(), 1);
    // The name is isolated, so that a right-to-left name cannot turn the sentence around.
    EXPECT_EQ(outcome.errors.first().description,
              QString::fromUtf8("“\u2068Kept.pdf\u2069” could not be moved to the Trash."));
    EXPECT_FALSE(outcome.errors.first().failureReason.isEmpty());
    EXPECT_EQ(fileNames(queue.printouts()), QStringList{QStringLiteral("Kept.pdf")});
    EXPECT_EQ(filesIn(library.queue()), QStringList{QStringLiteral("Kept.pdf")});
}

TEST(AddData, aPrintedDocumentFollowsTheAddRulesAndIsDatedNow)
{
    // The name and the bytes come separately here, with no source file. The bytes alone decide
    // whether it is a PDF: Notes.pdf holding plain text is refused.
    const struct {
        QStringList existing;
        QString name;
        QByteArray data;
        QString stored; // empty: refused
        const char* why;
    } cases[] = {
        {{}, QStringLiteral("Microsoft Word - Minutes.pdf"), "%PDF-1.4 new", QStringLiteral("Minutes.pdf"), "Word's prefix goes"},
        {{QStringLiteral("Minutes.pdf")}, QStringLiteral("Minutes.pdf"), "%PDF-1.4 new", QStringLiteral("Minutes-1.pdf"),
         "taken: -1, never overwritten"},
        {{}, QStringLiteral("Microsoft Word - .pdf"), "%PDF-1.4 new", QStringLiteral("Untitled.pdf"), "nothing left"},
        {{}, QStringLiteral("Notes.pdf"), "just text", QString(), "not a PDF: refused, not failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        for (const QString& name : c.existing)
            writePdf(library.queue() + QLatin1Char('/') + name, QStringLiteral("existing"));
        // One second of slack, because a file system may record times more coarsely than the clock
        // used here, and a file written just now could seem slightly older.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

        const PlacedFile placed = PrintoutFolder::addData(kQueue, c.name, c.data);

        // This holds for the refused case as well, which returns no error and is recognised by its
        // empty path.
        ASSERT_FALSE(placed.error) << placed.error->failureReason.toStdString();
        QStringList expected = c.existing;
        if (!c.stored.isEmpty())
            expected.append(c.stored);
        expected.sort();
        EXPECT_EQ(filesIn(library.queue()), expected);  // and no temporary file left behind
        if (c.stored.isEmpty()) {
            EXPECT_TRUE(placed.path.isEmpty());
            // Nothing was stored, so there is no file whose content and date could be checked.
            continue;
        }
        const QString stored = library.queue() + QLatin1Char('/') + c.stored;
        EXPECT_EQ(placed.path, stored);
        EXPECT_EQ(readFile(stored), c.data);
        EXPECT_GE(QFileInfo(stored).lastModified(), before);
        for (const QString& name : c.existing)
            EXPECT_NE(readFile(library.queue() + QLatin1Char('/') + name), c.data) << "never overwritten";
    }
}

TEST(AddData, aFailedWriteComesBackAsItsError)
{
    test::Library library;
    QDir().mkpath(library.support());
    test::writeText(library.queue(), "a file where the folder belongs");

    const PlacedFile placed = PrintoutFolder::addData(kQueue, QStringLiteral("Minutes.pdf"), "%PDF-1.4 new");

    EXPECT_TRUE(placed.path.isEmpty());
    ASSERT_TRUE(placed.error);
    // The wording differs from a failed addFile, which says that the file could not be copied:
    // here there is no original to copy.
    EXPECT_EQ(placed.error->description, QString::fromUtf8("“\u2068Minutes.pdf\u2069” could not be added."));
    EXPECT_FALSE(placed.error->failureReason.isEmpty());
}

// The folder menus list folders by title; a session without LANG runs under the C locale, where
// QCollator's numeric mode is ignored and "Folder 10" would come before "Folder 9".
TEST(FoldersByTitle, numbersSortByValueAndCaseIsIgnoredUnderTheCLocale)
{
    // The default locale applies to the whole process, so it is put back below before the result
    // is checked.
    QLocale::setDefault(QLocale::c());
    const QStringList titles = {QStringLiteral("Folder 10"), QStringLiteral("folder 2"), QStringLiteral("Folder 9"),
                                QStringLiteral("Archive 1")};
    // The folders are registered out of order, and their names carry a prefix so that the loop
    // below can pick them out from any others that are registered.
    for (const QString& title : titles)
        library::registerFolder(title, QStringLiteral("sort-") + title);
    QStringList listed;
    for (const library::RegisteredFolder& folder : library::foldersByTitle())
        if (folder.name.startsWith(QStringLiteral("sort-")))
            listed << folder.title;
    // Registrations outlast this test unless they are removed, so this happens before the check
    // and whatever its result.
    for (const QString& title : titles)
        library::unregisterFolder(QStringLiteral("sort-") + title);
    QLocale::setDefault(QLocale::system());
    // Ignoring case puts Archive before every Folder, and then 2, 9 and 10 follow by value.
    // Comparing character by character would put Folder 10 before Folder 9, and respecting case
    // would move folder 2 to the end.
    EXPECT_EQ(listed, (QStringList{QStringLiteral("Archive 1"), QStringLiteral("folder 2"), QStringLiteral("Folder 9"),
                                   QStringLiteral("Folder 10")}));
}
