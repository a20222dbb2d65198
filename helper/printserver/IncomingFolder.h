#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace vc {

// The helper's folders inside the shared application support folder: "Incoming" holds a copy
// of each printout while it is handled, "Saved Printouts" is the library the main application
// shows. Both paths are answered also when the folder does not exist and create is false; an
// empty string when it had to be created and could not be (the failure is logged).
QString incomingFolder(bool create);
QString archiveFolder(bool create);

// Writes the printout's copy into "Incoming" under the name (plus ".pdf"), or the first free
// "<name>-<n>.pdf". The file is created exclusively and never through a symbolic link, so a name
// that someone planted is skipped, never followed or overwritten. The path, or nothing (logged).
// A copy that is to be archived goes to disk as it is written, as the archive syncs it.
std::optional<QString> saveIncomingData(const QByteArray& data, const QString& title, bool toBeArchived = false);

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

// The log text of a failed system call.
QString describeErrnoForLog(int error);

} // namespace vc
