#pragma once

#include "helper/printserver/Presenter.h"

#include <memory>

namespace vc {

class DialogPrinter;

// The presenter of the running helper: Qt's message boxes and dialogs, opened without blocking
// and brought to the front, since the helper has no window of its own that they could stand on.
class WidgetPresenter : public HelperPresenter {
public:
    WidgetPresenter();
    ~WidgetPresenter() override;

    void confirmPrinting(const ConfirmationAlert& alert, std::function<void(ConfirmationAnswer)> done) override;
    void runPrintDialog(std::shared_ptr<QPdfDocument> document, const PrintDialogRequest& request,
                        std::function<void(bool printed)> done) override;
    void chooseSaveLocation(const QString& suggestedName, const QString& directory,
                            std::function<void(std::optional<QUrl> chosen)> done) override;
    void presentSaveError(const QString& text, const QString& recoverySuggestion,
                          std::function<void(bool tryAgain)> done) override;
    void beep() override;

private:
    // Shared with the open dialog, which may outlive the presenter's owner by a turn.
    std::shared_ptr<DialogPrinter> m_printer;
};

} // namespace vc
