/*
 * Backs a two-column table with a flat list of shared PDFFile objects. setPrintouts merges a fresh
 * list into the present rows instead of resetting the model, so views and proxies keep their
 * selection and open editors. Reads go through data, which looks the object up by row, and edits
 * come back through setData, which passes a new name to the printout and announces the change only
 * when that worked. Dragged rows leave as file URLs together with the file names as text.
 */
#include "app/ui/PrintoutModel.h"

#include "support/text/ForeignText.h"

#include <QApplication>
#include <QLocale>
#include <QMimeData>
#include <QSet>
#include <QStyle>
#include <QUrl>

namespace vc {

PrintoutModel::PrintoutModel(QObject* parent) : QAbstractTableModel(parent)
{
    m_icon = QIcon::fromTheme(QStringLiteral("application-pdf"),
                              QIcon::fromTheme(QStringLiteral("x-office-document")));
    // QApplication::style() needs a full QApplication, so under a plain core or GUI application
    // the icon just stays null.
    if (m_icon.isNull() && qobject_cast<QApplication*>(QCoreApplication::instance()))
        m_icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

// Works in two passes, removals and then additions, each announced to the views. Printouts are
// matched by object address, so a file counts as staying only if the caller hands in the same
// PDFFile object again.
void PrintoutModel::setPrintouts(const QList<PDFFilePtr>& printouts)
{
    QSet<PDFFile*> keep;
    for (const PDFFilePtr& printout : printouts)
        keep.insert(printout.get());
    // Bottom up, so that a removal doesn't shift the rows still to be checked. With A, B, C, D and
    // only B and D kept, row 2 goes first, then row 0, which leaves B at 0 and D at 1.
    for (int row = int(m_printouts.size()) - 1; row >= 0; --row) {
        if (keep.contains(m_printouts.at(row).get()))
            continue;
        beginRemoveRows({}, row, row);
        m_printouts.removeAt(row);
        endRemoveRows();
    }
    QSet<PDFFile*> present;
    for (const PDFFilePtr& printout : m_printouts)
        present.insert(printout.get());
    QList<PDFFilePtr> added;
    for (const PDFFilePtr& printout : printouts) {
        if (!present.contains(printout.get()))
            added.append(printout);
    }
    // The last row given to beginInsertRows is inclusive: two printouts added to three rows
    // announce 3 to 4. With nothing added the last row would come before the first, hence the
    // check.
    if (!added.isEmpty()) {
        const int first = int(m_printouts.size());
        beginInsertRows({}, first, first + int(added.size()) - 1);
        m_printouts.append(added);
        endInsertRows();
    }
    // A printout that stays shows what it showed: its object is kept by its path, and only a
    // rename of ours (setData, which tells its row) changes its name. Telling every row here put
    // the stored name back into the editor of a name being typed, at every reload.
}

// Null for a row out of range, including the -1 of an invalid index; data and setData rely on that
// instead of checking the index themselves.
PDFFilePtr PrintoutModel::printoutAt(int row) const
{
    return row >= 0 && row < m_printouts.size() ? m_printouts.at(row) : nullptr;
}

// Gives -1 for a printout that isn't in the list.
int PrintoutModel::rowOf(const PDFFilePtr& printout) const
{
    return int(m_printouts.indexOf(printout));
}

// A table's cells have no children, so a valid parent has no rows.
int PrintoutModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_printouts.size());
}

int PrintoutModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PrintoutModel::data(const QModelIndex& index, int role) const
{
    const PDFFilePtr printout = printoutAt(index.row());
    if (!printout)
        return {};
    switch (index.column()) {
    case NameColumn:
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
        case SortRole:
            return printout->displayName();
        case Qt::DecorationRole:
            return m_icon;
        case Qt::CheckStateRole:
            if (m_checkable)
                return printout->checked() ? Qt::Checked : Qt::Unchecked;
            break;
        case Qt::ToolTipRole:
            // A tool tip turns anything that looks like markup into rich text, and file names
            // come from other programs and devices: escaped, the name shows as it is.
            return vc::text::plainToolTip(printout->fileName());
        }
        break;
    case DateColumn:
        switch (role) {
        case Qt::DisplayRole:
            // Minutes are enough to tell printouts apart; seconds only add noise to the column.
            return printout->date().isValid()
                ? QLocale().toString(printout->date(), QLocale().dateFormat(QLocale::ShortFormat) + QLatin1Char(' ')
                                         + QLocale().timeFormat(QLocale::ShortFormat).remove(QLatin1String(":ss")))
                : QString();
        // The date itself rather than its text, so that sorting is chronological whatever the
        // locale's format.
        case SortRole:
            return printout->date();
        }
        break;
    }
    return {};
}

bool PrintoutModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const PDFFilePtr printout = printoutAt(index.row());
    if (!printout || index.column() != NameColumn)
        return false;
    if (role == Qt::CheckStateRole && m_checkable) {
        // Only Qt::Checked ticks the box; a partial state counts as unticked.
        printout->setChecked(value.toInt() == Qt::Checked);
        Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }
    if (role != Qt::EditRole)
        return false;
    const QString newName = value.toString();
    // Accepting the editor without a change must not start a rename.
    if (newName == printout->displayName())
        return false;
    if (const auto error = printout->setDisplayName(newName)) {
        Q_EMIT renameFailed(*error);
        return false;
    }
    // No roles are named, which means all of them: the tool tip's file name may change along with
    // the shown name.
    Q_EMIT dataChanged(index, index);
    return true;
}

QVariant PrintoutModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return tr("Name");
    case DateColumn:
        return tr("Date");
    }
    return {};
}

Qt::ItemFlags PrintoutModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the area outside the rows. Drops are allowed there, while
    // single cells don't take them.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (index.column() == NameColumn)
        flags |= Qt::ItemIsEditable;
    if (index.column() == NameColumn && m_checkable)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QStringList PrintoutModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list"), QStringLiteral("text/plain")};
}

QMimeData* PrintoutModel::mimeData(const QModelIndexList& indexes) const
{
    QList<int> rows;
    // A selected row arrives with one index per column; each row must give its file only once.
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && !rows.contains(index.row()))
            rows.append(index.row());
    }
    // Selection order is arbitrary; the files go out in the order of this model's rows, which
    // isn't a sorting proxy's order.
    std::sort(rows.begin(), rows.end());
    QList<QUrl> urls;
    QStringList names;
    for (int row : rows) {
        urls.append(m_printouts.at(row)->fileURL());
        names.append(m_printouts.at(row)->fileName());
    }
    // Without data the view starts no drag. Otherwise the new object belongs to the caller.
    if (urls.isEmpty())
        return nullptr;
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    mime->setText(names.join(QLatin1Char('\n')));
    return mime;
}

Qt::DropActions PrintoutModel::supportedDragActions() const
{
    // Copy only: a file manager must never take the original out of the library.
    return Qt::CopyAction;
}

Qt::DropActions PrintoutModel::supportedDropActions() const
{
    return Qt::CopyAction;
}

} // namespace vc
