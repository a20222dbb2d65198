#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// One printout travels as one property-list dictionary. These are its keys; the sender writes
// every key it has a value for, the helper reads only the few it needs and treats a value of the
// wrong type like a missing one (the plain road checks nothing before the helper sees it).
namespace vc::printout {

inline constexpr auto kServiceIdentifier = "serviceIdentifier";   // string
inline constexpr auto kServiceName = "serviceName";               // string
inline constexpr auto kClientVersion = "clientVersion";           // real
inline constexpr auto kProtocolVersion = "protocolVersion";       // integer
inline constexpr auto kFileData = "fileData";                     // data
inline constexpr auto kFileName = "fileName";                     // string
inline constexpr auto kFileSize = "fileSize";                     // integer
inline constexpr auto kNumberOfPages = "numberOfPages";           // integer
inline constexpr auto kTitle = "title";                           // string
inline constexpr auto kShouldOpenInViewer = "shouldOpenInViewer"; // integer 0 or 1, not a Boolean
inline constexpr auto kLastDocument = "lastDocument";             // integer 0 or 1, not a Boolean
inline constexpr auto kPreviewData = "previewData";               // data (PNG)
inline constexpr auto kSenderIdentifier = "senderIdentifier";     // string, encrypted road only
inline constexpr auto kSenderName = "senderName";                 // string, encrypted road only

// The fixed services the helper offers besides its printers.
inline constexpr auto kPrintToDefault = "printToDefault";
inline constexpr auto kShowPrintDialog = "showPrintDialog";
inline constexpr auto kArchivePrintout = "archivePrintout";
inline constexpr auto kSaveToPDF = "saveToPDF";

// What the helper takes from a received dictionary.
struct ReceivedPrintout {
    std::optional<QString> serviceIdentifier;
    std::optional<QString> serviceName;
    std::optional<QByteArray> fileData;
    // "title" when the key is there (whatever its type: a title that is no text names nothing),
    // else "fileName"; invalid when neither is there.
    QVariant title;
};

ReceivedPrintout readPrintout(const QVariantMap& dictionary);

// What the sender knows about one file sent to one service.
struct OutgoingPrintout {
    QString serviceIdentifier;
    QString serviceName;
    QByteArray fileData;
    QString fileName;        // the last path component, extension included
    qint64 fileSize = 0;
    int numberOfPages = 0;   // 0 when the file does not open as a PDF
    bool lastDocument = false;
    std::optional<QByteArray> previewData;
};

// The dictionary of the plain set; "title" is made from the file name.
QVariantMap buildPrintout(const OutgoingPrintout& printout);

// The encrypted road's copy: the plain set plus who sends it. A sender without an identifier
// leaves the key out.
QVariantMap withSender(QVariantMap dictionary, const std::optional<QString>& senderIdentifier,
                       const QString& senderName);

// The file name without its final extension when that is "pdf" in any letter case; any other
// name whole.
QString titleForFileName(const QString& fileName);

} // namespace vc::printout
