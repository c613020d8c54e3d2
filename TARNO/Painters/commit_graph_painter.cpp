/*
 * Caches the laid-out commit graph as painter paths and paints either its edges or its node
 * squares, shifted left by originX. setSource connects the layout's layoutChanged to rebuild.
 * rebuild turns the layout's graph, metrics and head into three edge paths and one square path per
 * style, then schedules a repaint. Part, originX and the colours only emit lookChanged, which the
 * constructor turns into update() without a rebuild, so paint reads cached paths and does no
 * layout work per frame.
 */
#include "Painters/commit_graph_painter.hpp"

#include <QPainter>
#include <QPen>

namespace tarno::shell {
namespace {

// Each edge starts its own subpath with moveTo, so consecutive edges never join. Curved edges
// become a cubic Bézier through their two control points.
QPainterPath edgePath(const std::vector<GraphEdge>& edges) {
  QPainterPath path;
  for (const GraphEdge& edge : edges) {
    path.moveTo(edge.from);
    if (edge.curved)
      path.cubicTo(edge.control1, edge.control2, edge.to);
    else
      path.lineTo(edge.to);
  }
  return path;
}

void stroke(QPainter* painter, const QPainterPath& path, const QPen& pen, const QBrush& fill = Qt::NoBrush) {
  // Empty paths are skipped, since a graph can have no edges or squares of a given kind.
  if (path.isEmpty()) return;
  painter->setPen(pen);
  painter->setBrush(fill);
  painter->drawPath(path);
}

}  // namespace

CommitGraphPainter::CommitGraphPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
  connect(this, &CommitGraphPainter::lookChanged, this, [this] { update(); });
}

void CommitGraphPainter::setSource(CommitGraphLayout* source) {
  if (source_ == source) return;
  // Removes every connection from the old layout to this item, so its layoutChanged no longer
  // triggers rebuilds here.
  if (source_) disconnect(source_, nullptr, this, nullptr);
  source_ = source;
  if (source_) connect(source_, &CommitGraphLayout::layoutChanged, this, &CommitGraphPainter::rebuild);
  // Runs even for a null source, which clears every cached path.
  rebuild();
  emit sourceChanged();
}

void CommitGraphPainter::setPart(Part part) {
  if (part_ == part) return;
  part_ = part;
  emit lookChanged();
}

void CommitGraphPainter::setOriginX(qreal x) {
  if (originX_ == x) return;
  originX_ = x;
  emit lookChanged();
}

void CommitGraphPainter::rebuild() {
  otherEdges_ = currentEdges_ = earlierEdges_ = QPainterPath();
  for (QPainterPath& path : squares_) path = QPainterPath();
  if (source_) {
    const app::SongGraph& graph = source_->songGraph();
    const GraphMetrics& metrics = source_->metrics();
    // The boolean flag decides which head-relative edge set lands in currentEdges_ (true) and
    // which in otherEdges_ (false), so the two get different greys.
    otherEdges_ = edgePath(graphEdges(graph, metrics, false, source_->head()));
    currentEdges_ = edgePath(graphEdges(graph, metrics, true, source_->head()));
    earlierEdges_ = edgePath(earlierStubs(graph, metrics));
    for (const NodeSquare& square : nodeSquares(graph, metrics, source_->head())) {
      // A square is given by centre and side; centre (20,10) with side 8 becomes the rect at
      // (16,6), 8×8. Squares of one style accumulate in one path, indexed by the style's integer
      // value.
      const double half = square.side / 2;
      squares_[int(square.style)].addRect(QRectF(square.centre - QPointF(half, half), QSizeF(square.side, square.side)));
    }
  }
  update();
}

void CommitGraphPainter::paint(QPainter* painter) {
  // Maps canvas x = originX to the item's left edge; with originX 300, a point at canvas x 340
  // lands at item x 40.
  painter->translate(-originX_, 0);
  if (part_ == Part::Edges) {
    stroke(painter, otherEdges_, QPen(greyDim_, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    stroke(painter, currentEdges_, QPen(grey_, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    // Lead-ins from the saves not drawn.
    QPen dashed(greyDim_, 1.5, Qt::CustomDashLine, Qt::SquareCap, Qt::BevelJoin);
    dashed.setDashPattern({2, 2});
    stroke(painter, earlierEdges_, dashed);
    return;
  }
  // The first three styles are filled solid in tarn, ink2 and grey with no outline. The two plain
  // styles are stroked as outlines below.
  const QColor fills[] = {tarn_, ink2_, grey_};
  for (int style = 0; style < 3; ++style) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(fills[style]);
    if (!squares_[style].isEmpty()) painter->drawPath(squares_[style]);
  }
  // Plain saves look hollow: the ground's colour inside an outline.
  stroke(painter, squares_[int(NodeStyle::plainCurrent)], QPen(ink2_, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin), paper_);
  stroke(painter, squares_[int(NodeStyle::plainOther)], QPen(greyDim_, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin), paper_);
}

}  // namespace tarno::shell
