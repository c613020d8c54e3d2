// The merge plan review on screen: its four sections, ticking, group-wide and
// single picks, fallbacks, when Apply is enabled, outside text shown as text,
// and the screenshots with closed and open groups.

#include <QQmlContext>
#include <QSignalSpy>
#include <QtTest>

#include "Controllers/merge_review.hpp"
#include "shell_test_support.hpp"

using namespace tarno::shell;
using namespace tarno::shell::test;
using tarno::app::MergePlanChangeDTO;
using tarno::app::MergePlanResult;

namespace {

// Milliseconds each QTRY wait allows for a group to open or a warning to appear.
constexpr int kDeadline = 5000;
// Messages matching this fail the running test through failOnWarning: a qrc URL, a .qml path,
// "QML", a binding loop, or a JavaScript TypeError or ReferenceError.
const QRegularExpression kQmlWarning(QStringLiteral("qrc:|\\.qml|QML|Binding loop|TypeError|ReferenceError"));

// The designators follow MergePlanChangeDTO's declaration order, as C++20 requires, so detail
// comes first although it is the last parameter.
MergePlanChangeDTO change(const char* id, const char* side, const char* deltaClass, const char* category,
                          const char* summary, bool autoApproved, bool forcedPick = false,
                          std::optional<QString> detail = std::nullopt) {
  return {.detail = std::move(detail), .id = id, .side = side, .deltaClass = deltaClass, .summary = summary,
          .category = category, .autoApproved = autoApproved, .forcedPick = forcedPick};
}

// Fills all four sections. a1 and a2 are auto-approved; t1 to t3 share "Clips added" so they form
// one tick group, and t4's summary holds markup to show as plain text. i1 (into side) and fp
// (forced pick) must get no tick row. a2's class is spelled "Addition", which the test expects not
// to give the "+" mark. p1 and p2 share a key and form a group, while p3 stands alone. f2's three
// lines test the two-line cap.
MergePlanResult fullPlan() {
  MergePlanResult plan;
  plan.changes = {
      change("a1", "from", "addition", "Tracks added", "+ Track 'Pad'", true),
      change("a2", "from", "Addition", "Clips edited", "~ Clip 'Intro' content changed", true, false, "bar 1.1.1"),
      change("t1", "from", "addition", "Clips added", "+ Clip 'Hook' on 'Lead'", false, false, "bar 9.1.1"),
      change("t2", "from", "addition", "Clips added",
             "+ Clip 'A rather long clip name that keeps going' on 'Second lead synth'", false),
      change("t3", "from", "addition", "Clips added", "+ Clip 'Fill' on 'Drums'", false),
      change("t4", "from", "benign", "Device settings", "<b>Reverb</b> on &amp; off", false),
      change("i1", "into", "addition", "Tracks added", "+ Track 'Only in main'", false),
      change("fp", "from", "content_overwrite", "Track settings", "~ Volume of 'Bass'", false, true),
  };
  plan.picks = {
      {.keyId = "p1", .keySummary = "Track settings", .fromSummary = "~ Volume 0.8", .intoSummary = "~ Volume 0.6"},
      {.keyId = "p2", .keySummary = "Track settings", .fromSummary = "~ Pan left", .intoSummary = "~ Pan right"},
      {.keyId = "p3", .keySummary = "Tracks renamed", .fromSummary = "~ 'Bass' to 'Sub'", .intoSummary = "~ 'Bass' to 'Low'"},
  };
  plan.fallbacks = {
      {.keyId = "f1", .regionSummary = "~ Automation of 'Cutoff' on 'Lead'"},
      {.keyId = "f2", .regionSummary = "first line\nsecond line\nthird line"},
  };
  plan.fingerprint = "fp";
  return plan;
}

// Members are destroyed in reverse order, so the window and engine in w go before the state they
// point to. state is a unique_ptr so its address, given to QML, stays fixed when the struct is
// moved out of showReview.
struct ReviewWindow {
  std::unique_ptr<MergeReviewState> state;
  QmlWindow w;
  QQuickItem* review = nullptr;

