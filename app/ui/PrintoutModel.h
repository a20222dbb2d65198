#pragma once

#include "app/library/PDFFile.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>

namespace vc {

// The printouts of one folder for a table: the name (editable: a rename of the file) and the
// date. Rows keep their place across reloads, so the selection survives a rescan.
class PrintoutModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn = 0, DateColumn = 1, ColumnCount = 2 };
    static constexpr int SortRole = Qt::UserRole + 1;

    explicit PrintoutModel(QObject* parent = nullptr);

    QList<PDFFilePtr> printouts() const { return m_printouts; }
    // Keeps the rows of files that stay, drops the rest and appends the new ones.
    void setPrintouts(const QList<PDFFilePtr>& printouts);
    PDFFilePtr printoutAt(int row) const;
    // The Print Queue lets the user tick which printouts a send takes: a box beside each name.
    void setCheckable(bool checkable) { m_checkable = checkable; }
    int rowOf(const PDFFilePtr& printout) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Dragging out gives the files themselves (text/uri-list) and their names as text.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;

Q_SIGNALS:
    // A rename failed; the printout kept its name.
    void renameFailed(const AppError& error);

private:
    QList<PDFFilePtr> m_printouts;
    QIcon m_icon;
    bool m_checkable = false;
};

} // namespace vc
