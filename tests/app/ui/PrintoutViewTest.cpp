// The printout table as the user works it: keys, menus, drags, drops and the preview.
#include "tests/app/ui/UiTestSupport.h"

#include "app/ui/ArchiveViewController.h"
#include "app/ui/MainMenu.h"
#include "app/ui/MainWindowController.h"
#include "app/ui/PreviewWindow.h"
#include "app/ui/PrintoutModel.h"
#include "app/ui/PrintoutTableView.h"
#include "app/ui/QueueViewController.h"
#include "support/text/ForeignText.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QPdfWriter>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace vc;
using vc::test::fileNames;
using vc::test::filesIn;
using vc::test::printoutNamed;
using vc::test::readFile;
using vc::test::writePdf;

namespace {

// Turns a menu's actions into plain strings so that a whole menu can be compared at once. A
// separator has no text worth comparing, so it becomes "--"; Rename, a separator and Move to Trash
// give {"Rename", "--", "Move to Trash"}, and a wrong grouping fails the test as a wrong label
// does.
QStringList texts(const QList<QAction*>& actions)
{
    QStringList result;
    for (const QAction* action : actions)
        result.append(action->isSeparator() ? QStringLiteral("--") : action->text());
    return result;
}

// A PDF of that many pages, each saying its number.
void writePages(const QString& path, int pages, QPageLayout::Orientation orientation = QPageLayout::Portrait)
{
    // QPdfWriter does not make missing folders, so the parent folder has to exist before the
    // writer is given the path.
    QDir().mkpath(QFileInfo(path).path());
    QPdfWriter writer(path);
    // The layout must be set before the painter starts, because a later change would take effect
    // from the next new page and leave the first one in portrait.
    writer.setPageOrientation(orientation);
    // Declared after the writer, so it is destroyed first; that ends the painting and completes
    // the PDF before the function returns and a test reads the file.
    QPainter painter(&writer);
    painter.setFont(QFont(QStringLiteral("Sans"), 48));
    for (int page = 1; page <= pages; ++page) {
        // Starting the painter already opens the first page, so a break is needed just from the
        // second on: 3 pages take 2 calls of newPage(). A call for page 1 would add a blank page
        // and put the counts in the tests out by one.
        if (page > 1)
            writer.newPage();
        painter.drawText(QRect(0, 0, writer.width(), writer.height()), Qt::AlignCenter, QString::number(page));
    }
}

// The preview of the one printout of the queue, shown.
PreviewWindow* previewOf(QueueViewController& queue)
{
    // Shows the list and selects what it holds before asking for the preview, which shows the
    // selection. A missing window and a hidden one both come back as nullptr, so the caller needs
    // a single ASSERT_TRUE before using the pointer.
    queue.show();
    queue.selectPrintouts(queue.printouts());
    queue.quickLookPrintouts();
    PreviewWindow* preview = queue.previewWindow();
    return preview && preview->isVisible() ? preview : nullptr;
}

} // namespace

// Checks two uses of the same items: the full set, as built for the main menu, and the set without
// a list's own folder, as found in that list's context menu.
TEST(PrintoutsMenu, moveItemsThenCopyItemsSortedByTitle)
{
    // Declared before the controllers here and in the tests below, so it is destroyed after them
    // and its folders and defaults outlast the objects working on them.
    test::Library library;
    // The items are built from the registered sub-folders, so both are registered before the items
    // are asked for. Two folders give four items: both moves first, then both copies, with the
    // titles in order inside each half.
    QueueViewController::registerSubFolder();
    ArchiveViewController::registerSubFolder();
    test::RecordingPresenter presenter;
    QObject owner;
    EXPECT_EQ(texts(PrintoutViewController::printoutsMenuItems(&owner)),
              (QStringList{QStringLiteral("Move to Print Queue"), QStringLiteral("Move to Saved Printouts"),
                           QStringLiteral("Copy to Print Queue"), QStringLiteral("Copy to Saved Printouts")}));

    // Each list offers the other folders at the top of its context menu, never its own.
    QueueViewController queue(presenter, library.defaults());
    // Of the four items the two aimed at the queue itself drop out, which leaves two items and a
    // separator. That is why the folder part is mid(0, 3) and the remaining items begin at index
    // 3.
    const QStringList menu = texts(queue.contextMenu()->actions());
    EXPECT_EQ(menu.mid(0, 3), (QStringList{QStringLiteral("Move to Saved Printouts"),
                                           QStringLiteral("Copy to Saved Printouts"), QStringLiteral("--")}));
    // The comparison above covers the first three entries; this one rules out the queue's own item
    // further down the menu.
    EXPECT_FALSE(menu.contains(QStringLiteral("Move to Print Queue")));
    // The rest are the items of the main menu's Printouts and File menus, in their order.
    EXPECT_EQ(menu.mid(3), (QStringList{QStringLiteral("Open"), QStringLiteral("Show in File Manager"),
                                        QStringLiteral("Quick Look"), QStringLiteral("Rename"), QStringLiteral("--"),
                                        QStringLiteral("Move to Trash"), QStringLiteral("--"), QStringLiteral("Add PDFs…")}));

    const QList<QAction*> items = PrintoutViewController::printoutsMenuItems(&owner);
    QStringList enabledInQueue;
    // Here the full set of four is offered to the queue, and its validation has to turn down the
    // two that target its own folder. The test selects nothing, so the expected answer follows
    // from the target folder and not from a selection.
    for (const QAction* item : items) {
        if (queue.validateMenuAction(item))
            enabledInQueue.append(item->text());
    }
    EXPECT_EQ(enabledInQueue, (QStringList{QStringLiteral("Move to Saved Printouts"), QStringLiteral("Copy to Saved Printouts")}));
}

