#pragma once

#include <QString>
#include <QVariant>

namespace vc {

// A name for the files of a printout made from its title, which comes from the network: the safe
// file name of text::safeFileName, with a fresh UUID when nothing usable is left. A title that is
// not text counts as empty.
QString safeFileNameForTitle(const QVariant& title);

// The name with the extension "pdf" added unless it already ends in ".pdf" in any letter case.
QString pdfFileName(const QString& name);
// The n-th alternative of a taken name: "Report.pdf" gives "Report-1.pdf" for n = 1.
QString numberedFileName(const QString& fileName, int n);

} // namespace vc
