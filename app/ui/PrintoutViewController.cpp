/*
 * Ties one library folder to a table, a context menu, a button bar and a preview window. The
 * folder object is the source of the list: its signals lead to setPrintouts, which updates the
 * model, the count, the actions and the preview. The table shows the model through a sorting
 * proxy, so its rows must be mapped before they are used on the model. Commands read the current
 * selection, call the folder or the presenter, and report errors through the presenter. Callbacks
 * that may come late hold a QPointer, since the view can be gone by then.
 */
#include "app/ui/PrintoutViewController.h"

#include "app/library/LibraryFolders.h"
#include "app/library/PrintoutFolder.h"
#include "app/ui/Presenter.h"
#include "app/ui/PreviewWindow.h"
#include "app/ui/PrintoutActions.h"
#include "app/ui/PrintoutModel.h"
#include "app/ui/PrintoutTableView.h"
#include "support/PdfSignature.h"
#include "support/text/ForeignText.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace vc {

PrintoutViewController::PrintoutViewController(const QString& subFolderName, Presenter& presenter, QWidget* parent)
    : QWidget(parent), m_subFolderName(subFolderName), m_presenter(presenter)
{
    m_library = new PrintoutFolder(subFolderName, this);
    m_folder = m_library->path();

    m_model = new PrintoutModel(this);
    m_arranged = new QSortFilterProxyModel(this);
    m_arranged->setSourceModel(m_model);
    m_arranged->setSortRole(PrintoutModel::SortRole);
    m_arranged->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_arranged->setSortLocaleAware(true);
    // Keeps the order up to date by itself: a renamed or appended row moves to its sorted place
    // without another call to sort.
    m_arranged->setDynamicSortFilter(true);

    m_table = new PrintoutTableView(this);
    m_table->setModel(m_arranged);
    m_table->horizontalHeader()->setSectionResizeMode(PrintoutModel::NameColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(PrintoutModel::DateColumn, QHeaderView::ResizeToContents);
    m_table->sortByColumn(PrintoutModel::DateColumn, Qt::AscendingOrder);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->setPlaceholderText(tr("No printouts. Drop PDF files here or choose Add PDFs…"));
    m_table->validateDrop = [this](const QMimeData* mime, QObject* source) { return validateDrop(mime, source); };
    m_table->acceptDrop = [this](const QMimeData* mime) { return acceptDrop(mime); };
    connect(m_table, &PrintoutTableView::quickLookRequested, this, &PrintoutViewController::quickLookPrintouts);
    connect(m_table, &PrintoutTableView::removeRequested, this, &PrintoutViewController::removePrintouts);
    connect(m_table, &PrintoutTableView::openRequested, this, &PrintoutViewController::openPrintouts);
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            openPrintouts();
    });
    connect(m_model, &PrintoutModel::renameFailed, this,
            [this](const AppError& error) { m_presenter.presentError(error, window()); });

    m_contextMenu = new QMenu(this);
    buildContextMenu();
    // The actions are brought up to date right before the menu shows. The position comes in
    // viewport coordinates, as for every scroll area, so it is the viewport that maps it to the
    // screen.
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        updateActions();
        m_contextMenu->popup(m_table->viewport()->mapToGlobal(position));
    });
    // setModel creates the selection model, so this connection has to come after it; another
    // setModel would install a new selection model and leave this connection behind.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        updateActions();
        updatePreview();
    });

    m_bottomBar = new QWidget(this);
    auto* bar = new QHBoxLayout(m_bottomBar);
    bar->setContentsMargins(0, 0, 0, 0);
    auto* addButton = new QPushButton(tr("Add PDFs…"), m_bottomBar);
    connect(addButton, &QPushButton::clicked, this, &PrintoutViewController::addPrintouts);
    auto* removeButton = new QPushButton(tr("Move to Trash"), m_bottomBar);
    connect(removeButton, &QPushButton::clicked, this, &PrintoutViewController::removePrintouts);
    m_removeButton = removeButton;
    m_countLabel = new QLabel(m_bottomBar);
    m_countLabel->setTextFormat(Qt::PlainText);
    bar->addWidget(addButton);
    bar->addWidget(removeButton);
    bar->addStretch(1);
    bar->addWidget(m_countLabel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_bottomBar);

    // Connected only now, because the handlers write to the count label and the button, and before
    // the first load, so that none of its signals is missed.
    connect(m_library, &PrintoutFolder::reloaded, this, &PrintoutViewController::reloaded);
    // A removal refreshes the list without passing through reloaded, so it neither emits fileAdded
    // nor uses up a pending reselection.
    connect(m_library, &PrintoutFolder::removed, this, [this] { setPrintouts(m_library->printouts()); });

    loadPrintouts();
    updateActions();
}

