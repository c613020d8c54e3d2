#pragma once
// The drawing of a song's history: where each save sits, the edges to its
// parents, the lane labels, the node squares, the canvas size, the caption
// and the spoken description; as plain functions, with a QML item that
// recomputes them when its inputs change.

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

#include "Models/records.hpp"

namespace tarno::shell {

struct GraphMetrics {
  double nodeSpacing = 24;
  double laneGap = 30;
  double leadInset = 16;
  double topInset = 20;
  double bottomInset = 18;
  double nodeRadius = 3.5;
  double mergeRadius = 4.5;
};

// Saves the daemon counted but did not send: the oldest part of a long history.
qint64 earlierSaves(const app::SongGraph& graph);
// With earlier saves every node moves right by this, to make room for their mark.
inline constexpr double kEarlierLead = 120;

// The first lane named `current`, else lane 0.
qsizetype currentLaneIndex(const app::SongGraph& graph);
// One point per node, in node order; x follows the position alone, never time.
std::vector<QPointF> placedPoints(const app::SongGraph& graph, const GraphMetrics& metrics);
QSizeF canvasSize(const app::SongGraph& graph, const GraphMetrics& metrics);

// A straight segment when both ends lie on one lane, else a curve that leaves
// the parent and enters the child horizontally.
struct GraphEdge {
  QPointF from;  // the parent
  QPointF to;    // the child
  bool curved = false;
  QPointF control1{};
  QPointF control2{};
  bool operator==(const GraphEdge&) const = default;
};
// The edges into children on the current lane (or into all others); a parent
// outside the nodes gives none; a repeated id resolves to its first node.
std::vector<GraphEdge> graphEdges(const app::SongGraph& graph, const GraphMetrics& metrics, bool onCurrentLane);
// A short lead-in, from the left, into each node whose parent is one of the
// earlier saves; none when the whole history is drawn.
std::vector<GraphEdge> earlierStubs(const app::SongGraph& graph, const GraphMetrics& metrics);
// "99 earlier saves", right-aligned at `right`, centred on lane 0's height.
struct EarlierMark {
  QString text;
  double right;
  double y;
  bool operator==(const EarlierMark&) const = default;
};
std::optional<EarlierMark> earlierMark(const app::SongGraph& graph, const GraphMetrics& metrics);
// SVG path data of the edges, each starting with its own move.
QString svgPathData(const std::vector<GraphEdge>& edges);

struct LaneLabel {
  qsizetype lane;
  QString name;
  QPointF centre;  // of its 160-pt frame
  bool current;
  bool operator==(const LaneLabel&) const = default;
};
// One per lane that holds a node, beside that lane's first node.
std::vector<LaneLabel> laneLabels(const app::SongGraph& graph, const GraphMetrics& metrics);
inline constexpr double kLaneLabelWidth = 160;

enum class NodeStyle { merge, versionCurrent, versionOther, plainCurrent, plainOther };
struct NodeSquare {
  QPointF centre;
  double side;
  NodeStyle style;
  bool operator==(const NodeSquare&) const = default;
};
std::vector<NodeSquare> nodeSquares(const app::SongGraph& graph, const GraphMetrics& metrics);
// SVG path data of the squares of one style, as closed rectangles.
QString svgSquaresData(const std::vector<NodeSquare>& squares, NodeStyle style);

// "12 saves · 3 variations · 1 merge"; the saves count the earlier ones too.
QString graphCaption(const app::SongGraph& graph);
// "Commit graph. <caption>. Variations: a, b, named versions: v1."
QString graphAccessibilityDescription(const app::SongGraph& graph);

// The graph as the song page hands it to QML (toViewMap's form).
app::SongGraph songGraphOfViewMap(const QVariantMap& map);

// The panel's derived values for QML, recomputed whenever an input changes.
class CommitGraphLayout : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantMap graph READ graph WRITE setGraph NOTIFY inputsChanged)
  Q_PROPERTY(double nodeSpacing READ nodeSpacing WRITE setNodeSpacing NOTIFY inputsChanged)
  Q_PROPERTY(double laneGap READ laneGap WRITE setLaneGap NOTIFY inputsChanged)
  Q_PROPERTY(double leadInset READ leadInset WRITE setLeadInset NOTIFY inputsChanged)
  Q_PROPERTY(double topInset READ topInset WRITE setTopInset NOTIFY inputsChanged)
  Q_PROPERTY(double bottomInset READ bottomInset WRITE setBottomInset NOTIFY inputsChanged)
  Q_PROPERTY(double nodeRadius READ nodeRadius WRITE setNodeRadius NOTIFY inputsChanged)
  Q_PROPERTY(double mergeRadius READ mergeRadius WRITE setMergeRadius NOTIFY inputsChanged)
  Q_PROPERTY(double canvasWidth READ canvasWidth NOTIFY layoutChanged)
  Q_PROPERTY(double canvasHeight READ canvasHeight NOTIFY layoutChanged)
  Q_PROPERTY(QString otherEdges READ otherEdges NOTIFY layoutChanged)
  Q_PROPERTY(QString currentEdges READ currentEdges NOTIFY layoutChanged)
  Q_PROPERTY(QString earlierEdges READ earlierEdges NOTIFY layoutChanged)
  // {text, right, y}, or empty while the whole history is drawn.
  Q_PROPERTY(QVariantMap earlierMark READ earlierMark NOTIFY layoutChanged)
  Q_PROPERTY(QString mergeSquares READ mergeSquares NOTIFY layoutChanged)
  Q_PROPERTY(QString versionCurrentSquares READ versionCurrentSquares NOTIFY layoutChanged)
  Q_PROPERTY(QString versionOtherSquares READ versionOtherSquares NOTIFY layoutChanged)
  Q_PROPERTY(QString plainCurrentSquares READ plainCurrentSquares NOTIFY layoutChanged)
  Q_PROPERTY(QString plainOtherSquares READ plainOtherSquares NOTIFY layoutChanged)
  // [{lane, name, x, y (the frame's centre), current}]
  Q_PROPERTY(QVariantList laneLabels READ laneLabelList NOTIFY layoutChanged)
  Q_PROPERTY(QString caption READ caption NOTIFY layoutChanged)
  Q_PROPERTY(QString accessibilityDescription READ accessibilityDescription NOTIFY layoutChanged)

 public:
  explicit CommitGraphLayout(QObject* parent = nullptr);

  QVariantMap graph() const { return graphMap_; }
  void setGraph(const QVariantMap& graph);
  double nodeSpacing() const { return metrics_.nodeSpacing; }
  void setNodeSpacing(double v) { setMetric(metrics_.nodeSpacing, v); }
  double laneGap() const { return metrics_.laneGap; }
  void setLaneGap(double v) { setMetric(metrics_.laneGap, v); }
  double leadInset() const { return metrics_.leadInset; }
  void setLeadInset(double v) { setMetric(metrics_.leadInset, v); }
  double topInset() const { return metrics_.topInset; }
  void setTopInset(double v) { setMetric(metrics_.topInset, v); }
  double bottomInset() const { return metrics_.bottomInset; }
  void setBottomInset(double v) { setMetric(metrics_.bottomInset, v); }
  double nodeRadius() const { return metrics_.nodeRadius; }
  void setNodeRadius(double v) { setMetric(metrics_.nodeRadius, v); }
  double mergeRadius() const { return metrics_.mergeRadius; }
  void setMergeRadius(double v) { setMetric(metrics_.mergeRadius, v); }

  double canvasWidth() const { return size_.width(); }
  double canvasHeight() const { return size_.height(); }
  QString otherEdges() const { return otherEdges_; }
  QString currentEdges() const { return currentEdges_; }
  QString earlierEdges() const { return earlierEdges_; }
  QVariantMap earlierMark() const { return earlierMark_; }
  QString mergeSquares() const { return squares_[0]; }
  QString versionCurrentSquares() const { return squares_[1]; }
  QString versionOtherSquares() const { return squares_[2]; }
  QString plainCurrentSquares() const { return squares_[3]; }
  QString plainOtherSquares() const { return squares_[4]; }
  QVariantList laneLabelList() const { return laneLabels_; }
  QString caption() const { return caption_; }
  QString accessibilityDescription() const { return description_; }
  const app::SongGraph& songGraph() const { return graph_; }
  const GraphMetrics& metrics() const { return metrics_; }

 signals:
  void inputsChanged();
  void layoutChanged();

 private:
  void setMetric(double& slot, double value);
  void recompute();

  QVariantMap graphMap_;
  app::SongGraph graph_;
  GraphMetrics metrics_;
  QSizeF size_{};
  QString otherEdges_, currentEdges_, earlierEdges_;
  QVariantMap earlierMark_;
  QString squares_[5];
  QVariantList laneLabels_;
  QString caption_, description_;
};

}  // namespace tarno::shell
