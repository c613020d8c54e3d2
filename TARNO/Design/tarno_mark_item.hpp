/*
 * Declares the QML type TarnoMark, a painted item with two properties, line width and colour. Each
 * setter notifies and repaints only when the value changes.
 */
#pragma once
// TarnoMark for QML: strokes the logo mark into the item's space.

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tarno::app {

class TarnoMarkItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(TarnoMark)
  Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

 public:
  explicit TarnoMarkItem(QQuickItem* parent = nullptr);
  qreal lineWidth() const { return lineWidth_; }
  void setLineWidth(qreal width);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  void paint(QPainter* painter) override;

 signals:
  void lineWidthChanged();
  void colorChanged();

 private:
  // Defaults to 1.5 and is not scaled, so the stroke width is the same at any item size.
  qreal lineWidth_ = 1.5;
  // White unless QML sets a colour.
  QColor color_ = Qt::white;
};

}  // namespace tarno::app
