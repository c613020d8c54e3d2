/*
 * Turns a song's history graph into drawing data for QML. placedPoints gives each node a column by
 * its index and a row by its lane, and the edge, stub, square and label functions all build on
 * those points, ending as SVG path strings and label records. CommitGraphLayout holds the graph,
 * head, metrics, view and font. A change to the graph, head or a metric runs recompute, which
 * rebuilds every drawn string and then places the labels; a change to the view or font only places
 * the labels again. Every setter returns early on an unchanged value, so its signal fires only on
 * a real change.
 */
#include "Painters/commit_graph.hpp"

#include <QHash>
#include <QSet>

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Texts/count_text.hpp"

namespace tarno::shell {
namespace {

const QString kDot = QStringLiteral(" \u00b7 ");
// A lane name's character at the graph's 9-pt mono face, when no font is at hand.
constexpr double kTypicalAdvance = 5.4;

// Most coordinates are whole: the integer form writes the same text as 'g'
// at a fraction of its cost, which a path of a few hundred points notices.
QString number(double value) {
  // A whole value below 1e12 fits qint64 exactly, so 40.0 writes "40". Negative values, -0 among
  // them, take the 'g' path, which keeps the sign of -0; 12.5 writes "12.5" either way.
  if (value == std::trunc(value) && std::abs(value) < 1e12 && !std::signbit(value))
    return QString::number(qint64(value));
  return QString::number(value, 'g', 12);
}

// An SVG coordinate pair: (40, 20) becomes "40 20".
QString point(QPointF p) { return number(p.x()) + QLatin1Char(' ') + number(p.y()); }

bool onLane(const app::SongGraphNode& node, qsizetype lane) { return node.lane == lane; }

// Room at the leading end for the mark of the saves not drawn.
double leadOffset(const app::SongGraph& graph) { return earlierSaves(graph) > 0 ? kEarlierLead : 0; }

// The row each lane is drawn on, in lane order. A variation not saved on since
// it was made holds no save of its own and takes no row: a song with a dozen
// fresh variations would otherwise draw a dozen empty bands.
struct LaneRows {
  std::vector<qsizetype> rowOf;  // by lane index
  qsizetype count = 0;           // rows that hold a save

