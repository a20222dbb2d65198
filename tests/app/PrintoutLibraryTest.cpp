// The printout library on real files in a private home.
#include "AppTestSupport.h"

#include "app/AppDelegate.h"
#include "app/ArchiveViewController.h"
#include "app/PrintoutModel.h"
#include "app/PrintoutTableView.h"
#include "app/QueueViewController.h"

#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

using namespace vc;
using vc::test::filesIn;
using vc::test::printoutNamed;
using vc::test::readFile;
using vc::test::writePdf;

namespace {

// Sets the access and modification times far into the past, so that a date that was kept can be
// told from one that was set just now.
void makeOld(const QString& path)
{
    struct utimbuf times {1000000000, 1000000000};  // 2001
    ::utime(QFile::encodeName(path).constData(), &times);
}

// Sorted, so comparisons do not depend on the order of the list. Expected lists in the tests must
// be written in that same order.
QStringList fileNames(const QList<PDFFilePtr>& printouts)
{
    QStringList names;
    for (const PDFFilePtr& printout : printouts)
        names.append(printout->fileName());
    names.sort();
    return names;
}

} // namespace

// Each case fills the queue with the existing names, adds one source file and compares the whole
// folder afterwards. The contents differ between old and new files, so the bytes tell which file
// ended up under which name.
TEST(AddFile, namesFollowTheAddRules)
{
    // The rules work together. For the comma form, the prefix goes first and leaves Minutes.pdf;
    // that is taken, and so is Minutes-1.pdf, so the file is stored as Minutes-2.pdf. The number
    // goes before the extension, and a name without one simply gets it at the end.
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
        test::Library library;
        test::RecordingPresenter presenter;
        for (const QString& name : c.existing)
            writePdf(library.queue() + QLatin1Char('/') + name, QStringLiteral("existing"));
        const QString source = library.source(c.source);
        writePdf(source, QStringLiteral("new"));
        // An old source date makes the date check at the end meaningful: a copy that kept the
        // source's date would fail it.
        makeOld(source);
        const QByteArray original = readFile(source);

        ASSERT_TRUE(QueueViewController::addFile(source));

        // Sorted to match the order in which filesIn gives the names.
        QStringList expected = c.existing;
        expected.append(c.stored);
        expected.sort();
        EXPECT_EQ(filesIn(library.queue()), expected);  // and no temporary file left behind
        const QString stored = library.queue() + QLatin1Char('/') + c.stored;
        EXPECT_EQ(readFile(stored), original);
        EXPECT_EQ(readFile(source), original) << "the original stays";
        for (const QString& name : c.existing)
            EXPECT_NE(readFile(library.queue() + QLatin1Char('/') + name), original) << "never overwritten";
        // A printout's date is the moment it was added.
        EXPECT_GT(QFileInfo(stored).lastModified(), QDateTime::currentDateTime().addSecs(-60));
        EXPECT_TRUE(presenter.errors.isEmpty());
    }
}

TEST(AddFile, anythingButAPdfIsRefusedSilently)
{
    test::Library library;
    // Not handed to anyone, yet the errors of the static addFile reach it, as the failed copy in
    // the next test shows. It therefore has to exist before the call.
    test::RecordingPresenter presenter;
    const QString text = library.source(QStringLiteral("notes.txt"));
    test::writeText(text, "just text");

    EXPECT_FALSE(QueueViewController::addFile(text));
    // A file that does not exist is refused the same way as one of the wrong type, without an
    // error being shown.
    EXPECT_FALSE(QueueViewController::addFile(library.source(QStringLiteral("missing.pdf"))));
    // Named like a PDF with none inside: the content decides, as it does in the helper.
    const QString misnamed = library.source(QStringLiteral("notes.pdf"));
    test::writeText(misnamed, "just text");
    EXPECT_FALSE(QueueViewController::addFile(misnamed));
    EXPECT_TRUE(filesIn(library.queue()).isEmpty());
    EXPECT_TRUE(presenter.errors.isEmpty());
}

