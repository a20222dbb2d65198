#pragma once

class QPdfDocument;
class QPrinter;

namespace vc {

// Paints the pages the printer's range asks for (all when it names none), each scaled to fit the
// printable area with its proportions kept, turned when its orientation differs from the
// paper's, and centred. False when the printer could not be painted on.
bool paintPdfOnPrinter(QPdfDocument& document, QPrinter& printer);

} // namespace vc