TEST(PrintoutsMenu, noFoldersGiveNoItems)
{
    // Takes the place of test::Library here, and the test registers no sub-folder, so there is no
    // title to build an item from. An empty list is the expected answer, not a lone separator or
    // items without a title.
    vc::test::PrivateHome home;
    QObject owner;
    EXPECT_TRUE(PrintoutViewController::printoutsMenuItems(&owner).isEmpty());
}

TEST(Keyboard, shortcutsOfTheTable)
{
    // The three flags are checked independently for each row: the file has left the queue folder,
    // the presenter was asked to open it, the preview is visible. A row with three times false
    // therefore states that the key must have none of these effects.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool removes;
        bool opens;
        bool previews;
        const char* why;
    } cases[] = {
        {Qt::Key_Backspace, Qt::ControlModifier, true, false, false, "Ctrl+Backspace removes"},
        {Qt::Key_Delete, Qt::ControlModifier, true, false, false, "Ctrl+Delete removes"},
        {Qt::Key_Backspace, Qt::NoModifier, false, false, false, "Backspace alone does nothing"},
        {Qt::Key_Delete, Qt::NoModifier, true, false, false, "Delete alone removes, as in the file managers"},
        {Qt::Key_Delete, Qt::KeypadModifier, true, false, false, "the keypad's Delete too"},
        {Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, false, true, false, "Ctrl+Shift+Return opens"},
        {Qt::Key_Return, Qt::ControlModifier, false, false, false, "Ctrl+Return alone does not"},
        {Qt::Key_Return, Qt::NoModifier, false, false, false, "Return alone does not"},
        {Qt::Key_Space, Qt::NoModifier, false, false, true, "Space shows the preview"},
    };
    // Library, presenter and controller are made anew for each key, because a key that removes
    // takes A.pdf away and the next row would have nothing to act on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        test::RecordingPresenter presenter;
        writePdf(library.queue() + QStringLiteral("/A.pdf"));
        QueueViewController queue(presenter, library.defaults());
        queue.show();
        queue.selectPrintouts(queue.printouts());

        QTest::keyClick(queue.tableView(), c.key, c.modifiers);

        // The folder is read straight after the key, without waiting, so the file has to be gone
        // by the time keyClick() returns.
        EXPECT_EQ(filesIn(library.queue()).isEmpty(), c.removes);
        EXPECT_EQ(presenter.opened, c.opens ? QStringList{library.queue() + QStringLiteral("/A.pdf")} : QStringList{});
        // The window pointer is tested first because it may be null when nothing has asked for a
        // preview, as with the keys that should not show one.
        EXPECT_EQ(queue.previewWindow() && queue.previewWindow()->isVisible(), c.previews);
    }
}

// Delete did nothing in the lists, where the file managers move the selection to the Trash with
// it. With the menus in place, as the program has them, it does so in both lists, and still
// takes a character out of a name while the name is edited.
TEST(Keyboard, deleteMovesTheSelectionToTheTrashInBothListsButEditsANameBeingRenamed)
{
    test::Library library;
    test::RecordingPresenter presenter;
    // Gone.pdf is the one to be trashed. Kept.pdf shows that the unselected file is left alone,
    // and then serves for the rename.
    for (const QString& folder : {library.queue(), library.saved()}) {
        writePdf(folder + QStringLiteral("/Gone.pdf"));
        writePdf(folder + QStringLiteral("/Kept.pdf"));
    }
    MainWindowController window(presenter, library.defaults());
    MainMenu menu(window, {});
    window.show();
    window.activateWindow();
    // QApplication::focusWidget() is null without an active window, and menu shortcuts are matched
    // against the active window, so the keys below mean nothing until the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const struct {
        PrintoutViewController* list;
        QString folder;
        const char* why;
    } lists[] = {
        {window.queueViewController(), library.queue(), "Print Queue"},
        {window.archiveViewController(), library.saved(), "Saved Printouts"},
    };
    for (const auto& c : lists) {
        SCOPED_TRACE(c.why);
        // The tab has to come to the front first: a widget on a hidden page cannot receive the
        // keyboard focus that is set two lines further down.
        window.mainTabView()->setCurrentWidget(c.list);
        PrintoutTableView* table = c.list->tableView();
        table->setFocus();
        c.list->selectPrintouts({printoutNamed(*c.list, QStringLiteral("Gone.pdf"))});

        // Sent to whatever holds the focus, as a real key press would be, so the test also fails
        // if the focus did not end up in the list.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);

        EXPECT_EQ(filesIn(c.folder), QStringList{QStringLiteral("Kept.pdf")});
        // The file leaves the folder at once, but the list may follow later, so its size is given
        // up to two seconds to reach 1.
        EXPECT_TRUE(test::waitUntil([&] { return c.list->printouts().size() == 1; }, 2000));

        c.list->selectPrintouts({printoutNamed(*c.list, QStringLiteral("Kept.pdf"))});
        QTest::keyClick(table, Qt::Key_F2);
        // The cast gives null when the focus is on something other than a line edit, so a key that
        // started no editing stops the test here. The editor holds the name without its extension:
        // "Kept", not "Kept.pdf".
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_TRUE(editor) << "F2 edits the name";
        ASSERT_EQ(editor->text(), QStringLiteral("Kept"));
        // Item views select the whole text when they open a line edit, and Delete would then clear
        // it. Home drops the selection and puts the cursor before the K, so Delete takes one
        // character: "Kept" becomes "ept", and the file is later ept.pdf.
        QTest::keyClick(editor, Qt::Key_Home);
        QTest::keyClick(editor, Qt::Key_Delete);
        EXPECT_EQ(editor->text(), QStringLiteral("ept"));
        QTest::keyClick(editor, Qt::Key_Return);

        // The table takes the edited name once the editor has closed.
        EXPECT_TRUE(test::waitUntil([&] { return filesIn(c.folder) == QStringList{QStringLiteral("ept.pdf")}; }, 2000))
            << filesIn(c.folder).join(QLatin1Char(',')).toStdString() << ": renamed, not trashed";
        // Both lists share the presenter, so the second round also confirms that nothing was
        // reported late from the first.
        EXPECT_TRUE(presenter.errors.isEmpty());
    }
}