PrintoutViewController::~PrintoutViewController() = default;

QString PrintoutViewController::printoutsFolder(const QString& subFolderName, bool create)
{
    return library::folderPath(subFolderName, create);
}

// The error and the result are independent: an error is presented whenever there is one, while
// success means only that the file got a path.
bool PrintoutViewController::addFile(const QString& subFolderName, const QString& path, Presenter& presenter,
                                     QWidget* parent)
{
    const PlacedFile placed = PrintoutFolder::addFile(subFolderName, path);
    if (placed.error)
        presenter.presentError(*placed.error, parent);
    return !placed.path.isEmpty();
}

QMap<QString, QString> PrintoutViewController::registeredSubFolders()
{
    return library::registeredFolders();
}

void PrintoutViewController::registerSubFolderTitle(const QString& title, const QString& name)
{
    library::registerFolder(title, name);
}

void PrintoutViewController::unregisterSubFolder(const QString& name)
{
    library::unregisterFolder(name);
}

// No target is passed, so the actions only carry the folder name as data and the caller has to act
// on them. Every registered folder is listed; validateMenuAction tells a list which of them is its
// own.
QList<QAction*> PrintoutViewController::printoutsMenuItems(QObject* parent)
{
    return transferActions(library::foldersByTitle(), parent);
}

bool PrintoutViewController::isMoveAction(const QAction* action)
{
    // The qualification is needed: the member hides the free function of the same name, and an
    // unqualified call would call itself.
    return vc::isMoveAction(action);
}

bool PrintoutViewController::isCopyAction(const QAction* action)
{
    return vc::isCopyAction(action);
}

void PrintoutViewController::coalesceLoadPrintouts()
{
    PrintoutFolder::requestReload();
}

QList<PDFFilePtr> PrintoutViewController::printouts() const
{
    return m_model->printouts();
}

// Walks the proxy's rows, so the result follows the order on screen, unlike printouts(), which
// gives the model's order.
QList<PDFFilePtr> PrintoutViewController::arrangedPrintoutList() const
{
    QList<PDFFilePtr> arranged;
    for (int row = 0; row < m_arranged->rowCount(); ++row) {
        if (PDFFilePtr printout = m_model->printoutAt(m_arranged->mapToSource(m_arranged->index(row, 0)).row()))
            arranged.append(printout);
    }
    return arranged;
}

QWidget* PrintoutViewController::keyboardFocusWidget() const
{
    return m_table;
}

QList<PDFFilePtr> PrintoutViewController::selectedPrintouts() const
{
    QModelIndexList rows = m_table->selectionModel()->selectedRows(PrintoutModel::NameColumn);
    // The selection model gives rows in no useful order. Sorting by proxy row makes the result
    // follow the screen: clicking row 5 and then row 2 gives 2, 5.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QList<PDFFilePtr> selected;
    for (const QModelIndex& row : rows) {
        if (PDFFilePtr printout = m_model->printoutAt(m_arranged->mapToSource(row).row()))
            selected.append(printout);
    }
    return selected;
}

// Replaces the selection. Printouts that are not in the list are skipped, and if none is left the
// selection ends up empty.
void PrintoutViewController::selectPrintouts(const QList<PDFFilePtr>& printouts)
{
    QItemSelection selection;
    for (const PDFFilePtr& printout : printouts) {
        const int row = m_model->rowOf(printout);
        if (row < 0)
            continue;
        const QModelIndex index = m_arranged->mapFromSource(m_model->index(row, 0));
        selection.select(index, index);
    }
    // One index per printout is enough because the Rows flag widens it to the whole row;
    // selectedRows reports only rows selected in full.
    m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate moves the keyboard position without touching the selection just made.
    if (!selection.isEmpty())
        m_table->selectionModel()->setCurrentIndex(selection.indexes().first(), QItemSelectionModel::NoUpdate);
}

void PrintoutViewController::loadPrintouts()
{
    m_library->reload(false);
}

// The model gets the new list first, since selectPrintouts can only find rows that are already
// there. The signal goes out last, when the list and the selection are up to date for its
// receivers.
void PrintoutViewController::reloaded(const QList<PDFFilePtr>& added, bool userCaused)
{
    const QList<PDFFilePtr> current = m_library->printouts();
    setPrintouts(current);
    // The pending entries are paths, because the printouts may come back as other objects. They
    // serve one reload, whatever caused it, and are then dropped.
    if (!m_reselectAfterReload.isEmpty()) {
        QList<PDFFilePtr> reselected;
        for (const PDFFilePtr& printout : current) {
            if (m_reselectAfterReload.contains(printout->filePath()))
                reselected.append(printout);
        }
        m_reselectAfterReload.clear();
        selectPrintouts(reselected);
    }
    if (!added.isEmpty())
        Q_EMIT fileAdded(added, userCaused);
}

