/*
 * Lists the PDFs of one sub-folder of the application support folder in a sortable table and
 * carries out the user's commands on them. The folder on disk decides what is listed: reload()
 * scans it, keeps the objects of paths it already knows, and passes the result to setPrintouts(),
 * which brings the model, count, actions and preview into step. Reloads come from the folder
 * watcher and from a notifier shared by all views, so a move shows up in both lists. Removing and
 * transferring shorten the list at once and then request such a reload. Sub-folders have to be
 * registered before a view is made, because its context menu is built once.
 */
#include "app/PrintoutViewController.h"

#include "app/FileOperations.h"
#include "app/Presenter.h"
#include "app/PreviewWindow.h"
#include "app/PrintoutModel.h"
#include "app/PrintoutNames.h"
#include "app/PrintoutTableView.h"
#include "app/UserInputTracker.h"
#include "platform/desktop/FolderWatcher.h"
#include "platform/desktop/Trash.h"
#include "support/AppSupport.h"
#include "support/Extensions.h"
#include "support/Log.h"
#include "support/PdfSignature.h"

#include <QAction>
#include <QCollator>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cerrno>
#include <sys/stat.h>

namespace vc {

namespace {

// The name of the property that tells a move action from a copy action; the target folder's name
// is in the action's data.
constexpr auto kActionKind = "printoutAction";

// The one place that tells every printout view to reload ("LoadPrintoutsNotification").
class LibraryNotifier : public QObject {
    Q_OBJECT
public:
    // Made at the first use and owned by the application object, which therefore has to exist by
    // then.
    static LibraryNotifier& instance()
    {
        static auto* notifier = new LibraryNotifier(QCoreApplication::instance());
        return *notifier;
    }
    // Merges the requests made before the event loop turns into one signal. Three requests, of
    // which only the second came during a click, give a single loadPrintouts(true).
    void request()
    {
        // Has to come before the early return, so that a request caused by the user still marks a
        // reload that is already pending.
        m_userCaused = m_userCaused || UserInputTracker::instance().isHandlingUserInput();
        if (m_pending)
            return;
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            // Both flags are cleared before the signal goes out: a request made while the views
            // reload then schedules another pass instead of being swallowed.
            const bool userCaused = m_userCaused;
            m_pending = false;
            m_userCaused = false;
            Q_EMIT loadPrintouts(userCaused);
        });
    }

Q_SIGNALS:
    void loadPrintouts(bool userCaused);

private:
    using QObject::QObject;
    bool m_pending = false;
    bool m_userCaused = false;
};

// Maps a sub-folder's name to its title. The map is made at first use, so registering does not
// depend on the order in which static objects are initialized.
QMap<QString, QString>& registry()
{
    static QMap<QString, QString> folders;
    return folders;
}

QList<std::pair<QString, QString>> foldersSortedByTitle()
{
    QList<std::pair<QString, QString>> folders;  // title, name
    for (auto it = registry().cbegin(); it != registry().cend(); ++it)
        folders.append({it.value(), it.key()});
    // Digits are compared as numbers and case is ignored, so "Tray 2" comes before "tray 10".
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(folders.begin(), folders.end(),
              [&collator](const auto& a, const auto& b) { return collator.compare(a.first, b.first) < 0; });
    return folders;
}

// The action is not connected to anything here; whoever asks for it has to connect it.
QAction* makeTransferAction(bool move, const QString& title, const QString& name, QObject* parent)
{
    const QString format = move ? QCoreApplication::translate("Printouts", "Move to %1")
                                : QCoreApplication::translate("Printouts", "Copy to %1");
    auto* action = new QAction(format.arg(title), parent);
    action->setData(name);
    action->setProperty(kActionKind, move ? QStringLiteral("moveTo") : QStringLiteral("copyTo"));
    return action;
}

} // namespace

