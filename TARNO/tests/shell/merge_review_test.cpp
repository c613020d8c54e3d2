// The merge review's rules without QML: where a change is listed, how changes
// and picks group, the tick-all mark, the group-wide pick side, when Apply is
// enabled, and what a new plan does to the choices held for the panel.

#include <QSignalSpy>
#include <QtTest>

#include "Controllers/merge_review.hpp"

using namespace tarno::shell;
using tarno::app::MergePlanChangeDTO;
using tarno::app::MergePlanFallbackDTO;
using tarno::app::MergePlanPickDTO;
using tarno::app::MergePlanResult;

namespace {

// "id side flags category…": flags hold A (auto approved) and F (forced pick), or "-".
MergePlanChangeDTO change(const QString& spec) {
  // Fields split on single spaces, so "z  -" yields an empty side, and every spec needs at least
  // three fields because f[2] is read unchecked; section(' ', 3) rejoins everything after the
  // flags, so "t1 from - Clips" gets category "Clips" and a spec with no fourth field gets "Tracks
  // added".
  const QStringList f = spec.split(' ');
  return {.id = f[0], .side = f[1], .deltaClass = "addition", .summary = "+ " + f[0],
          .category = f.size() > 3 ? spec.section(' ', 3) : QStringLiteral("Tracks added"), .autoApproved = f[2].contains('A'),
          .forcedPick = f[2].contains('F')};
}

std::vector<MergePlanChangeDTO> changes(const QStringList& specs) {
  std::vector<MergePlanChangeDTO> list;
  for (const auto& spec : specs) list.push_back(change(spec));
  return list;
}

// The from and into summaries are derived from the key, so "p1" gives "~ p1 from" and "~ p1 into";
// only the key and group name vary between picks.
MergePlanPickDTO pick(const QString& keyId, const QString& keySummary = "Track settings") {
  return {.keyId = keyId, .keySummary = keySummary, .fromSummary = "~ " + keyId + " from",
          .intoSummary = "~ " + keyId + " into"};
}

QStringList ids(const std::vector<MergePlanChangeDTO>& list) {
  QStringList out;
  for (const auto& c : list) out.append(c.id);
  return out;
}

// "B:2 A:1" — group names with their sizes, in order.
template <typename Groups, typename SizeOf>
QString shape(const Groups& groups, SizeOf sizeOf) {
  // For groups B with two items and A with one this gives "B:2 A:1"; no groups give an empty
  // string, which the "empty gives no group" row expects.
  QStringList parts;
  for (const auto& g : groups) parts.append(g.id + ":" + QString::number(sizeOf(g)));
  return parts.join(' ');
}

SideChoices choices(const QStringList& pairs) {
  SideChoices map;
  // Each "key=side" splits at the first '=', so "k1=from" maps k1 to "from".
  for (const auto& pair : pairs) map.insert(pair.section('=', 0, 0), pair.section('=', 1));
  return map;
}

QSet<QString> setOf(const QStringList& list) { return {list.begin(), list.end()}; }

// Counts the later tests rely on: one auto-approved change (a1, Tracks), three to tick (t1 and t2
// in Clips, t3 in Devices), two picks in Track settings, one in Song settings, and two fallbacks.
MergePlanResult samplePlan() {
  MergePlanResult plan;
  plan.changes = changes({"a1 from A Tracks", "t1 from - Clips", "t2 from - Clips", "t3 from - Devices"});
  plan.picks = {pick("p1", "Track settings"), pick("p2", "Track settings"), pick("p3", "Song settings")};
  plan.fallbacks = {{.keyId = "f1", .regionSummary = "region one"}, {.keyId = "f2", .regionSummary = "region two"}};
  return plan;
}

}  // namespace

class MergeReviewTest : public QObject {
  Q_OBJECT