TEST(QuickLook, previewShowsTheSelectionAndFollowsIt)
{
    test::Library library;
    test::RecordingPresenter presenter;
    writePdf(library.queue() + QStringLiteral("/A.pdf"), QStringLiteral("first"));
    writePdf(library.queue() + QStringLiteral("/B.pdf"), QStringLiteral("second"));
    QueueViewController queue(presenter, library.defaults());
    queue.show();
    // Fixes A above B whatever order the folder was read in, so that Down from A must lead to B.
    queue.tableView()->sortByColumn(PrintoutModel::NameColumn, Qt::AscendingOrder);
    queue.selectPrintouts({printoutNamed(queue, QStringLiteral("A.pdf"))});

    queue.quickLookPrintouts();
    PreviewWindow* preview = queue.previewWindow();
    ASSERT_TRUE(preview && preview->isVisible());
    // A single printout is titled with its bare name, without extension and without a count; the
    // count appears with several, as in the next test.
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("A"));
    EXPECT_EQ(preview->document()->pageCount(), 1);

    // The arrows reach the table, the selection moves and the preview follows.
    QTest::keyClick(preview, Qt::Key_Down);
    EXPECT_EQ(queue.selectedPrintouts(), QList<PDFFilePtr>{printoutNamed(queue, QStringLiteral("B.pdf"))});
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("B"));

    // Space again closes it, from the preview as from the table.
    QTest::keyClick(preview, Qt::Key_Space);
    EXPECT_FALSE(preview->isVisible());
}

TEST(QuickLook, severalPrintoutsTakeTheFocusAndTheArrowsStepThroughThem)
{
    // The page view took the focus and used Left and Right to scroll, and a preview of several
    // printouts was never made the active window.
    test::Library library;
    test::RecordingPresenter presenter;
    for (const char* name : {"A", "B", "C"})
        writePdf(library.queue() + QStringLiteral("/%1.pdf").arg(QLatin1String(name)), QLatin1String(name));
    QueueViewController queue(presenter, library.defaults());
    queue.show();
    queue.tableView()->sortByColumn(PrintoutModel::NameColumn, Qt::AscendingOrder);
    queue.selectPrintouts({printoutNamed(queue, QStringLiteral("A.pdf")), printoutNamed(queue, QStringLiteral("B.pdf")),
                           printoutNamed(queue, QStringLiteral("C.pdf"))});
    // The list is made the active window first, so the preview has to take the activation away
    // from another window and cannot pass by being the first one shown.
    queue.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&queue));

    queue.quickLookPrintouts();

    PreviewWindow* preview = queue.previewWindow();
    ASSERT_TRUE(preview && preview->isVisible());
    // isActiveWindow() holds already while the list's window is active: the preview shares it.
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == preview; }, 2000));
    // The printout's name is kept to its own direction beside the count.
    const auto title = [](const char* name, int index) {
        // The index counts from 1. Passing both values in one arg() call replaces the markers in a
        // single pass, so a name that contained "%2" would not be filled in again. For B the
        // result is its isolated name followed by " (2 of 3)".
        return QStringLiteral("%1 (%2 of 3)").arg(text::isolated(QLatin1String(name)), QString::number(index));
    };
    EXPECT_EQ(preview->windowTitle(), title("A", 1));
    // The steps build on each other from "A (1 of 3)": B, C, C again because there is no wrap to
    // the start, then back to B. The click test after the loop relies on ending at B.
    const struct {
        Qt::Key key;
        QString title;
    } steps[] = {
        {Qt::Key_Right, title("B", 2)},
        {Qt::Key_Right, title("C", 3)},
        {Qt::Key_Right, title("C", 3)},  // the last stays
        {Qt::Key_Left, title("B", 2)},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.title.toStdString());
        // Looked up anew at each step, because showing another printout may move the focus. The
        // key goes to the focus widget rather than to the preview, so a child that keeps the
        // arrows for scrolling makes the title check fail.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus && focus->window() == preview) << (focus ? focus->metaObject()->className() : "no focus");
        QTest::keyClick(focus, step.key);
        EXPECT_EQ(preview->windowTitle().toStdString(), step.title.toStdString());
    }
    // A click on the page leaves the arrows with the preview too.
    auto* page = preview->findChild<QPdfView*>();
    ASSERT_TRUE(page);
    // A scroll area gets its mouse events through its viewport, so the click is sent there. It may
    // move the focus to the page, and the Left that follows must still step from B to A.
    QTest::mouseClick(page->viewport(), Qt::LeftButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(preview->windowTitle(), title("A", 1));
}

