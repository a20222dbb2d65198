#pragma once

#include "app/library/AppError.h"
#include "app/library/FileOperations.h"
#include "app/library/PDFFile.h"

#include <QList>
#include <QObject>
#include <QString>

namespace vc {

namespace desktop {
class FolderWatcher;
}

// The printouts of one sub-folder of the library, kept in step with its files: reloaded when the
// folder changes, when the library asks every folder to (after an add, move, copy or removal of
// any list) and when its owner asks. The file operations on printouts live here; what failed
// comes back as errors for the caller to show.
class PrintoutFolder : public QObject {
    Q_OBJECT
public:
    // Makes the folder when it is missing and starts watching it; the list stays empty until the
    // first reload.
    explicit PrintoutFolder(const QString& subFolderName, QObject* parent = nullptr);
    ~PrintoutFolder() override;

    QString subFolderName() const { return m_subFolderName; }
    QString path() const { return m_path; }
    // In the folder's enumeration order.
    QList<PDFFilePtr> printouts() const { return m_printouts; }
    desktop::FolderWatcher* folderWatcher() const { return m_watcher; }

    // Lists the folder again. A file that stays keeps its object (and what the user set on it);
    // new files are reported through reloaded.
    void reload(bool userCaused = false);

    // Copies a PDF into a sub-folder under a free name by the add rules, dated now. Neither path
    // nor error for a file that is not a PDF.
    static PlacedFile addFile(const QString& subFolderName, const QString& path);
    // The same for a document that arrives as bytes under a name of its own (a printed one).
    // Neither path nor error for data that is not a PDF.
    static PlacedFile addData(const QString& subFolderName, const QString& name, const QByteArray& data);

    enum class Transfer { Move, Copy };
    struct Outcome {
        QList<PDFFilePtr> done;   // in the order given
        QList<AppError> errors;   // one for every printout that failed, in the order given
    };
    // Moves or copies printouts of this folder into another sub-folder under the copy rules,
    // keeping their dates. Those done leave the list at once (a copy comes back as a new
    // printout with the next reload), and every folder reloads once the event loop is idle.
    Outcome transfer(const QList<PDFFilePtr>& printouts, const QString& targetSubFolder, Transfer how);
    // Puts printouts of this folder in the Trash, without asking; the same for the list.
    Outcome moveToTrash(const QList<PDFFilePtr>& printouts);

    // Asks every folder to reload once the event loop is idle; requests before that give one reload.
    static void requestReload();

Q_SIGNALS:
    // The folder was listed again. added: the printouts new in the list; userCaused: the reload
    // came from the user's own action.
    void reloaded(const QList<PDFFilePtr>& added, bool userCaused);
    // Printouts left the list through an operation of this folder.
    void removed(const QList<PDFFilePtr>& printouts);

private:
    void leave(const QList<PDFFilePtr>& printouts);

    QString m_subFolderName;
    QString m_path;
    QList<PDFFilePtr> m_printouts;
    desktop::FolderWatcher* m_watcher;
};

} // namespace vc