  // A lane outside the list keeps its distance past the last row.
  qsizetype row(qsizetype lane) const {
    // A negative lane is returned as it is, so a node on lane -1 sits one laneGap above the top
    // row.
    if (lane < 0) return lane;
    const auto lanes = qsizetype(rowOf.size());
    // Past the list, rows keep counting on from count: with 3 lanes and 2 used rows, lane 5 gets
    // row 2 + (5 - 3) = 4.
    return lane < lanes ? rowOf[std::size_t(lane)] : count + (lane - lanes);
  }
};

// Any node marks its lane as used, a registering node too; lanes out of range are ignored. Each
// lane's row is the number of used lanes before it, so an unused lane shares the next used lane's
// row: used [true, false, true] gives rowOf [0, 1, 1] and count 2.
LaneRows laneRows(const app::SongGraph& graph) {
  const qsizetype lanes = graph.lanes.size();
  std::vector<bool> used(std::size_t(lanes), false);
  for (const app::SongGraphNode& node : graph.nodes)
    if (node.lane >= 0 && node.lane < lanes) used[std::size_t(node.lane)] = true;
  LaneRows rows;
  rows.rowOf.reserve(used.size());
  for (const bool holdsASave : used) {
    rows.rowOf.push_back(rows.count);
    if (holdsASave) ++rows.count;
  }
  return rows;
}

}  // namespace

namespace {

// The saves among the nodes drawn.
qint64 drawnSaves(const app::SongGraph& graph) {
  // Registering nodes are drawn but are not saves, so they are left out of the count.
  return qint64(std::count_if(graph.nodes.begin(), graph.nodes.end(),
                              [](const app::SongGraphNode& node) { return !node.registration; }));
}

}  // namespace

// The daemon's saves count wins; else the total less the drawn registering nodes; else only what
// is drawn. Example: total 50 over 20 nodes, one of them registering, gives 19 drawn and 50 - 1 =
// 49.
qint64 songSaves(const app::SongGraph& graph) {
  const qint64 drawn = drawnSaves(graph);
  qint64 all = drawn;
  if (graph.saves) all = *graph.saves;
  else if (graph.total) all = *graph.total - (qint64(graph.nodes.size()) - drawn);
  // Never below the drawn saves, which keeps earlierSaves from going negative.
  return std::max(all, drawn);
}

qint64 earlierSaves(const app::SongGraph& graph) { return songSaves(graph) - drawnSaves(graph); }

qsizetype currentLaneIndex(const app::SongGraph& graph) {
  const qsizetype index = graph.lanes.indexOf(graph.current);
  // A current name that is no lane falls back to lane 0.
  return index < 0 ? 0 : index;
}

std::vector<bool> currentNodes(const app::SongGraph& graph, const CurrentHead& head) {
  const qsizetype current = currentLaneIndex(graph);
  std::vector<bool> held(graph.nodes.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < graph.nodes.size(); ++i)
    if (onLane(graph.nodes[i], current)) held[i] = any = true;
  // The walk from the head runs only when the current lane holds no node, a head is known and the
  // current name really is a lane.
  if (any || !head || !graph.lanes.contains(graph.current)) return held;
  // A repeated id resolves to its first node, as the edges do.
  QHash<QString, std::size_t> byId;
  // Filling from the back lets the first node of a repeated id overwrite the later ones.
  for (std::size_t i = graph.nodes.size(); i-- > 0;) byId.insert(graph.nodes[i].id, i);
  // The walk stops at an id not drawn, at a node already held, which also ends any cycle, or at a
  // root; it follows first parents only.
  for (auto at = byId.constFind(*head); at != byId.constEnd() && !held[*at];) {
    held[*at] = true;
    const QStringList& parents = graph.nodes[*at].parents;
    if (parents.isEmpty()) break;
    at = byId.constFind(parents.front());
  }
  return held;
}

// With the defaults and no earlier saves, node 2 on row 1 sits at (16 + 2 × 24, 20 + 30) = (64,
// 50).
std::vector<QPointF> placedPoints(const app::SongGraph& graph, const GraphMetrics& metrics) {
  const LaneRows rows = laneRows(graph);
  std::vector<QPointF> points;
  points.reserve(graph.nodes.size());
  for (std::size_t i = 0; i < graph.nodes.size(); ++i)
    points.emplace_back(leadOffset(graph) + metrics.leadInset + double(i) * metrics.nodeSpacing,
                        metrics.topInset + double(rows.row(graph.nodes[i].lane)) * metrics.laneGap);
  return points;
}

// The width is two lead insets plus one spacing per gap between nodes. Five nodes give 32 + 96 =
// 128 and two rows give 20 + 30 + 18 = 68 tall; an empty graph is 32 by 38.
QSizeF canvasSize(const app::SongGraph& graph, const GraphMetrics& metrics) {
  const auto n = qsizetype(graph.nodes.size());
  const qsizetype rows = laneRows(graph).count;
  return {leadOffset(graph) + 2 * metrics.leadInset + metrics.nodeSpacing * double(std::max<qsizetype>(n - 1, 0)),
          metrics.topInset + metrics.laneGap * double(std::max<qsizetype>(rows - 1, 0)) + metrics.bottomInset};
}

std::vector<GraphEdge> graphEdges(const app::SongGraph& graph, const GraphMetrics& metrics, bool onCurrentLane,
                                  const CurrentHead& head) {
  const std::vector<QPointF> points = placedPoints(graph, metrics);
  const std::vector<bool> held = currentNodes(graph, head);
  // insert() replaces, and the first node of an id must win: fill from the back.
  QHash<QString, QPointF> pointsById;
  for (std::size_t i = points.size(); i-- > 0;) pointsById.insert(graph.nodes[i].id, points[i]);

  std::vector<GraphEdge> edges;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const app::SongGraphNode& child = graph.nodes[i];
    // Edges are split by whether the child is held, so an edge from an off-lane parent into a held
    // child counts as current.
    if (held[i] != onCurrentLane) continue;
    const QPointF c = points[i];
    for (const QString& parentId : child.parents) {
      const auto found = pointsById.constFind(parentId);
      if (found == pointsById.constEnd()) continue;
      const QPointF p = *found;
      // Ends within half a point of one height count as one row and get a straight segment.
      if (std::abs(p.y() - c.y()) < 0.5) {
        edges.push_back({p, c});
        continue;
      }
      // Both control points sit halfway across, each at its own end's height, so the curve leaves
      // and enters flat. From (40, 20) to (88, 50): d = 24, controls (64, 20) and (64, 50).
      const double d = (c.x() - p.x()) / 2;
      edges.push_back({p, c, true, {p.x() + d, p.y()}, {c.x() - d, c.y()}});
    }
  }
  return edges;
}

