/*
 * Serves the QML singleton by forwarding to the glyph-path functions and the pixel-to-point
 * conversion. Each path method looks up a drawing by name, scales its grid steps so the grid spans
 * the requested size, and returns SVG path data; an unknown name gives an empty string. The font
 * methods convert logical pixels to points at the DPI QtGui itself resolves, so the rendered
 * height matches the design.
 */
#include "design_kit.hpp"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>

#include "glyph_paths.hpp"

namespace tarno::design {

// Points are 1/72 inch, so at 96 DPI a 14-pixel size gives 14 * 72 / 96 = 10.5 points.
qreal pointSizeForPixels(qreal pixels, qreal logicalDpi) { return pixels * 72.0 / logicalDpi; }

namespace {
// The DPI QtGui resolves point sizes with: the primary screen's logical DPI,
// rounded, or 96 without a screen.
int fontResolutionDpi() {
  // With AA_Use96Dpi set, the result is 96 whatever the screen reports.
  if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi)) return 96;
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? qRound(screen->logicalDotsPerInchY()) : 96;
}
}  // namespace

qreal DesignKit::pointSize(qreal pixels) const {
  return pointSizeForPixels(pixels, fontResolutionDpi());
}

QFont DesignKit::font(const QString& family, qreal pixels, int weight, qreal letterSpacing) const {
  QFont f(family);
  f.setPointSizeF(pointSize(pixels));
  f.setWeight(QFont::Weight(weight));
  // Hinting snaps glyphs to whole pixel sizes; 10.5 must stay 10.5.
  f.setHintingPreference(QFont::PreferNoHinting);
  // Zero keeps Qt's default spacing; any other value adds that many pixels between letters.
  if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return f;
}

QString DesignKit::glyphPath(const QString& glyph, qreal size) const {
  const auto g = glyphFromName(glyph);
  // The scale maps the 16-unit grid onto `size`, so a size of 24 gives 24 / 16 = 1.5 per grid
  // unit.
  return g ? svgPath(glyphSteps(*g), size / kGlyphGrid) : QString();
}

QString DesignKit::markPath(qreal width, qreal height) const {
  // The mark is square, so the smaller side sets the scale, and a negative side clamps to 0. A 60
  // x 90 space gives 60 / 120 = 0.5 per unit.
  return svgPath(markSteps(), qMax<qreal>(0, qMin(width, height)) / kMarkGrid);
}

QString DesignKit::symbolStrokePath(const QString& symbol, qreal size) const {
  const auto d = symbolDrawing(symbol);
  return d ? svgPath(d->stroked, size / kSymbolGrid) : QString();
}

QString DesignKit::symbolFillPath(const QString& symbol, qreal size) const {
  const auto d = symbolDrawing(symbol);
  return d ? svgPath(d->filled, size / kSymbolGrid) : QString();
}

QString DesignKit::symbolKnockoutPath(const QString& symbol, qreal size) const {
  const auto d = symbolDrawing(symbol);
  return d ? svgPath(d->knockout, size / kSymbolGrid) : QString();
}

qreal DesignKit::symbolLineWidth(qreal pointSize, const QString& weight) const {
  return symbolStrokeWidth(pointSize, weight);
}

}  // namespace tarno::design
