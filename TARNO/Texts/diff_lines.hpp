#pragma once
// What the semantic diff panel draws of its lines: which body, the groups by
// category, the capped rows of an open group and each line's kind mark; as
// plain functions with a thin QML face.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

#include "Models/records.hpp"

namespace tarno::shell {

// From this many lines on, the panel groups them by category.
inline constexpr qsizetype kDiffGroupingThreshold = 7;
// An open group shows at most this many of its lines.
inline constexpr qsizetype kDiffGroupRowCap = 30;
// A change line is cut after this many lines of text: enough for
// "Device param: "EQ Eight" in "Audio Effect Rack" on "1-MIDI" — Scale
// 1.00 → 0.50" whole at the panel's width.
inline constexpr int kDiffLineShownLines = 3;

// What the diff panel shows; the song page holds it and is its only writer.
struct DiffPanelState {
  enum class Case { empty, loaded, loading };
  Case kind = Case::loading;
  QString text{};                           // empty: the line shown
  std::vector<app::DeltaSummary> lines{};   // loaded: the change lines

  static DiffPanelState makeEmpty(QString text) { return {Case::empty, std::move(text), {}}; }
  static DiffPanelState makeLoaded(std::vector<app::DeltaSummary> lines) { return {Case::loaded, {}, std::move(lines)}; }
  static DiffPanelState makeLoading() { return {}; }
  bool operator==(const DiffPanelState&) const = default;
};

// {"case": "empty" | "loaded" | "loading", "text": ..., "lines": [DeltaSummary maps]},
// the form the panel's `state` takes.
QVariantMap toViewMap(const DiffPanelState& state);

struct DiffGroup {
  QString id;  // the lines' category, or "Other changes" for lines without one
  std::vector<app::DeltaSummary> items;
  bool operator==(const DiffGroup&) const = default;
};

// A line repeated word for word (a hundred clips pasted at once) written
// once, where it first occurs, with its count: "… (×9)", as the commit
// message writes it.
std::vector<app::DeltaSummary> foldRepeatedLines(std::vector<app::DeltaSummary> lines);

bool diffIsGrouped(qsizetype lineCount);
// Groups in the order of their first lines, lines in input order. An empty
// category is a category of its own.
std::vector<DiffGroup> diffGroups(const std::vector<app::DeltaSummary>& lines);
// How many lines of a group of `count` an open group shows.
qsizetype diffShownRows(qsizetype count);
// "… and N more" when a group is cut, else empty.
QString diffMoreText(qsizetype count);
// "· n changes" for a grouped list, else empty.
QString diffCountText(qsizetype lineCount);

// The kind is matched whole and case-sensitively; any other kind reads "~".
enum class DeltaMarkTone { ink, greyDim, grey };
QString deltaKindMark(const QString& kind);
DeltaMarkTone deltaKindTone(const QString& kind);

class DiffLines : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // How many lines of text a change line shows before it is cut.
  Q_PROPERTY(int shownLines READ shownLines CONSTANT)

 public:
  using QObject::QObject;

  int shownLines() const { return kDiffLineShownLines; }
  Q_INVOKABLE bool grouped(int lineCount) const { return diffIsGrouped(lineCount); }
  Q_INVOKABLE QString countText(int lineCount) const { return diffCountText(lineCount); }
  // lines: DeltaSummary maps. Each group: {id, count, rows (the shown ones), more}.
  Q_INVOKABLE QVariantList groups(const QVariantList& lines) const;
  Q_INVOKABLE QString mark(const QString& kind) const { return deltaKindMark(kind); }
  // "ink", "greyDim" or "grey": the colour token of the mark.
  Q_INVOKABLE QString markTone(const QString& kind) const;
};

std::vector<app::DeltaSummary> deltaSummariesOfViewList(const QVariantList& lines);

}  // namespace tarno::shell
