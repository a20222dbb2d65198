/*
 * Translates between the property-list dictionary of a printout and the structs the two ends work
 * with. Reading picks out a few keys and leaves a field empty when its value is missing or of the
 * wrong type, so it never fails as a whole. Building goes the other way, and withSender then
 * extends a built dictionary with the sender's details. The functions share no mutable state.
 */
#include "sending/printout/Printout.h"

namespace vc::printout {

namespace {

// The exact type is checked because QVariant::toString would convert: an integer 5 would otherwise
// pass as the text "5".
std::optional<QString> stringValue(const QVariantMap& dictionary, const char* key)
{
    const auto it = dictionary.constFind(QString::fromLatin1(key));
    if (it == dictionary.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

} // namespace

ReceivedPrintout readPrintout(const QVariantMap& dictionary)
{
    ReceivedPrintout printout;
    printout.serviceIdentifier = stringValue(dictionary, kServiceIdentifier);
    printout.serviceName = stringValue(dictionary, kServiceName);
    const auto data = dictionary.constFind(QString::fromLatin1(kFileData));
    if (data != dictionary.constEnd() && data->typeId() == QMetaType::QByteArray)
        printout.fileData = data->toByteArray();
    // A title of the wrong type is kept and does not fall back to the file name. With both keys
    // absent, value() returns an invalid QVariant.
    const auto title = dictionary.constFind(QString::fromLatin1(kTitle));
    if (title != dictionary.constEnd())
        printout.title = *title;
    else
        printout.title = dictionary.value(QString::fromLatin1(kFileName));
    return printout;
}

QVariantMap buildPrintout(const OutgoingPrintout& printout)
{
    // QVariant takes its type from the C++ type, so qint64 instead of bool is what makes these
    // flags integers.
    const qint64 last = printout.lastDocument ? 1 : 0;
    QVariantMap dictionary{
        {QString::fromLatin1(kServiceIdentifier), printout.serviceIdentifier},
        {QString::fromLatin1(kServiceName), printout.serviceName},
        // Devices expect the single-precision 1.4 as older senders wrote it.
        {QString::fromLatin1(kClientVersion), double(1.4f)},
        {QString::fromLatin1(kProtocolVersion), qint64(1)},
        {QString::fromLatin1(kFileData), printout.fileData},
        {QString::fromLatin1(kFileName), printout.fileName},
        {QString::fromLatin1(kFileSize), printout.fileSize},
        {QString::fromLatin1(kNumberOfPages), qint64(printout.numberOfPages)},
        {QString::fromLatin1(kTitle), titleForFileName(printout.fileName)},
        {QString::fromLatin1(kShouldOpenInViewer), last},
        {QString::fromLatin1(kLastDocument), last},
    };
    if (printout.previewData)
        dictionary.insert(QString::fromLatin1(kPreviewData), *printout.previewData);
    return dictionary;
}

QVariantMap withSender(QVariantMap dictionary, const std::optional<QString>& senderIdentifier,
                       const QString& senderName)
{
    // The dictionary came in by value, so the caller's plain one stays without the sender keys.
    if (senderIdentifier)
        dictionary.insert(QString::fromLatin1(kSenderIdentifier), *senderIdentifier);
    dictionary.insert(QString::fromLatin1(kSenderName), senderName);
    return dictionary;
}

QString titleForFileName(const QString& fileName)
{
    static const QString extension = QStringLiteral(".pdf");
    // Only one extension goes, and never the whole name: "a.PDF" gives "a", "a.pdf.pdf" gives
    // "a.pdf", and ".pdf" stays as it is.
    if (fileName.size() > extension.size() && fileName.endsWith(extension, Qt::CaseInsensitive))
        return fileName.left(fileName.size() - extension.size());
    return fileName;
}

} // namespace vc::printout
