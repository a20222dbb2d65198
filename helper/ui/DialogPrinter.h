#pragma once

#include "helper/printserver/Presenter.h"

#include <memory>

class QPdfDocument;
class QPrinter;

namespace vc {

// The printer every job through the print dialog shares: what the user chose in one dialog
// (paper, copies, two-sided) is where the next one starts. What must not carry over from the
// last job is set afresh for each.
class DialogPrinter {
public:
    DialogPrinter();
    ~DialogPrinter();
    DialogPrinter(const DialogPrinter&) = delete;
    DialogPrinter& operator=(const DialogPrinter&) = delete;

    // The shared printer ready for the request's dialog: on the requested queue, the whole
    // sheet with no margins, every page, and no output file left from the last job (it must not
    // be overwritten by this one).
    QPrinter& prepare(const PrintDialogRequest& request);
    // Paints the pages the printer's range asks for (see paintPdfOnPrinter).
    bool print(QPdfDocument& document);

private:
    std::unique_ptr<QPrinter> m_printer;
};

} // namespace vc
