#pragma once

#include "app/library/AppError.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace vc {

// One printout of the library: a PDF in one of the library folders. The object lives as long as
// its file stays in the folder, so that what the user set on it (checked) survives rescans.
class PDFFile {
public:
    explicit PDFFile(const QString& filePath);

    QString filePath() const { return m_filePath; }
    QUrl fileURL() const { return m_fileURL; }
    QString fileName() const { return m_fileName; }
    QString displayName() const { return m_displayName; }
    QDateTime date() const { return m_date; }  // invalid when the file's attributes could not be read
    bool checked() const { return m_checked; }
    void setChecked(bool checked) { m_checked = checked; }
    void setFilePath(const QString& filePath);

    // Renames the file in its folder; on failure the object keeps its name and path.
    std::optional<AppError> setDisplayName(const QString& newName);

private:
    QString m_filePath;
    QUrl m_fileURL;
    QString m_fileName;
    QString m_displayName;
    QDateTime m_date;
    bool m_checked = true;
};

using PDFFilePtr = std::shared_ptr<PDFFile>;

} // namespace vc

Q_DECLARE_METATYPE(vc::PDFFilePtr)