 private slots:
  void partition_data() {
    QTest::addColumn<QStringList>("plan");
    QTest::addColumn<QStringList>("automatic");
    QTest::addColumn<QStringList>("toTick");
    QTest::newRow("empty") << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("approved from change is auto") << QStringList{"a from A"} << QStringList{"a"} << QStringList{};
    QTest::newRow("approved wins over forced pick") << QStringList{"a from AF"} << QStringList{"a"} << QStringList{};
    QTest::newRow("neither flag is ticked") << QStringList{"t from -"} << QStringList{} << QStringList{"t"};
    QTest::newRow("forced pick alone is not listed") << QStringList{"p from F"} << QStringList{} << QStringList{};
    QTest::newRow("into side is never listed") << QStringList{"i into A", "j into -"} << QStringList{} << QStringList{};
    // "From" and "FROM" differ only in case, "z  -" has an empty side and "both" is neither side;
    // all four are left out of both lists.
    QTest::newRow("side is compared exactly")
        << QStringList{"x From A", "y FROM -", "z  -", "w both -"} << QStringList{} << QStringList{};
    // The into change sits between the others to show that skipping it does not disturb the order
    // of either list.
    QTest::newRow("plan order kept in each list")
        << QStringList{"t2 from -", "a2 from A", "i into -", "t1 from -", "a1 from A"}
        << QStringList{"a2", "a1"} << QStringList{"t2", "t1"};
  }
  void partition() {
    QFETCH(QStringList, plan);
    QFETCH(QStringList, automatic);
    QFETCH(QStringList, toTick);
    // The split comes from a bare change list, while autoApprovedIds reads a whole plan, so the
    // same specs are wrapped below to check the two agree.
    const ReviewPartition partition = partitionChanges(changes(plan));
    QCOMPARE(ids(partition.automatic), automatic);
    QCOMPARE(ids(partition.toTick), toTick);
    MergePlanResult whole;
    whole.changes = changes(plan);
    QCOMPARE(autoApprovedIds(whole), automatic);
  }

  void grouping_data() {
    QTest::addColumn<QStringList>("categories");
    QTest::addColumn<QString>("groups");
    QTest::newRow("empty gives no group") << QStringList{} << "";
    // B first appears at index 0, so it leads with both its items (indices 0 and 2), then A and C
    // in order of their first appearance.
    QTest::newRow("first occurrence orders") << QStringList{"B", "A", "B", "C"} << "B:2 A:1 C:1";
    // No trimming or case folding: the trailing space in "Clips " makes a third group.
    QTest::newRow("names compared exactly") << QStringList{"Clips", "clips", "Clips "} << "Clips:1 clips:1 Clips :1";
    QTest::newRow("one name") << QStringList{"X", "X", "X"} << "X:3";
  }
  void grouping() {
    QFETCH(QStringList, categories);
    QFETCH(QString, groups);
    std::vector<MergePlanChangeDTO> list;
    std::vector<MergePlanPickDTO> picks;
    // Each index is both a change id and a pick key, so changes and picks see the same category
    // sequence, and the numeric ids let the sort check below confirm plan order.
    for (int i = 0; i < categories.size(); ++i) {
      list.push_back(change(QString::number(i) + " from - " + categories[i]));
      picks.push_back(pick(QString::number(i), categories[i]));
    }
    const auto changeSets = changeGroups(list);
    QCOMPARE(shape(changeSets, [](const ChangeGroup& g) { return g.items.size(); }), groups);
    // Pick groups must come out in the same order and sizes as the change groups.
    QCOMPARE(shape(pickGroups(picks), [](const PicksGroup& g) { return g.picks.size(); }), groups);
    // Items keep plan order inside their group.
    for (const auto& group : changeSets)
      QVERIFY(std::is_sorted(group.items.begin(), group.items.end(),
                             [](const auto& a, const auto& b) { return a.id.toInt() < b.id.toInt(); }));
  }

  void tickAllMark_data() {
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<QString>("glyph");
    QTest::addColumn<QStringList>("afterClick");
    // The three glyphs stand for none, some and all of the group ticked; clicking when not all are
    // ticked ticks the whole group.
    QTest::newRow("none ticked ticks all") << QStringList{} << "\u2610" << QStringList{"c1", "c2", "c3"};
    QTest::newRow("some ticked ticks all") << QStringList{"c2"} << "\u25EA" << QStringList{"c1", "c2", "c3"};
    QTest::newRow("all ticked unticks all") << QStringList{"c1", "c2", "c3"} << "\u2611" << QStringList{};
    // Ids outside the group survive both the untick and the tick, and never count toward the mark,
    // as the next row shows.
    QTest::newRow("ticks elsewhere stay")
        << QStringList{"c1", "c2", "c3", "other"} << "\u2611" << QStringList{"other"};
    QTest::newRow("ticks elsewhere do not count") << QStringList{"other"} << "\u2610"
                                                 << QStringList{"c1", "c2", "c3", "other"};
  }
  void tickAllMark() {
    QFETCH(QStringList, ticked);
    QFETCH(QString, glyph);
    QFETCH(QStringList, afterClick);
    const ChangeGroup group{.id = "Clips", .items = changes({"c1 from -", "c2 from -", "c3 from -"})};
    // The mark is computed from the group and the ticked set, then mapped to a glyph.
    QCOMPARE(tickMarkGlyph(tickMark(group, setOf(ticked))), glyph);
    // tickAll returns the whole new ticked set rather than changing the one passed in.
    QCOMPARE(tickAll(group, setOf(ticked)), setOf(afterClick));
  }