// The preview had no keys of its own but Left and Right: PageUp, PageDown, Home and End moved the
// table's selection to another printout instead of going through the pages, nothing zoomed, and
// nothing said which page showed.
TEST(QuickLook, theKeysGoThroughThePagesAndZoomAndThePreviewCountsThem)
{
    test::Library library;
    test::RecordingPresenter presenter;
    writePages(library.queue() + QStringLiteral("/Report.pdf"), 5);
    // Gives the table another row to move to. With one printout, keys that leaked to the table
    // would leave the selection as it was and go unnoticed.
    writePdf(library.queue() + QStringLiteral("/Other.pdf"));
    QueueViewController queue(presenter, library.defaults());
    queue.show();
    // Descending order puts Report above Other, so a leaked PageDown or End would move the
    // selection to Other and fail the check in the loop.
    queue.tableView()->sortByColumn(PrintoutModel::NameColumn, Qt::DescendingOrder);
    const PDFFilePtr report = printoutNamed(queue, QStringLiteral("Report.pdf"));
    queue.selectPrintouts({report});
    queue.quickLookPrintouts();
    PreviewWindow* preview = queue.previewWindow();
    ASSERT_TRUE(preview && preview->isVisible());
    QPdfView* view = preview->pageView();
    QScrollBar* bar = view->verticalScrollBar();
    // How long the document is on the screen: it grows as the pages zoom in.
    const auto length = [&] { return bar->maximum() + bar->pageStep(); };
    // With a range that starts at 0, maximum() plus pageStep() is the height of the scrolled
    // content: 2000 units of pages in a window of 600 give 1400 + 600. Taken before the first key,
    // this is the length that the steps marked Zoom::fit must match exactly.
    const int fitted = length();
    ASSERT_GT(bar->maximum(), 0) << "five fitted pages do not all fit in the window";

    enum class Zoom { fit, in, out };
    // Pages are numbered from 0 as in the navigator, while the label counts from 1, so page 4
    // reads "Page 5 of 5". The steps are cumulative and their order matters: the zoom steps start
    // on the second page and must stay there.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int page;
        Zoom zoom;
        const char* why;
    } steps[] = {
        {Qt::Key_PageDown, Qt::NoModifier, 1, Zoom::fit, "PageDown: the next page"},
        {Qt::Key_PageDown, Qt::NoModifier, 2, Zoom::fit, "and the next"},
        {Qt::Key_PageUp, Qt::NoModifier, 1, Zoom::fit, "PageUp: the page before"},
        {Qt::Key_End, Qt::NoModifier, 4, Zoom::fit, "End: the last page"},
        {Qt::Key_PageDown, Qt::NoModifier, 4, Zoom::fit, "the last page stays"},
        {Qt::Key_Home, Qt::NoModifier, 0, Zoom::fit, "Home: the first page"},
        {Qt::Key_PageUp, Qt::NoModifier, 0, Zoom::fit, "the first page stays"},
        {Qt::Key_PageDown, Qt::NoModifier, 1, Zoom::fit, "to the second page"},
        {Qt::Key_Plus, Qt::ControlModifier, 1, Zoom::in, "Ctrl++ zooms in on it"},
        {Qt::Key_Equal, Qt::ControlModifier, 1, Zoom::in, "Ctrl+= too, where + needs Shift"},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 1, Zoom::in, "the keypad's + too"},
        {Qt::Key_Minus, Qt::ControlModifier, 1, Zoom::out, "Ctrl+- zooms out"},
        {Qt::Key_0, Qt::ControlModifier, 1, Zoom::fit, "Ctrl+0 fits the page again"},
    };
    // Holds the length after the previous step, so zooming is compared with the last state and not
    // with the fitted one. Each of the three keys for zooming in must lengthen the document again,
    // Ctrl+- must shorten it from the third, and Ctrl+0 must return it to the fitted length.
    int before = fitted;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.why);
        QTest::keyClick(preview, step.key, step.modifiers);
        EXPECT_EQ(queue.selectedPrintouts(), QList<PDFFilePtr>{report}) << "the keys stay with the preview";
        EXPECT_EQ(preview->windowTitle(), QStringLiteral("Report"));
        EXPECT_EQ(view->pageNavigator()->currentPage(), step.page);
        EXPECT_EQ(preview->pageLabel()->text(), QStringLiteral("Page %1 of 5").arg(step.page + 1));
        EXPECT_TRUE(preview->pageLabel()->isVisible());
        switch (step.zoom) {
        case Zoom::fit:
            // Both mode and length are checked, because a custom zoom could happen to have the
            // fitted length and would then no longer follow the size of the window.
            EXPECT_EQ(view->zoomMode(), QPdfView::ZoomMode::FitInView);
            EXPECT_EQ(length(), fitted);
            break;
        case Zoom::in:
            EXPECT_EQ(view->zoomMode(), QPdfView::ZoomMode::Custom);
            EXPECT_GT(length(), before);
            break;
        case Zoom::out:
            EXPECT_EQ(view->zoomMode(), QPdfView::ZoomMode::Custom);
            EXPECT_LT(length(), before);
            break;
        }
        before = length();
    }
}