// Only a node's first parent is checked; a node whose first parent was not sent gets a segment one
// nodeSpacing long, ending at the node.
std::vector<GraphEdge> earlierStubs(const app::SongGraph& graph, const GraphMetrics& metrics) {
  std::vector<GraphEdge> stubs;
  if (earlierSaves(graph) == 0) return stubs;
  QSet<QString> drawn;
  for (const app::SongGraphNode& node : graph.nodes) drawn.insert(node.id);
  const std::vector<QPointF> points = placedPoints(graph, metrics);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const app::SongGraphNode& node = graph.nodes[i];
    if (node.parents.isEmpty() || drawn.contains(node.parents.front())) continue;
    stubs.push_back({points[i] - QPointF(metrics.nodeSpacing, 0), points[i]});
  }
  return stubs;
}

std::optional<EarlierMark> earlierMark(const app::SongGraph& graph, const GraphMetrics& metrics) {
  const qint64 earlier = earlierSaves(graph);
  if (earlier == 0) return std::nullopt;
  // The mark ends 12 pt before the lead, at 120 - 12 = 108, at the top row's height.
  return EarlierMark{countText(earlier, QStringLiteral("earlier save")),
                     kEarlierLead - 12, metrics.topInset};
}

// An empty edge list gives an empty string.
QString svgPathData(const std::vector<GraphEdge>& edges) {
  QStringList parts;
  for (const GraphEdge& edge : edges) {
    if (edge.curved)
      parts << QStringLiteral("M %1 C %2 %3 %4").arg(point(edge.from), point(edge.control1),
                                                     point(edge.control2), point(edge.to));
    else
      parts << QStringLiteral("M %1 L %2").arg(point(edge.from), point(edge.to));
  }
  return parts.join(QLatin1Char(' '));
}

namespace {

// Where a drawn edge runs through the band [top, bottom], as an x range; none
// when it does not. A curve is followed closely enough by its samples.
std::optional<std::pair<double, double>> crossing(const GraphEdge& edge, double top, double bottom) {
  // A straight edge is interpolated linearly; a curved one is evaluated as a cubic Bézier from its
  // two ends and two controls.
  const auto at = [&](double t) {
    if (!edge.curved) return edge.from + (edge.to - edge.from) * t;
    const double u = 1 - t;
    return edge.from * (u * u * u) + edge.control1 * (3 * u * u * t) + edge.control2 * (3 * u * t * t) +
           edge.to * (t * t * t);
  };
  // Each of the 48 chords whose height range meets the band adds its x range, and all of them
  // merge into one span from the least x to the greatest, gaps included.
  constexpr int kSteps = 48;
  std::optional<std::pair<double, double>> span;
  QPointF previous = at(0);
  for (int i = 1; i <= kSteps; ++i) {
    const QPointF next = at(double(i) / kSteps);
    if (std::max(previous.y(), next.y()) >= top && std::min(previous.y(), next.y()) <= bottom) {
      const double lo = std::min(previous.x(), next.x()), hi = std::max(previous.x(), next.x());
      span = span ? std::pair{std::min(span->first, lo), std::max(span->second, hi)} : std::pair{lo, hi};
    }
    previous = next;
  }
  return span;
}

}  // namespace