// The steps depend on each other: the selection model exists only once the table has its model,
// the menu has to be there before its actions can be updated, and the first load writes to the
// count label. Loading therefore comes last.
PrintoutViewController::PrintoutViewController(const QString& subFolderName, QWidget* parent)
    : QWidget(parent), m_subFolderName(subFolderName)
{
    // Creates the folder if needed, so that the watcher below has something to watch.
    m_folder = printoutsFolder(subFolderName, true);
    // Watching user input has to start before the first click, or that click's own move or copy
    // would count as a file arriving in the background.
    UserInputTracker::instance();

    m_model = new PrintoutModel(this);
    // The table shows the proxy's rows, which differ from the model's as soon as the list is
    // sorted. Every row taken from the table has to go through mapToSource() before it is used
    // with m_model, and back through mapFromSource().
    m_arranged = new QSortFilterProxyModel(this);
    m_arranged->setSourceModel(m_model);
    m_arranged->setSortRole(PrintoutModel::SortRole);
    m_arranged->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_arranged->setSortLocaleAware(true);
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
            [this](const AppError& error) { presenter().presentError(error, window()); });

    m_contextMenu = new QMenu(this);
    buildContextMenu();
    // The actions are updated just before the menu appears. Item views report the position in the
    // coordinates of their viewport, so the viewport has to translate it to the screen.
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        updateActions();
        m_contextMenu->popup(m_table->viewport()->mapToGlobal(position));
    });
    // Connected after setModel(), which gives the table a new selection model; an earlier
    // connection would be to the wrong object.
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

    m_watcher = new desktop::FolderWatcher(this);
    // A folder that cannot be watched is only logged: the list still reloads when the notifier
    // asks for it.
    if (!m_watcher->watch(m_folder))
        VC_LOG_WARNING(QStringLiteral("Cannot watch %1").arg(describePathForLog(m_folder)));
    // Changes noticed by the watcher are reported as not caused by the user, while those that come
    // through the notifier carry its flag.
    connect(m_watcher, &desktop::FolderWatcher::changed, this, [this] { reload(false); });
    connect(&LibraryNotifier::instance(), &LibraryNotifier::loadPrintouts, this,
            [this](bool userCaused) { reload(userCaused); });

    // Files that are already there count as added in this first load, but nobody outside can be
    // connected to fileAdded yet, so they are not announced as arrivals.
    loadPrintouts();
    updateActions();
}

PrintoutViewController::~PrintoutViewController() = default;

// Returns the path in any case; with create set, a folder that could not be made is only logged,
// and the caller meets the failure when it uses the path.
QString PrintoutViewController::printoutsFolder(const QString& subFolderName, bool create)
{
    const QString path = applicationSupportFolder() + QLatin1Char('/') + subFolderName;
    if (create && !QFileInfo::exists(path)) {
        int error = 0;
        // mkdir() makes just the last level, so the parent folder has to be ensured first. Mode
        // 0700 leaves the folder to its owner alone. EEXIST is no failure, since someone else may
        // have made the folder after the test above. EACCES stands in when the parent failed
        // without setting errno.
        if (ensureApplicationSupportFolder().isEmpty())
            error = errno ? errno : EACCES;
        else if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
            error = errno;
        if (error != 0) {
            ErrorDescription description{QStringLiteral("POSIX"), error, nullptr};
            VC_LOG_ERROR(QStringLiteral("Failed to create: %1").arg(describePathForLog(path)));
            VC_LOG_ERROR(QStringLiteral("Error: %1").arg(describeErrorForLog(&description)));
        }
    }
    return path;
}

// False has two meanings: a file that is not a PDF is refused silently, while a failed copy has
// already been shown to the user. No view is told of the new file here; it is listed with the next
// reload.
bool PrintoutViewController::addFile(const QString& subFolderName, const QString& path, QWidget* parent)
{
    if (!pdf::isPdfFile(path))
        return false;
    const QString folder = printoutsFolder(subFolderName, true);
    const QString name = names::addedName(QFileInfo(path).fileName());
    // The names to try are supplied by attempt number, so the copying code needs no naming rules
    // of its own. The original's date is not kept, unlike in transfer().
    const PlacedFile placed = copyIntoFolder(
        path, folder, [&name](int attempt) { return names::addCandidate(name, attempt); }, KeepDate::No);
    if (placed.error) {
        presenter().presentError(*placed.error, parent);
        return false;
    }
    VC_LOG_INFO(QStringLiteral("Added %1").arg(describePathForLog(placed.path)));
    return true;
}

