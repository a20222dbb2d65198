#pragma once

#include <QString>

// Names that have to fit a limit counted in bytes or code units (a file name, a DNS label, a
// print job's name) are cut here, always between two characters as a reader sees them: never
// inside a UTF-8 sequence or a surrogate pair, never between a letter and its combining mark.
namespace vc::text {

// The longest start of text whose UTF-8 form takes at most maxBytes bytes.
QString prefixWithinUtf8Bytes(const QString& text, qsizetype maxBytes);
// The longest start of text of at most maxUnits UTF-16 code units.
QString prefixWithinUtf16Units(const QString& text, qsizetype maxUnits);

} // namespace vc::text
