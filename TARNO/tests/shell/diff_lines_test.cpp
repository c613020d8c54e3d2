// The diff panel's pure parts: when lines are grouped, how they group, the
// cap of an open group and the kind marks.

#include <QtTest>

#include "Texts/diff_lines.hpp"

using namespace tarno::shell;
using tarno::app::DeltaSummary;

namespace {

// Builds a summary in the field order kind, category, text. A missing category is the
// uncategorised case, and the default kind "change" gets the fallback mark.
DeltaSummary line(const char* text, std::optional<QString> category = std::nullopt, const char* kind = "change") {
  return {QString::fromUtf8(kind), std::move(category), QString::fromUtf8(text)};
}

// Collects the group ids in the order diffGroups returns them, so one comparison checks both which
// groups exist and their order.
QStringList ids(const std::vector<DiffGroup>& groups) {
  QStringList out;
  for (const DiffGroup& g : groups) out << g.id;
  return out;
}

QStringList texts(const DiffGroup& group) {
  QStringList out;
  for (const DeltaSummary& s : group.items) out << s.text;
  return out;
}

}  // namespace

class DiffLinesTest : public QObject {
  Q_OBJECT

 private slots:
  // Rows up to 6 lines stay flat with no count text, and from 7 they group. Shown rows stop at 30
  // and the more line counts the rest: 45 gives 30 shown and "… and 15 more", and 31 gives "… and
  // 1 more".
  void thresholds_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("grouped");
    QTest::addColumn<QString>("countText");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("more");
    QTest::newRow("0") << 0 << false << "" << 0 << "";
    QTest::newRow("6 flat") << 6 << false << "" << 6 << "";
    QTest::newRow("7 grouped") << 7 << true << "\u00b7 7 changes" << 7 << "";
    QTest::newRow("29") << 29 << true << "\u00b7 29 changes" << 29 << "";
    QTest::newRow("30 shows all") << 30 << true << "\u00b7 30 changes" << 30 << "";
    QTest::newRow("31 cut by one") << 31 << true << "\u00b7 31 changes" << 30 << "\u2026 and 1 more";
    QTest::newRow("45") << 45 << true << "\u00b7 45 changes" << 30 << "\u2026 and 15 more";
  }
  void thresholds() {
    QFETCH(int, count);
    QFETCH(bool, grouped);
    QFETCH(QString, countText);
    QFETCH(int, shown);
    QFETCH(QString, more);
    // All four functions take only the line count, so each row checks them together against the
    // same number.
    QCOMPARE(diffIsGrouped(count), grouped);
    QCOMPARE(diffCountText(count), countText);
    QCOMPARE(diffShownRows(count), shown);
    QCOMPARE(diffMoreText(count), more);
  }

  // A line repeated word for word is written once, where it first occurs,
  // with its count, as the commit message writes it.
  void repeatedLinesFold_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("shown");
    const QString clip = "+ Clip 'Hit' added on 'Drums'";
    QTest::newRow("nine pastes") << QStringList(9, clip) << QStringList{clip + " (\u00d79)"};
    QTest::newRow("between others, in first place")
        << QStringList{"Tempo: 120 → 128 BPM", clip, "Track 'Pad' added", clip}
        << QStringList{"Tempo: 120 → 128 BPM", clip + " (\u00d72)", "Track 'Pad' added"};
    QTest::newRow("alike but not the same words") << QStringList{clip, clip + " "} << QStringList{clip, clip + " "};
    QTest::newRow("nothing repeated") << QStringList{"a", "b"} << QStringList{"a", "b"};
    QTest::newRow("none") << QStringList{} << QStringList{};
  }
  void repeatedLinesFold() {
    QFETCH(QStringList, lines);
    QFETCH(QStringList, shown);
    std::vector<DeltaSummary> summaries;
    // Every line gets the same kind and category, so the loop below can check that folding keeps
    // both on the lines it writes.
    for (const QString& text : lines) summaries.push_back(line(text.toUtf8().constData(), QString("Clips"), "add"));
    QStringList folded;
    // Folding compares whole texts. It keeps the first place a text occurs and appends " (×n)"
    // only when n is above one.
    for (const DeltaSummary& summary : foldRepeatedLines(summaries)) {
      folded << summary.text;
      QCOMPARE(summary.kind, "add");
      QCOMPARE(summary.category, std::optional<QString>("Clips"));
    }
    QCOMPARE(folded, shown);
  }

  // Groups are ordered by where their category first appears, and items keep their input order
  // inside a group. Uncategorised "x" goes to "Other changes", which here first shows up after A
  // and B.
  void groupsKeepFirstAppearanceAndInputOrder() {
    const auto groups = diffGroups({line("a1", "A"), line("b1", "B"), line("a2", "A"), line("x"), line("b2", "B")});
    QCOMPARE(ids(groups), (QStringList{"A", "B", "Other changes"}));
    QCOMPARE(texts(groups[0]), (QStringList{"a1", "a2"}));
    QCOMPARE(texts(groups[1]), (QStringList{"b1", "b2"}));
    QCOMPARE(texts(groups[2]), (QStringList{"x"}));
  }

  // An empty category is a group of its own, separate from a missing one. A line whose category is
  // literally "Other changes" lands with the uncategorised lines: "n" and "o" share one group, in
  // input order.
  void emptyCategoryIsItsOwnGroupAndOtherChangesJoinsUncategorised() {
    const auto groups = diffGroups({line("e", QString("")), line("n"), line("o", "Other changes"), line("f", QString(""))});
    QCOMPARE(ids(groups), (QStringList{"", "Other changes"}));
    QCOMPARE(texts(groups[0]), (QStringList{"e", "f"}));
    QCOMPARE(texts(groups[1]), (QStringList{"n", "o"}));
    // No lines give no groups, not an empty placeholder group.
    QVERIFY(diffGroups({}).empty());
  }

  // Only the exact lowercase strings "add" and "remove" get their own mark. Any other kind,
  // including "Add", "add " and the empty string, falls back to "~" in grey. The remove mark is
  // the minus sign U+2212, not an ASCII hyphen.
  void marks_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<int>("tone");
    QTest::newRow("add") << "add" << "+" << int(DeltaMarkTone::ink);
    QTest::newRow("remove is U+2212") << "remove" << "\u2212" << int(DeltaMarkTone::greyDim);
    QTest::newRow("change") << "change" << "~" << int(DeltaMarkTone::grey);
    QTest::newRow("case matters") << "Add" << "~" << int(DeltaMarkTone::grey);
    QTest::newRow("unknown kind") << "rename" << "~" << int(DeltaMarkTone::grey);
    QTest::newRow("empty kind") << "" << "~" << int(DeltaMarkTone::grey);
    QTest::newRow("whole string only") << "add " << "~" << int(DeltaMarkTone::grey);
  }
  void marks() {
    QFETCH(QString, kind);
    QFETCH(QString, mark);
    QFETCH(int, tone);
    QCOMPARE(deltaKindMark(kind), mark);
    // The tone is compared as an int because the data column holds it as one.
    QCOMPARE(int(deltaKindTone(kind)), tone);
  }

  // Each state carries its case under "case". Loaded lines must survive the trip through the view
  // list unchanged, including a missing category and the default kind.
  void stateViewMapCarriesCaseTextAndLines() {
    QCOMPARE(toViewMap(DiffPanelState::makeLoading()).value("case").toString(), "loading");
    const QVariantMap empty = toViewMap(DiffPanelState::makeEmpty("no changes yet"));
    QCOMPARE(empty.value("case").toString(), "empty");
    QCOMPARE(empty.value("text").toString(), "no changes yet");
    const QVariantMap loaded = toViewMap(DiffPanelState::makeLoaded({line("t", "C", "add"), line("u")}));
    QCOMPARE(loaded.value("case").toString(), "loaded");
    const QVariantList lines = loaded.value("lines").toList();
    QCOMPARE(deltaSummariesOfViewList(lines), (std::vector{line("t", "C", "add"), line("u")}));
  }

  // There are 31 lines in "T" and one with a null QVariant category. The QML-facing group keeps
  // the full count of 31 but only 30 rows, the last one "29" since texts run 0 to 30. The null
  // category ends up in "Other changes".
  void qmlGroupsCarryShownRowsAndMoreLine() {
    QVariantList lines;
    for (int i = 0; i < 31; ++i) lines << QVariantMap{{"kind", "add"}, {"category", "T"}, {"text", QString::number(i)}};
    lines << QVariantMap{{"kind", "remove"}, {"category", QVariant()}, {"text", "gone"}};
    const QVariantList groups = DiffLines().groups(lines);
    QCOMPARE(groups.size(), 2);
    const QVariantMap first = groups[0].toMap();
    QCOMPARE(first.value("id").toString(), "T");
    QCOMPARE(first.value("count").toInt(), 31);
    QCOMPARE(first.value("rows").toList().size(), 30);
    QCOMPARE(first.value("rows").toList().last().toMap().value("text").toString(), "29");
    QCOMPARE(first.value("more").toString(), "\u2026 and 1 more");
    QCOMPARE(groups[1].toMap().value("id").toString(), "Other changes");
  }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI application.
QTEST_GUILESS_MAIN(DiffLinesTest)
#include "diff_lines_test.moc"
