#pragma once

#include <QString>

#include <optional>

namespace vc {

// The program's own temporary folder, "$XDG_CACHE_HOME/vellumcast/tmp/<process>_TSTemporary".
// It is kept 0700 and owned by the user; it never lies in the shared /tmp.
QString temporaryFolder();

// The caller owns fd and closes it.
struct TemporaryFile {
    int fd = -1;
    QString path;
};

// A new, empty, uniquely named file ("report.pdf" -> "report.XXXXXXXXXXXX.pdf"). With
// removeOnClose the name is gone already on return; the data stays reachable through fd.
std::optional<TemporaryFile> temporaryFile(const QString& name, bool removeOnClose = false);
// A new, empty, uniquely named folder ("name.XXXXXXXXXXXX").
std::optional<QString> temporaryDirectory(const QString& name);
// Removes every item directly inside the temporary folder last modified more than the given
// number of seconds ago. Symbolic links are removed themselves, never followed; a link in place
// of any folder on the way there means there is nothing of ours to clean.
void removeTemporaryItemsOlderThan(double seconds);

} // namespace vc