TEST(AddFile, aFailedCopyIsShownAndAnsweredAsFailure)
{
    test::Library library;
    test::RecordingPresenter presenter;
    // The support folder has to exist so that a plain file can stand where the queue folder
    // belongs; the copy then has nowhere to go.
    QDir().mkpath(library.support());
    test::writeText(library.queue(), "a file where the folder belongs");
    const QString source = library.source(QStringLiteral("Printed.pdf"));
    writePdf(source);

    EXPECT_FALSE(QueueViewController::addFile(source));
    // Stops the test here if nothing was shown, because first on an empty list is not allowed.
    ASSERT_EQ(presenter.errors.size(), 1);
    EXPECT_TRUE(presenter.errors.first().description.contains(QStringLiteral("Printed.pdf")));

    // The same for a document handed to the program: it is not in the queue, and it says so.
    AppDelegate delegate;
    EXPECT_FALSE(delegate.openFile(source));
    // The failure must not cost the user the original document.
    EXPECT_TRUE(QFile::exists(source));
}

TEST(MoveAndCopy, namesFollowTheCopyRules)
{
    const struct {
        // Chooses moveTo or copyTo. Both follow the same naming, and they differ in whether the
        // file in the queue remains.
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
        test::RecordingPresenter presenter;
        writePdf(library.queue() + QLatin1Char('/') + c.fileName, QStringLiteral("mine"));
        // Done before the controller lists the folder, so the printout is old from the start and
        // its date can be checked after the transfer.
        makeOld(library.queue() + QLatin1Char('/') + c.fileName);
        QDir().mkpath(library.saved());  // made by its own view; moving never creates it
        for (const QString& name : c.existing)
            writePdf(library.saved() + QLatin1Char('/') + name, QStringLiteral("theirs"));
        // Read before the action, since a move takes the file away from this path.
        const QByteArray mine = readFile(library.queue() + QLatin1Char('/') + c.fileName);
        // Built after the files are written, so its first listing already contains the printout to
        // select.
        QueueViewController queue;
        const PDFFilePtr printout = printoutNamed(queue, c.fileName);
        ASSERT_TRUE(printout);
        queue.selectPrintouts({printout});

        if (c.move)
            queue.moveTo(ArchiveViewController::subFolder());
        else
            queue.copyTo(ArchiveViewController::subFolder());

        const QString placed = library.saved() + QLatin1Char('/') + c.placed;
        EXPECT_EQ(readFile(placed), mine);
        EXPECT_EQ(QFile::exists(library.queue() + QLatin1Char('/') + c.fileName), !c.move);
        for (const QString& name : c.existing)
            EXPECT_NE(readFile(library.saved() + QLatin1Char('/') + name), mine) << "never overwritten";
        // Exactly one file more than before, so no temporary or second copy is left in the target
        // folder.
        EXPECT_EQ(filesIn(library.saved()).size(), c.existing.size() + 1);
        // This holds for a copy as well: the old object leaves the list although its file stays.
        // The next test shows the file coming back as a new object.
        EXPECT_FALSE(queue.printouts().contains(printout));
        // A copy or move keeps the printout's date.
        EXPECT_EQ(QFileInfo(placed).lastModified().toSecsSinceEpoch(), 1000000000);
        EXPECT_TRUE(presenter.errors.isEmpty());
    }
}