std::vector<LaneLabel> laneLabels(const app::SongGraph& graph, const GraphMetrics& metrics, const GraphView& view,
                                  const LabelWidth& width, const CurrentHead& head) {
  const std::vector<QPointF> points = placedPoints(graph, metrics);
  const qsizetype current = currentLaneIndex(graph);
  // A view width of 0 counts as an unbounded view, so every lane is named.
  const double viewLeft = view.width > 0 ? view.left : -std::numeric_limits<double>::infinity();
  const double viewRight = view.width > 0 ? view.left + view.width : std::numeric_limits<double>::infinity();
  constexpr double kInset = 4;       // from the view's leading edge
  constexpr double kTrailingInset = 10;  // from its trailing edge, clear of the page's scroll bar
  constexpr double kHalfHeight = 7;  // of a name's band
  constexpr double kClearance = 3;   // between a name and a curve
  // Edges of both kinds are gathered, so any curve can push a name aside.
  std::vector<GraphEdge> edges = graphEdges(graph, metrics, false, head);
  for (const GraphEdge& edge : graphEdges(graph, metrics, true, head)) edges.push_back(edge);

  const auto textWidthOf = [&](const QString& name) {
    // A measured width is capped at the frame's 160 pt, matching the width placeLabels reports.
    return std::min(width ? width(name) : kTypicalAdvance * double(name.size()), kLaneLabelWidth);
  };
  std::vector<LaneLabel> labels;
  // The name of `lane` in the band `dy` from its row at y, beside the saves
  // from x = first to x = last, clear of the `blocked` spans of that band.
  const auto place = [&](qsizetype lane, double first, double last, double y, double dy,
                         std::vector<std::pair<double, double>> blocked) {
    const QString& name = graph.lanes[lane];
    const double textWidth = textWidthOf(name);
    // The name's band is 14 pt tall, centred dy from the row.
    const double top = y + dy - kHalfHeight, bottom = y + dy + kHalfHeight;
    for (const GraphEdge& edge : edges)
      if (auto span = crossing(edge, top, bottom)) blocked.push_back(*span);
    // The text starts 2 pt left of its save, never left of what is shown; a
    // save near the trailing edge takes its name further left, whole.
    const double start = std::max(std::min(first - 2, viewRight - kTrailingInset - textWidth), viewLeft + kInset);
    double x = start;
    // The passes repeat until none moves x, since a jump past one span can land inside a span
    // already checked. Each jump raises x, so the loop ends.
    for (bool moved = true; moved;) {
      moved = false;
      for (const auto& [from, to] : blocked) {
        if (to + kClearance <= x || from - kClearance >= x + textWidth) continue;
        x = to + kClearance;
        moved = true;
      }
    }
    // Moved past the lane's saves or out of sight: back where it began.
    const bool backed = x > start && (x > std::max(last - 2, start) || x + textWidth > viewRight);
    if (backed) x = start;
    // The frame is 160 pt wide from x, so its centre is x + 80.
    labels.push_back({lane, name, {x + kLaneLabelWidth / 2, y + dy}, lane == current, backed});
  };
  // The top row's name sits above it, every other row's below, so two
  // neighbouring names never meet.
  const auto bandOf = [&](double y) { return y == metrics.topInset ? -12.0 : 12.0; };
  bool currentNamed = false;
  for (qsizetype lane = 0; lane < graph.lanes.size(); ++lane) {
    std::optional<double> first, last;
    double y = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (!onLane(graph.nodes[i], lane)) continue;
      if (!first) first = points[i].x();
      last = points[i].x();
      y = points[i].y();
    }
    if (!first) continue;
    // The current lane counts as named even when its saves are out of view, so the fallback below
    // never names it a second time.
    if (lane == current) currentNamed = true;
    // A lane whose saves all lie to one side of the view gets no name.
    if (*last < viewLeft || *first > viewRight) continue;
    place(lane, *first, *last, y, bandOf(y), {});
  }
  // A current variation with no save of its own is named below its head,
  // clear of its row's own name.
  const auto headNode = std::find_if(graph.nodes.begin(), graph.nodes.end(),
                                     [&](const app::SongGraphNode& n) { return head && n.id == *head; });
  if (!currentNamed && graph.lanes.contains(graph.current) && headNode != graph.nodes.end()) {
    const QPointF at = points[std::size_t(headNode - graph.nodes.begin())];
    if (at.x() >= viewLeft && at.x() <= viewRight) {
      constexpr double kBelow = 12;
      std::vector<std::pair<double, double>> taken;
      for (const LaneLabel& label : labels) {
        // Only names already placed in the same band under the head's row are kept clear of.
        if (label.centre.y() != at.y() + kBelow) continue;
        const double left = label.centre.x() - kLaneLabelWidth / 2;
        taken.emplace_back(left, left + textWidthOf(label.name));
      }
      // Free to move right of its save, as far as the view goes.
      place(current, at.x(), std::numeric_limits<double>::infinity(), at.y(), kBelow, std::move(taken));
    }
  }
  return labels;
}

