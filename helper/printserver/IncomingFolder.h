#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace vc {

// The helper's folders inside the shared application support folder: "Incoming" holds a copy
// of each printout while it is handled, "Saved Printouts" is the library the main application
// shows. Both paths are answered also when the folder does not exist and create is false; an
// empty string when it had to be created and could not be (the failure is logged).
QString incomingFolder(bool create);
QString archiveFolder(bool create);

// How a printout's copy in "Incoming" goes to disk.
enum class IncomingDurability {
    Lazy,      // whenever the kernel gets to it: the copy only has to last while it is handled
    AsWritten, // piece by piece as it is written, for a copy the archive syncs as its file
    Synced,    // on disk before the call returns: the sender is told "accepted" only then
};

// Writes the printout's copy into "Incoming" under the name (plus ".pdf"), or the first free
// "<name>-<n>.pdf". The file is created exclusively and never through a symbolic link, so a name
// that someone planted is skipped, never followed or overwritten, and a copy that cannot be
// written whole is removed again. The path, or nothing (logged, with the system's words).
std::optional<QString> saveIncomingData(const QByteArray& data, const QString& title,
                                        IncomingDurability durability = IncomingDurability::Lazy);

// A printout's copy in "Incoming" from the moment it is written until its printout was handled:
// remove() deletes it, and so does the last holder letting it go, so that a printout dropped
// on its way (the receiver stopped before the print server got it) leaves no copy behind. Any
// thread.
class IncomingCopy {
public:
    // The copy, or nothing when it cannot be written (logged).
    static std::shared_ptr<IncomingCopy> save(const QByteArray& data, const QString& title,
                                              IncomingDurability durability);
    ~IncomingCopy();
    IncomingCopy(const IncomingCopy&) = delete;
    IncomingCopy& operator=(const IncomingCopy&) = delete;

    const QString& path() const { return m_path; }
    // The safe name it was written for, which the printout keeps as its title.
    const QString& title() const { return m_title; }
    // Deletes the file once; later calls do nothing.
    void remove();

private:
    IncomingCopy(QString path, QString title);

    const QString m_path;
    const QString m_title;
    std::atomic<bool> m_removed{false};
};

// Adds the bytes to "Saved Printouts" under the same naming rule. The file appears complete or
// not at all (the library watches the folder), and never replaces one that is there. Given the
// printout's copy in "Incoming" (saveIncomingData()), that file gets the archive's name as a
// second link, so the bytes are not written again, as long as it still is what was written (a
// file of ours alone, mode 0600, of the data's size); otherwise, and where no link can be made
// (another file system), the bytes are written.
struct ArchiveOutcome {
    QString path;       // empty on failure
    int error = 0;      // errno of the failed step
};
ArchiveOutcome archiveData(const QByteArray& data, const QString& title, const QString& incomingCopy = {});

// Removes every entry of "Incoming" last modified more than a day before now, folders with
// their content; symbolic links are removed themselves, never followed.
void purgeIncomingFolder(const QDateTime& now = QDateTime::currentDateTimeUtc());

// A path for the log without the file's own name: its folder, then "/<file>".
QString describeRedactedPathForLog(const QString& path);

// The log text of a failed system call: its number and the system's words for it.
QString describeErrnoForLog(int error);

} // namespace vc
