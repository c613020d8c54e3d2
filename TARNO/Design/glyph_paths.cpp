/*
 * Builds the app's line drawings as lists of path steps on fixed grids and turns them into a
 * QPainterPath or SVG path text. Glyphs and symbols are looked up by name, while the mark is
 * fixed. Arcs and circles become cubic pieces, so every drawing uses only move, line, cubic and
 * close steps. Both renderers first pass the steps through scaled(), which multiplies every point
 * by one factor so the grid maps onto the requested size. Stroke widths come separately from
 * symbolStrokeWidth and never scale.
 */
#include "glyph_paths.hpp"

#include <QtMath>

#include <array>

namespace tarno::design {
namespace {

using Kind = PathStep::Kind;

// These short builders make the drawings read like SVG path data; C takes both control points
// before the end point, as SVG does.
PathStep M(qreal x, qreal y) { return {Kind::move, {x, y}}; }
PathStep L(qreal x, qreal y) { return {Kind::line, {x, y}}; }
PathStep C(qreal c1x, qreal c1y, qreal c2x, qreal c2y, qreal x, qreal y) {
  return {Kind::cubic, {x, y}, {c1x, c1y}, {c2x, c2y}};
}
// A close step carries no point; its `to` stays at the origin, and both renderers ignore it.
PathStep Z() { return {Kind::close, {}}; }

// Indexed by the Glyph enum's value, so its order must match the enum's.
constexpr std::array<const char*, 7> kGlyphNames = {"save",    "version",  "variation", "merge",
                                                    "restore", "watching", "conflict"};

// An arc as cubic pieces of at most 90 degrees; angles clockwise from 3 o'clock
// (y grows downward).
void appendArc(PathSteps& steps, QPointF centre, qreal radius, qreal startDeg, qreal sweepDeg,
               bool moveFirst) {
  auto at = [&](qreal deg) {
    const qreal a = qDegreesToRadians(deg);
    return QPointF(centre.x() + radius * qCos(a), centre.y() + radius * qSin(a));
  };
  // Each piece spans at most 90 degrees, so a 290-degree sweep becomes ceil(290 / 90) = 4 pieces
  // of 72.5 degrees. A zero sweep still makes one piece.
  const int pieces = qMax(1, qCeil(qAbs(sweepDeg) / 90.0));
  const qreal step = sweepDeg / pieces;
  // This is the tangent length for a cubic that approximates an arc of `step`: for 90 degrees, k =
  // 4/3 * tan(22.5°) ≈ 0.5523.
  const qreal k = 4.0 / 3.0 * qTan(qDegreesToRadians(step) / 4.0);
  // Without moveFirst the arc continues from the current point, which should then be the arc's
  // start.
  if (moveFirst) steps.push_back({Kind::move, at(startDeg)});
  for (int i = 0; i < pieces; ++i) {
    const qreal a0 = qDegreesToRadians(startDeg + i * step);
    const qreal a1 = qDegreesToRadians(startDeg + (i + 1) * step);
    const QPointF p0 = at(startDeg + i * step);
    const QPointF p1 = at(startDeg + (i + 1) * step);
    // The control points lie along the tangent (-sin, cos) at each end, k * radius away. For a
    // negative sweep k is negative, so they turn with the arc.
    const QPointF c1 = p0 + QPointF(-qSin(a0), qCos(a0)) * (k * radius);
    const QPointF c2 = p1 - QPointF(-qSin(a1), qCos(a1)) * (k * radius);
    steps.push_back({Kind::cubic, p1, c1, c2});
  }
}

void appendCircle(PathSteps& steps, QPointF centre, qreal radius) {
  // A full turn from 3 o'clock, made of four quarter pieces, then closed.
  appendArc(steps, centre, radius, 0, 360, true);
  steps.push_back(Z());
}

// Bars of a waveform, centred on y = 8.
void appendWave(PathSteps& steps, std::initializer_list<std::pair<qreal, qreal>> bars) {
  // Each bar is a separate vertical line reaching `half` above and below y = 8; for example, {4.4,
  // 3.5} runs from (4.4, 4.5) to (4.4, 11.5).
  for (auto [x, half] : bars) {
    steps.push_back(M(x, 8 - half));
    steps.push_back(L(x, 8 + half));
  }
}

}  // namespace

QString glyphName(Glyph glyph) { return QString::fromLatin1(kGlyphNames[int(glyph)]); }

std::optional<Glyph> glyphFromName(QStringView name) {
  // A linear search over all seven names against Latin-1 literals.
  for (Glyph glyph : kAllGlyphs)
    if (name == QLatin1String(kGlyphNames[int(glyph)])) return glyph;
  return std::nullopt;
}

PathSteps glyphSteps(Glyph glyph) {
  switch (glyph) {
    case Glyph::save:
      return {M(8, 2), L(8, 9.6), M(4.6, 6.4), L(8, 9.8), L(11.4, 6.4), M(3, 13.4), L(13, 13.4)};
    case Glyph::version:
      return {M(4.4, 2), L(4.4, 14), M(4.4, 3.2), L(12, 5.8), L(4.4, 8.4), Z()};
    case Glyph::variation:
      return {M(2, 11), L(14, 11), M(5.5, 11), C(8, 11, 7.5, 5, 10, 5), L(14, 5)};
    case Glyph::merge:
      return {M(2, 11), L(14, 11), M(2, 5), L(6, 5), C(8.5, 5, 8, 11, 10.5, 11)};
    case Glyph::restore:
      return {M(4, 3.4), L(4, 12.6), M(12, 3.4), L(6.4, 8), L(12, 12.6)};
    case Glyph::watching:
      return {M(3, 3),     L(13, 3),     L(13, 13),    L(3, 13),     Z(),
              M(7.4, 7.4), L(8.6, 7.4), L(8.6, 8.6), L(7.4, 8.6), Z()};
    case Glyph::conflict:
      return {M(2, 8),  L(6, 8),  M(4.5, 6.3),  L(6.2, 8), L(4.5, 9.7),
              M(14, 8), L(10, 8), M(11.5, 6.3), L(9.8, 8), L(11.5, 9.7)};
  }
  // Reached only for a value outside the enum, such as a cast integer, and gives an empty drawing.
  return {};
}

PathSteps markSteps() {
  return {M(60, 14), L(106, 60), L(60, 106), L(14, 60), Z(),
          M(29, 75), L(60, 45),  L(60, 75),  L(91, 45), L(91, 75)};
}

// Each known name fills some of the three lists and leaves the others empty; an unknown name gives
// nullopt rather than an empty drawing.
std::optional<SymbolDrawing> symbolDrawing(QStringView name) {
  SymbolDrawing d;
  if (name == u"checkmark") {
    d.stroked = {M(3, 8.6), L(6.6, 12.2), L(13, 4)};
  } else if (name == u"xmark") {
    d.stroked = {M(4, 4), L(12, 12), M(12, 4), L(4, 12)};
  } else if (name == u"plus") {
    d.stroked = {M(8, 3), L(8, 13), M(3, 8), L(13, 8)};
  } else if (name == u"chevron.left") {
    d.stroked = {M(10.5, 2.5), L(5, 8), L(10.5, 13.5)};
  } else if (name == u"gear") {
    appendCircle(d.stroked, {8, 8}, 2.2);
    appendCircle(d.stroked, {8, 8}, 4.6);
    // Eight teeth at 45-degree steps, as radial lines from the outer circle at 4.6 out to 6.8.
    for (int i = 0; i < 8; ++i) {
      const qreal a = qDegreesToRadians(i * 45.0);
      d.stroked.push_back(M(8 + 4.6 * qCos(a), 8 + 4.6 * qSin(a)));
      d.stroked.push_back(L(8 + 6.8 * qCos(a), 8 + 6.8 * qSin(a)));
    }
  } else if (name == u"power") {
    // The arc starts at -55 degrees and sweeps 290 degrees clockwise to 235, which leaves a
    // 70-degree gap centred on the top for the stem.
    appendArc(d.stroked, {8, 8.6}, 5.6, -55, 290, true);
    d.stroked.push_back(M(8, 1.6));
    d.stroked.push_back(L(8, 8));
  } else if (name == u"waveform.slash") {
    appendWave(d.stroked, {{2, 1.5}, {4.4, 3.5}, {6.8, 5.5}, {9.2, 4}, {11.6, 2.5}, {14, 1}});
    d.stroked.push_back(M(2, 2));
    d.stroked.push_back(L(14, 14));
  } else if (name == u"waveform.badge.exclamationmark") {
    appendWave(d.stroked, {{1.5, 1.5}, {3.9, 4}, {6.3, 5.5}, {8.7, 3}});
    d.stroked.push_back(M(13, 2));
    d.stroked.push_back(L(13, 10));
    // A 0.2-unit line; with round caps it strokes as the dot of the exclamation mark.
    d.stroked.push_back(M(13, 13.2));
    d.stroked.push_back(L(13, 13.4));
  } else if (name == u"exclamationmark.triangle") {
    d.stroked = {M(8, 1.8), L(14.8, 14), L(1.2, 14), Z(), M(8, 6), L(8, 9.8), M(8, 11.9), L(8, 12.1)};
  } else if (name == u"pencil") {
    d.stroked = {M(10.8, 2.4), L(13.6, 5.2), L(5.6, 13.2), L(2, 14), L(2.8, 10.4), Z(),
                 M(9.2, 4), L(12, 6.8)};
  } else if (name == u"xmark.circle.fill") {
    appendCircle(d.filled, {8, 8}, 7);
    // The cross is stroked over the filled disc in the background colour.
    d.knockout = {M(5.4, 5.4), L(10.6, 10.6), M(10.6, 5.4), L(5.4, 10.6)};
  } else {
    return std::nullopt;
  }
  return d;
}

// Only "medium" and "semibold" raise the factor; any other string uses 0.1. At 13 points semibold,
// the width is 13 * 0.14 = 1.82.
qreal symbolStrokeWidth(qreal pointSize, QStringView weight) {
  // The system symbols thicken with the font weight; an 11-pt regular line is 1.1 px.
  qreal perPoint = 0.1;
  if (weight == u"medium") perPoint = 0.12;
  if (weight == u"semibold") perPoint = 0.14;
  return pointSize * perPoint;
}

// Works on a copy and leaves the input unchanged; the zero points of close steps stay zero.
PathSteps scaled(const PathSteps& steps, qreal scale) {
  PathSteps out = steps;
  for (PathStep& s : out) {
    s.to *= scale;
    s.control1 *= scale;
    s.control2 *= scale;
  }
  return out;
}

QPainterPath painterPath(const PathSteps& steps, qreal scale) {
  QPainterPath path;
  for (const PathStep& s : scaled(steps, scale)) {
    switch (s.kind) {
      case Kind::move: path.moveTo(s.to); break;
      case Kind::line: path.lineTo(s.to); break;
      case Kind::cubic: path.cubicTo(s.control1, s.control2, s.to); break;
      case Kind::close: path.closeSubpath(); break;
    }
  }
  return path;
}

QString svgPath(const PathSteps& steps, qreal scale) {
  // Prints up to 8 significant digits in 'g' format, so 0.075 prints as "0.075" with no padding
  // zeros.
  auto n = [](qreal v) { return QString::number(v, 'g', 8); };
  auto pt = [&](QPointF p) { return n(p.x()) + QLatin1Char(' ') + n(p.y()); };
  QStringList parts;
  for (const PathStep& s : scaled(steps, scale)) {
    switch (s.kind) {
      case Kind::move: parts << QStringLiteral("M ") + pt(s.to); break;
      case Kind::line: parts << QStringLiteral("L ") + pt(s.to); break;
      case Kind::cubic:
        parts << QStringLiteral("C ") + pt(s.control1) + QLatin1Char(' ') + pt(s.control2) +
                     QLatin1Char(' ') + pt(s.to);
        break;
      case Kind::close: parts << QStringLiteral("Z"); break;
    }
  }
  // Steps are joined by spaces; at scale 1 the save glyph begins "M 8 2 L 8 9.6".
  return parts.join(QLatin1Char(' '));
}

}  // namespace tarno::design