TEST(MoveAndCopy, aCopyComesBackAsANewCheckedPrintout)
{
    test::Library library;
    writePdf(library.queue() + QStringLiteral("/A.pdf"));
    QueueViewController queue;
    ArchiveViewController archive;
    const PDFFilePtr original = printoutNamed(queue, QStringLiteral("A.pdf"));
    // New printouts are checked, so clearing the mark on the old object makes it possible to see
    // that the returning one did not inherit its state.
    original->setChecked(false);
    queue.selectPrintouts({original});
    // Made after the first listing, so its single expected signal is the return of the copied
    // file.
    QSignalSpy queueAdded(&queue, &PrintoutViewController::fileAdded);

    queue.copyTo(ArchiveViewController::subFolder());

    // Both lists fill in later through the event loop, so the test waits for both before looking
    // at either.
    ASSERT_TRUE(test::waitUntil([&] { return queueAdded.size() == 1 && archive.printouts().size() == 1; }));
    const PDFFilePtr again = printoutNamed(queue, QStringLiteral("A.pdf"));
    ASSERT_TRUE(again);
    EXPECT_NE(again, original);
    EXPECT_TRUE(again->checked());
}

TEST(MoveAndCopy, copiedPrintoutsStaySelectedInTheirList)
{
    // The copied printouts dropped out of the selection, so a second action on them needed a
    // new selection first.
    test::Library library;
    for (const char* name : {"A.pdf", "B.pdf", "C.pdf"})
        writePdf(library.queue() + QLatin1Char('/') + QLatin1String(name));
    QueueViewController queue;
    ArchiveViewController archive;
    // A and C leave a gap at B, so a selection restored as a simple range or as the first rows
    // would be noticed.
    queue.selectPrintouts({printoutNamed(queue, QStringLiteral("A.pdf")), printoutNamed(queue, QStringLiteral("C.pdf"))});

    queue.copyTo(ArchiveViewController::subFolder());

    // The queue has to be back at three rows before the selection is read, because the copied
    // printouts leave the list for a while.
    ASSERT_TRUE(test::waitUntil([&] { return archive.printouts().size() == 2 && queue.printouts().size() == 3; }));
    EXPECT_EQ(fileNames(queue.selectedPrintouts()), (QStringList{QStringLiteral("A.pdf"), QStringLiteral("C.pdf")}));
    // The current row is separate from the selection in Qt's item views, so it is checked too: it
    // must lie on a selected row.
    const QModelIndex current = queue.tableView()->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_TRUE(queue.tableView()->selectionModel()->isRowSelected(current.row(), {}));
    // Arriving in the archive does not select a printout there; the selection is kept in the list
    // where the user acted.
    EXPECT_TRUE(archive.selectedPrintouts().isEmpty());
}

// Works on a PDFFile directly, with no list or alert involved. The cases show when .pdf is added:
// Notes.PDF already has the extension in other case and stays, while Notes.txt does not and
// becomes Notes.txt.pdf, shown as Notes.txt.
TEST(Rename, newNamesAndTheirFiles)
{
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

        // The result is empty on success and otherwise holds the error to be shown.
        const auto error = printout.setDisplayName(c.newName);

        if (c.fileName.isEmpty()) {
            EXPECT_TRUE(error.has_value());
            EXPECT_EQ(filesIn(library.queue()), QStringList{QStringLiteral("Draft.pdf")});
            // ../Escaped would have landed one level above the queue, so that folder is looked at
            // as well.
            EXPECT_TRUE(filesIn(library.support()).isEmpty()) << "nothing escaped the folder";
            // A refused rename must leave the object as it was; if it took the new name, it would
            // point at a file that does not exist.
            EXPECT_EQ(printout.filePath(), path);
            EXPECT_EQ(printout.displayName(), QStringLiteral("Draft"));
        } else {
            // The streamed reason is evaluated when the assertion fails, which is when there is an
            // error to read.
            ASSERT_FALSE(error.has_value()) << error->failureReason.toStdString();
            EXPECT_EQ(filesIn(library.queue()), QStringList{c.fileName});
            EXPECT_EQ(printout.fileName(), c.fileName);
            // Path, name, address and shown name must change together, since other code may ask
            // for any of them after the rename.
            EXPECT_EQ(printout.fileURL(), QUrl::fromLocalFile(library.queue() + QLatin1Char('/') + c.fileName));
            EXPECT_EQ(printout.displayName(), c.shown);
        }
    }
}