  QQuickItem* item(const QString& name) const { return findByName(w.root, name); }
  // Row-local names such as "detail", "keep" or "take" repeat in every row, so the outer row is
  // found first and the search is confined to it.
  QQuickItem* itemIn(const QString& outer, const QString& name) const {
    QQuickItem* parent = item(outer);
    return parent ? findByName(parent, name) : nullptr;
  }
  // A missing item yields "<missing outer/name>" instead of a crash, so a failed QCOMPARE names
  // the absent item.
  QString text(const QString& outer, const QString& name) const {
    QQuickItem* it = itemIn(outer, name);
    return it ? it->property("text").toString() : QStringLiteral("<missing %1/%2>").arg(outer, name);
  }
  // Visible is not enough: height must also be above zero, so a row the layout has not yet sized
  // does not count as shown.
  bool shown(const QString& name) const {
    QQuickItem* it = item(name);
    return it && it->isVisible() && it->height() > 0;
  }
  // The window follows the review's height as groups open; a drawn frame
  // means the layouts have placed their rows.
  void fit() const {
    // The root's height can be fractional; qCeil rounds it up, e.g. 412.3 gives a 413-pixel
    // window.
    if (w.window->height() != qCeil(w.root->height()))
      w.window->resize(w.window->width(), qCeil(w.root->height()));
    // The spy exists before update() so the swap cannot be missed; the one-second wait's result is
    // ignored.
    QSignalSpy drawn(w.window.get(), &QQuickWindow::frameSwapped);
    w.window->update();
    drawn.wait(1000);
  }
  // QVERIFY2 marks the test failed and returns from this helper only. Fitting first keeps the
  // item's centre inside the window before the click.
  void clickOn(QQuickItem* it, const QString& name) const {
    QVERIFY2(it, qPrintable(name));
    fit();
    QTest::mouseClick(w.window.get(), Qt::LeftButton, {}, centreOf(it));
  }
  void click(const QString& name) const { clickOn(item(name), name); }
  void clickIn(const QString& outer, const QString& name) const { clickOn(itemIn(outer, name), outer + "/" + name); }
  // Fitting first makes the grab cover every opened group.
  QImage shot() const {
    fit();
    return w.grab();
  }
};

// The names must be set before the review begins, since option details show them, e.g. "main · all
// 2". The context property is set before showQml compiles the QML, so the binding to reviewState
// resolves. The root's height follows the review's implicit height, and fit() makes the window
// follow it.
ReviewWindow showReview(MergePlanResult plan) {
  ReviewWindow r;
  r.state = std::make_unique<MergeReviewState>();
  r.state->setIntoName("main");
  r.state->setFromName("chorus idea");
  r.state->beginReview(std::move(plan));
  auto engine = makeEngine();
  engine->rootContext()->setContextProperty("reviewState", r.state.get());
  r.w = showQml(R"(
    import QtQuick
    import TARNO
    Rectangle {
      width: 380
      height: review.implicitHeight
      color: DS.color.paper
      MergePlanReview { id: review; objectName: "review"; width: parent.width; review: reviewState }
    })", std::move(engine));
  // Kept as the object for the apply() and cancel() signal spies.
  r.review = r.item("review");
  return r;
}

// A missing option counts as not selected.
bool selected(QQuickItem* option) { return option && option->property("isSelected").toBool(); }

}  // namespace

class MergeReviewViewTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before every test slot, so each one fails on the first QML warning.
  void init() { QTest::failOnWarning(kQmlWarning); }

  // Expected counts: auto 2 (a1, a2); review 4 (t1 to t4, leaving out i1 and fp); picks 3;
  // fallbacks 2. Groups start closed, so their rows do not exist yet. Apply stays disabled while
  // picks have no choice.
  void fullReviewTicksPicksAndFallbacks() {
    ReviewWindow r = showReview(fullPlan());
    QSignalSpy applied(r.review, SIGNAL(apply()));
    QCOMPARE(r.text("autoSection", "trailing"), "2");
    QCOMPARE(r.text("reviewSection", "trailing"), "4");
    QCOMPARE(r.text("picksSection", "trailing"), "3");
    QCOMPARE(r.text("fallbacksSection", "trailing"), "2");
    QCOMPARE(r.text("autoSection", "title"), "AUTO");
    QCOMPARE(r.text("tickGroup:Clips added", "groupCount"), "\u00b7 3");
    QCOMPARE(r.text("pickGroup:Track settings", "groupCount"), "2");
    QVERIFY(!r.item("autoRow:a1"));
    QVERIFY(!r.item("tickRow:t1"));
    QVERIFY(!r.item("pickRow:p1"));
    QVERIFY(!r.item("tickRow:i1") && !r.item("tickRow:fp"));
    QVERIFY(!r.item("applyButton")->isEnabled());
    saveShot(r.shot(), "merge-review-closed");

    // Auto: a group opens to its rows; the class is compared exactly.
    r.click("autoGroup:Clips edited");
    QTRY_VERIFY_WITH_TIMEOUT(r.shown("autoRow:a2"), kDeadline);
    QCOMPARE(r.text("autoRow:a2", "classMark"), "~");
    QCOMPARE(r.text("autoGroup:Clips edited", "disclosureGlyph"), "\u25be");
    r.click("autoGroup:Tracks added");
    QTRY_VERIFY_WITH_TIMEOUT(r.shown("autoRow:a1"), kDeadline);
    QCOMPARE(r.text("autoRow:a1", "classMark"), "+");
    QCOMPARE(r.text("autoRow:a1", "summary"), "Track 'Pad'");  // one mark, not "+ + Track"

    // Review: tick all, then untick one through its row.
    QCOMPARE(r.text("tickHeader:Clips added", "tickAllGlyph"), "\u2610");
    // Tick-all on a group of three ticks all of them. After t2 is unticked, the header shows the
    // mixed glyph.
    r.click("tickAll:Clips added");
    QCOMPARE(r.state->tickedIds(), (QStringList{"t1", "t2", "t3"}));
    QCOMPARE(r.text("tickHeader:Clips added", "tickAllGlyph"), "\u2611");
    r.click("tickGroup:Clips added");
    QTRY_VERIFY_WITH_TIMEOUT(r.shown("tickRow:t2"), kDeadline);
    QCOMPARE(r.text("tickRow:t1", "detail"), "bar 9.1.1");
    // t3 was built without a detail, so its detail line is hidden.
    QVERIFY(!r.itemIn("tickRow:t3", "detail")->isVisible());
    r.click("tickRow:t2");
    QCOMPARE(r.state->tickedIds(), (QStringList{"t1", "t3"}));
    QCOMPARE(r.text("tickRow:t2", "tickBox"), "\u2610");
    QCOMPARE(r.text("tickHeader:Clips added", "tickAllGlyph"), "\u25EA");
    r.click("tickGroup:Device settings");
    QTRY_VERIFY_WITH_TIMEOUT(r.shown("tickRow:t4"), kDeadline);
    QCOMPARE(r.text("tickRow:t4", "summary"), "<b>Reverb</b> on &amp; off");
    // textFormat 0 is Text.PlainText, so tags and entities show literally.
    QCOMPARE(r.itemIn("tickRow:t4", "summary")->property("textFormat").toInt(), 0);  // plain text

    // Picks: the group-wide Take, then one pick of the opened group back to Keep.
    QCOMPARE(r.text("keepAll:Track settings", "optionDetail"), "main \u00b7 all 2");
    QCOMPARE(r.text("takeAll:Track settings", "optionDetail"), "chorus idea \u00b7 all 2");
    r.click("takeAll:Track settings");
    // The group-wide Take sets only the two grouped picks; p3 keeps no choice.
    QCOMPARE(r.state->pickChoices(), (QVariantMap{{"p1", "from"}, {"p2", "from"}}));
    QVERIFY(selected(r.item("takeAll:Track settings")));
    r.click("pickGroup:Track settings");
    QTRY_VERIFY_WITH_TIMEOUT(r.shown("pickRow:p1"), kDeadline);
    // Inside a group the key line is hidden, since the group header already shows it.
    QVERIFY(!r.itemIn("pickRow:p1", "keyLine")->isVisible());
    QCOMPARE(r.text("pickRow:p1", "optionDetail"), "main \u00b7 ~ Volume 0.6");
    QVERIFY(selected(r.itemIn("pickRow:p1", "take")));
    // One pick back on Keep leaves the group mixed, so neither group-wide option is selected.
    // Apply stays off because p3 is still unchosen.
    r.clickIn("pickRow:p1", "keep");
    QCOMPARE(r.state->pickChoice("p1"), "into");
    QVERIFY(!selected(r.item("keepAll:Track settings")));
    QVERIFY(!selected(r.item("takeAll:Track settings")));
    QVERIFY(!r.item("applyButton")->isEnabled());

    // A group of one pick is the pick alone, with its key line.
    QVERIFY(!r.item("pickGroup:Tracks renamed")->isVisible());
    QCOMPARE(r.text("pickRow:p3", "keyLine"), "Tracks renamed");
    QVERIFY(!selected(r.itemIn("pickRow:p3", "keep")) && !selected(r.itemIn("pickRow:p3", "take")));
    r.clickIn("pickRow:p3", "take");
    QCOMPARE(r.state->pickChoice("p3"), "from");
    QVERIFY(r.item("applyButton")->isEnabled());

    // Fallbacks start on Keep; Take warns.
    QVERIFY(selected(r.itemIn("fallbackRow:f1", "keep")));
    QVERIFY(!r.itemIn("fallbackRow:f1", "wholeFileWarning")->isVisible());
    r.clickIn("fallbackRow:f1", "take");
    QCOMPARE(r.state->fallbackSide("f1"), "from");
    QTRY_VERIFY_WITH_TIMEOUT(r.itemIn("fallbackRow:f1", "wholeFileWarning")->isVisible(), kDeadline);
    QCOMPARE(r.text("fallbackRow:f1", "wholeFileWarning"),
             "takes the whole file \u2014 other changes above won't apply");
    // Three lines are capped at two, and the label reports that it is truncated.
    QCOMPARE(r.itemIn("fallbackRow:f2", "regionLine")->property("lineCount").toInt(), 2);
    QVERIFY(r.itemIn("fallbackRow:f2", "regionLine")->property("truncated").toBool());
    saveShot(r.shot(), "merge-review-open");

    // Apply emits apply() exactly once.
    r.click("applyButton");
    QCOMPARE(applied.count(), 1);
  }

  // With only into-side changes there is nothing to tick, pick or fall back on: every section and
  // the divider are hidden, and Apply is enabled at once.
  void planWithNothingToReviewShowsOnlyTheButtons() {
    MergePlanResult plan;
    plan.changes = {change("i1", "into", "addition", "Tracks added", "+ Track 'X'", true),
                    change("i2", "into", "removal", "Clips removed", "- Clip 'Y'", false)};
    ReviewWindow r = showReview(plan);
    QSignalSpy cancelled(r.review, SIGNAL(cancel()));
    for (const char* name : {"autoSection", "reviewSection", "picksSection", "fallbacksSection", "buttonsDivider"})
      QVERIFY2(!r.item(name)->isVisible(), name);
    QVERIFY(r.item("applyButton")->isEnabled());
    r.click("cancelButton");
    QCOMPARE(cancelled.count(), 1);
  }

  // After a new plan, the opened tick group is open again, while the auto group's rows are not
  // brought back.
  void openGroupsSurviveANewPlan() {
    ReviewWindow r = showReview(fullPlan());
    r.click("tickGroup:Clips added");
    r.click("autoGroup:Tracks added");
    QTRY_VERIFY_WITH_TIMEOUT(r.shown("tickRow:t1"), kDeadline);
    r.state->beginReview(fullPlan());
    QTRY_VERIFY_WITH_TIMEOUT(r.shown("tickRow:t1"), kDeadline);
    QTRY_VERIFY_WITH_TIMEOUT(!r.item("autoRow:a1"), kDeadline);
  }
};

// Creates the application object and runs every private slot in order.
QTEST_MAIN(MergeReviewViewTest)
#include "merge_review_view_test.moc"
