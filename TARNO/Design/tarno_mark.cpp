/*
 * Draws the logo mark directly with QPainter. The path is built by hand on the 120-unit grid from
 * the same points as markSteps, then stroked at the scale the smaller side of the space allows.
 */
#include "Design/tarno_mark.hpp"

#include <QPainter>

#include <algorithm>

namespace tarno::app {

QPainterPath tarnoMarkPath(qreal scale) {
  auto at = [scale](qreal x, qreal y) { return QPointF(x * scale, y * scale); };
  QPainterPath path;
  path.moveTo(at(60, 14));
  path.lineTo(at(106, 60));
  path.lineTo(at(60, 106));
  path.lineTo(at(14, 60));
  path.closeSubpath();
  path.moveTo(at(29, 75));
  path.lineTo(at(60, 45));
  path.lineTo(at(60, 75));
  path.lineTo(at(91, 45));
  path.lineTo(at(91, 75));
  return path;
}

void paintTarnoMark(QPainter& painter, QSizeF space, qreal lineWidth, const QColor& color) {
  const qreal scale = std::min(space.width(), space.height()) / 120.0;
  // save and restore leave the caller's pen, brush and render hints as they were.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(tarnoMarkPath(scale));
  painter.restore();
}

}  // namespace tarno::app