std::vector<NodeSquare> nodeSquares(const app::SongGraph& graph, const GraphMetrics& metrics,
                                    const CurrentHead& head) {
  const std::vector<QPointF> points = placedPoints(graph, metrics);
  const std::vector<bool> held = currentNodes(graph, head);
  std::vector<NodeSquare> squares;
  squares.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const app::SongGraphNode& node = graph.nodes[i];
    const bool isCurrent = held[i];
    // Merge outranks everything, then a named version, then a plain save; being current only picks
    // between the last two pairs.
    if (node.isMerge)
      squares.push_back({points[i], 2 * metrics.mergeRadius, NodeStyle::merge});
    else if (node.version)
      squares.push_back({points[i], 2 * metrics.nodeRadius,
                         isCurrent ? NodeStyle::versionCurrent : NodeStyle::versionOther});
    else
      squares.push_back({points[i], 2 * metrics.nodeRadius,
                         isCurrent ? NodeStyle::plainCurrent : NodeStyle::plainOther});
  }
  return squares;
}

QString svgSquaresData(const std::vector<NodeSquare>& squares, NodeStyle style) {
  QStringList parts;
  for (const NodeSquare& square : squares) {
    if (square.style != style) continue;
    const double half = square.side / 2;
    const QPointF topLeft = square.centre - QPointF(half, half);
    // Relative moves draw right, down, left and close: side 7 at (64, 50) gives "M 60.5 46.5 h 7 v
    // 7 h -7 Z".
    parts << QStringLiteral("M %1 h %2 v %2 h %3 Z").arg(point(topLeft), number(square.side), number(-square.side));
  }
  return parts.join(QLatin1Char(' '));
}

QString graphCaption(const app::SongGraph& graph) {
  QStringList parts{countText(songSaves(graph), QStringLiteral("save"))};
  // Variations are named only from two lanes upwards; merges are counted among the drawn nodes
  // alone.
  if (graph.lanes.size() >= 2) parts << countText(graph.lanes.size(), QStringLiteral("variation"));
  const auto merges = std::count_if(graph.nodes.begin(), graph.nodes.end(),
                                    [](const app::SongGraphNode& node) { return node.isMerge; });
  if (merges > 0) parts << countText(merges, QStringLiteral("merge"));
  return parts.join(kDot);
}

QString graphAccessibilityDescription(const app::SongGraph& graph) {
  QString text = QStringLiteral("Commit graph. ") + graphCaption(graph);
  // The number drawn counts every node, registering ones included.
  if (earlierSaves(graph) > 0) text += QStringLiteral(". The newest %1 drawn").arg(graph.nodes.size());
  text += QStringLiteral(". Variations: ") + graph.lanes.join(QStringLiteral(", "));
  QStringList versions;
  for (const app::SongGraphNode& node : graph.nodes)
    if (node.version) versions << *node.version;
  if (!versions.isEmpty()) text += QStringLiteral(", named versions: ") + versions.join(QStringLiteral(", "));
  return text + QLatin1Char('.');
}

// Missing keys give empty strings, zero and false; version, total and saves stay unset when
// missing or null.
app::SongGraph songGraphOfViewMap(const QVariantMap& map) {
  app::SongGraph graph;
  for (const QVariant& element : map.value("nodes").toList()) {
    const QVariantMap n = element.toMap();
    app::SongGraphNode node;
    node.id = n.value("id").toString();
    node.shortId = n.value("short").toString();
    node.message = n.value("message").toString();
    node.timestamp = n.value("timestamp").toLongLong();
    node.parents = n.value("parents").toStringList();
    node.lane = n.value("lane").toLongLong();
    node.variation = n.value("variation").toString();
    node.isMerge = n.value("isMerge").toBool();
    node.isTip = n.value("isTip").toBool();
    node.registration = n.value("registration").toBool();
    const QVariant version = n.value("version");
    if (version.isValid() && !version.isNull()) node.version = version.toString();
    graph.nodes.push_back(std::move(node));
  }
  graph.lanes = map.value("lanes").toStringList();
  graph.current = map.value("current").toString();
  const QVariant total = map.value("total");
  if (total.isValid() && !total.isNull()) graph.total = total.toLongLong();
  const QVariant saves = map.value("saves");
  if (saves.isValid() && !saves.isNull()) graph.saves = saves.toLongLong();
  return graph;
}