QMap<QString, QString> PrintoutViewController::registeredSubFolders()
{
    return registry();
}

void PrintoutViewController::registerSubFolderTitle(const QString& title, const QString& name)
{
    // Keyed by name, so registering a name again replaces its title. Context menus that are
    // already built keep the old one.
    registry().insert(name, title);
}

void PrintoutViewController::unregisterSubFolder(const QString& name)
{
    registry().remove(name);
}

// Two folders give four actions: both moves, then both copies, each group sorted by title. All
// registered folders are included, even the one a view is showing; validateMenuAction() is what
// rules that one out. The actions belong to parent.
QList<QAction*> PrintoutViewController::printoutsMenuItems(QObject* parent)
{
    QList<QAction*> moves;
    QList<QAction*> copies;
    for (const auto& [title, name] : foldersSortedByTitle()) {
        moves.append(makeTransferAction(true, title, name, parent));
        copies.append(makeTransferAction(false, title, name, parent));
    }
    return moves + copies;
}

// Null and actions without the property give false, so any menu action may be passed.
bool PrintoutViewController::isMoveAction(const QAction* action)
{
    return action && action->property(kActionKind).toString() == QLatin1String("moveTo");
}

bool PrintoutViewController::isCopyAction(const QAction* action)
{
    return action && action->property(kActionKind).toString() == QLatin1String("copyTo");
}

// Reaches every view that exists, and only after control is back in the event loop, so it can be
// called repeatedly in a row at the cost of one reload.
void PrintoutViewController::coalesceLoadPrintouts()
{
    LibraryNotifier::instance().request();
}

QList<PDFFilePtr> PrintoutViewController::printouts() const
{
    return m_model->printouts();
}

// The result is in the order the user sees, which selectedRows() does not promise. The sort
// therefore works on the table's rows, before they are mapped to the model's.
QList<PDFFilePtr> PrintoutViewController::selectedPrintouts() const
{
    QModelIndexList rows = m_table->selectionModel()->selectedRows(PrintoutModel::NameColumn);
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QList<PDFFilePtr> selected;
    for (const QModelIndex& row : rows) {
        if (PDFFilePtr printout = m_model->printoutAt(m_arranged->mapToSource(row).row()))
            selected.append(printout);
    }
    return selected;
}

// Replaces the selection: printouts that are no longer listed are passed over, and an empty list
// clears it.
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
    m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Makes the first one current without touching the selection just set; the preview and
    // renaming go by the current row.
    if (!selection.isEmpty())
        m_table->selectionModel()->setCurrentIndex(selection.indexes().first(), QItemSelectionModel::NoUpdate);
}

void PrintoutViewController::loadPrintouts()
{
    reload(false);
}

// If A and B are listed and the folder now holds B and C, the new list is the old object for B and
// a new one for C, and only C is announced as added.
void PrintoutViewController::reload(bool userCaused)
{
    // Objects are kept by path because the rest of the class compares printouts by pointer: a new
    // object for the same file would no longer be found in a list taken earlier.
    QHash<QString, PDFFilePtr> listed;
    for (const PDFFilePtr& printout : m_model->printouts())
        listed.insert(printout->filePath(), printout);

    QList<PDFFilePtr> current;
    QList<PDFFilePtr> added;
    // Hidden files and hidden folders are left out; files in sub-folders are listed.
    QDirIterator it(m_folder, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Only unknown paths are tested for being PDFs. One that fails is tested again at the next
        // reload, so a file that is still being written can join the list later.
        if (PDFFilePtr known = listed.value(path)) {
            current.append(known);
        } else if (pdf::isPdfFile(path)) {
            auto printout = std::make_shared<PDFFile>(path);
            current.append(printout);
            added.append(printout);
        }
    }
    setPrintouts(current);
    // Done after setPrintouts(), because the rows to select have to exist in the model. The paths
    // serve for one reload and are then forgotten.
    if (!m_reselectAfterReload.isEmpty()) {
        QList<PDFFilePtr> reselected;
        for (const PDFFilePtr& printout : current) {
            if (m_reselectAfterReload.contains(printout->filePath()))
                reselected.append(printout);
        }
        m_reselectAfterReload.clear();
        selectPrintouts(reselected);
    }
    // Sent last, so that receivers find the new files already in printouts().
    if (!added.isEmpty())
        Q_EMIT fileAdded(added, userCaused);
}

