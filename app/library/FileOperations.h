#pragma once

#include "app/library/AppError.h"
#include "platform/files/SafeFile.h"

#include <QString>

#include <optional>

namespace vc {

// The file operations of the printout library. None of them ever replaces an existing file:
// a name that is taken moves on to the next candidate, or fails when there is none.

// Candidate file names for attempt n = 0, 1, 2, ...; an empty answer ends the search.
using files::NameCandidates;

struct PlacedFile {
    QString path;           // where the file went, on success
    std::optional<AppError> error;
};

enum class KeepDate { Yes, No };

// Copies source into folder under the first free candidate name. The copy is written to a hidden
// temporary file first and then linked in under its name, so that a folder watcher never lists
// half a file and a name taken meanwhile is never overwritten.
PlacedFile copyIntoFolder(const QString& source, const QString& folder, const NameCandidates& names,
                          KeepDate keepDate);

// Writes data as a new file into folder under the first free candidate name, the same way.
// description: what failed, for the error ("“Minutes.pdf” could not be added.").
PlacedFile writeIntoFolder(const QByteArray& data, const QString& folder, const NameCandidates& names,
                           const QString& description);

// Moves source into folder under the first free candidate name (a copy and a removal when the
// folder is on another filesystem).
PlacedFile moveIntoFolder(const QString& source, const QString& folder, const NameCandidates& names);

// Renames in place; fails with EEXIST when the new name is taken.
std::optional<AppError> renameWithoutReplacing(const QString& from, const QString& to);

} // namespace vc
