#pragma once

#include <QByteArray>
#include <QString>

// What makes data a PDF, for both programs: a printout on either road and a file added to the
// library pass the same test, so that nothing one side takes is refused by the other.
namespace vc::pdf {

// The signature may start anywhere as long as it ends within this many leading bytes (a PDF may
// carry a little junk before its header).
inline constexpr qsizetype kSignatureWindow = 1024;

// The five bytes "%PDF-" lie wholly within the first 1,024 bytes.
bool hasSignature(const QByteArray& data);

// The same test on the start of a regular file; false for anything else and for a file that
// cannot be read.
bool isPdfFile(const QString& path);

} // namespace vc::pdf