TEST(Rename, ontoAnExistingPrintoutIsRefusedAndBothFilesStay)
{
    test::Library library;
    test::RecordingPresenter presenter;
    writePdf(library.queue() + QStringLiteral("/Draft.pdf"), QStringLiteral("draft"));
    writePdf(library.queue() + QStringLiteral("/Final.pdf"), QStringLiteral("final"));
    // The two files have different contents, so an overwrite or a swap would show even if both
    // names still existed.
    const QByteArray draft = readFile(library.queue() + QStringLiteral("/Draft.pdf"));
    const QByteArray final = readFile(library.queue() + QStringLiteral("/Final.pdf"));
    QueueViewController queue;
    const PDFFilePtr printout = printoutNamed(queue, QStringLiteral("Draft.pdf"));
    // The row is looked up instead of assumed, so the edit hits the draft whatever order the table
    // has.
    const int row = queue.model()->rowOf(printout);

    // The way the table renames: an edit of the name cell.
    EXPECT_FALSE(queue.model()->setData(queue.model()->index(row, PrintoutModel::NameColumn),
                                        QStringLiteral("Final"), Qt::EditRole));

    ASSERT_EQ(presenter.errors.size(), 1);
    EXPECT_EQ(readFile(library.queue() + QStringLiteral("/Draft.pdf")), draft);
    EXPECT_EQ(readFile(library.queue() + QStringLiteral("/Final.pdf")), final);
    EXPECT_EQ(printout->displayName(), QStringLiteral("Draft"));
    EXPECT_EQ(printout->filePath(), library.queue() + QStringLiteral("/Draft.pdf"));
    // Lists the folder afresh, so that the answer comes from the files on disk and not from what
    // the model remembers.
    queue.loadPrintouts();
    EXPECT_EQ(fileNames(queue.printouts()), (QStringList{QStringLiteral("Draft.pdf"), QStringLiteral("Final.pdf")}));
}

// The first part checks what is listed, the second what a reload changes. Folders are searched to
// the bottom, hidden names and hidden folders are left out, and a PDF without an extension counts
// while text and pictures do not.
TEST(LoadPrintouts, listsPdfsOfTheFolderTreeAndKeepsKnownObjects)
{
    test::Library library;
    writePdf(library.saved() + QStringLiteral("/Kept.pdf"));
    writePdf(library.saved() + QStringLiteral("/2026/Inner.pdf"));
    writePdf(library.saved() + QStringLiteral("/Scan"));  // a PDF without an extension
    writePdf(library.saved() + QStringLiteral("/.Hidden.pdf"));
    writePdf(library.saved() + QStringLiteral("/.cache/InHiddenFolder.pdf"));
    test::writeText(library.saved() + QStringLiteral("/Notes.txt"), "text");
    test::writeText(library.saved() + QStringLiteral("/Picture.png"), "\x89PNG\r\n\x1a\n");
    ArchiveViewController archive;
    EXPECT_EQ(fileNames(archive.printouts()),
              (QStringList{QStringLiteral("Inner.pdf"), QStringLiteral("Kept.pdf"), QStringLiteral("Scan")}));

    const PDFFilePtr kept = printoutNamed(archive, QStringLiteral("Kept.pdf"));
    // A mark that no file carries: if the reload built a new object for Kept.pdf, it would come
    // back checked.
    kept->setChecked(false);
    QFile::remove(library.saved() + QStringLiteral("/Scan"));
    writePdf(library.saved() + QStringLiteral("/New.pdf"));
    // Made after the first listing, so the spy sees what the reload adds and not the printouts
    // that were there from the start.
    QSignalSpy added(&archive, &PrintoutViewController::fileAdded);
    archive.loadPrintouts();

    EXPECT_EQ(fileNames(archive.printouts()),
              (QStringList{QStringLiteral("Inner.pdf"), QStringLiteral("Kept.pdf"), QStringLiteral("New.pdf")}));
    EXPECT_EQ(printoutNamed(archive, QStringLiteral("Kept.pdf")), kept) << "same object across reloads";
    EXPECT_FALSE(kept->checked());
    // One signal for the reload, and its list holds the new file alone. Kept printouts must not be
    // announced again.
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(fileNames(added.first().first().value<QList<PDFFilePtr>>()), QStringList{QStringLiteral("New.pdf")});
}