// All changes to the list go through here, so that everything that depends on it stays in step.
void PrintoutViewController::setPrintouts(const QList<PDFFilePtr>& printouts)
{
    m_model->setPrintouts(printouts);
    m_countLabel->setText(printouts.size() == 1 ? tr("1 printout") : tr("%1 printouts").arg(printouts.size()));
    // Called directly, because a selection that is lost when a model is reset does not send
    // selectionChanged.
    updateActions();
    updatePreview();
    Q_EMIT printoutsChanged();
}

void PrintoutViewController::addPrintouts()
{
    // The chooser answers later, when this view may be gone.
    QPointer<PrintoutViewController> self(this);
    presenter().choosePdfFiles(window(), [self](const QStringList& files) {
        if (!self || files.isEmpty())
            return;
        // A file that fails shows its own error and the others are still added; one reload is
        // requested for all of them.
        for (const QString& file : files)
            addFile(self->m_subFolderName, file, self->window());
        coalesceLoadPrintouts();
    });
}

// Each file is handled by itself: if one of three cannot be trashed, two leave the list and one
// message names the third.
void PrintoutViewController::removePrintouts()
{
    const QList<PDFFilePtr> selected = selectedPrintouts();
    if (selected.isEmpty())
        return;
    QList<PDFFilePtr> remaining = m_model->printouts();
    for (const PDFFilePtr& printout : selected) {
        const desktop::TrashResult trashed = desktop::moveToTrash(printout->filePath());
        if (trashed.ok) {
            remaining.removeAll(printout);
            continue;
        }
        VC_LOG_WARNING(QStringLiteral("Cannot move %1 to the Trash: %2")
                           .arg(describePathForLog(printout->filePath()), trashed.error));
        // A file that stays listed after Move to Trash has to say why.
        presenter().presentError(
            actionError(tr("“%1” could not be moved to the Trash.").arg(printout->fileName()), trashed.error), window());
    }
    // The list is shortened at once instead of waiting for the scan, which then brings it into
    // line with the disk.
    setPrintouts(remaining);
    coalesceLoadPrintouts();
}

void PrintoutViewController::openPrintouts()
{
    for (const PDFFilePtr& printout : selectedPrintouts()) {
        QPointer<PrintoutViewController> self(this);
        // The text is prepared now, so the callback needs neither the printout nor this view to
        // word its message.
        const QString description = tr("“%1” could not be opened.").arg(printout->fileName());
        presenter().openFile(printout->filePath(), [self, description](const QString& reason) {
            if (self)
                presenter().presentError(actionError(description, reason), self->window());
        });
    }
}

void PrintoutViewController::revealPrintouts()
{
    const QList<PDFFilePtr> selected = selectedPrintouts();
    if (selected.isEmpty())
        return;
    QStringList paths;
    for (const PDFFilePtr& printout : selected)
        paths.append(printout->filePath());
    // All files go to the file manager in one request, so there is one message for the whole
    // selection, unlike in openPrintouts().
    const QString description = selected.size() == 1
        ? tr("“%1” could not be shown in the file manager.").arg(selected.first()->fileName())
        : tr("The %1 printouts could not be shown in the file manager.").arg(selected.size());
    QPointer<PrintoutViewController> self(this);
    presenter().revealFiles(paths, [self, description](const QString& reason) {
        if (self)
            presenter().presentError(actionError(description, reason), self->window());
    });
}

