#pragma once

#include "helper/printserver/Confirmation.h"

#include <QCoreApplication>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QPdfDocument;

namespace vc {

// The print server's alert and panel texts share one translation context.
inline QString localizedPrintServerText(const char* text) { return QCoreApplication::translate("PrintServer", text); }

// What one job through the print dialog starts with. The dialog's printer is shared by every
// job, so that each dialog starts with the user's last choices; these are set afresh.
struct PrintDialogRequest {
    QString title;                   // the job's name
    std::optional<QString> printer;  // the queue the dialog starts on; none: the platform's default
};

// Every alert and panel the print server shows goes through here, so that the print server never
// waits inside a nested event loop (printouts keep arriving while an alert is up) and tests can
// answer them. Each call returns at once and calls its callback exactly once, later, on the main
// thread.
class HelperPresenter {
public:
    virtual ~HelperPresenter() = default;

    virtual void confirmPrinting(const ConfirmationAlert& alert,
                                 std::function<void(ConfirmationAnswer)> done) = 0;
    // The print dialog for a loaded document; printed: the user accepted and the pages chosen
    // were painted on the printer as the user set it up.
    virtual void runPrintDialog(std::shared_ptr<QPdfDocument> document, const PrintDialogRequest& request,
                                std::function<void(bool printed)> done) = 0;
    // A save panel for PDF files, starting in directory (when not empty) with the name filled in.
    virtual void chooseSaveLocation(const QString& suggestedName, const QString& directory,
                                    std::function<void(std::optional<QUrl> chosen)> done) = 0;
    // The alert after a failed save, with "Try Again" and "Cancel".
    virtual void presentSaveError(const QString& text, const QString& recoverySuggestion,
                                  std::function<void(bool tryAgain)> done) = 0;
    // The system alert sound.
    virtual void beep() = 0;
};

} // namespace vc
