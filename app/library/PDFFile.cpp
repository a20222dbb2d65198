/*
 * Represents one PDF on disk and keeps its path, URL and file name in step through setFilePath. A
 * rename passes the naming rules first, then happens on disk, and only then changes the object.
 */
#include "app/library/PDFFile.h"

#include "app/library/FileOperations.h"
#include "app/library/PrintoutNames.h"
#include "support/text/ForeignText.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace vc {

PDFFile::PDFFile(const QString& filePath)
{
    setFilePath(filePath);
    m_displayName = names::displayName(m_fileName);
    const QFileInfo info(filePath);
    if (info.exists())
        m_date = info.lastModified();
}

// Leaves the shown name alone; the constructor and setDisplayName derive it from m_fileName right
// afterwards.
void PDFFile::setFilePath(const QString& filePath)
{
    m_filePath = filePath;
    m_fileURL = QUrl::fromLocalFile(filePath);
    m_fileName = QFileInfo(filePath).fileName();
}

std::optional<AppError> PDFFile::setDisplayName(const QString& newName)
{
    if (const auto refusal = names::renameRefusal(newName)) {
        AppError error;
        error.domain = QStringLiteral("Printouts");
        error.code = 1;
        error.description = QCoreApplication::translate("Printouts", "“%1” could not be renamed.").arg(text::isolated(m_displayName));
        error.failureReason = *refusal;
        return error;
    }
    const QString oldPath = m_filePath;
    const QString newPath = QFileInfo(oldPath).path() + QLatin1Char('/') + names::renamedFileName(newName);
    // Entering "Report" for Report.pdf gives the same path. The rename below would find that name
    // taken, by the file itself, and fail.
    if (newPath == oldPath)
        return std::nullopt;
    if (auto error = renameWithoutReplacing(oldPath, newPath))
        return error;
    setFilePath(newPath);
    m_displayName = names::displayName(m_fileName);
    return std::nullopt;
}

} // namespace vc
