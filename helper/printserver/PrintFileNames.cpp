/*
 * Derives printout names purely as strings; finding out whether one is taken is left to the
 * caller.
 */
#include "helper/printserver/PrintFileNames.h"

#include "support/Extensions.h"
#include "support/text/SafeFileName.h"

namespace vc {

QString safeFileNameForTitle(const QVariant& title)
{
    return text::safeFileName(title.typeId() == QMetaType::QString ? title.toString() : QString(), uuidString());
}

QString pdfFileName(const QString& name)
{
    // A bare ".pdf" counts as a name without extension and becomes ".pdf.pdf".
    if (name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) && name.size() > 4)
        return name;
    return name + QLatin1String(".pdf");
}

QString numberedFileName(const QString& fileName, int n)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts no extension: ".pdf" gives ".pdf-1", while "a.b.pdf" gives "a.b-1.pdf".
    const QString base = dot > 0 ? fileName.left(dot) : fileName;
    const QString extension = dot > 0 ? fileName.mid(dot) : QString();
    return QStringLiteral("%1-%2%3").arg(base, QString::number(n), extension);
}

} // namespace vc