// Every change of the list comes through here. Rows that vanish can take the selection with them,
// so the actions and the preview are refreshed too.
void PrintoutViewController::setPrintouts(const QList<PDFFilePtr>& printouts)
{
    m_model->setPrintouts(printouts);
    m_countLabel->setText(printouts.size() == 1 ? tr("1 printout") : tr("%1 printouts").arg(printouts.size()));
    updateActions();
    updatePreview();
    Q_EMIT printoutsChanged();
}

void PrintoutViewController::presentErrors(const QList<AppError>& errors)
{
    for (const AppError& error : errors)
        m_presenter.presentError(error, window());
}

void PrintoutViewController::addPrintouts()
{
    QPointer<PrintoutViewController> self(this);
    m_presenter.choosePdfFiles(window(), [self](const QStringList& files) {
        // The view may have been closed while the dialog was open; an empty list means nothing was
        // chosen.
        if (!self || files.isEmpty())
            return;
        // Each file is added on its own: one that fails shows its error and the rest still follow.
        // A single reload request then covers them all.
        for (const QString& file : files)
            addFile(self->m_subFolderName, file, self->m_presenter, self->window());
        coalesceLoadPrintouts();
    });
}

void PrintoutViewController::removePrintouts()
{
    const QList<PDFFilePtr> selected = selectedPrintouts();
    if (selected.isEmpty())
        return;
    // Only the errors are handled here; the rows follow from the folder's signals.
    presentErrors(m_library->moveToTrash(selected).errors);
}

void PrintoutViewController::openPrintouts()
{
    for (const PDFFilePtr& printout : selectedPrintouts()) {
        QPointer<PrintoutViewController> self(this);
        // Built beforehand, so that a late failure callback needs only this text and not the
        // printout.
        const QString description = tr("“%1” could not be opened.").arg(text::isolated(printout->fileName()));
        m_presenter.openFile(printout->filePath(), [self, description](const QString& reason) {
            if (self)
                self->m_presenter.presentError(actionError(description, reason), self->window());
        });
    }
}

// Hands over all the paths in one call, so a failure gives one message for the whole selection: by
// name for a single printout, by number for several.
void PrintoutViewController::revealPrintouts()
{
    const QList<PDFFilePtr> selected = selectedPrintouts();
    if (selected.isEmpty())
        return;
    QStringList paths;
    for (const PDFFilePtr& printout : selected)
        paths.append(printout->filePath());
    const QString description = selected.size() == 1
        ? tr("“%1” could not be shown in the file manager.").arg(text::isolated(selected.first()->fileName()))
        : tr("The %1 printouts could not be shown in the file manager.").arg(selected.size());
    QPointer<PrintoutViewController> self(this);
    m_presenter.revealFiles(paths, [self, description](const QString& reason) {
        if (self)
            self->m_presenter.presentError(actionError(description, reason), self->window());
    });
}

// Without Alt this is a toggle: the first call shows the preview, the next one closes it. With Alt
// it goes to full screen and never closes. The window is created at first use, so m_preview can be
// null elsewhere.
void PrintoutViewController::quickLookPrintouts(Qt::KeyboardModifiers modifiers)
{
    if (!m_preview)
        m_preview = new PreviewWindow(m_table, this);
    if (modifiers & Qt::AltModifier) {
        updatePreview();
        // Puts the preview on the screen that holds this window, so that full screen opens there.
        if (QScreen* screen = window()->screen())
            m_preview->setGeometry(screen->geometry());
        m_preview->showFullScreen();
        return;
    }
    if (m_preview->isVisible()) {
        m_preview->close();
        return;
    }
    // Shown before it is filled, because updatePreview leaves a hidden preview alone.
    m_preview->showNormal();
    updatePreview();
    // Several printouts are stepped through with the keys, so the preview needs them as much as
    // a single one does.
    m_preview->raise();
    m_preview->activateWindow();
    m_preview->setFocus(Qt::ActiveWindowFocusReason);
}

// Runs at each change of the selection or the list, and does nothing while the preview is closed.
void PrintoutViewController::updatePreview()
{
    if (!m_preview || !m_preview->isVisible())
        return;
    const QList<PDFFilePtr> selected = selectedPrintouts();
    const PDFFilePtr current = m_model->printoutAt(m_arranged->mapToSource(m_table->currentIndex()).row());
    // The current row needn't be selected: Ctrl+click can deselect it and leave it current. With
    // A, B, C selected, a current B gives 1; a current row outside them gives -1, which qMax turns
    // into 0, the first item.
    const int index = current ? int(selected.indexOf(current)) : 0;
    // Avoids setting the same items again when a reload changed nothing.
    if (selected == m_preview->items() && index == m_preview->currentIndex())
        return;
    m_preview->setItems(selected, qMax(0, index));
}

