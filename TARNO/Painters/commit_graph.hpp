#pragma once
// The drawing of a song's history: where each save sits, the edges to its
// parents, the lane labels, the node squares, the canvas size, the caption
// and the spoken description; as plain functions, with a QML item that
// recomputes them when its inputs change.

#include <QFont>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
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

// All the song's saves, drawn or not: the registering commit, where tracking
// of a set found in the folder began, is drawn yet no save.
qint64 songSaves(const app::SongGraph& graph);
// Saves the daemon counted but did not send: the oldest part of a long history.
qint64 earlierSaves(const app::SongGraph& graph);
// With earlier saves every node moves right by this, to make room for their mark.
inline constexpr double kEarlierLead = 120;

// The first lane named `current`, else lane 0.
qsizetype currentLaneIndex(const app::SongGraph& graph);
// The current variation's tip, from the song's status: the graph does not
// say where a variation with no save of its own stands.
using CurrentHead = std::optional<QString>;
// By node, whether the current variation holds it: the nodes on its lane;
// for a variation with no save of its own, the save it was made from (its
// head) and the first parents back from there.
std::vector<bool> currentNodes(const app::SongGraph& graph, const CurrentHead& head = std::nullopt);
// One point per node, in node order; x follows the position alone, never time;
// y the row of its lane, where only lanes that hold a save take a row.
std::vector<QPointF> placedPoints(const app::SongGraph& graph, const GraphMetrics& metrics);
// As tall as the rows of the lanes that hold a save.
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
std::vector<GraphEdge> graphEdges(const app::SongGraph& graph, const GraphMetrics& metrics, bool onCurrentLane,
                                  const CurrentHead& head = std::nullopt);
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
  // No place along the lane was free of curves: the name sits on a ground of
  // its own, over the curve.
  bool backed = false;
  bool operator==(const LaneLabel&) const = default;
};
// The part of the canvas the scroll area shows, in canvas coordinates.
struct GraphView {
  double left = 0;
  double width = 0;  // 0: all of it
};
// How wide a lane's name is drawn.
using LabelWidth = std::function<double(const QString&)>;
// One per lane seen in `view` (a save of it, or the line between two, is in
// sight), beside its leftmost save in sight, or at the view's leading edge
// when the lane comes from further left; a name that would run past the
// view's trailing edge moves left until it ends inside it. The top row's name sits above it,
// every other row's below; in the band below a row, a name moves right past
// the curves that cross there. A current variation with no save of its own
// is named below its head, clear of its row's own name.
std::vector<LaneLabel> laneLabels(const app::SongGraph& graph, const GraphMetrics& metrics,
                                  const GraphView& view = {}, const LabelWidth& width = {},
                                  const CurrentHead& head = std::nullopt);
inline constexpr double kLaneLabelWidth = 160;

enum class NodeStyle { merge, versionCurrent, versionOther, plainCurrent, plainOther };
struct NodeSquare {
  QPointF centre;
  double side;
  NodeStyle style;
  bool operator==(const NodeSquare&) const = default;
};
std::vector<NodeSquare> nodeSquares(const app::SongGraph& graph, const GraphMetrics& metrics,
                                    const CurrentHead& head = std::nullopt);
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
  // The current variation's tip (CurrentHead); empty when unknown.
  Q_PROPERTY(QString currentHead READ currentHead WRITE setCurrentHead NOTIFY inputsChanged)
  Q_PROPERTY(double nodeSpacing READ nodeSpacing WRITE setNodeSpacing NOTIFY inputsChanged)
  Q_PROPERTY(double laneGap READ laneGap WRITE setLaneGap NOTIFY inputsChanged)
  Q_PROPERTY(double leadInset READ leadInset WRITE setLeadInset NOTIFY inputsChanged)
  Q_PROPERTY(double topInset READ topInset WRITE setTopInset NOTIFY inputsChanged)
  Q_PROPERTY(double bottomInset READ bottomInset WRITE setBottomInset NOTIFY inputsChanged)
  Q_PROPERTY(double nodeRadius READ nodeRadius WRITE setNodeRadius NOTIFY inputsChanged)
  Q_PROPERTY(double mergeRadius READ mergeRadius WRITE setMergeRadius NOTIFY inputsChanged)
  // What the scroll area shows, so the lane names follow it.
  Q_PROPERTY(double viewLeft READ viewLeft WRITE setViewLeft NOTIFY viewChanged)
  Q_PROPERTY(double viewWidth READ viewWidth WRITE setViewWidth NOTIFY viewChanged)
  Q_PROPERTY(QFont labelFont READ labelFont WRITE setLabelFont NOTIFY viewChanged)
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
  // [{lane, name, x, y (the frame's centre), current, backed, width}]
  Q_PROPERTY(QVariantList laneLabels READ laneLabelList NOTIFY labelsChanged)
  Q_PROPERTY(QString caption READ caption NOTIFY layoutChanged)
  Q_PROPERTY(QString accessibilityDescription READ accessibilityDescription NOTIFY layoutChanged)

 public:
  explicit CommitGraphLayout(QObject* parent = nullptr);

  QVariantMap graph() const { return graphMap_; }
  void setGraph(const QVariantMap& graph);
  QString currentHead() const { return head_.value_or(QString()); }
  void setCurrentHead(const QString& head);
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
  double viewLeft() const { return view_.left; }
  void setViewLeft(double v);
  double viewWidth() const { return view_.width; }
  void setViewWidth(double v);
  QFont labelFont() const { return labelFont_.value_or(QFont()); }
  void setLabelFont(const QFont& font);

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
  const CurrentHead& head() const { return head_; }

 signals:
  void inputsChanged();
  void layoutChanged();
  void viewChanged();
  void labelsChanged();

 private:
  void setMetric(double& slot, double value);
  void recompute();
  void placeLabels();

  QVariantMap graphMap_;
  app::SongGraph graph_;
  CurrentHead head_;
  GraphMetrics metrics_;
  GraphView view_;
  std::optional<QFont> labelFont_;  // unset: names measured by a typical advance
  QSizeF size_{};
  QString otherEdges_, currentEdges_, earlierEdges_;
  QVariantMap earlierMark_;
  QString squares_[5];
  QVariantList laneLabels_;
  QString caption_, description_;
};

}  // namespace tarno::shell