TEST(QuickLook, zoomStopsAtItsLimitsAndAPageLargerThanTheWindowGoesAScreenAtATime)
{
    test::Library library;
    test::RecordingPresenter presenter;
    writePages(library.queue() + QStringLiteral("/Report.pdf"), 3);
    QueueViewController queue(presenter, library.defaults());
    PreviewWindow* preview = previewOf(queue);
    ASSERT_TRUE(preview);
    QPdfView* view = preview->pageView();
    QScrollBar* bar = view->verticalScrollBar();

    // Thirty presses are meant to run well into the limit. The comparison is exact, so the zoom
    // has to land on the limit itself, not on the last step inside it, and further presses must
    // leave it there.
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(preview, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(view->zoomFactor(), PreviewWindow::kMinimumZoom);
    // Starts from the minimum, so the thirty presses have to cross the whole range and still end
    // exactly on the maximum.
    for (int i = 0; i < 30; ++i)
        QTest::keyClick(preview, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(view->zoomFactor(), PreviewWindow::kMaximumZoom);

    // Four times its size, a page is read a screen at a time, and counted as it goes by.
    QTest::keyClick(preview, Qt::Key_Home);
    // The screen steps below are measured from the top: one PageDown must bring the bar to exactly
    // one pageStep(), with page 0 still current, and PageUp must undo it.
    ASSERT_EQ(bar->value(), bar->minimum());
    QTest::keyClick(preview, Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), bar->pageStep());
    EXPECT_EQ(view->pageNavigator()->currentPage(), 0);
    QTest::keyClick(preview, Qt::Key_PageUp);
    EXPECT_EQ(bar->value(), bar->minimum());
    // Counts the screens needed to leave the first page. The cap of 20 ends the loop if the page
    // never changes, and the checks after it then fail instead of the test hanging.
    int presses = 0;
    while (view->pageNavigator()->currentPage() == 0 && presses < 20) {
        QTest::keyClick(preview, Qt::Key_PageDown);
        ++presses;
    }
    EXPECT_GT(presses, 1) << "a page four times its size takes more than one screen";
    EXPECT_EQ(view->pageNavigator()->currentPage(), 1);
    EXPECT_EQ(preview->pageLabel()->text(), QStringLiteral("Page 2 of 3"));
    QTest::keyClick(preview, Qt::Key_End);
    // At this zoom End goes to the bottom of the last page, not to its top, so the bar must be at
    // its maximum.
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(preview->pageLabel()->text(), QStringLiteral("Page 3 of 3"));
}

// What a document shows from the scroll bar or the wheel is counted too, the end of the document
// as its last page; each printout opens on its first page, fitted, whatever the one before
// showed; and one that cannot be shown keeps its message, without pages to count or keys to move.
TEST(QuickLook, thePageCountFollowsScrollingAndStartsAgainWithTheNextPrintout)
{
    test::Library library;
    test::RecordingPresenter presenter;
    // Landscape pages, fitted to the width of the window: the last one is too short to reach the
    // line the view counts a page by.
    writePages(library.queue() + QStringLiteral("/A Wide.pdf"), 4, QPageLayout::Landscape);
    // Five pages against the four of the one before, so the number in "Page 1 of 5" tells which
    // document the label is counting. The letters at the start of the names fix the order in which
    // Right walks through them.
    writePages(library.queue() + QStringLiteral("/B Tall.pdf"), 5);
    // A PDF's first bytes, and nothing after them.
    test::writeText(library.queue() + QStringLiteral("/C Cut.pdf"), "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n");
    QueueViewController queue(presenter, library.defaults());
    queue.show();
    queue.tableView()->sortByColumn(PrintoutModel::NameColumn, Qt::AscendingOrder);
    // The damaged file counts as a printout like the others; that it cannot be shown comes out
    // later, in the preview.
    ASSERT_EQ(queue.printouts().size(), 3);
    queue.selectPrintouts(queue.printouts());
    // Makes the first row current without touching the selection, since NoUpdate leaves the three
    // selected rows as they are. The index comes from the table's own model, so row 0 is the first
    // in sorted order, and the preview is expected to open there.
    queue.tableView()->selectionModel()->setCurrentIndex(queue.tableView()->model()->index(0, 0),
                                                         QItemSelectionModel::NoUpdate);
    queue.quickLookPrintouts();
    PreviewWindow* preview = queue.previewWindow();
    ASSERT_TRUE(preview && preview->isVisible());
    ASSERT_EQ(preview->currentIndex(), 0);
    QPdfView* view = preview->pageView();
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_EQ(preview->document()->pageCount(), 4);
    EXPECT_EQ(preview->pageLabel()->text(), QStringLiteral("Page 1 of 4"));

    // Scrolled as the wheel or the scroll bar does it.
    bar->setValue(bar->maximum());
    // Index 3 is the fourth page. It is too short to reach the counting line even at the very
    // bottom, so this holds because the end of the document counts as the last page.
    EXPECT_EQ(view->pageNavigator()->currentPage(), 3);
    EXPECT_EQ(preview->pageLabel()->text(), QStringLiteral("Page 4 of 4"));
    bar->setValue(bar->minimum());
    EXPECT_EQ(preview->pageLabel()->text(), QStringLiteral("Page 1 of 4"));
    QTest::keyClick(preview, Qt::Key_End);
    EXPECT_EQ(preview->pageLabel()->text(), QStringLiteral("Page 4 of 4"));
    // PageUp must step from the page that is counted, 4 to 3. Going by the page at the counting
    // line would start from an earlier one and skip a page.
    QTest::keyClick(preview, Qt::Key_PageUp);
    EXPECT_EQ(preview->pageLabel()->text(), QStringLiteral("Page 3 of 4"));

    // Leaves the first printout on its last page and zoomed in, so that both page and zoom differ
    // from the opening state and the checks after Right show that both were reset.
    QTest::keyClick(preview, Qt::Key_End);
    QTest::keyClick(preview, Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(preview, Qt::Key_Right);
    ASSERT_EQ(preview->document()->pageCount(), 5);
    EXPECT_EQ(view->pageNavigator()->currentPage(), 0);
    EXPECT_EQ(bar->value(), bar->minimum());
    EXPECT_EQ(view->zoomMode(), QPdfView::ZoomMode::FitInView);
    EXPECT_EQ(preview->pageLabel()->text(), QStringLiteral("Page 1 of 5"));

    QTest::keyClick(preview, Qt::Key_End);
    QTest::keyClick(preview, Qt::Key_Right);
    // Finds the text of the visible label that is not the page count. Without such a label it
    // returns an empty string, which cannot equal the expected message.
    const auto message = [&] {
        for (const QLabel* label : preview->findChildren<QLabel*>()) {
            if (label->isVisible() && label != preview->pageLabel())
                return label->text();
        }
        return QString();
    };
    // The message names the file with its extension, whereas the window title leaves it out.
    const QString cannot = QStringLiteral("“%1” cannot be shown.").arg(text::isolated(QStringLiteral("C Cut.pdf")));
    EXPECT_EQ(message(), cannot);
    EXPECT_FALSE(preview->pageLabel()->isVisible());
    // The first entry spells out std::pair and so settles the type for the plain braces after it.
    // Page keys and zoom keys alike must leave the message up, and must not bring back the page
    // view or the count.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_PageDown, Qt::NoModifier}, {Qt::Key_Home, Qt::NoModifier},
                                         {Qt::Key_Plus, Qt::ControlModifier}, {Qt::Key_0, Qt::ControlModifier}}) {
        QTest::keyClick(preview, key, modifiers);
        EXPECT_EQ(message(), cannot);
        EXPECT_FALSE(preview->pageLabel()->isVisible());
        EXPECT_FALSE(view->isVisible());
    }
    // Going back must bring the page view into use again. The printout was left on its last page,
    // so "Page 1 of 5" also shows that it starts over when it is shown a second time.
    QTest::keyClick(preview, Qt::Key_Left);
    EXPECT_EQ(preview->pageLabel()->text(), QStringLiteral("Page 1 of 5"));
    EXPECT_TRUE(preview->pageLabel()->isVisible());
}