void PrintoutViewController::renamePrintout()
{
    const QModelIndex current = m_table->currentIndex();
    // The current cell may be in the date column, which can't be edited, so the name cell of the
    // same row is opened. The typed name then reaches the model's setData.
    if (current.isValid())
        m_table->edit(current.siblingAtColumn(PrintoutModel::NameColumn));
}

void PrintoutViewController::moveTo(const QString& subFolderName)
{
    transfer(subFolderName, true);
}

void PrintoutViewController::copyTo(const QString& subFolderName)
{
    transfer(subFolderName, false);
}

void PrintoutViewController::transfer(const QString& subFolderName, bool move)
{
    const QList<PDFFilePtr> selected = selectedPrintouts();
    const PrintoutFolder::Outcome outcome = m_library->transfer(
        selected, subFolderName, move ? PrintoutFolder::Transfer::Move : PrintoutFolder::Transfer::Copy);
    // Failures are shown one by one; the printouts that went through need no message.
    presentErrors(outcome.errors);
    // A copied file comes back as a new printout with the next reload; the user's selection of
    // it has to come back with it, and so does that of the printouts that failed.
    if (!move && !outcome.done.isEmpty()) {
        for (const PDFFilePtr& printout : selected)
            m_reselectAfterReload.append(printout->filePath());
    }
}

// Refuses only a move or copy into the folder this list already shows; any other action passes.
bool PrintoutViewController::validateMenuAction(const QAction* action) const
{
    if (isMoveAction(action) || isCopyAction(action))
        return action->data().toString() != m_subFolderName;
    return true;
}

bool PrintoutViewController::validateDrop(const QMimeData* mime, QObject* source) const
{
    // Refuses rows dragged from this very table, which are in the folder already. Another list's
    // table is a different source and passes.
    if (!mime || source == m_table || !mime->hasUrls())
        return false;
    const QList<QUrl> urls = mime->urls();
    // One unsuitable file refuses the whole drop: two PDFs and a text file are not taken at all.
    // The check for emptiness is needed since all_of is true for an empty range.
    return !urls.isEmpty() && std::all_of(urls.cbegin(), urls.cend(), [](const QUrl& url) {
        return url.isLocalFile() && pdf::isPdfFile(url.toLocalFile());
    });
}

bool PrintoutViewController::acceptDrop(const QMimeData* mime)
{
    QStringList files;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    }
    if (files.isEmpty())
        return false;
    // Errors of single files are presented by addFile and don't change the answer to the drop.
    for (const QString& file : files)
        addFile(m_subFolderName, file, m_presenter, window());
    return true;
}

// Runs once, from the constructor, so the folder items are those registered at that moment. The
// list's own folder is left out.
void PrintoutViewController::buildContextMenu()
{
    QList<library::RegisteredFolder> others;
    for (const library::RegisteredFolder& folder : library::foldersByTitle()) {
        if (folder.name != m_subFolderName)
            others.append(folder);
    }
    const PrintoutTarget self = [this] { return this; };
    const QList<QAction*> transfers = transferActions(others, m_contextMenu, self);
    m_contextMenu->addActions(transfers);
    // Without other folders the menu would otherwise begin with a separator.
    if (!transfers.isEmpty())
        m_contextMenu->addSeparator();
    // addPrintoutActions puts its items into the menu itself, while the transfer actions had to be
    // added above. Only actions that need a selection are collected; updateActions leaves the
    // others as they are.
    for (QAction* action : transfers + addPrintoutActions(m_contextMenu, printoutActions(), self)) {
        if (needsSelection(action))
            m_selectionActions.append(action);
    }
}

void PrintoutViewController::updateActions()
{
    const bool hasSelection = m_table->selectionModel() && m_table->selectionModel()->hasSelection();
    for (QAction* action : m_selectionActions)
        action->setEnabled(hasSelection && validateMenuAction(action));
    // The button is created after the table and the menu, so it is checked for null.
    if (m_removeButton)
        m_removeButton->setEnabled(hasSelection);
}

// A spontaneous hide comes from the window system, as when the window is minimized, and leaves the
// preview open. A hide by the program, such as a change of tab, closes it.
void PrintoutViewController::hideEvent(QHideEvent* event)
{
    // The preview belongs to the visible list; another tab has its own.
    if (m_preview && !event->spontaneous())
        m_preview->close();
    QWidget::hideEvent(event);
}

} // namespace vc
