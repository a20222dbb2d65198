/*
 * Words the question shown before a direct print and keeps the list of printers that may print
 * without it. The alert's text follows from the transfer info alone, while PrintingConfirmation
 * reads and extends the list in the helper's defaults. needsAsking() comes before the alert and
 * record() after it, with the user's answer. Both go through the same identity test, so a changed
 * key neither benefits from the list nor adds to it.
 */
#include "helper/printserver/Confirmation.h"

#include "support/UserDefaults.h"
#include "support/text/ForeignText.h"

#include <QCoreApplication>

namespace vc {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("PrintServer", text); }

// The flag counts only on a secure transfer; a plain one that carries it is treated as unchanged.
bool identityChanged(const PrinterTransferInfo& info) { return info.secure && info.identityChanged; }

} // namespace

ConfirmationAlert confirmationAlertFor(const QString& title, const QString& printerName,
                                       const PrinterTransferInfo& info)
{
    const bool changed = identityChanged(info);
    const bool named = info.secure && !info.senderName.isEmpty();
    // A known sender without a name is not known here, so it gets the anonymous encrypted text
    // below.
    const bool known = named && info.knownSender;

    ConfirmationAlert alert;
    alert.printButton = tr("Print");
    alert.dontPrintButton = tr("Don\u2019t Print");
    // One pass over the format: a title holding "%2" must stay the title. The title and the
    // sender's name come from the device: isolated, neither can turn the question around.
    const QString shownTitle = text::isolated(title);
    // A first-time sender is left out of the question, which then names the printer; its name
    // appears in the informative text instead.
    if (named && (known || changed))
        alert.messageText = tr("Print \u201C%1\u201D from %2?").arg(shownTitle, text::isolated(info.senderName));
    else
        alert.messageText = tr("Print \u201C%1\u201D on %2?").arg(shownTitle, printerName);

    // Tested before known, because a sender can be both and would otherwise get the reassuring
    // text. The early return leaves suppressionText empty, which is what hides the box.
    if (changed) {
        alert.informativeText =
            tr("This device presented a different identity than before. If it was reset or reinstalled, "
               "this is expected. Otherwise someone on your network may be impersonating it.\n\n"
               "The document will print on %1.")
                .arg(printerName);
        alert.critical = true;
        alert.printIsDefault = false;
        return alert;   // no way to stop asking about a device whose key changed
    }
    if (known)
        alert.informativeText =
            tr("The document was sent over an encrypted connection and will print on %1.").arg(printerName);
    else if (named)
        alert.informativeText =
            tr("\u201C%1\u201D sent this document over an encrypted connection. It has not sent documents "
               "to this computer before.")
                .arg(text::isolated(info.senderName));
    else if (info.secure)
        alert.informativeText =
            tr("A device on your local network sent this document to Vellumcast over an encrypted connection.");
    else
        alert.informativeText = QStringLiteral("%1\n\n%2").arg(
            tr("A device on your local network sent this document to Vellumcast."),
            tr("Sent from a device that does not use encryption."));
    alert.suppressionText = tr("Always print on %1 without asking").arg(printerName);
    return alert;
}

PrintingConfirmation::PrintingConfirmation(UserDefaults& defaults)
    : m_defaults(defaults)
{
}

QStringList PrintingConfirmation::printersPrintingWithoutAsking() const
{
    // A missing key or a value of another type reads as an empty list, so the user is asked for
    // each named printer.
    const QVariant value = m_defaults.value(QString::fromLatin1(kPrintersPrintingWithoutAsking));
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return {};
    QStringList names;
    // Entries that are not strings are skipped, and record() writes back the filtered list, so its
    // next append drops them from the defaults too.
    for (const QVariant& entry : value.toList())
        if (entry.typeId() == QMetaType::QString)
            names.append(entry.toString());
    return names;
}

bool PrintingConfirmation::needsAsking(const QString& queueName, const PrinterTransferInfo& info)
{
    if (queueName.isEmpty())
        return false;
    // Decided before the list is read: a listed printer still asks when the key changed.
    if (identityChanged(info))
        return true;
    m_defaults.sync();
    return !printersPrintingWithoutAsking().contains(queueName, Qt::CaseSensitive);
}

void PrintingConfirmation::record(const QString& queueName, const PrinterTransferInfo& info,
                                  const ConfirmationAnswer& answer)
{
    // Ticking the box but declining to print stores nothing.
    if (!answer.print || !answer.suppress || identityChanged(info) || queueName.isEmpty())
        return;
    // The alert may have been open for long. Appending to a list read before it would bring back
    // printers removed meanwhile.
    m_defaults.sync();
    QStringList names = printersPrintingWithoutAsking();
    if (names.contains(queueName, Qt::CaseSensitive))
        return;
    names.append(queueName);
    m_defaults.setValue(QString::fromLatin1(kPrintersPrintingWithoutAsking), names);
}

} // namespace vc