TEST(DragOut, givesTheFilesAsUrisAndCopyOnly)
{
    test::Library library;
    test::RecordingPresenter presenter;
    writePdf(library.saved() + QStringLiteral("/A b.pdf"));
    writePdf(library.saved() + QStringLiteral("/C.pdf"));
    // Made after the files are written, so its model can list both from the start and the rows can
    // be read without waiting for a change in the folder.
    ArchiveViewController archive(presenter);
    QModelIndexList rows;
    // Takes one index per row, from the first column, so that a file is named once.
    for (int row = 0; row < archive.model()->rowCount(); ++row)
        rows.append(archive.model()->index(row, 0));

    // mimeData() hands its result over to the caller, so the test has to free it.
    std::unique_ptr<QMimeData> mime(archive.model()->mimeData(rows));

    ASSERT_TRUE(mime);
    ASSERT_TRUE(mime->hasFormat(QStringLiteral("text/uri-list")));
    // URLs and names are sorted before comparing, because the order of the rows is not what is
    // tested here.
    QList<QUrl> urls = mime->urls();
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (QList<QUrl>{QUrl::fromLocalFile(library.saved() + QStringLiteral("/A b.pdf")),
                                 QUrl::fromLocalFile(library.saved() + QStringLiteral("/C.pdf"))}));
    // The raw list carries the space percent-encoded, as a URI requires, while the decoded URLs
    // and the plain text hold "A b.pdf" with its space. The text gives bare file names, one to a
    // line, without their folders.
    EXPECT_TRUE(mime->data(QStringLiteral("text/uri-list")).contains("A%20b.pdf"));
    QStringList names = mime->text().split(QLatin1Char('\n'));
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("A b.pdf"), QStringLiteral("C.pdf")}));
    // A file manager must copy, never take the original out of the library.
    EXPECT_EQ(archive.model()->supportedDragActions(), Qt::CopyAction);
}

