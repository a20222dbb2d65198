#pragma once

#include "helper/printserver/Presenter.h"

namespace vc {

// The presenter of the running helper: Qt's message boxes and dialogs, opened without blocking
// and brought to the front, since the helper has no window of its own that they could stand on.
class WidgetPresenter : public HelperPresenter {
public:
    void confirmPrinting(const ConfirmationAlert& alert, std::function<void(ConfirmationAnswer)> done) override;
    void runPrintDialog(QPrinter& printer, int pageCount, std::function<void(bool accepted)> done) override;
    void chooseSaveLocation(const QString& suggestedName, const QString& directory,
                            std::function<void(std::optional<QUrl> chosen)> done) override;
    void presentSaveError(const QString& text, const QString& recoverySuggestion,
                          std::function<void(bool tryAgain)> done) override;
    void beep() override;
};

} // namespace vc