TEST(FolderWatcher, seesAPrintoutAnotherProcessArchives)
{
    test::Library library;
    // Making the view also makes its folder, which the shell command below needs for its temporary
    // file.
    ArchiveViewController archive;
    QSignalSpy added(&archive, &PrintoutViewController::fileAdded);
    const QString source = library.source(QStringLiteral("Received.pdf"));
    writePdf(source);

    // As the helper archives: a temporary file, then a rename to the final name.
    ASSERT_EQ(QProcess::execute(QStringLiteral("sh"),
                                {QStringLiteral("-c"), QStringLiteral("cat \"$1\" > \"$2/.incoming\" && mv \"$2/.incoming\" \"$2/Received.pdf\""),
                                 QStringLiteral("sh"), source, library.saved()}),
              0);

    // The shell has already finished when the wait begins; the change is noticed once the event
    // loop runs. The hidden temporary name is not listed, so the final name is the one that
    // appears.
    ASSERT_TRUE(added.wait(1000));
    EXPECT_EQ(fileNames(archive.printouts()), QStringList{QStringLiteral("Received.pdf")});
}

TEST(FolderWatcher, seesFilesInANewSubFolderAndRemovals)
{
    test::Library library;
    // Present at the first listing, so that its removal is a real change to the list.
    writePdf(library.queue() + QStringLiteral("/Old.pdf"));
    QueueViewController queue;
    QSignalSpy changed(&queue, &PrintoutViewController::printoutsChanged);
    const QString source = library.source(QStringLiteral("Inner.pdf"));
    writePdf(source);

    // One command makes the folder and at once puts a file in it. The file may be there before the
    // new folder is watched, so the program has to look inside it and cannot rely on a later
    // change.
    ASSERT_EQ(QProcess::execute(QStringLiteral("sh"),
                                {QStringLiteral("-c"), QStringLiteral("mkdir \"$2/sub\" && cp \"$1\" \"$2/sub/Inner.pdf\" && rm \"$2/Old.pdf\""),
                                 QStringLiteral("sh"), source, library.queue()}),
              0);

    // Waits for the end state instead of one signal, because the addition and the removal may be
    // reported in separate steps.
    ASSERT_TRUE(test::waitUntil([&] { return fileNames(queue.printouts()) == QStringList{QStringLiteral("Inner.pdf")}; }, 2000))
        << fileNames(queue.printouts()).join(QLatin1Char(' ')).toStdString();
}

TEST(Remove, putsTheFilesInTheTrashWithoutAsking)
{
    test::Library library;
    test::RecordingPresenter presenter;
    writePdf(library.queue() + QStringLiteral("/Sent.pdf"));
    writePdf(library.queue() + QStringLiteral("/Stays.pdf"));
    QueueViewController queue;
    queue.selectPrintouts({printoutNamed(queue, QStringLiteral("Sent.pdf"))});

    queue.removePrintouts();

    // Checked without waiting: the list is already up to date when the call returns.
    EXPECT_EQ(fileNames(queue.printouts()), QStringList{QStringLiteral("Stays.pdf")});
    EXPECT_EQ(filesIn(library.queue()), QStringList{QStringLiteral("Stays.pdf")});
    // The desktop's trash keeps the file under files and a description of the same name under
    // info. Both are needed for a file manager to restore it.
    const QString trash = library.home() + QStringLiteral("/data/Trash");
    EXPECT_TRUE(QFile::exists(trash + QStringLiteral("/files/Sent.pdf")));
    const QByteArray info = readFile(trash + QStringLiteral("/info/Sent.pdf.trashinfo"));
    EXPECT_TRUE(info.startsWith("[Trash Info]\n")) << info.constData();
    // The path is percent-encoded with its slashes kept, so that a name with special characters
    // cannot break the line format of the info file.
    EXPECT_TRUE(info.contains("Path=" + QUrl::toPercentEncoding(library.queue() + QStringLiteral("/Sent.pdf"), "/") + "\n"))
        << info.constData();
    EXPECT_TRUE(info.contains("DeletionDate="));
    EXPECT_TRUE(presenter.errors.isEmpty());
}

