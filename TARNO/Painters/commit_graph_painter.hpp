#pragma once
// Paints the commit graph's edges or its node squares for the part of the
// canvas the graph's scroll area shows. One viewport-sized picture, however
// long the history, drawn like an image: it keeps to the scroll areas' clips
// under the software renderer, where shape items' strokes run past them and
// over the header. GUI thread only.

#include <QColor>
#include <QPainterPath>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include "Painters/commit_graph.hpp"

namespace tarno::shell {

class CommitGraphPainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  // The graph it draws, laid out.
  Q_PROPERTY(tarno::shell::CommitGraphLayout* source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(Part part MEMBER part_ WRITE setPart NOTIFY lookChanged)
  // The canvas x drawn at this item's left edge.
  Q_PROPERTY(qreal originX MEMBER originX_ WRITE setOriginX NOTIFY lookChanged)
  // The design tokens the graph is drawn in.
  Q_PROPERTY(QColor paper MEMBER paper_ NOTIFY lookChanged)
  Q_PROPERTY(QColor ink2 MEMBER ink2_ NOTIFY lookChanged)
  Q_PROPERTY(QColor grey MEMBER grey_ NOTIFY lookChanged)
  Q_PROPERTY(QColor greyDim MEMBER greyDim_ NOTIFY lookChanged)
  Q_PROPERTY(QColor tarn MEMBER tarn_ NOTIFY lookChanged)

 public:
  // Edges go under the lane labels, squares over them.
  enum class Part { Edges, Squares };
  Q_ENUM(Part)

  explicit CommitGraphPainter(QQuickItem* parent = nullptr);

  void paint(QPainter* painter) override;

  CommitGraphLayout* source() const { return source_; }
  void setSource(CommitGraphLayout* source);
  void setPart(Part part);
  void setOriginX(qreal x);

 signals:
  void sourceChanged();
  void lookChanged();

 private:
  void rebuild();

  QPointer<CommitGraphLayout> source_;
  Part part_ = Part::Edges;
  qreal originX_ = 0;
  QColor paper_, ink2_, grey_, greyDim_, tarn_;
  // Rebuilt when the layout changes; painted translated by originX.
  QPainterPath otherEdges_, currentEdges_, earlierEdges_;
  QPainterPath squares_[5];  // merge, version current/other, plain current/other
};

}  // namespace tarno::shell