// With Alt held the preview goes full screen, even if it is already open. Otherwise the command is
// a toggle: it closes a visible preview and opens a hidden one.
void PrintoutViewController::quickLookPrintouts(Qt::KeyboardModifiers modifiers)
{
    if (!m_preview)
        m_preview = new PreviewWindow(m_table, this);
    const QList<PDFFilePtr> selected = selectedPrintouts();
    if (modifiers & Qt::AltModifier) {
        updatePreview();
        if (QScreen* screen = window()->screen())
            m_preview->setGeometry(screen->geometry());
        m_preview->showFullScreen();
        return;
    }
    if (m_preview->isVisible()) {
        m_preview->close();
        return;
    }
    // Shown before it is filled, because updatePreview() does nothing while the preview is hidden.
    m_preview->showNormal();
    updatePreview();
    // Several printouts are stepped through with the keys, so the preview needs them as much as
    // a single one does.
    m_preview->raise();
    m_preview->activateWindow();
    m_preview->setFocus(Qt::ActiveWindowFocusReason);
}

// Hands the selection to the preview, starting at the current row. With B and C selected and C
// current the index is 1; if the current row is not selected, indexOf() gives -1 and the preview
// starts at 0.
void PrintoutViewController::updatePreview()
{
    if (!m_preview || !m_preview->isVisible())
        return;
    const QList<PDFFilePtr> selected = selectedPrintouts();
    const PDFFilePtr current = m_model->printoutAt(m_arranged->mapToSource(m_table->currentIndex()).row());
    const int index = current ? int(selected.indexOf(current)) : 0;
    // Nothing is passed on when the items and the index are the same, since this runs after every
    // reload as well as after selection changes.
    if (selected == m_preview->items() && index == m_preview->currentIndex())
        return;
    m_preview->setItems(selected, qMax(0, index));
}

// Renames the current row only, however many are selected. The current cell may be in the date
// column, so the name cell of its row is looked up. A failure comes back through the model's
// renameFailed signal.
void PrintoutViewController::renamePrintout()
{
    const QModelIndex current = m_table->currentIndex();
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

// Moves or copies the selection file by file. Failed files keep their place in the list after
// their error is shown; the others leave it, copied ones only until the next reload lists them
// again.
void PrintoutViewController::transfer(const QString& subFolderName, bool move)
{
    const QString target = applicationSupportFolder() + QLatin1Char('/') + subFolderName;
    QList<PDFFilePtr> remaining = m_model->printouts();
    const QList<PDFFilePtr> selected = selectedPrintouts();
    for (const PDFFilePtr& printout : selected) {
        const QString fileName = printout->fileName();
        // Gives a name for each attempt, starting from the file's present name.
        const auto candidates = [&fileName](int attempt) { return names::copyCandidate(fileName, attempt); };
        const PlacedFile placed = move ? moveIntoFolder(printout->filePath(), target, candidates)
                                       : copyIntoFolder(printout->filePath(), target, candidates, KeepDate::Yes);
        if (placed.error) {
            presenter().presentError(*placed.error, window());
            continue;
        }
        remaining.removeAll(printout);
        // A copied file comes back as a new printout with the next reload; the user's selection
        // of it has to come back with it.
        if (!move)
            m_reselectAfterReload.append(printout->filePath());
    }
    // selectPrintouts() replaces the whole selection, so the files that failed have to be named as
    // well. When A, B and C are copied and B fails, A and C are noted in the loop and B is added
    // here, and all three are selected again.
    if (!m_reselectAfterReload.isEmpty()) {
        for (const PDFFilePtr& printout : selected) {
            if (remaining.contains(printout))
                m_reselectAfterReload.append(printout->filePath());  // failed, and still selected
        }
    }
    setPrintouts(remaining);
    // The reload runs later, when the paths to select again are complete, and it also lets the
    // target folder's view list what it received.
    coalesceLoadPrintouts();
}

// Rules out transfers into the folder that is being shown. The selection is not considered here;
// updateActions() adds that condition.
bool PrintoutViewController::validateMenuAction(const QAction* action) const
{
    if (isMoveAction(action) || isCopyAction(action))
        return action->data().toString() != m_subFolderName;
    return true;
}

// It is all or nothing: one item that is not a local PDF refuses the whole drop. Rows dragged
// within this table are refused too, while another view's table is accepted as a source.
bool PrintoutViewController::validateDrop(const QMimeData* mime, QObject* source) const
{
    if (!mime || source == m_table || !mime->hasUrls())
        return false;
    const QList<QUrl> urls = mime->urls();
    // The test for an empty list is needed because all_of() is true when there is nothing to test.
    return !urls.isEmpty() && std::all_of(urls.cbegin(), urls.cend(), [](const QUrl& url) {
        return url.isLocalFile() && pdf::isPdfFile(url.toLocalFile());
    });
}

// Expects the non-null data that validateDrop() has accepted. True means that the files were taken
// on, not that each copy succeeded; addFile() has shown any failure. The watcher notices the
// copies, so no reload is requested.
bool PrintoutViewController::acceptDrop(const QMimeData* mime)
{
    QStringList files;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    }
    if (files.isEmpty())
        return false;
    for (const QString& file : files)
        addFile(m_subFolderName, file, window());
    return true;
}