TEST(Remove, namesTooLongForTheTrashInfoAreShortenedThere)
{
    // Over 245 bytes the info file's name passed 255 bytes: Move to Trash did nothing at all.
    const struct {
        QString fileName;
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
        test::RecordingPresenter presenter;
        const QString path = library.queue() + QLatin1Char('/') + c.fileName;
        writePdf(path);
        const QByteArray content = readFile(path);
        // Makes sure the long name could be written at all; otherwise an empty content would
        // compare equal for the wrong reason.
        ASSERT_FALSE(content.isEmpty()) << "the file system takes the name itself";
        QueueViewController queue;
        queue.selectPrintouts(queue.printouts());

        queue.removePrintouts();

        EXPECT_TRUE(presenter.errors.isEmpty());
        EXPECT_TRUE(queue.printouts().isEmpty());
        EXPECT_TRUE(filesIn(library.queue()).isEmpty());
        const QString trash = library.home() + QStringLiteral("/data/Trash");
        // The file and its info must be shortened to the same name, because the name is what pairs
        // them in the trash.
        EXPECT_EQ(filesIn(trash + QStringLiteral("/files")), QStringList{c.trashName});
        EXPECT_EQ(filesIn(trash + QStringLiteral("/info")), QStringList{c.trashName + QStringLiteral(".trashinfo")});
        EXPECT_EQ(readFile(trash + QStringLiteral("/files/") + c.trashName), content);
        // Restoring gives the whole name back.
        const QByteArray info = readFile(trash + QStringLiteral("/info/") + c.trashName + QStringLiteral(".trashinfo"));
        EXPECT_TRUE(info.contains("\nPath=" + QUrl::toPercentEncoding(path, "/") + "\n")) << info.constData();
    }
}

