#pragma once

#include <QColor>
#include <QPixmap>

namespace vc {

// The lock the program shows beside what travels encrypted. A picture of its own, never text, so
// that no name a device chooses can show it.
QPixmap lockPixmap(const QColor& colour, int size, qreal devicePixelRatio);

} // namespace vc
