#include "Texts/middle_elider.hpp"

#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>

#include <vector>

namespace tarno::shell {
namespace {

// Positions between graphemes, 0 and the length included, so a cut never
// splits a surrogate pair or a combining mark from its letter.
std::vector<qsizetype> graphemeBounds(const QString& text) {
  std::vector<qsizetype> bounds{0};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) bounds.push_back(at);
  if (bounds.back() != text.size()) bounds.push_back(text.size());
  return bounds;
}

}  // namespace

int wrappedLineCount(const QString& text, const QFont& font, qreal width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.setCacheEnabled(false);
  int lines = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    ++lines;
  }
  layout.endLayout();
  return lines;
}

QString elideMiddle(const QString& text, const QFont& font, qreal width, int maxLines) {
  if (maxLines < 1 || width <= 0 || wrappedLineCount(text, font, width) <= maxLines) return text;
  const std::vector<qsizetype> bounds = graphemeBounds(text);
  const qsizetype graphemes = qsizetype(bounds.size()) - 1;
  auto shortened = [&](qsizetype kept) {
    const qsizetype head = (kept + 1) / 2;
    const qsizetype tail = kept / 2;
    return text.left(bounds[head]) + QChar(0x2026) + text.mid(bounds[graphemes - tail]);
  };
  // The most graphemes that still fit; fewer always fit no worse.
  qsizetype low = 0, high = graphemes - 1;
  while (low < high) {
    const qsizetype mid = (low + high + 1) / 2;
    if (wrappedLineCount(shortened(mid), font, width) <= maxLines)
      low = mid;
    else
      high = mid - 1;
  }
  return shortened(low);
}

}  // namespace tarno::shell
