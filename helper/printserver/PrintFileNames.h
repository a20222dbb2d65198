#pragma once

#include <QString>
#include <QVariant>

namespace vc {

// A name for the files of a printout made from its title, which comes from the network: no
// control characters, no path separators, no leading dots, at most 200 UTF-16 units and at most
// 200 bytes of UTF-8 (so that "-NNN.pdf" still fits a 255-byte file name); a fresh UUID when
// nothing usable is left. A title that is not text counts as empty.
QString safeFileNameForTitle(const QVariant& title);

// The name with the extension "pdf" added unless it already ends in ".pdf" in any letter case.
QString pdfFileName(const QString& name);
// The n-th alternative of a taken name: "Report.pdf" gives "Report-1.pdf" for n = 1.
QString numberedFileName(const QString& fileName, int n);

} // namespace vc