// Runs once, so a folder registered later does not appear in this menu. Here each folder's move
// and copy stand together, whereas printoutsMenuItems() lists all moves first.
void PrintoutViewController::buildContextMenu()
{
    // Actions added through this are disabled while nothing is selected. The slot's type is left
    // open because both member functions and lambdas are passed.
    const auto addSelectionAction = [this](const QString& text, auto slot) {
        QAction* action = m_contextMenu->addAction(text, this, slot);
        m_selectionActions.append(action);
        return action;
    };
    QList<std::pair<QString, QString>> others;
    for (const auto& folder : foldersSortedByTitle()) {
        if (folder.second != m_subFolderName)
            others.append(folder);
    }
    for (const auto& [title, name] : others) {
        for (bool move : {true, false}) {
            QAction* action = makeTransferAction(move, title, name, m_contextMenu);
            // The name is copied into the lambda, since the loop's own variable is gone by the
            // time the action is triggered.
            connect(action, &QAction::triggered, this, [this, move, name = name] { transfer(name, move); });
            m_contextMenu->addAction(action);
            m_selectionActions.append(action);
        }
    }
    if (!others.isEmpty())
        m_contextMenu->addSeparator();
    addSelectionAction(tr("Open"), &PrintoutViewController::openPrintouts);
    addSelectionAction(tr("Show in File Manager"), &PrintoutViewController::revealPrintouts);
    // Wrapped in a lambda because quickLookPrintouts() takes modifiers, which a menu action does
    // not supply.
    addSelectionAction(tr("Quick Look"), [this] { quickLookPrintouts(); });
    addSelectionAction(tr("Rename"), &PrintoutViewController::renamePrintout);
    m_contextMenu->addSeparator();
    addSelectionAction(tr("Move to Trash"), &PrintoutViewController::removePrintouts);
    m_contextMenu->addSeparator();
    // Kept out of m_selectionActions, so it stays available when nothing is selected.
    m_contextMenu->addAction(tr("Add PDFs…"), this, &PrintoutViewController::addPrintouts);
}

// An action is enabled only with a selection and a permitted target. The button is tested first
// because the selection signal is connected before the button is made.
void PrintoutViewController::updateActions()
{
    const bool hasSelection = m_table->selectionModel() && m_table->selectionModel()->hasSelection();
    for (QAction* action : m_selectionActions)
        action->setEnabled(hasSelection && validateMenuAction(action));
    if (m_removeButton)
        m_removeButton->setEnabled(hasSelection);
}

// Spontaneous hide events come from the window system, for example when the window is minimized;
// the preview stays open then.
void PrintoutViewController::hideEvent(QHideEvent* event)
{
    // The preview belongs to the visible list; another tab has its own.
    if (m_preview && !event->spontaneous())
        m_preview->close();
    QWidget::hideEvent(event);
}

} // namespace vc

#include "PrintoutViewController.moc"
