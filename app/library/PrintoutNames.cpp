/*
 * Works out the names that printouts are stored and shown under, purely on strings and without
 * looking at the disk. Names are first cleaned by addedName or printedDocumentName; the candidate
 * functions then number them, and whoever places the file asks for attempt 0, 1, 2 and so on until
 * one is free. Renaming has its own pair, renameRefusal to check and renamedFileName to build the
 * name.
 */
#include "app/library/PrintoutNames.h"

#include "support/text/SafeFileName.h"

#include <QCoreApplication>

namespace vc::names {

namespace {

// The extension as the file manager sees it: after the last dot, unless the dot leads the name.
QString extensionOf(const QString& fileName)
{
    // "Scan.tar.gz" gives "gz", while ".pdf" and "Report." both give an empty extension.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.mid(dot + 1) : QString();
}

QString baseOf(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? fileName.left(dot) : fileName;
}

} // namespace

bool hasPdfExtension(const QString& fileName)
{
    return extensionOf(fileName).compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0;
}

QString displayName(const QString& fileName)
{
    return hasPdfExtension(fileName) ? baseOf(fileName) : fileName;
}

QString addedName(const QString& sourceFileName)
{
    QString name = sourceFileName;
    for (const QLatin1String prefix : {QLatin1String("Microsoft Word - "), QLatin1String("Microsoft Word, ")}) {
        if (name.startsWith(prefix)) {
            name.remove(0, prefix.size());
            break;
        }
    }
    // Comes after the prefix, whose removal can bring a dot to the front.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    // A source called ".pdf" has just lost its dot and is now "pdf", an extension without a name,
    // so it becomes Untitled.pdf too.
    if (name.isEmpty() || name.compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0)
        name = QStringLiteral("Untitled.pdf");
    return name;
}

QString printedDocumentName(const QString& title)
{
    const QString name = text::safeFileName(title, QStringLiteral("Untitled"));
    return hasPdfExtension(name) ? name : name + QStringLiteral(".pdf");
}

QString addCandidate(const QString& name, int attempt)
{
    // For a non-empty name every attempt gives a non-empty answer, so the search is not ended from
    // here.
    if (attempt == 0)
        return name;
    const QString extension = extensionOf(name);
    // One pass: a name holding "%1" of its own must not take the number.
    const QString numbered = QStringLiteral("%1-%2").arg(baseOf(name), QString::number(attempt));
    return extension.isEmpty() ? numbered : numbered + QLatin1Char('.') + extension;
}

QString copyCandidate(const QString& fileName, int attempt)
{
    // "Report.PDF" becomes Report.pdf at attempt 0, and "Notes.txt" becomes "Notes.txt 1.pdf" at
    // attempt 1.
    const QString base = displayName(fileName);
    if (attempt == 0)
        return base + QStringLiteral(".pdf");
    return QStringLiteral("%1 %2.pdf").arg(base, QString::number(attempt));
}

std::optional<QString> renameRefusal(const QString& newName)
{
    // Trimming serves this test alone; spaces around an accepted name are kept.
    if (newName.trimmed().isEmpty())
        return QCoreApplication::translate("Printouts", "The name must not be empty.");
    // A slash would point into another folder, and a NUL would end the path early in system calls.
    if (newName.contains(QLatin1Char('/')) || newName.contains(QChar(0)))
        return QCoreApplication::translate("Printouts", "The name must not contain “/”.");
    if (newName.startsWith(QLatin1Char('.')))
        return QCoreApplication::translate("Printouts", "The name must not begin with “.”: such files are hidden.");
    return std::nullopt;
}

QString renamedFileName(const QString& newName)
{
    return hasPdfExtension(newName) ? newName : newName + QStringLiteral(".pdf");
}

} // namespace vc::names