  void applyAndGroupSide_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<bool>("apply");
    QTest::addColumn<QString>("side");
    // With no picks Apply is enabled and there is no common side.
    QTest::newRow("no picks") << QStringList{} << QStringList{} << true << "";
    QTest::newRow("nothing chosen") << QStringList{"k1", "k2"} << QStringList{} << false << "";
    // Choices for keys outside the group do not count toward Apply.
    QTest::newRow("entries for other keys only")
        << QStringList{"k1", "k2"} << QStringList{"x=into", "y=from"} << false << "";
    QTest::newRow("one unchosen") << QStringList{"k1", "k2"} << QStringList{"k1=from"} << false << "";
    QTest::newRow("all into") << QStringList{"k1", "k2"} << QStringList{"k1=into", "k2=into"} << true << "into";
    QTest::newRow("all from") << QStringList{"k1", "k2"} << QStringList{"k1=from", "k2=from"} << true << "from";
    // Apply only needs every key chosen; a shared side is reported only when all keys agree.
    QTest::newRow("mixed sides") << QStringList{"k1", "k2"} << QStringList{"k1=from", "k2=into"} << true << "";
  }
  void applyAndGroupSide() {
    QFETCH(QStringList, keys);
    QFETCH(QStringList, chosen);
    QFETCH(bool, apply);
    QFETCH(QString, side);
    PicksGroup group{.id = "Track settings", .picks = {}};
    for (const auto& key : keys) group.picks.push_back(pick(key));
    QCOMPARE(applyEnabled(group.picks, choices(chosen)), apply);
    // value_or turns "no common side" into an empty string so every row compares strings.
    QCOMPARE(groupSide(group, choices(chosen)).value_or(QString()), side);
  }

  void classMarks_data() {
    QTest::addColumn<QString>("deltaClass");
    QTest::addColumn<QString>("mark");
    QTest::newRow("addition") << "addition" << "+";
    // Only the exact lowercase "addition" gets "+"; every other class, unknown and empty included,
    // falls back to "~".
    QTest::newRow("capital first letter") << "Addition" << "~";
    QTest::newRow("removal") << "removal" << "~";
    QTest::newRow("overwrite") << "content_overwrite" << "~";
    QTest::newRow("benign") << "benign" << "~";
    QTest::newRow("unknown class") << "<b>addition</b>" << "~";
    QTest::newRow("empty") << "" << "~";
  }
  void classMarks() {
    QFETCH(QString, deltaClass);
    QFETCH(QString, mark);
    QCOMPARE(classMark(deltaClass), mark);
  }

  // The daemon marks its summaries itself; a row with its own class mark
  // shows the summary without it, and only one mark.
  void unmarkedSummaries_data() {
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("shown");
    QTest::newRow("added") << "+ Track added: \"Pad\"" << "Track added: \"Pad\"";
    QTest::newRow("removed") << "- Clip removed: Intro on Bass" << "Clip removed: Intro on Bass";
    QTest::newRow("changed") << "~ Tempo: 120 \u2192 128 BPM" << "Tempo: 120 \u2192 128 BPM";
    // The Unicode minus sign counts as a mark as well as the ASCII ones.
    QTest::newRow("minus sign") << "\u2212 Track removed: 3" << "Track removed: 3";
    QTest::newRow("no mark") << "Reverb on" << "Reverb on";
    // A mark is stripped only when a space follows it.
    QTest::newRow("mark without a space") << "+Pad" << "+Pad";
    QTest::newRow("only one mark goes") << "+ + Pad" << "+ Pad";
    QTest::newRow("empty") << "" << "";
  }
  void unmarkedSummaries() {
    QFETCH(QString, summary);
    QFETCH(QString, shown);
    QCOMPARE(unmarkedSummary(summary), shown);
  }

  void newPlanResetsChoicesButKeepsOpenTickGroups() {
    MergeReviewState state;
    state.beginReview(samplePlan());
    // One auto change (a1) and three to tick (t1, t2, t3), from the sample plan.
    QCOMPARE(state.autoCount(), 1);
    QCOMPARE(state.tickCount(), 3);
    // Every fallback starts on "into" before any choice is made.
    QCOMPARE(state.fallbackChoices(), (QVariantMap{{"f1", "into"}, {"f2", "into"}}));
    // Apply stays off while any of the three picks is unchosen.
    QVERIFY(!state.isApplyEnabled());

    state.toggleTick("t1");
    state.choosePick("p1", "from");
    state.chooseFallback("f2", "from");
    // One group is opened in each of the three sections, to see which survive the next plan.
    state.toggleOpen(MergeReviewState::Auto, "Tracks");
    state.toggleOpen(MergeReviewState::Review, "Clips");
    state.toggleOpen(MergeReviewState::Picks, "Track settings");

    QSignalSpy planSpy(&state, &MergeReviewState::planChanged);
    QSignalSpy picksSpy(&state, &MergeReviewState::picksChanged);
    // Beginning again with a plan emits planChanged and picksChanged once each, drops ticks and
    // pick choices, puts f2 back to "into" and closes auto and pick groups, yet keeps Clips open
    // among the groups to tick.
    state.beginReview(samplePlan());
    QCOMPARE(planSpy.count(), 1);
    QCOMPARE(picksSpy.count(), 1);
    QCOMPARE(state.tickedIds(), QStringList{});
    QCOMPARE(state.pickChoices(), QVariantMap{});
    QCOMPARE(state.fallbackChoices(), (QVariantMap{{"f1", "into"}, {"f2", "into"}}));
    QCOMPARE(state.expandedAutoGroups(), QStringList{});
    QCOMPARE(state.expandedPickGroups(), QStringList{});
    QCOMPARE(state.expandedTickGroups(), QStringList{"Clips"});

    // clear empties even the open tick groups and fallbacks; with no picks left, Apply is enabled,
    // as in the "no picks" row.
    state.clear();
    QCOMPARE(state.expandedTickGroups(), QStringList{});
    QCOMPARE(state.fallbackChoices(), QVariantMap{});
    QCOMPARE(state.pickCount(), 0);
    QVERIFY(state.isApplyEnabled());
  }

  void choicesThroughTheState() {
    MergeReviewState state;
    state.beginReview(samplePlan());

    // A group choice sets p1 and p2 together, and groupChoice reads back their common side.
    state.chooseGroup("Track settings", "from");
    QCOMPARE(state.groupChoice("Track settings"), "from");
    // p3 in Song settings is still unchosen, so Apply stays off.
    QVERIFY(!state.isApplyEnabled());
    state.choosePick("p2", "into");
    // Once p2 differs the group has no common side, but p1 keeps its own choice.
    QCOMPARE(state.groupChoice("Track settings"), "");
    QCOMPARE(state.pickChoice("p1"), "from");
    QCOMPARE(state.pickChoice("p3"), "");
    state.choosePick("p3", "into");
    QVERIFY(state.isApplyEnabled());

    // Only the two sides are ever stored.
    state.choosePick("p3", "base");
    state.chooseFallback("f1", "");
    state.chooseGroup("Track settings", "FROM");
    QCOMPARE(state.pickChoices(), (QVariantMap{{"p1", "from"}, {"p2", "into"}, {"p3", "into"}}));
    QCOMPARE(state.fallbackSide("f1"), "into");
    // An unknown fallback key also reads as "into".
    QCOMPARE(state.fallbackSide("not in the plan"), "into");

    // Clips holds t1 and t2 and nothing is ticked yet, so the mark shows none.
    QCOMPARE(state.tickAllGlyph("Clips"), "\u2610");
    state.toggleTick("t2");
    QCOMPARE(state.tickAllGlyph("Clips"), "\u25EA");
    QVERIFY(state.anyTicked("Clips"));
    // With one of two ticked, tickAll ticks both; the list comes back as t1, t2 even though t2 was
    // ticked first.
    state.tickAll("Clips");
    QCOMPARE(state.tickedIds(), (QStringList{"t1", "t2"}));
    // With all ticked, tickAll unticks the whole group.
    state.tickAll("Clips");
    QCOMPARE(state.tickedIds(), QStringList{});
    state.toggleTick("t3");
    state.toggleTick("t3");
    QVERIFY(!state.isTicked("t3"));
  }

  void groupsAsTheViewReadsThem() {
    MergeReviewState state;
    state.beginReview(samplePlan());
    // Tracks is absent because its only change (a1) is auto-approved; Clips comes before Devices
    // by first appearance in the plan.
    QCOMPARE(state.tickGroups(), (QVariantList{QVariantMap{{"id", "Clips"}, {"count", 2}},
                                               QVariantMap{{"id", "Devices"}, {"count", 1}}}));
    const QVariantList picks = state.pickGroups();
    QCOMPARE(picks.size(), 2);
    QCOMPARE(picks[0].toMap().value("count"), 2);
    // A group of several picks has no "single" entry, while Song settings, holding only p3,
    // carries that pick there.
    QVERIFY(picks[0].toMap().value("single").isNull());
    QCOMPARE(picks[1].toMap().value("single").toMap().value("keyId"), "p3");
    const QVariantList items = state.groupItems(MergeReviewState::Review, "Clips");
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[1].toMap().value("id"), "t2");
    // The view expects no detail for a sample change.
    QVERIFY(items[1].toMap().value("detail").isNull());
    QCOMPARE(state.groupItems(MergeReviewState::Picks, "Track settings").size(), 2);
    // An unknown group gives an empty list rather than failing.
    QCOMPARE(state.groupItems(MergeReviewState::Auto, "no such group"), QVariantList{});
  }
};

// No QML or widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(MergeReviewTest)
#include "merge_review_test.moc"