TEST(DropIn, onlyPdfsFromOutsideTheTable)
{
    // A drop is taken or refused as a whole, so One.pdf beside notes.txt must not be added on its
    // own. The empty list covers a drag that carries no URLs.
    const struct {
        QStringList files;
        bool accepted;
        const char* why;
    } cases[] = {
        {{QStringLiteral("One.pdf"), QStringLiteral("Two.pdf")}, true, "all PDFs"},
        {{QStringLiteral("One.pdf"), QStringLiteral("notes.txt")}, false, "a mix is refused as a whole"},
        {{QStringLiteral("notes.txt")}, false, "no PDF"},
        {{}, false, "no files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        test::RecordingPresenter presenter;
        QList<QUrl> urls;
        for (const QString& name : c.files) {
            const QString path = library.source(name);
            // Real files are written, with contents to match their names, so the expected answer
            // is the same whether a check goes by the name or by the contents.
            name.endsWith(QLatin1String(".pdf")) ? writePdf(path) : test::writeText(path, "text");
            urls.append(QUrl::fromLocalFile(path));
        }
        QueueViewController queue(presenter, library.defaults());
        queue.show();
        QMimeData mime;
        mime.setUrls(urls);
        // Drag and drop events for an item view arrive at its viewport, so they are sent there and
        // not to the table.
        QWidget* viewport = queue.tableView()->viewport();
        const QPoint where = viewport->rect().center();

        // Both actions are on offer, so the CopyAction checked after the drop is the table's own
        // choice. Accepting a move would invite the source to delete the originals.
        QDragEnterEvent enter(where, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        // Sent even when the drag was refused on entry, which a real drag would not do, so the
        // refusal has to hold at the drop as well.
        QDropEvent drop(QPointF(where), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &drop);
        EXPECT_EQ(drop.isAccepted(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
            EXPECT_EQ(filesIn(library.queue()), c.files);
            // The folder watcher brings the new files into the list.
            EXPECT_TRUE(test::waitUntil([&] { return queue.printouts().size() == c.files.size(); }, 2000));
        } else {
            EXPECT_TRUE(filesIn(library.queue()).isEmpty());
        }
        for (const QString& name : c.files)
            EXPECT_TRUE(QFile::exists(library.source(name))) << "originals stay";
    }
}

TEST(DropIn, rowsDraggedOntoTheirOwnTableAreRefused)
{
    test::Library library;
    test::RecordingPresenter presenter;
    writePdf(library.queue() + QStringLiteral("/A.pdf"));
    QueueViewController queue(presenter, library.defaults());
    ArchiveViewController archive(presenter);
    std::unique_ptr<QMimeData> mime(queue.model()->mimeData({queue.model()->index(0, 0)}));

    // Both calls get the same data and the same source table and differ just in the list asked:
    // the queue is the source's own list and refuses, the archive is another one and accepts.
    EXPECT_FALSE(queue.validateDrop(mime.get(), queue.tableView()));
    EXPECT_TRUE(archive.validateDrop(mime.get(), queue.tableView()));
}

TEST(AddPanel, addsTheChosenFilesUnderTheAddRules)
{
    test::Library library;
    test::RecordingPresenter presenter;
    writePdf(library.queue() + QStringLiteral("/Minutes.pdf"));
    // The presenter answers with these paths in place of a file dialog. The first loses its prefix
    // on the way in and would become Minutes.pdf, which the queue already has, so it is added as
    // Minutes-1.pdf; Agenda.pdf is free and keeps its name.
    presenter.chosenFiles = {library.source(QStringLiteral("Microsoft Word - Minutes.pdf")),
                             library.source(QStringLiteral("Agenda.pdf"))};
    for (const QString& file : presenter.chosenFiles)
        writePdf(file);
    QueueViewController queue(presenter, library.defaults());

    queue.addPrintouts();

    EXPECT_EQ(filesIn(library.queue()),
              (QStringList{QStringLiteral("Agenda.pdf"), QStringLiteral("Minutes-1.pdf"), QStringLiteral("Minutes.pdf")}));
    EXPECT_TRUE(test::waitUntil([&] { return queue.printouts().size() == 3; }));
}

TEST(Reveal, handsTheSelectedFilesToTheFileManager)
{
    test::Library library;
    test::RecordingPresenter presenter;
    writePdf(library.saved() + QStringLiteral("/A.pdf"));
    writePdf(library.saved() + QStringLiteral("/B.pdf"));
    ArchiveViewController archive(presenter);

    archive.revealPrintouts();
    EXPECT_TRUE(presenter.revealed.isEmpty()) << "nothing happens with an empty selection";

    archive.selectPrintouts({printoutNamed(archive, QStringLiteral("B.pdf"))});
    archive.revealPrintouts();
    // The presenter keeps one inner list per request, so this also shows that the call with the
    // empty selection left no entry behind.
    EXPECT_EQ(presenter.revealed, QList<QStringList>{{library.saved() + QStringLiteral("/B.pdf")}});
}

TEST(NamesFromElsewhere, areShownAsTheyAreInTheTable)
{
    // Received printouts are named by the sending device; none of that is markup.
    test::Library library;
    test::RecordingPresenter presenter;
    // The samples hold opening tags and a bare ampersand; a closing tag would need a slash, which
    // a file name cannot contain. Inside this test the variable hides the helper function of the
    // same name.
    const QStringList fileNames{QStringLiteral("<b>Bold<br> title.pdf"), QStringLiteral("<img src=x> & more.pdf"),
                                QStringLiteral("Plain.pdf")};
    for (const QString& name : fileNames)
        writePdf(library.saved() + QLatin1Char('/') + name);
    ArchiveViewController archive(presenter);
    for (const QString& name : fileNames) {
        SCOPED_TRACE(name.toStdString());
        const int row = archive.model()->rowOf(printoutNamed(archive, name));
        // Stops before a negative row is used to build an index, whose empty tooltip would blur
        // the reason for the failure.
        ASSERT_GE(row, 0);
        const QString tip = archive.model()->index(row, PrintoutModel::NameColumn).data(Qt::ToolTipRole).toString();
        // Qt renders a tooltip as rich text when it looks like markup, so the text as shown is
        // compared, not the raw string, which may differ from the name by its escaping.
        EXPECT_EQ(test::shownToolTip(tip), name);
    }
}

TEST(MoveAndCopy, copiedPrintoutsStaySelectedInTheirList)
{
    // The copied printouts dropped out of the selection, so a second action on them needed a
    // new selection first.
    test::Library library;
    test::RecordingPresenter presenter;
    for (const char* name : {"A.pdf", "B.pdf", "C.pdf"})
        writePdf(library.queue() + QLatin1Char('/') + QLatin1String(name));
    QueueViewController queue(presenter, library.defaults());
    ArchiveViewController archive(presenter);
    // A and C with B left out between them, so a selection put back as one range from first to
    // last would be caught by the extra B.
    queue.selectPrintouts({printoutNamed(queue, QStringLiteral("A.pdf")), printoutNamed(queue, QStringLiteral("C.pdf"))});

    queue.copyTo(ArchiveViewController::subFolder());

    // Waits for both lists, since the selection could still change while either is catching up
    // with its folder. The queue must keep its three printouts, as this is a copy and not a move.
    ASSERT_TRUE(test::waitUntil([&] { return archive.printouts().size() == 2 && queue.printouts().size() == 3; }));
    EXPECT_EQ(fileNames(queue.selectedPrintouts()), (QStringList{QStringLiteral("A.pdf"), QStringLiteral("C.pdf")}));
    // The current row must be one of the selected ones, so that keyboard steps carry on from the
    // selection. In the other list the new arrivals must not become selected.
    const QModelIndex current = queue.tableView()->currentIndex();
    ASSERT_TRUE(current.isValid());
    EXPECT_TRUE(queue.tableView()->selectionModel()->isRowSelected(current.row(), {}));
    EXPECT_TRUE(archive.selectedPrintouts().isEmpty());
}

TEST(Rename, ontoAnExistingPrintoutIsRefusedAndBothFilesStay)
{
    test::Library library;
    test::RecordingPresenter presenter;
    writePdf(library.queue() + QStringLiteral("/Draft.pdf"), QStringLiteral("draft"));
    writePdf(library.queue() + QStringLiteral("/Final.pdf"), QStringLiteral("final"));
    // The two files are written with different texts and their bytes kept, so overwriting one with
    // the other or exchanging them shows up, which a look at the names alone would miss.
    const QByteArray draft = readFile(library.queue() + QStringLiteral("/Draft.pdf"));
    const QByteArray final = readFile(library.queue() + QStringLiteral("/Final.pdf"));
    QueueViewController queue(presenter, library.defaults());
    const PDFFilePtr printout = printoutNamed(queue, QStringLiteral("Draft.pdf"));
    const int row = queue.model()->rowOf(printout);

    // The way the table renames: an edit of the name cell.
    EXPECT_FALSE(queue.model()->setData(queue.model()->index(row, PrintoutModel::NameColumn),
                                        QStringLiteral("Final"), Qt::EditRole));

    ASSERT_EQ(presenter.errors.size(), 1);
    EXPECT_EQ(readFile(library.queue() + QStringLiteral("/Draft.pdf")), draft);
    EXPECT_EQ(readFile(library.queue() + QStringLiteral("/Final.pdf")), final);
    // The printout object must not keep the refused name: its display name and its path have to go
    // on matching the file on disk. The reload that follows then reads the folder again and must
    // find the same two names.
    EXPECT_EQ(printout->displayName(), QStringLiteral("Draft"));
    EXPECT_EQ(printout->filePath(), library.queue() + QStringLiteral("/Draft.pdf"));
    queue.loadPrintouts();
    EXPECT_EQ(fileNames(queue.printouts()), (QStringList{QStringLiteral("Draft.pdf"), QStringLiteral("Final.pdf")}));
}

// Every reload of the list told the table that every row had changed, and the table put the
// stored name back into the editor of a name being typed: a printout arriving, or the folder's
// own late look after a change, threw away what the user had typed, and the rename kept the
// old name.
TEST(Rename, aNameBeingTypedSurvivesAReloadOfTheList)
{
    test::Library library;
    test::RecordingPresenter presenter;
    writePdf(library.saved() + QStringLiteral("/Draft.pdf"));
    ArchiveViewController archive(presenter);
    archive.show();
    archive.selectPrintouts(archive.printouts());
    archive.renamePrintout();
    // An item view places its editor in the viewport, so it is looked up there. This needs no
    // keyboard focus, and hence no active window.
    auto* editor = archive.tableView()->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->text(), QStringLiteral("Draft"));
    // Selected so that the typed name replaces "Draft" instead of being added to it. Return is
    // held back until after the reload, which keeps the edit open while the list changes.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Final"));

    writePdf(library.saved() + QStringLiteral("/Arrived.pdf"));
    // A size of 2 shows that the list has taken in the new file while the name was still being
    // typed; without that the check of the editor's text would prove nothing.
    ASSERT_TRUE(test::waitUntil([&] { return archive.printouts().size() == 2; }, 2000));
    QTest::qWait(300); // and past the folder watcher's quiet time

    EXPECT_EQ(editor->text(), QStringLiteral("Final"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(library.saved() + QStringLiteral("/Final.pdf")); }, 2000));
    // Draft.pdf must be gone as well, which tells a rename from a copy under the new name.
    EXPECT_EQ(filesIn(library.saved()), (QStringList{QStringLiteral("Arrived.pdf"), QStringLiteral("Final.pdf")}));
}

TEST(FailedActions, areShownInAnAlert)
{
    // Each of these failed without a word to the user: the list simply stayed as it was.
    const struct {
        // Takes the base class, so the same table could drive either list; the loop runs it on the
        // queue.
        std::function<void(PrintoutViewController&)> act;
        bool desktopFails;  // else the Trash folder cannot be made
        QString description;
        const char* why;
    } cases[] = {
        {[](PrintoutViewController& c) { c.removePrintouts(); }, false,
         QStringLiteral("“%1” could not be moved to the Trash.").arg(text::isolated(QStringLiteral("Kept.pdf"))),
         "Move to Trash"},
        {[](PrintoutViewController& c) { c.openPrintouts(); }, true,
         QStringLiteral("“%1” could not be opened.").arg(text::isolated(QStringLiteral("Kept.pdf"))), "Open"},
        {[](PrintoutViewController& c) { c.revealPrintouts(); }, true,
         QStringLiteral("“%1” could not be shown in the file manager.").arg(text::isolated(QStringLiteral("Kept.pdf"))),
         "Show in File Manager"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::Library library;
        test::RecordingPresenter presenter;
        // Two ways to make the action fail: the presenter reports a set reason in place of the
        // desktop, or a plain file occupies the path of the Trash folder, where a folder then
        // cannot be made.
        if (c.desktopFails)
            presenter.desktopFailure = QStringLiteral("No application is set up to open it.");
        else
            test::writeText(library.home() + QStringLiteral("/data/Trash"), "a file where the Trash belongs");
        writePdf(library.queue() + QStringLiteral("/Kept.pdf"));
        QueueViewController queue(presenter, library.defaults());
        queue.show();
        queue.selectPrintouts(queue.printouts());

        c.act(queue);

        ASSERT_TRUE(test::waitUntil([&] { return !presenter.errors.isEmpty(); }, 2000));
        // Leaves time for a second report to turn up, so that a count of 1 means one alert per
        // failure and not just the first of several.
        QTest::qWait(50);
        ASSERT_EQ(presenter.errors.size(), 1);
        EXPECT_EQ(presenter.errors.first().description, c.description);
        EXPECT_FALSE(presenter.errors.first().failureReason.isEmpty());
        // For the desktop actions the reason is known and must reach the alert unchanged. For the
        // Trash the wording comes from elsewhere, so it is just required not to be empty.
        if (c.desktopFails) {
            EXPECT_EQ(presenter.errors.first().failureReason, presenter.desktopFailure);
        }
        // A failed action must leave both the list and the folder as they were, so a row taken out
        // before the move succeeded would be noticed.
        EXPECT_EQ(fileNames(queue.printouts()), QStringList{QStringLiteral("Kept.pdf")});
        EXPECT_EQ(filesIn(library.queue()), QStringList{QStringLiteral("Kept.pdf")});
    }
}
