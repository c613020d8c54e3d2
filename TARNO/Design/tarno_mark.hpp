#pragma once
// The logo mark: a diamond with a zigzag inside, on a 120-unit grid, stroked
// (never filled) with round caps and joins at a width that is not scaled.

#include <QColor>
#include <QPainterPath>
#include <QSizeF>

class QPainter;

namespace tarno::app {

// Both figures at `scale` points per grid unit, from the top-left corner.
QPainterPath tarnoMarkPath(qreal scale);

// Strokes the mark into `space` (from its top-left corner) at the scale the
// smaller side allows.
void paintTarnoMark(QPainter& painter, QSizeF space, qreal lineWidth, const QColor& color);

}  // namespace tarno::app
