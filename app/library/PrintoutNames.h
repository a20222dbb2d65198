#pragma once

#include <QString>

#include <optional>

namespace vc::names {

// True when the name's extension is "pdf" in any case.
bool hasPdfExtension(const QString& fileName);

// The name shown and edited: the file name without a "pdf" extension, else the whole name.
QString displayName(const QString& fileName);

// The name a printout gets when it is added: Word's "Microsoft Word - " or "Microsoft Word, "
// prefix removed once. Leading dots are dropped as well, because the library never lists hidden
// files and the printout would be lost in its own folder; "Untitled" stands in for nothing.
QString addedName(const QString& sourceFileName);

// The file name of a document printed to the print target, made from the print job's title
// (whatever the printing program chose): the safe file name of text::safeFileName, "Untitled"
// when nothing is left, and ".pdf" added unless it ends so. The add rules (addedName) apply on
// top of it.
QString printedDocumentName(const QString& title);

// Free-name candidates when adding: Report.pdf, Report-1.pdf, Report-2.pdf, ...
QString addCandidate(const QString& name, int attempt);

// Free-name candidates when moving or copying: Report.pdf, Report 1.pdf, Report 2.pdf, ...
// A name without a "pdf" extension keeps it whole and gains ".pdf".
QString copyCandidate(const QString& fileName, int attempt);

// Why a new display name is refused (for the user), or nothing when it is acceptable.
std::optional<QString> renameRefusal(const QString& newName);

// The file name a rename gives: the new name, with ".pdf" appended unless it already ends so.
QString renamedFileName(const QString& newName);

} // namespace vc::names