// Computing at once gives QML a valid empty canvas before any input arrives.
CommitGraphLayout::CommitGraphLayout(QObject* parent) : QObject(parent) { recompute(); }

void CommitGraphLayout::setGraph(const QVariantMap& graph) {
  // An equal map is not parsed again and emits nothing.
  if (graph == graphMap_) return;
  graphMap_ = graph;
  graph_ = songGraphOfViewMap(graph);
  emit inputsChanged();
  recompute();
}

void CommitGraphLayout::setCurrentHead(const QString& head) {
  // An empty string means no head is known.
  const CurrentHead given = head.isEmpty() ? std::nullopt : CurrentHead(head);
  if (given == head_) return;
  head_ = given;
  emit inputsChanged();
  recompute();
}

// Shared by all seven metric setters.
void CommitGraphLayout::setMetric(double& slot, double value) {
  if (slot == value) return;
  slot = value;
  emit inputsChanged();
  recompute();
}

// Every drawn string depends on the graph, head and metrics, so all are rebuilt together before
// layoutChanged; the labels come last since they need the edges.
void CommitGraphLayout::recompute() {
  size_ = canvasSize(graph_, metrics_);
  otherEdges_ = svgPathData(graphEdges(graph_, metrics_, false, head_));
  currentEdges_ = svgPathData(graphEdges(graph_, metrics_, true, head_));
  earlierEdges_ = svgPathData(earlierStubs(graph_, metrics_));
  const std::optional<EarlierMark> mark = shell::earlierMark(graph_, metrics_);
  // Empty while the whole history is drawn.
  earlierMark_ = mark ? QVariantMap{{"text", mark->text}, {"right", mark->right}, {"y", mark->y}} : QVariantMap{};
  const std::vector<NodeSquare> squares = nodeSquares(graph_, metrics_, head_);
  const NodeStyle styles[] = {NodeStyle::merge, NodeStyle::versionCurrent, NodeStyle::versionOther,
                              NodeStyle::plainCurrent, NodeStyle::plainOther};
  // squares_ follows the order of styles, which the five square getters read by index.
  for (int i = 0; i < 5; ++i) squares_[i] = svgSquaresData(squares, styles[i]);
  caption_ = graphCaption(graph_);
  description_ = graphAccessibilityDescription(graph_);
  emit layoutChanged();
  placeLabels();
}

void CommitGraphLayout::setViewLeft(double v) {
  if (view_.left == v) return;
  view_.left = v;
  emit viewChanged();
  placeLabels();
}

void CommitGraphLayout::setViewWidth(double v) {
  if (view_.width == v) return;
  view_.width = v;
  emit viewChanged();
  placeLabels();
}

void CommitGraphLayout::setLabelFont(const QFont& font) {
  if (labelFont_ && *labelFont_ == font) return;
  labelFont_ = font;
  emit viewChanged();
  placeLabels();
}

void CommitGraphLayout::placeLabels() {
  // A font is only at hand beside a GUI application.
  std::optional<QFontMetricsF> font;
  // Without a font, names are measured by the typical advance, as laneLabels does itself.
  if (labelFont_) font.emplace(*labelFont_);
  const LabelWidth width = [&](const QString& name) {
    return font ? font->horizontalAdvance(name) : kTypicalAdvance * double(name.size());
  };
  QVariantList labels;
  for (const LaneLabel& label : laneLabels(graph_, metrics_, view_, width, head_))
    labels.append(QVariantMap{{"lane", label.lane},
                              {"name", label.name},
                              {"x", label.centre.x()},
                              {"y", label.centre.y()},
                              {"current", label.current},
                              {"backed", label.backed},
                              {"width", std::min(width(label.name), kLaneLabelWidth)}});
  // Scrolling calls this often; an unchanged list emits nothing.
  if (labels == laneLabels_) return;
  laneLabels_ = std::move(labels);
  emit labelsChanged();
}

}  // namespace tarno::shell
