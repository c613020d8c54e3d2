/*
 * Turns the diff panel's state and change lines into what the panel draws. Lines come from QML as
 * maps, are read back into DeltaSummary records by deltaSummariesOfViewList, grouped by category
 * by diffGroups, and go back as maps holding at most kDiffGroupRowCap rows and a "more" text.
 * DiffLines holds no state and only converts between QVariant and these functions.
 */
#include "Texts/diff_lines.hpp"

#include "Models/view_maps.hpp"
#include "Texts/count_text.hpp"

namespace tarno::shell {

QVariantMap toViewMap(const DiffPanelState& state) {
  QVariantList lines;
  for (const app::DeltaSummary& line : state.lines) lines.append(app::toViewMap(line));
  QString kind;
  switch (state.kind) {
    case DiffPanelState::Case::empty: kind = QStringLiteral("empty"); break;
    case DiffPanelState::Case::loaded: kind = QStringLiteral("loaded"); break;
    case DiffPanelState::Case::loading: kind = QStringLiteral("loading"); break;
  }
  return {{"case", kind}, {"text", state.text}, {"lines", lines}};
}

// Takes the vector by value so each first occurrence can be moved into the result; later
// duplicates only raise the count at the slot slotOf holds for their text, so the first one's kind
// and category win. Example: texts A, B, A, A fold to "A (×3)", B.
std::vector<app::DeltaSummary> foldRepeatedLines(std::vector<app::DeltaSummary> lines) {
  std::vector<app::DeltaSummary> folded;
  std::vector<qsizetype> counts;
  QHash<QString, std::size_t> slotOf;
  for (app::DeltaSummary& line : lines) {
    if (auto slot = slotOf.constFind(line.text); slot != slotOf.constEnd()) {
      ++counts[*slot];
      continue;
    }
    slotOf.insert(line.text, folded.size());
    folded.push_back(std::move(line));
    counts.push_back(1);
  }
  // The suffix is added only after every line is counted, so no text used as a hash key changes
  // while folding.
  for (std::size_t i = 0; i < folded.size(); ++i)
    if (counts[i] > 1) folded[i].text += QStringLiteral(" (\u00d7%1)").arg(counts[i]);
  return folded;
}

bool diffIsGrouped(qsizetype lineCount) { return lineCount >= kDiffGroupingThreshold; }

std::vector<DiffGroup> diffGroups(const std::vector<app::DeltaSummary>& lines) {
  std::vector<DiffGroup> groups;
  QHash<QString, std::size_t> slotOf;
  for (const app::DeltaSummary& line : lines) {
    // Only a missing category falls back; an empty string becomes a group id of its own.
    const QString id = line.category.value_or(QStringLiteral("Other changes"));
    auto slot = slotOf.constFind(id);
    if (slot == slotOf.constEnd()) {
      // A new category's slot is the next group index, so groups keep the order of their first
      // lines.
      slot = slotOf.insert(id, groups.size());
      groups.push_back({id, {}});
    }
    groups[*slot].items.push_back(line);
  }
  return groups;
}

qsizetype diffShownRows(qsizetype count) { return std::min(count, kDiffGroupRowCap); }

QString diffMoreText(qsizetype count) {
  if (count <= kDiffGroupRowCap) return {};
  // Example: a group of 45 lines shows 30 rows and reads "… and 15 more".
  return QStringLiteral("\u2026 and %1 more").arg(count - kDiffGroupRowCap);
}

QString diffCountText(qsizetype lineCount) {
  if (!diffIsGrouped(lineCount)) return {};
  return QStringLiteral("\u00b7 ") + countText(lineCount, QStringLiteral("change"));
}

QString deltaKindMark(const QString& kind) {
  if (kind == QLatin1String("add")) return QStringLiteral("+");
  if (kind == QLatin1String("remove")) return QStringLiteral("\u2212");
  return QStringLiteral("~");
}

DeltaMarkTone deltaKindTone(const QString& kind) {
  if (kind == QLatin1String("add")) return DeltaMarkTone::ink;
  if (kind == QLatin1String("remove")) return DeltaMarkTone::greyDim;
  return DeltaMarkTone::grey;
}

std::vector<app::DeltaSummary> deltaSummariesOfViewList(const QVariantList& lines) {
  std::vector<app::DeltaSummary> out;
  out.reserve(std::size_t(lines.size()));
  for (const QVariant& element : lines) {
    const QVariantMap map = element.toMap();
    // Missing kind or text keys read as empty strings; a missing or null category stays none, so
    // the line lands in "Other changes".
    app::DeltaSummary line{map.value("kind").toString(), std::nullopt, map.value("text").toString()};
    const QVariant category = map.value("category");
    if (category.isValid() && !category.isNull()) line.category = category.toString();
    out.push_back(std::move(line));
  }
  return out;
}

QVariantList DiffLines::groups(const QVariantList& lines) const {
  QVariantList out;
  for (const DiffGroup& group : diffGroups(deltaSummariesOfViewList(lines))) {
    const qsizetype count = qsizetype(group.items.size());
    QVariantList rows;
    // Rows past the cap are never converted, while "count" still gives the whole group's size.
    for (qsizetype i = 0; i < diffShownRows(count); ++i) rows.append(app::toViewMap(group.items[std::size_t(i)]));
    out.append(QVariantMap{{"id", group.id}, {"count", count}, {"rows", rows}, {"more", diffMoreText(count)}});
  }
  return out;
}

QString DiffLines::markTone(const QString& kind) const {
  switch (deltaKindTone(kind)) {
    case DeltaMarkTone::ink: return QStringLiteral("ink");
    case DeltaMarkTone::greyDim: return QStringLiteral("greyDim");
    case DeltaMarkTone::grey: break;
  }
  return QStringLiteral("grey");
}

}  // namespace tarno::shell
