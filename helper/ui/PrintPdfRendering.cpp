#include "helper/ui/PrintPdfRendering.h"

#include <QPainter>
#include <QPdfDocument>
#include <QPrinter>

#include <algorithm>

namespace vc {

namespace {

// Pages are rendered to images first; past this resolution they only grow, not sharpen.
constexpr double kMaxRenderDpi = 300.0;

} // namespace

bool paintPdfOnPrinter(QPdfDocument& document, QPrinter& printer)
{
    const int pageCount = document.pageCount();
    if (pageCount <= 0)
        return false;
    int first = printer.fromPage() > 0 ? printer.fromPage() - 1 : 0;
    int last = printer.toPage() > 0 ? printer.toPage() - 1 : pageCount - 1;
    first = std::clamp(first, 0, pageCount - 1);
    last = std::clamp(last, first, pageCount - 1);

    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const double dpi = std::min<double>(printer.resolution(), kMaxRenderDpi);
    for (int page = first; page <= last; ++page) {
        if (page > first && !printer.newPage())
            return false;
        const QRectF area = printer.pageLayout().fullRectPixels(printer.resolution());
        const QSizeF points = document.pagePointSize(page);
        if (points.isEmpty())
            continue;
        const bool turn = (points.width() > points.height()) != (area.width() > area.height());
        const QSizeF upright = turn ? points.transposed() : points;
        const double scale = std::min(area.width() / upright.width(), area.height() / upright.height());
        const QSizeF drawn = upright * scale;
        const QSizeF target = turn ? drawn.transposed() : drawn;
        // Rendered for the size it takes on the paper, not the size the page claims: a page of a
        // few metres from the network would otherwise ask for gigabytes.
        const QSize imageSize = (target * (dpi / printer.resolution())).toSize().expandedTo(QSize(1, 1));
        const QImage image = document.render(page, imageSize);
        if (image.isNull())
            continue;

        painter.save();
        painter.translate(area.center());
        if (turn)
            painter.rotate(90);
        painter.drawImage(QRectF(QPointF(-target.width() / 2, -target.height() / 2), target), image);
        painter.restore();
    }
    return painter.end();
}

} // namespace vc
