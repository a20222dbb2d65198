/*
 * Keeps one QPrinter alive across jobs: prepare() resets it for a dialog, and print() then paints
 * with whatever that dialog left in it.
 */
#include "helper/ui/DialogPrinter.h"

#include "helper/ui/PrintPdfRendering.h"

#include <QPrinter>
#include <QPrinterInfo>

namespace vc {

DialogPrinter::DialogPrinter() : m_printer(std::make_unique<QPrinter>(QPrinter::HighResolution)) {}

DialogPrinter::~DialogPrinter() = default;

QPrinter& DialogPrinter::prepare(const PrintDialogRequest& request)
{
    m_printer->setOutputFileName(QString());
    m_printer->setOutputFormat(QPrinter::NativeFormat);
    // With no default printer either, the name is empty and QPrinter switches to PDF output.
    m_printer->setPrinterName(request.printer ? *request.printer : QPrinterInfo::defaultPrinterName());
    // Full page comes first, since otherwise the printer's minimum margins would apply.
    m_printer->setFullPage(true);
    m_printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    m_printer->setPrintRange(QPrinter::AllPages);
    m_printer->setDocName(request.title);
    return *m_printer;
}

bool DialogPrinter::print(QPdfDocument& document) { return paintPdfOnPrinter(document, *m_printer); }

} // namespace vc
