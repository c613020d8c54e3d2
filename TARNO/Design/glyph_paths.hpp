#pragma once
// The line drawings the app strokes itself: the seven glyphs, the logo mark
// and the small system symbols, as steps on a fixed grid. Views scale them;
// the stroke width is the caller's and never scales.

#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace tarno::design {

struct PathStep {
  enum class Kind { move, line, cubic, close };
  Kind kind = Kind::move;
  QPointF to{};
  QPointF control1{};  // cubic only
  QPointF control2{};  // cubic only
  bool operator==(const PathStep&) const = default;
};

using PathSteps = std::vector<PathStep>;

enum class Glyph { save, version, variation, merge, restore, watching, conflict };

inline constexpr Glyph kAllGlyphs[] = {Glyph::save,    Glyph::version,  Glyph::variation,
                                       Glyph::merge,   Glyph::restore,  Glyph::watching,
                                       Glyph::conflict};
inline constexpr qreal kGlyphGrid = 16;
inline constexpr qreal kMarkGrid = 120;
inline constexpr qreal kSymbolGrid = 16;

QString glyphName(Glyph glyph);
// Exact, case-sensitive: "Merge" and "" give nothing.
std::optional<Glyph> glyphFromName(QStringView name);
PathSteps glyphSteps(Glyph glyph);

// Outline (diamond) first, then the zigzag.
PathSteps markSteps();

// Stand-ins for the platform symbols the views name; drawn on a 16-unit grid.
struct SymbolDrawing {
  PathSteps stroked;
  PathSteps filled;    // drawn first, in the symbol colour
  PathSteps knockout;  // stroked over the fill in the background colour
};
inline const QStringList kSymbolNames = {
    "checkmark",      "xmark",  "gear",   "power", "waveform.slash", "exclamationmark.triangle",
    "waveform.badge.exclamationmark", "pencil", "xmark.circle.fill", "chevron.left", "plus"};
std::optional<SymbolDrawing> symbolDrawing(QStringView name);
// Stroke width for a symbol at a text size and weight ("regular", "medium", "semibold").
qreal symbolStrokeWidth(qreal pointSize, QStringView weight);

PathSteps scaled(const PathSteps& steps, qreal scale);
QPainterPath painterPath(const PathSteps& steps, qreal scale);
// SVG path data (M, L, C, Z) for the QML shapes.
QString svgPath(const PathSteps& steps, qreal scale);

}  // namespace tarno::design
