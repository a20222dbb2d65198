#pragma once

#include "app/library/PDFFile.h"

#include <QList>
#include <QMap>
#include <QWidget>

class QAction;
class QLabel;
class QMenu;
class QMimeData;
class QPushButton;
class QSortFilterProxyModel;

namespace vc {

class Presenter;
class PreviewWindow;
class PrintoutFolder;
class PrintoutModel;
class PrintoutTableView;

// A printout list bound to one sub-folder of the library: a table over the folder's printouts
// (the library keeps them in step with the files) with the file operations on the selected
// ones. What fails is shown through the presenter the owner gives.
class PrintoutViewController : public QWidget {
    Q_OBJECT
public:
    PrintoutViewController(const QString& subFolderName, Presenter& presenter, QWidget* parent = nullptr);
    ~PrintoutViewController() override;

    QString subFolderName() const { return m_subFolderName; }
    QString folder() const { return m_folder; }

    // The library folder of a sub-folder name; create makes it when it is missing (a failure is
    // logged, and the path is answered all the same).
    static QString printoutsFolder(const QString& subFolderName, bool create);
    // Copies a PDF into the sub-folder under a free name. False for a file that is not a PDF
    // (silently) and for a failed copy (the error has been presented).
    static bool addFile(const QString& subFolderName, const QString& path, Presenter& presenter,
                        QWidget* parent = nullptr);

    // The registered sub-folders: name -> title. Every view offers moving and copying to the others.
    static QMap<QString, QString> registeredSubFolders();
    static void registerSubFolderTitle(const QString& title, const QString& name);
    static void unregisterSubFolder(const QString& name);
    // "Move to" items for every registered folder sorted by title, then the "Copy to" items;
    // empty when nothing is registered. Each item's data is the sub-folder name.
    static QList<QAction*> printoutsMenuItems(QObject* parent);
    static bool isMoveAction(const QAction* action);
    static bool isCopyAction(const QAction* action);

    // Asks every printout view to reload once the event loop is idle; requests before that
    // give one reload.
    static void coalesceLoadPrintouts();

    QList<PDFFilePtr> printouts() const;
    // Every printout in the order the table shows them, as the user sorted it.
    QList<PDFFilePtr> arrangedPrintoutList() const;
    QList<PDFFilePtr> selectedPrintouts() const;  // in the order the table shows them
    void selectPrintouts(const QList<PDFFilePtr>& printouts);
    void loadPrintouts();

    void addPrintouts();
    void removePrintouts();
    void openPrintouts();
    void revealPrintouts();
    void quickLookPrintouts(Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void renamePrintout();
    void moveTo(const QString& subFolderName);
    void copyTo(const QString& subFolderName);

    // Whether a menu item applies here: never moving or copying into the view's own folder.
    bool validateMenuAction(const QAction* action) const;
    // Drops: files from outside this table, and only when every one of them is a PDF.
    bool validateDrop(const QMimeData* mime, QObject* source) const;
    bool acceptDrop(const QMimeData* mime);

    PrintoutFolder* library() const { return m_library; }
    PrintoutTableView* tableView() const { return m_table; }
    // What takes the keys when the list is brought forward: the table, unless a subclass has a
    // part the user works first.
    virtual QWidget* keyboardFocusWidget() const;
    PrintoutModel* model() const { return m_model; }
    QSortFilterProxyModel* arrangedPrintouts() const { return m_arranged; }
    QMenu* contextMenu() const { return m_contextMenu; }
    PreviewWindow* previewWindow() const { return m_preview; }

Q_SIGNALS:
    // New files appeared in the list. userCaused: the reload came from the user's own action.
    void fileAdded(const QList<PDFFilePtr>& added, bool userCaused);
    void printoutsChanged();

protected:
    void hideEvent(QHideEvent* event) override;
    // The bar below the table, for subclasses that put more beside the list.
    QWidget* bottomBar() const { return m_bottomBar; }

private:
    void reloaded(const QList<PDFFilePtr>& added, bool userCaused);
    void buildContextMenu();
    void updateActions();
    void updatePreview();
    void transfer(const QString& subFolderName, bool move);
    void presentErrors(const QList<AppError>& errors);
    void setPrintouts(const QList<PDFFilePtr>& printouts);

    QString m_subFolderName;
    Presenter& m_presenter;
    PrintoutFolder* m_library;
    QString m_folder;
    PrintoutModel* m_model;
    QSortFilterProxyModel* m_arranged;
    PrintoutTableView* m_table;
    QMenu* m_contextMenu;
    QWidget* m_bottomBar;
    QLabel* m_countLabel;
    QPushButton* m_removeButton = nullptr;
    QList<QAction*> m_selectionActions;
    PreviewWindow* m_preview = nullptr;
    QStringList m_reselectAfterReload;  // paths of printouts copied elsewhere, selected again once listed
};

} // namespace vc
