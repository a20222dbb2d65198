#include "app/ui/LockIcon.h"

#include <QPainter>
#include <QSvgRenderer>

// The icons live in a static library: nothing would pull them in otherwise.
static void initResources()
{
    Q_INIT_RESOURCE(vellumcast_ui);
}

namespace vc {

QPixmap lockPixmap(const QColor& colour, int size, qreal devicePixelRatio)
{
    initResources();
    QSvgRenderer renderer(QStringLiteral(":/icons/lock-fill.svg"));
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, size, size));
    // Drawn in black, shown in the colour asked for.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, size, size), colour);
    return pixmap;
}

} // namespace vc
