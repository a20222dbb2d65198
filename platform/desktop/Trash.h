#pragma once

#include <QString>

namespace vc::desktop {

struct TrashResult {
    bool ok = false;
    QString trashedPath;  // where the file now lives inside the Trash
    QString error;        // why it could not be trashed, a sentence for the log and the user
};

// The user's home Trash laid out as freedesktop.org file managers expect it:
// $XDG_DATA_HOME/Trash (default ~/.local/share/Trash) with files/ and info/.
QString homeTrashFolder();

// Moves a file (or folder) into the Trash, writing its .trashinfo first so that a file manager
// can always put it back. Never overwrites anything already in the Trash. A name too long for its
// info file is shortened in the Trash (the info keeps the full name). A file on another
// filesystem than the home Trash goes to that filesystem's own trash.
TrashResult moveToTrash(const QString& path);

} // namespace vc::desktop
