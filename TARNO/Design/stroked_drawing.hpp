#pragma once
// The item that draws the app's line drawings (glyphs, symbols, the logo mark,
// the dashed square) with QPainter. Painted like an image, a drawing keeps to
// its clip under every renderer: the software renderer lets the shape items'
// strokes run past a scroll view's clip, over the header. GUI thread only.

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tarno::design {

class StrokedDrawing : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(Kind kind MEMBER kind_ WRITE setKind NOTIFY drawingChanged)
  // A glyph's or a symbol's name; unused by the mark and the square.
  Q_PROPERTY(QString name MEMBER name_ WRITE setName NOTIFY drawingChanged)
  Q_PROPERTY(QColor color MEMBER color_ WRITE setColor NOTIFY drawingChanged)
  // Never scaled with the drawing.
  Q_PROPERTY(qreal lineWidth MEMBER lineWidth_ WRITE setLineWidth NOTIFY drawingChanged)
  // A filled symbol's inner mark is stroked over its fill in this colour.
  Q_PROPERTY(QColor knockoutColor MEMBER knockoutColor_ WRITE setKnockoutColor NOTIFY drawingChanged)

 public:
  enum class Kind { Glyph, Symbol, Mark, DashedSquare };
  Q_ENUM(Kind)

  explicit StrokedDrawing(QQuickItem* parent = nullptr);

  void paint(QPainter* painter) override;

  void setKind(Kind kind);
  void setName(const QString& name);
  void setColor(const QColor& color);
  void setLineWidth(qreal width);
  void setKnockoutColor(const QColor& color);

 signals:
  void drawingChanged();

 private:
  Kind kind_ = Kind::Glyph;
  QString name_;
  QColor color_ = Qt::black;
  qreal lineWidth_ = 1;
  QColor knockoutColor_ = Qt::black;
};

}  // namespace tarno::design
