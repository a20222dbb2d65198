#pragma once

#include "helper/printserver/Confirmation.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QPrinter;

namespace vc {

// Every alert and panel the print server shows goes through here, so that the print server never
// waits inside a nested event loop (printouts keep arriving while an alert is up) and tests can
// answer them. Each call returns at once and calls its callback exactly once, later, on the main
// thread.
class HelperPresenter {
public:
    virtual ~HelperPresenter() = default;

    virtual void confirmPrinting(const ConfirmationAlert& alert,
                                 std::function<void(ConfirmationAnswer)> done) = 0;
    // The print dialog over the shared printer; accepted means the printer now carries the
    // user's choices and the pages are to be painted on it.
    virtual void runPrintDialog(QPrinter& printer, int pageCount, std::function<void(bool accepted)> done) = 0;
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