TEST(FailedActions, areShownInAnAlert)
{
    // Each of these failed without a word to the user: the list simply stayed as it was.
    const struct {
        // Takes the base class, since these actions are shared by the lists and not special to the
        // queue.
        std::function<void(PrintoutViewController&)> act;
        // Picks one of two ways to fail: the recording presenter reports a failure for opening and
        // revealing, while a plain file at the Trash's path stops the removal.
        bool desktopFails;  // else the Trash folder cannot be made
        QString description;
        const char* why;
    } cases[] = {
        {[](PrintoutViewController& c) { c.removePrintouts(); }, false,
         QStringLiteral("“Kept.pdf” could not be moved to the Trash."), "Move to Trash"},
        {[](PrintoutViewController& c) { c.openPrintouts(); }, true, QStringLiteral("“Kept.pdf” could not be opened."),
         "Open"},
        {[](PrintoutViewController& c) { c.revealPrintouts(); }, true,
         QStringLiteral("“Kept.pdf” could not be shown in the file manager."), "Show in File Manager"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        test::RecordingPresenter presenter;
        if (c.desktopFails)
            presenter.desktopFailure = QStringLiteral("No application is set up to open it.");
        else
            test::writeText(library.home() + QStringLiteral("/data/Trash"), "a file where the Trash belongs");
        writePdf(library.queue() + QStringLiteral("/Kept.pdf"));
        QueueViewController queue;
        queue.show();
        // Selects the single printout; the actions work on the selection.
        queue.selectPrintouts(queue.printouts());

        c.act(queue);

        ASSERT_TRUE(test::waitUntil([&] { return !presenter.errors.isEmpty(); }, 2000));
        // A little longer than needed for the first alert, so that a second one for the same
        // failure would be counted.
        QTest::qWait(50);
        ASSERT_EQ(presenter.errors.size(), 1);
        EXPECT_EQ(presenter.errors.first().description, c.description);
        EXPECT_FALSE(presenter.errors.first().failureReason.isEmpty());
        if (c.desktopFails) {
            EXPECT_EQ(presenter.errors.first().failureReason, presenter.desktopFailure);
        }
        // A failed action leaves the printout both in the list and on disk, so the user can try
        // again.
        EXPECT_EQ(fileNames(queue.printouts()), QStringList{QStringLiteral("Kept.pdf")});
        EXPECT_EQ(filesIn(library.queue()), QStringList{QStringLiteral("Kept.pdf")});
    }
}

TEST(FailedActions, aLibraryFolderTheDesktopCannotOpenIsShown)
{
    test::Library library;
    test::RecordingPresenter presenter;
    // The presenter hands this reason back instead of starting a real program.
    presenter.desktopFailure = QStringLiteral("No application is set up to open it.");
    AppDelegate delegate;

    delegate.revealArchivedPrintouts();

    // Shows that the folder was really asked for, so the alert below comes from that attempt and
    // not from an earlier check.
    ASSERT_EQ(presenter.openedFolders, QStringList{library.saved()});
    ASSERT_TRUE(test::waitUntil([&] { return !presenter.errors.isEmpty(); }, 2000));
    EXPECT_EQ(presenter.errors.first().description, QStringLiteral("The folder “Saved Printouts” could not be opened."));
    EXPECT_EQ(presenter.errors.first().failureReason, presenter.desktopFailure);
}

namespace {

// Puts an xdg-open of the test's own first in PATH: it notes its argument and runs the script.
class DesktopOpener {
public:
    explicit DesktopOpener(const QString& folder, const QByteArray& script) : m_log(folder + QStringLiteral("/opened"))
    {
        // The argument is noted before the case's own script runs, so the log is written even when
        // that script fails or kills its shell.
        test::writeText(folder + QStringLiteral("/xdg-open"),
                        "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + QFile::encodeName(m_log) + "\"\n" + script + "\n");
        // Without the execute permission the file would be passed over in the search through PATH.
        QFile(folder + QStringLiteral("/xdg-open")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Put in front and not in place of the old value: the script and its shell still find the
        // system's tools.
        qputenv("PATH", QFile::encodeName(folder) + ':' + m_savedPath);
    }
    ~DesktopOpener() { qputenv("PATH", m_savedPath); }
    QStringList opened() const
    {
        // Each call adds one line. The empty piece after the last line break is dropped, so the
        // size of the list is the number of calls.
        return QString::fromUtf8(test::readFile(m_log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString m_log;
    // Read while the members are set up, before the constructor's body changes PATH, so it holds
    // the value to restore.
    QByteArray m_savedPath = qgetenv("PATH");
};

} // namespace

TEST(DesktopHandOff, opensThroughXdgOpenAndTellsItsFailure)
{
    // Starting the opener used to count as success: with no viewer for PDFs, nothing happened.
    const struct {
        const char* script;
        QString failure;  // empty: no failure told
        const char* why;
    } cases[] = {
        {"exit 0", QString(), "opened"},
        {"exit 3", QStringLiteral("No application is set up to open it."), "no application for the type"},
        {"exit 4", QStringLiteral("The application set up to open it reported an error."), "the application failed"},
        {"kill -KILL $$", QStringLiteral("The desktop's opener (xdg-open) ended abnormally."), "the opener died"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        DesktopOpener opener(library.home(), c.script);
        // The space shows that the path reaches the opener as one argument. No file is made, since
        // the opener only notes the name.
        const QString path = library.saved() + QStringLiteral("/A b.pdf");
        // The real presenter, unlike the recording one used in the other tests, so an actual
        // process is started.
        WidgetPresenter widgets;
        QStringList failures;

        widgets.openFile(path, [&](const QString& reason) { failures.append(reason); });
        // The opener's own end is the sign that the answer has been given, or never will be.
        test::waitUntil([&] { return !opener.opened().isEmpty(); }, 5000);
        // For a success the wait is for something that should not come, so it is kept to 300 ms. A
        // failure ends the wait as soon as it is told, and the 5 seconds are just the limit.
        test::waitUntil([&] { return !failures.isEmpty(); }, c.failure.isEmpty() ? 300 : 5000);

        EXPECT_EQ(opener.opened(), QStringList{path});
        EXPECT_EQ(failures, c.failure.isEmpty() ? QStringList{} : QStringList{c.failure});
    }
}

TEST(DesktopHandOff, revealWithoutAFileManagerOpensTheFoldersAndTellsOneFailure)
{
    test::Library library;
    // Both folders fail to open, which is what makes it visible that the user is told once and not
    // once per folder.
    DesktopOpener opener(library.home(), "exit 3");
    WidgetPresenter widgets;
    QStringList failures;

    // No file manager answers on the test's session bus: each folder is opened instead.
    widgets.revealFiles({library.queue() + QStringLiteral("/A.pdf"), library.saved() + QStringLiteral("/B.pdf")},
                        [&](const QString& reason) { failures.append(reason); });

    ASSERT_TRUE(test::waitUntil([&] { return opener.opened().size() == 2 && !failures.isEmpty(); }, 10000));
    // Gives a second failure or a third call of the opener time to turn up before the counts are
    // compared.
    QTest::qWait(200);
    QStringList opened = opener.opened();
    // The two openers are separate processes and may write to the log in either order.
    opened.sort();
    // The folders are passed, not the files in them: without a file manager to point at a file,
    // opening its folder is the nearest thing.
    EXPECT_EQ(opened, (QStringList{library.queue(), library.saved()}));
    EXPECT_EQ(failures, QStringList{QStringLiteral("No application is set up to open it.")});
}

// A watch follows the folder it was set on and not the path, so both cases must lead to a new
// watch once the path exists again. In the second case the old folder lives on elsewhere, and its
// contents must not stay in the list.
TEST(FolderWatcher, keepsWatchingAFolderThatIsRemovedAndMadeAgain)
{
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
        ArchiveViewController archive;
        ASSERT_EQ(archive.printouts().size(), 1);

        // The empty name gives the place outside the library where the second script puts the
        // folder it moves away.
        ASSERT_EQ(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromLatin1(c.shell),
                                                           QStringLiteral("sh"), library.saved(), library.source(QString())}),
                  0);
        // The empty list has to be seen first. If the folder were made again at once, the test
        // could pass without the program ever having noticed the loss.
        ASSERT_TRUE(test::waitUntil([&] { return archive.printouts().isEmpty(); }, 2000));

        // The next received printout makes the folder again.
        const QString source = library.source(QStringLiteral("Received.pdf"));
        writePdf(source);
        // A plain mkdir fails when the folder exists, so this also shows that the open view did
        // not make the folder again by itself.
        ASSERT_EQ(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("mkdir \"$1\" && cp \"$2\" \"$1/Received.pdf\""),
                                                           QStringLiteral("sh"), library.saved(), source}),
                  0);
        // The file may be copied before the new folder is watched, so the wait is for the list
        // itself and not for a particular signal.
        EXPECT_TRUE(test::waitUntil([&] { return fileNames(archive.printouts()) == QStringList{QStringLiteral("Received.pdf")}; }, 2000))
            << fileNames(archive.printouts()).join(QLatin1Char(' ')).toStdString();
    }
}
