#pragma once

#include <QString>

namespace vc::text {

// A file name made from a document's title, which its sender chose and may have chosen to do
// harm: control and format characters dropped (a right-to-left override would show the name
// backwards), "/" and ":" made "-" (no way into another folder), blanks at either end and dots
// in front dropped (the file would be hidden, or be "." or ".."), and cut between two characters
// to 200 bytes of UTF-8, so that a "-NNN.pdf" still fits the 255 bytes of a file name. The
// caller's fallback stands in when nothing is left. Extensions are the caller's business.
QString safeFileName(const QString& title, const QString& fallback);

} // namespace vc::text
