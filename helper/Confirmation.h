#pragma once

#include "helper/PrinterTransferInfo.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace vc {

class UserDefaults;

// What the alert before a direct print says. Every text is plain text: titles and sender names
// come from the network.
struct ConfirmationAlert {
    QString messageText;
    QString informativeText;
    bool critical = false;
    QString suppressionText;   // the "Always print on … without asking" box; empty: no box
    QString printButton;
    QString dontPrintButton;   // also what Escape and closing the alert mean
    // Return means Print, except when the sender's key changed: a document that may come from
    // an impersonator prints only after a deliberate click.
    bool printIsDefault = true;

    bool hasSuppressionBox() const { return !suppressionText.isEmpty(); }
};

struct ConfirmationAnswer {
    bool print = false;
    bool suppress = false;     // the box was ticked
};

// The alert for a printout titled title that is to print on the printer shown as printerName,
// chosen by where the printout came from.
ConfirmationAlert confirmationAlertFor(const QString& title, const QString& printerName,
                                       const PrinterTransferInfo& transferInfo);

// The rule around "printersPrintingWithoutAsking" (queue names, compared exactly) in the
// helper's defaults. The main application may remove the key at any time: every decision reads
// the file afresh.
class PrintingConfirmation {
public:
    explicit PrintingConfirmation(UserDefaults& defaults);

    // False when the printout may print at once: the printer has no name, or the user chose to
    // print on it without asking and the sender's key did not change.
    bool needsAsking(const QString& queueName, const PrinterTransferInfo& transferInfo);
    // Appends the printer to the list when the user ticked the box and chose to print, unless
    // the sender's key changed.
    void record(const QString& queueName, const PrinterTransferInfo& transferInfo,
                const ConfirmationAnswer& answer);

    QStringList printersPrintingWithoutAsking() const;

private:
    UserDefaults& m_defaults;
};

inline constexpr auto kPrintersPrintingWithoutAsking = "printersPrintingWithoutAsking";

} // namespace vc
