/*
 * Keeps the list of PDFs found in one library folder and carries out adding, transferring and
 * trashing. The watcher, the process-wide notifier and direct callers all lead to reload, which
 * rebuilds the list and emits reloaded. Transfers and trashing end in leave, which drops the
 * finished printouts, emits removed and asks for a reload. The adds are static and change no list
 * themselves, so a new file shows up when a reload finds it.
 */
#include "app/library/PrintoutFolder.h"

#include "app/library/LibraryFolders.h"
#include "app/library/LibraryNotifier.h"
#include "app/library/PrintoutNames.h"
#include "app/library/UserInputTracker.h"
#include "platform/desktop/FolderWatcher.h"
#include "platform/desktop/Trash.h"
#include "support/Extensions.h"
#include "support/Log.h"
#include "support/PdfSignature.h"
#include "support/text/ForeignText.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>

namespace vc {

PrintoutFolder::PrintoutFolder(const QString& subFolderName, QObject* parent)
    : QObject(parent), m_subFolderName(subFolderName), m_path(library::folderPath(subFolderName, true))
{
    // Watching user input has to start before the first click, or that click's own move or copy
    // would count as a file arriving in the background.
    UserInputTracker::instance();

    // Owned through the QObject parent. When watching fails, the object still works and reloads on
    // the notifier's signal or a direct call.
    m_watcher = new desktop::FolderWatcher(this);
    if (!m_watcher->watch(m_path))
        VC_LOG_WARNING(QStringLiteral("Cannot watch %1").arg(describePathForLog(m_path)));
    // A change seen on disk counts as not caused by the user; the notifier's signal brings its own
    // answer.
    connect(m_watcher, &desktop::FolderWatcher::changed, this, [this] { reload(false); });
    connect(&LibraryNotifier::instance(), &LibraryNotifier::loadPrintouts, this,
            [this](bool userCaused) { reload(userCaused); });
}

PrintoutFolder::~PrintoutFolder() = default;

void PrintoutFolder::reload(bool userCaused)
{
    // Objects are matched by path alone, so a file renamed by another program comes back as a new
    // object with checked at its default. With A and B listed and B and C on disk, B keeps its
    // object, C is reported as added and A drops out without a removed signal.
    QHash<QString, PDFFilePtr> listed;
    for (const PDFFilePtr& printout : m_printouts)
        listed.insert(printout->filePath(), printout);

    QList<PDFFilePtr> current;
    QList<PDFFilePtr> added;
    // Hidden files and hidden folders are left out; files in sub-folders are listed.
    QDirIterator it(m_path, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (PDFFilePtr known = listed.value(path)) {
            current.append(known);
        } else if (pdf::isPdfFile(path)) {
            auto printout = std::make_shared<PDFFile>(path);
            current.append(printout);
            added.append(printout);
        }
    }
    // The new list is in place before the signal, so a slot that calls printouts() sees it.
    m_printouts = current;
    Q_EMIT reloaded(added, userCaused);
}

PlacedFile PrintoutFolder::addFile(const QString& subFolderName, const QString& path)
{
    if (!pdf::isPdfFile(path))
        return {};
    const QString folder = library::folderPath(subFolderName, true);
    const QString name = names::addedName(QFileInfo(path).fileName());
    PlacedFile placed = copyIntoFolder(
        path, folder, [&name](int attempt) { return names::addCandidate(name, attempt); }, KeepDate::No);
    if (!placed.error)
        VC_LOG_INFO(QStringLiteral("Added %1").arg(describePathForLog(placed.path)));
    return placed;
}

PlacedFile PrintoutFolder::addData(const QString& subFolderName, const QString& name, const QByteArray& data)
{
    if (!pdf::hasSignature(data))
        return {};
    const QString folder = library::folderPath(subFolderName, true);
    const QString added = names::addedName(name);
    // The error text is made before writing and names the wanted file, not a numbered candidate.
    const QString description = QCoreApplication::translate("Printouts", "“%1” could not be added.").arg(text::isolated(added));
    PlacedFile placed = writeIntoFolder(
        data, folder, [&added](int attempt) { return names::addCandidate(added, attempt); }, description);
    if (!placed.error)
        VC_LOG_INFO(QStringLiteral("Added %1").arg(describePathForLog(placed.path)));
    return placed;
}

PrintoutFolder::Outcome PrintoutFolder::transfer(const QList<PDFFilePtr>& printouts, const QString& targetSubFolder,
                                                 Transfer how)
{
    // Unlike the adds, a transfer does not create its target folder.
    const QString target = library::folderPath(targetSubFolder, false);
    Outcome outcome;
    for (const PDFFilePtr& printout : printouts) {
        // The bare file name decides the candidates, so a printout listed from a nested folder
        // lands directly in the target. If Report.pdf is taken there, the next try is "Report
        // 1.pdf".
        const QString fileName = printout->fileName();
        const auto candidates = [&fileName](int attempt) { return names::copyCandidate(fileName, attempt); };
        const PlacedFile placed = how == Transfer::Move
            ? moveIntoFolder(printout->filePath(), target, candidates)
            : copyIntoFolder(printout->filePath(), target, candidates, KeepDate::Yes);
        // A failure is collected and the loop goes on, so one bad file does not hold up the
        // others.
        if (placed.error)
            outcome.errors.append(*placed.error);
        else
            outcome.done.append(printout);
    }
    // Called once after the loop, so listeners get a single removed signal for the batch. It is
    // emitted with an empty list when nothing succeeded.
    leave(outcome.done);
    return outcome;
}

PrintoutFolder::Outcome PrintoutFolder::moveToTrash(const QList<PDFFilePtr>& printouts)
{
    Outcome outcome;
    for (const PDFFilePtr& printout : printouts) {
        const desktop::TrashResult trashed = desktop::moveToTrash(printout->filePath());
        if (trashed.ok) {
            outcome.done.append(printout);
            continue;
        }
        VC_LOG_WARNING(QStringLiteral("Cannot move %1 to the Trash: %2")
                           .arg(describePathForLog(printout->filePath()), trashed.error));
        // A file that stays listed after Move to Trash has to say why.
        outcome.errors.append(actionError(QCoreApplication::translate("Printouts", "“%1” could not be moved to the Trash.")
                                              .arg(text::isolated(printout->fileName())),
                                          trashed.error));
    }
    leave(outcome.done);
    return outcome;
}

void PrintoutFolder::leave(const QList<PDFFilePtr>& printouts)
{
    // Shared pointers compare by object, not by path. The list is shortened before removed is
    // emitted, so slots see it without these printouts.
    for (const PDFFilePtr& printout : printouts)
        m_printouts.removeAll(printout);
    Q_EMIT removed(printouts);
    requestReload();
}

void PrintoutFolder::requestReload()
{
    LibraryNotifier::instance().request();
}

} // namespace vc
