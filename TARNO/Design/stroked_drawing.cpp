/*
 * Paints one of four line drawings into a Quick item with QPainter. Each setter ignores an
 * unchanged value and otherwise emits drawingChanged. The constructor ties that signal and both
 * size signals to update(), so the item repaints on the next frame. paint() scales the grid
 * drawing to the smaller side and strokes it at the unscaled line width; symbols add a fill and a
 * knockout pass in a fixed order.
 */
#include "stroked_drawing.hpp"

#include <QPainter>
#include <QPen>

#include "glyph_paths.hpp"

namespace tarno::design {

StrokedDrawing::StrokedDrawing(QQuickItem* parent) : QQuickPaintedItem(parent) {
  connect(this, &StrokedDrawing::drawingChanged, this, [this] { update(); });
  connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
  connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

namespace {

void stroke(QPainter* painter, const QPainterPath& path, const QPen& pen) {
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  painter->drawPath(path);
}

}  // namespace

void StrokedDrawing::paint(QPainter* painter) {
  // Antialiased: the lines sit on fractional coordinates.
  painter->setRenderHint(QPainter::Antialiasing, true);
  // Drawings are square, so they fit the smaller side: a 40 x 24 item draws a glyph at 24 / 16 =
  // 1.5, anchored top-left.
  const qreal side = qMin(width(), height());
  const QPen line(color_, lineWidth_, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (kind_) {
    case Kind::Glyph: {
      const auto glyph = glyphFromName(name_);
      // An unknown name paints nothing.
      if (!glyph) return;
      stroke(painter, painterPath(glyphSteps(*glyph), side / kGlyphGrid), line);
      return;
    }
    case Kind::Mark:
      stroke(painter, painterPath(markSteps(), side / kMarkGrid), line);
      return;
    case Kind::Symbol: {
      const auto symbol = symbolDrawing(name_);
      if (!symbol) return;
      const qreal scale = side / kSymbolGrid;
      // The order is fill, then stroke, then knockout, so the knockout lands on top of the fill.
      // Empty lists make empty paths and draw nothing.
      painter->fillPath(painterPath(symbol->filled, scale), color_);
      stroke(painter, painterPath(symbol->stroked, scale), line);
      stroke(painter, painterPath(symbol->knockout, scale),
             QPen(knockoutColor_, lineWidth_ * 1.2, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
      return;
    }
    case Kind::DashedSquare: {
      // 3-unit dashes and gaps along a line drawn inside the edge.
      QPen dashes(color_, lineWidth_, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
      // Qt measures a custom dash pattern in pen widths, so at width 2 each dash and gap is 6
      // pixels.
      dashes.setDashPattern({3, 3});
      // Insetting by half the pen width keeps the whole stroke inside the item; at width 2 the
      // square runs from 1 to width - 1.
      const qreal inset = lineWidth_ / 2;
      QPainterPath square;
      square.moveTo(inset, inset);
      square.lineTo(width() - inset, inset);
      square.lineTo(width() - inset, height() - inset);
      square.lineTo(inset, height() - inset);
      // The path returns to its start with lineTo rather than closeSubpath, so that corner has two
      // flat-capped ends instead of a mitre join.
      square.lineTo(inset, inset);
      stroke(painter, square, dashes);
      return;
    }
  }
}

void StrokedDrawing::setKind(Kind kind) {
  if (kind_ == kind) return;
  kind_ = kind;
  emit drawingChanged();
}

void StrokedDrawing::setName(const QString& name) {
  if (name_ == name) return;
  name_ = name;
  emit drawingChanged();
}

void StrokedDrawing::setColor(const QColor& color) {
  if (color_ == color) return;
  color_ = color;
  emit drawingChanged();
}

void StrokedDrawing::setLineWidth(qreal width) {
  if (lineWidth_ == width) return;
  lineWidth_ = width;
  emit drawingChanged();
}

void StrokedDrawing::setKnockoutColor(const QColor& color) {
  if (knockoutColor_ == color) return;
  knockoutColor_ = color;
  emit drawingChanged();
}

}  // namespace tarno::design
