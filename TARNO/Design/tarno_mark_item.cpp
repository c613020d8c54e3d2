/*
 * Implements the QML TarnoMark item: each setter stores a changed value, notifies and schedules a
 * repaint, and paint() hands the item's size to paintTarnoMark.
 */
#include "Design/tarno_mark_item.hpp"

#include "Design/tarno_mark.hpp"

namespace tarno::app {

TarnoMarkItem::TarnoMarkItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
}

void TarnoMarkItem::setLineWidth(qreal width) {
  // Nearly equal widths count as unchanged, so they cause no signal and no repaint.
  if (qFuzzyCompare(lineWidth_, width)) return;
  lineWidth_ = width;
  emit lineWidthChanged();
  update();
}

void TarnoMarkItem::setColor(const QColor& color) {
  if (color_ == color) return;
  color_ = color;
  emit colorChanged();
  update();
}

void TarnoMarkItem::paint(QPainter* painter) {
  paintTarnoMark(*painter, size(), lineWidth_, color_);
}

}  // namespace tarno::app
