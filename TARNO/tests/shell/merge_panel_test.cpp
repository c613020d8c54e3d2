// The merge panel's flow against a scripted daemon (failures, delays,
// concurrent resolves), its pure parts as tables, and the panel drawn in each
// of its states for a person to look at.

#include <QQmlContext>
#include <QtTest>

#include "Controllers/merge_panel_controller.hpp"
#include "ableton_bridge.hpp"
#include "fake_daemon.hpp"
#include "shell_test_support.hpp"
#include "running_lives.hpp"

using namespace tarno::shell;
using namespace tarno::shell::test;
using namespace tarno::shell::merge_panel;
using tarno::app::IPCMergeKeySide;
using tarno::app::MergeConflictDTO;
using tarno::app::MergePlanResult;

namespace {

// Milliseconds that each QTRY_*_WITH_TIMEOUT and qWaitFor below waits before its check fails or it
// gives up.
constexpr int kDeadline = 5000;
const QRegularExpression kQmlWarning(QStringLiteral("qrc:|\\.qml|QML|Binding loop|TypeError|ReferenceError"));

// Two variations, "main" marked current and "chorus idea" not; the Rig's panel picks "chorus idea"
// as the from side, and its space is kept in the texts the tests compare, such as "main already
// has everything from chorus idea".
const QByteArray kVariations =
    R"({"type":"branches","branches":[{"name":"main","is_current":true,"head_commit":"a"},{"name":"chorus idea","is_current":false,"head_commit":"b"}]})";
// No open merge: an empty conflict list, so a freshly loaded panel settles in "idle" rather than
// "result".
const QByteArray kNoOpenMerge = R"({"type":"merge_pending_state","conflicts":[]})";
// One repo "Album" at "/music/Album" holding Song.als on "main";
// cleanApplyClearsTheActionErrorAndRaisesTheNotice expects that path to come back as the "path"
// field of merge_apply.
const QByteArray kStatus =
    R"([{"name":"Album","path":"/music/Album","current_branch":"main","head_commit":"c","head_message":"m","is_dirty":false,"size_bytes":0,)"
    R"("file_states":[{"filename":"Song.als","branch":"song/Song.als/main","is_modified":false,"changed_since_version":true,"variations":[{"name":"main","is_current":true}]}]}])";
// A clean plan: one auto-approved addition "c1", no picks and no fallbacks, so runMerge goes from
// planning straight on to merge_apply without a review, sending ["c1"] as approved_ids together
// with this fingerprint.
const QByteArray kCleanPlan =
    R"({"type":"merge_plan_result","changes":[{"id":"c1","side":"from","class":"addition","summary":"+ Track Pad","category":"Tracks added","auto_approved":true,"forced_pick":false}],"picks":[],"fallbacks":[],"clean":true,"fingerprint":"b:f:i"})";
// A plan to review: a change to tick and a pick.
const QByteArray kReviewPlan =
    "{\"type\":\"merge_plan_result\",\"changes\":[{\"id\":\"c1\",\"side\":\"from\",\"class\":\"benign\",\"summary\":\"~ Send level: \\\"1-MIDI\\\" — Send A (\\\"A-Gated Verb Send\\\") -inf dB → -6.02 dB\",\"category\":\"Track settings\",\"auto_approved\":false,\"forced_pick\":false}],"
    "\"picks\":[{\"key_id\":\"k\",\"key_summary\":\"Device param\",\"from_summary\":\"~ Device param: \\\"EQ Eight\\\" in \\\"Audio Effect Rack\\\" on \\\"1-MIDI\\\" — Scale 1.00 → 0.50\",\"into_summary\":\"~ Device param: \\\"EQ Eight\\\" in \\\"Audio Effect Rack\\\" on \\\"1-MIDI\\\" — Scale 1.00 → 0.75\"}],\"fallbacks\":[],\"clean\":false,\"fingerprint\":\"b:f:i\"}";
// The daemon's refusal of one row: nothing written, the other answers stand.
const QByteArray kRefusal =
    "{\"type\":\"error\",\"message\":\"'Song.als' was not merged: ~ Device param: \\\"EQ Eight\\\" in \\\"Audio Effect Rack\\\" on \\\"1-MIDI\\\" — Scale 1.00 → 0.50 can't go in as answered — answer it the other way and apply again. Nothing was written; your other answers stand.\"}";
// Three conflicts, two of which share the id "A.als"; the panel shows one row per id, two rows
// here, and the A.als row lists both tracks ("track 10, track 12"), while degrade_reason becomes
// the explanation text.
const QByteArray kTwoFiles =
    R"({"type":"merge_result","conflicts":[{"id":"A.als","track_id":"10"},{"id":"B.als","track_id":"11"},{"id":"A.als","track_id":"12"}],"auto_merged":0,"degrade_reason":"both variations changed these files"})";

// A scripted daemon with a song of two variations, a state on it and a panel
// controller over that state, loaded.
struct Rig {
  // Answers each command with the reply set for its name; the tests set those replies with
  // reply(), keep them back with hold() and let them go with release().
  FakeDaemon daemon;
  RunningLives live;
  // Built in the constructor, after the script has set its replies; declared before host and
  // panel, so as members it is destroyed after both of them.
  std::unique_ptr<tarno::app::DaemonState> state;
  // The song page: it owns the flag, reloads on merged() and outlives the panel.
  SongPageController host;
  // Declared last, so it is destroyed first and the song page it points to outlives it.
  MergePanelController panel;
  // Counts merged() signals from the panel; tests compare it to the number of merges that wrote
  // something.
  int mergedCalls = 0;

  // The defaults are set first and the script runs after them, so a test can swap one of them out,
  // as noCurrentVariationDisablesMerge does with variation_list.
  explicit Rig(const std::function<void(FakeDaemon&)>& script = {}) {
    daemon.setStatus(kStatus);
    daemon.reply("variation_list", kVariations);
    daemon.reply("merge_pending", kNoOpenMerge);
    if (script) script(daemon);
    tarno::app::DaemonStateOptions options;
    options.home = QDir::tempPath();
    options.applicationDir = QDir::tempPath();
    // A no-op, so that nothing the state does on this path can end the test process.
    options.terminateApplication = [] {};
    options.live = &live;
    state = std::make_unique<tarno::app::DaemonState>(
        options, std::make_unique<tarno::app::DaemonClient>(daemon.socketPath()));
    state->start();
    (void)QTest::qWaitFor([&] { return !state->repos().empty(); }, kDeadline);
    host.setDaemonState(state.get());
    // Setting the route makes the page load the song, which sends song_graph; the next line waits
    // for that request.
    host.setRoute("Album", "Song.als");
    (void)QTest::qWaitFor([&] { return daemon.commands().contains("song_graph"); }, kDeadline);
    panel.setDaemonState(state.get());
    panel.setRepoName("Album");
    panel.setSong("Song.als");
    panel.setSongPage(&host);
    // Connected before load() so that every merged() the panel emits is counted.
    QObject::connect(&panel, &MergePanelController::merged, [this] { ++mergedCalls; });
    panel.load();
    (void)QTest::qWaitFor([&] { return daemon.commands().contains("merge_pending"); }, kDeadline);
    QTest::qWait(30);
    // Forgets the commands sent while setting up, so commands(), pageLoads() and last() see only
    // what the test itself causes.
    daemon.clear();
  }

  // The song page's loads since the last clear.
  qsizetype pageLoads() const { return daemon.commands().count("song_graph"); }

  // Scans the requests from the newest back, so after two applies it returns the second; when no
  // such request was sent it returns an empty object and the value() calls on it come back empty.
  QJsonObject last(const QString& cmd) const {
    const auto requests = daemon.requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
      if (it->value("cmd").toString() == cmd) return *it;
    return {};
  }
};

// Reads the panel's state as its string name, as the tests compare it: "idle", "review", "summary"
// and so on.
QString stateOf(const MergePanelController& panel) { return panel.stateName(); }

}  // namespace

class MergePanelTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test function, so the QML warning check holds for all of them and not only
  // for the drawn test.
  void init() { QTest::failOnWarning(kQmlWarning); }

  // Checks the panel's pure state machine: a row with std::nullopt as its target means that
  // trigger is ignored in that state, as with Reset while Merging or Planning.
  void transitionTableAsData() {
    using S = PanelState;
    using T = Trigger;
    struct Row {
      S from;
      T trigger;
      std::optional<S> to;
    };
    const Row rows[] = {
        {S::Merging, T::LoadStarted, S::Idle},
        {S::Idle, T::OpenMergeFound, S::Result},
        {S::Planning, T::OpenMergeFound, std::nullopt},
        {S::Idle, T::MergePressed, S::Planning},
        {S::Planning, T::NoPlan, S::Error},
        {S::Planning, T::CleanPlan, S::Merging},
        {S::Planning, T::PlanToReview, S::Review},
        {S::Review, T::Reset, S::Idle},
        {S::Review, T::ReviewApplied, S::Merging},
        {S::Merging, T::AppliedClean, S::Summary},
        {S::Merging, T::AppliedWithConflicts, S::Result},
        {S::Merging, T::ApplyFailed, S::Error},
        {S::Merging, T::ApplyRefused, S::Review},
        {S::Planning, T::ApplyRefused, std::nullopt},
        {S::Merging, T::Reset, std::nullopt},  // no way out while the daemon works
        {S::Planning, T::Reset, std::nullopt},
        {S::Summary, T::Reset, S::Idle},
        {S::Summary, T::VersionNamed, S::Summary},
        {S::Result, T::Reset, S::Idle},
        {S::Result, T::Aborted, S::Idle},
        {S::Result, T::ConflictResolvedSomeLeft, S::Result},
        {S::Result, T::LastConflictResolved, S::Idle},
        {S::Idle, T::LastConflictResolved, std::nullopt},  // a resolve ending after "Done"
        {S::Error, T::Reset, S::Idle},
        {S::Idle, T::AppliedClean, std::nullopt},
    };
    // Checks each row against transitionTarget; the failure message names the from state and the
    // trigger's number.
    for (const Row& row : rows)
      QVERIFY2(transitionTarget(row.from, row.trigger) == row.to,
               qPrintable(stateName(row.from) + " trigger " + QString::number(int(row.trigger))));
    // Every target of the table is reachable from idle.
    std::set<S> reached{S::Idle};
    // Each of the four passes adds the target of every transition whose from state is already
    // reached or which has no from state at all, so targets are collected in breadth across the
    // passes.
    for (int pass = 0; pass < 4; ++pass)
      for (const Transition& t : transitions())
        if (!t.from || reached.contains(*t.from)) reached.insert(t.to);
    // Seven states: Idle, Planning, Review, Merging, Summary, Result and Error, which are the
    // states named in the rows above.
    QCOMPARE(reached.size(), size_t(7));
  }

  // Checks how the review's answers become the apply body: auto-approved changes from the "from"
  // side, the ticked ones, the chosen picks, and a side for every fallback.
  void reviewSelectionTable() {
    MergePlanResult plan;
    auto change = [](QString id, QString side, bool autoApproved) {
      tarno::app::MergePlanChangeDTO c;
      // The comma operator makes this a single statement that sets four fields; category is the
      // same for all of them.
      c.id = id, c.side = side, c.autoApproved = autoApproved, c.category = "Clips";
      return c;
    };
    // "b" is auto-approved but comes from "into", and the first comparison below leaves it out:
    // only "a" is approved with nothing chosen.
    plan.changes = {change("a", "from", true), change("b", "into", true), change("c", "from", false),
                    change("d", "from", false)};
    for (QString key : {"p1", "p2", "p3"}) plan.picks.push_back(tarno::app::MergePlanPickDTO{key, "Tempo", {}, {}});
    for (QString key : {"f1", "f2"}) plan.fallbacks.push_back(tarno::app::MergePlanFallbackDTO{key, {}});
    // beginReview takes the plan, and every choice after it is checked against that plan's ids.
    MergeReviewState review;
    review.beginReview(plan);

    // Nothing chosen: the auto-approved id, no picks, every fallback on "into".
    QCOMPARE(reviewSelection(plan, review),
             (ApplySelection{.approvedIds = {"a"}, .fallbackSides = {{"f1", "into"}, {"f2", "into"}}}));

    // After ticking "c", approvedIds is {"a", "c"}: auto-approved first, then the ticked one.
    review.toggleTick("c");
    review.choosePick("p3", "from");
    // Chosen p3 first and p1 second, yet the selection lists p1 before p3, which is the plan's
    // order; p2 was never answered and is left out of picks.
    review.choosePick("p1", "into");
    // Only f1 is chosen; f2 still goes as "into", because an unanswered fallback defaults to the
    // into side.
    review.chooseFallback("f1", "from");
    const ApplySelection selection = reviewSelection(plan, review);
    QCOMPARE(selection.approvedIds, (QStringList{"a", "c"}));
    QCOMPARE(selection.picks, (std::vector<IPCMergeKeySide>{{"p1", "into"}, {"p3", "from"}}));
    QCOMPARE(selection.fallbackSides, (std::vector<IPCMergeKeySide>{{"f1", "from"}, {"f2", "into"}}));
  }

  // Checks the JSON of merge_apply: without a fingerprint the key is absent, a nullopt path writes
  // no "path" key, and empty lists are still written as [].
  void mergeApplyBody() {
    const ApplyTarget target{.repo = "Album", .path = std::nullopt, .file = "Song.als", .from = "alt", .into = "main"};
    struct Case {
      std::optional<QString> fingerprint;
      ApplySelection selection;
      QByteArray json;
    };
    const Case cases[] = {
        {std::nullopt, {},
         R"({"cmd":"merge_apply","repo":"Album","file":"Song.als","from":"alt","into":"main","approved_ids":[],"picks":[],"fallback_sides":[]})"},
        {QString("b:f:i"), {.approvedIds = {"x"}, .picks = {{"k", "from"}}, .fallbackSides = {{"w", "into"}}},
         R"({"cmd":"merge_apply","repo":"Album","file":"Song.als","from":"alt","into":"main","approved_ids":["x"],"picks":[{"key_id":"k","side":"from"}],"fallback_sides":[{"key_id":"w","side":"into"}],"fingerprint":"b:f:i"})"},
    };
    for (const Case& c : cases) {
      // Both sides are parsed into QJsonObjects before they are compared, so the order of keys in
      // the encoded bytes does not matter.
      const auto written = QJsonDocument::fromJson(tarno::app::encodeCommand(mergeApplyCommand(target, c.fingerprint, c.selection))).object();
      QCOMPARE(written, QJsonDocument::fromJson(c.json).object());
    }
  }

  // Checks the panel's text helpers, one input and one expected string per row.
  void textsTable() {
    struct Case {
      QString actual, expected;
    };
    // "A.als"/"10"/"Kick" appears twice and "A.als"/"unknown" once, to exercise de-duplication and
    // dropping in tracksOf and uniqueConflicts.
    const std::vector<MergeConflictDTO> shared{
        {"A.als", "10", "Kick"}, {"B.als", "3"}, {"A.als", "11"}, {"A.als", "10", "Kick"}, {"A.als", "unknown"}};
    // fromOfOpenMerge strips the "song/<this song>/" prefix only when it names this song;
    // "song/song/chorus" and another song's branch come back whole. tracksOf(shared, "A.als")
    // gives "\"Kick\", track 11": the duplicate 10 is dropped, a name wins over a number, and
    // "unknown" is left out.
    const Case cases[] = {
        {fromOfOpenMerge("song/Song.als/chorus idea", "Song.als"), "chorus idea"},
        {fromOfOpenMerge("song/song/chorus", "Song.als"), "song/song/chorus"},
        {fromOfOpenMerge("song/Other.als/alt", "Song.als"), "song/Other.als/alt"},
        {mergedCountText({.conflicts = {{"A.als", "10"}}}), "0 files merged"},
        {mergedCountText({.autoMerged = 1}), "1 file merged"},
        {mergedCountText({}), "nothing to merge"},
        {savedOntoText({.autoMerged = 1}, "main", "alt"), "saved onto main"},
        {savedOntoText({}, "main", "alt"), "main already has everything from alt"},
        {tracksLine(tracksOf(shared, "A.als")), "\"Kick\", track 11"},
        {tracksLine(tracksOf(shared, "B.als")), "track 3"},
        {tracksLine(tracksOf({{"A.als", "unknown"}}, "A.als")), ""},
        {tracksLine({}), ""},
        {branchesLine("main", "alt"), "keep main · take alt"},
        {headerText("chorus idea"), "MERGE INTO CHORUS IDEA"},
        {headerText(""), "MERGE INTO "},
        {explanationText({}), "these files couldn't merge piece-by-piece — pick a side per file"},
        {explanationText({.degradeReason = "why"}), "why"},
    };
    for (const Case& c : cases) QCOMPARE(c.actual, c.expected);
    // uniqueConflicts keeps the first entry for each file id: A.als stays with track 10 "Kick",
    // its later track 11 is dropped, and B.als keeps track 3.
    QCOMPARE(uniqueConflicts(shared), (std::vector<MergeConflictDTO>{{"A.als", "10", "Kick"}, {"B.als", "3"}}));
  }

  // With no variation marked current, the panel has nothing to merge into, so merging stays
  // disabled.
  void noCurrentVariationDisablesMerge() {
    Rig rig([](FakeDaemon& d) {
      d.reply("variation_list",
              R"({"type":"branches","branches":[{"name":"main","is_current":false,"head_commit":"a"},{"name":"alt","is_current":false,"head_commit":"b"}]})");
    });
    // The from side falls back to the first listed variation, "main"; only the empty current
    // variation keeps merging off.
    QCOMPARE(rig.panel.selectedFrom(), "main");
    QCOMPARE(rig.panel.currentVariation(), "");
    QVERIFY(!rig.panel.canMerge());
    rig.panel.runMerge();
    QTest::qWait(100);
    QCOMPARE(stateOf(rig.panel), "idle");
    // runMerge with canMerge() false neither changes state nor sends merge_plan.
    QVERIFY(!rig.daemon.commands().contains("merge_plan"));
  }

  // The daemon's plan error is replaced by a fixed text, and Reset from Error goes back to idle
  // with the from choice kept.
  void planErrorSaysCouldNotPlanThenRetryIsIdle() {
    Rig rig([](FakeDaemon& d) { d.reply("merge_plan", R"({"type":"error","message":"Unknown repo: Album"})"); });
    QCOMPARE(rig.panel.selectedFrom(), "chorus idea");
    rig.panel.runMerge();
    // "planning" is already set on return from runMerge, before the daemon has replied.
    QCOMPARE(stateOf(rig.panel), "planning");
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(rig.panel), "error", kDeadline);
    QCOMPARE(rig.panel.errorText(), "Couldn't plan this merge.");
    rig.panel.resetToIdle();
    QCOMPARE(stateOf(rig.panel), "idle");
    QCOMPARE(rig.panel.selectedFrom(), "chorus idea");
  }

  // Three ways an apply can fail: a daemon error, whose message is shown as it is; a reply of the
  // wrong type; and a dropped connection. Each case builds a Rig of its own.
  void applyFailureTexts() {
    struct Case {
      QByteArray reply;
      bool dropConnection;
      QString text;
    };
    const Case cases[] = {
        {R"({"type":"error","message":"The song changed while the merge review was open"})", false,
         "The song changed while the merge review was open"},
        {R"({"type":"ok"})", false, "Unexpected daemon response"},
        {{}, true, "Connection to daemon lost"},
    };
    for (const Case& c : cases) {
      Rig rig([&](FakeDaemon& d) {
        d.reply("merge_plan", kCleanPlan);
        if (!c.reply.isEmpty()) d.reply("merge_apply", c.reply);
        // Holding merge_apply keeps its reply back, so the socket below can be cut while the
        // request waits for an answer.
        if (c.dropConnection) d.hold("merge_apply");
      });
      rig.panel.runMerge();
      QTRY_VERIFY_WITH_TIMEOUT(rig.daemon.commands().contains("merge_apply"), kDeadline);
      // Aborts every socket the fake daemon holds, so the client sees its connection lost in the
      // middle of the request.
      if (c.dropConnection)
        for (QLocalSocket* socket : rig.daemon.findChildren<QLocalSocket*>()) socket->abort();
      QTRY_COMPARE_WITH_TIMEOUT(stateOf(rig.panel), "error", kDeadline);
      QCOMPARE(rig.panel.errorText(), c.text);
      // After every failure the page's in-flight flag is cleared and no merged() has been emitted.
      QVERIFY(!rig.host.mergeApplyInFlight());
      QCOMPARE(rig.mergedCalls, 0);
    }
  }

  // A refused apply writes nothing: the review comes back with every answer
  // the musician gave and the daemon's words on the row it could not carry.
  void refusedApplyKeepsTheReviewAndItsAnswers() {
    // A review plan whose apply is refused the first time; the second reply is set further down.
    Rig rig([](FakeDaemon& d) {
      d.reply("merge_plan", kReviewPlan);
      d.reply("merge_apply", kRefusal);
    });
    rig.panel.runMerge();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(rig.panel), "review", kDeadline);
    MergeReviewState& review = *rig.panel.review();
    review.toggleTick("c1");
    review.choosePick("k", "from");
    // Opens the first pick group, so that the test can check which groups stay expanded after the
    // refusal.
    review.toggleOpen(MergeReviewState::Picks, review.pickGroups().value(0).toMap().value("id").toString());
    const QStringList open = review.expandedPickGroups();
    rig.panel.applyReview();
    QTRY_VERIFY_WITH_TIMEOUT(rig.daemon.commands().contains("merge_apply"), kDeadline);
    // The state passes through "merging" and comes back to "review"; the checks below show the
    // answers, the open groups and the Apply button all kept as they were.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(rig.panel), "review", kDeadline);
    QVERIFY(review.refusal().contains("can't go in as answered"));
    QVERIFY(review.refusal().contains("Scale 1.00 → 0.50"));
    QCOMPARE(review.tickedIds(), QStringList{"c1"});
    QCOMPARE(review.pickChoice("k"), "from");
    QCOMPARE(review.expandedPickGroups(), open);
    QVERIFY(review.isApplyEnabled());
    QVERIFY(!rig.host.mergeApplyInFlight());
    QCOMPARE(rig.mergedCalls, 0);

    // Answered the other way, the same answers go again, with the new side.
    review.choosePick("k", "into");
    // A new merge_apply reply replaces the refusal before the second apply.
    rig.daemon.reply("merge_apply", R"({"type":"merge_result","conflicts":[],"auto_merged":1})");
    rig.panel.applyReview();
    // Pressing Apply clears the refusal at once, before the daemon has answered.
    QVERIFY(review.refusal().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(rig.panel), "summary", kDeadline);
    // last() gives the second merge_apply: c1 still ticked and the pick now sent as "into".
    const QJsonObject sent = rig.last("merge_apply");
    QCOMPARE(sent.value("approved_ids").toArray(), QJsonArray{"c1"});
    QCOMPARE(sent.value("picks").toArray().at(0).toObject().value("side").toString(), "into");
  }

  // Without a Rig: a client with a 300 ms request timeout and merge_apply held and never released,
  // so the request times out; no status reply is set and no song page is attached.
  void applyTimeOutText() {
    FakeDaemon daemon;
    daemon.reply("variation_list", kVariations);
    daemon.reply("merge_pending", kNoOpenMerge);
    daemon.reply("merge_plan", kCleanPlan);
    daemon.hold("merge_apply");
    tarno::app::DaemonStateOptions options;
    options.home = QDir::tempPath();
    options.applicationDir = QDir::tempPath();
    options.terminateApplication = [] {};
    tarno::app::DaemonState state(options, std::make_unique<tarno::app::DaemonClient>(
                                               daemon.socketPath(), tarno::app::DaemonClientOptions{.requestTimeout = std::chrono::milliseconds(300)}));
    state.start();
    QTRY_COMPARE_WITH_TIMEOUT(state.connectionState(), tarno::app::DaemonState::ConnectionState::Connected, kDeadline);
    MergePanelController panel;
    panel.setDaemonState(&state);
    panel.setRepoName("Album");
    panel.setSong("Song.als");
    panel.load();
    QTRY_VERIFY_WITH_TIMEOUT(panel.canMerge(), kDeadline);
    // Lets the merge_pending reply, which follows the variations, arrive before the merge is
    // pressed.
    QTest::qWait(50);
    panel.runMerge();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(panel), "error", kDeadline);
    QCOMPARE(panel.errorText(), "Request timed out");
  }

  // The in-flight flag lives on the song page, not on the panel: a second panel on the same page
  // is shut out while the apply runs, and the flag clears even after the first panel is gone.
  void delayedApplyKeepsMergeDisabledAndSurvivesThePanel() {
    Rig rig([](FakeDaemon& d) {
      d.reply("merge_plan", kCleanPlan);
      d.reply("merge_apply", R"({"type":"merge_result","conflicts":[],"auto_merged":1})");
      d.hold("merge_apply");
    });
    // A second panel on the Rig's page, separate from rig.panel, runs the held apply.
    auto panel = std::make_unique<MergePanelController>();
    panel->setDaemonState(rig.state.get());
    panel->setRepoName("Album");
    panel->setSong("Song.als");
    panel->setSongPage(&rig.host);
    panel->load();
    QTRY_VERIFY_WITH_TIMEOUT(panel->canMerge(), kDeadline);
    QTest::qWait(50);
    panel->runMerge();
    QTRY_VERIFY_WITH_TIMEOUT(rig.host.mergeApplyInFlight(), kDeadline);
    // A panel opened meanwhile offers no second merge.
    QVERIFY(!rig.panel.canMerge());
    panel.reset();  // the page closed the panel; the flag still clears
    rig.daemon.release();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.host.mergeApplyInFlight(), kDeadline);
    // When the held apply ends, the page reloads the song once; only the page's loads since the
    // Rig's clear are counted.
    QTRY_COMPARE_WITH_TIMEOUT(rig.pageLoads(), 1, kDeadline);
    QVERIFY(rig.panel.canMerge());
  }

  // A clean apply that merged one file clears the earlier action error, raises the notice for
  // Song.als, emits merged() once and lists the skipped entries.
  void cleanApplyClearsTheActionErrorAndRaisesTheNotice() {
    Rig rig([](FakeDaemon& d) {
      d.reply("merge_plan", kCleanPlan);
      d.reply("merge_apply", R"({"type":"merge_result","conflicts":[],"auto_merged":1,"skipped":["<b>x</b> — skipped"]})");
    });
    rig.state->setLastActionError(QString("Rename song error: old"));
    rig.panel.runMerge();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(rig.panel), "summary", kDeadline);
    QVERIFY(!rig.state->lastActionError());
    QVERIFY(rig.state->abletonNotice());
    QCOMPARE(rig.state->abletonNotice()->file, QString("Song.als"));
    QCOMPARE(rig.mergedCalls, 1);
    // Each skipped entry gets the "left out: " prefix with its markup kept as it is; the drawn
    // summary shows it as plain text.
    QCOMPARE(rig.panel.skippedLines(), QStringList{"left out: <b>x</b> — skipped"});
    const QJsonObject sent = rig.last("merge_apply");
    QCOMPARE(sent.value("approved_ids").toArray(), QJsonArray{"c1"});
    QCOMPARE(sent.value("fingerprint").toString(), "b:f:i");
    QCOMPARE(sent.value("path").toString(), "/music/Album");
  }

  // A clean reply that merged nothing: "into" already held all of "from".
  void nothingToMergeSaysSoAndLeavesLiveAlone() {
    Rig rig([](FakeDaemon& d) {
      d.reply("merge_plan", kCleanPlan);
      d.reply("merge_apply", R"({"type":"merge_result","conflicts":[],"auto_merged":0})");
    });
    rig.panel.runMerge();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(rig.panel), "summary", kDeadline);
    QVERIFY(rig.panel.mergedNothing());
    QCOMPARE(rig.panel.mergedCountText(), "nothing to merge");
    QCOMPARE(rig.panel.savedOntoText(), "main already has everything from chorus idea");
    QVERIFY(!rig.state->abletonNotice());
    QCOMPARE(rig.mergedCalls, 0);
    QVERIFY(!rig.host.mergeApplyInFlight());
    rig.panel.setMergeVersionName("v1");
    rig.panel.nameMergeVersion();
    QTest::qWait(100);
    // With nothing merged, naming a version sends nothing to the daemon.
    QVERIFY(!rig.daemon.commands().contains("song_version_create"));
    rig.panel.resetToIdle();
    // Reset clears the "nothing merged" mark, so it does not carry over into the next merge.
    QVERIFY(!rig.panel.mergedNothing());
  }

  // A name that is only whitespace cannot be saved; a padded name is sent trimmed, and the
  // daemon's refusal shows under the field.
  void versionNamedOnlyWhenTheDaemonTookIt() {
    Rig rig([](FakeDaemon& d) {
      d.reply("merge_plan", kCleanPlan);
      d.reply("merge_apply", R"({"type":"merge_result","conflicts":[],"auto_merged":1})");
      d.reply("song_version_create", R"({"type":"error","message":"Song version 'v1' already exists"})");
    });
    rig.panel.runMerge();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(rig.panel), "summary", kDeadline);
    // Spaces and a newline alone: canSaveVersionName is false and no request goes out.
    rig.panel.setMergeVersionName("   \n");
    QVERIFY(!rig.panel.canSaveVersionName());
    rig.panel.nameMergeVersion();
    QTest::qWait(100);
    QVERIFY(!rig.daemon.commands().contains("song_version_create"));

    // The refusal shows under the field, which keeps the text; no banner.
    rig.panel.setMergeVersionName("  v1 ");
    rig.panel.nameMergeVersion();
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel.mergeVersionRefusal(), "Song version 'v1' already exists", kDeadline);
    // The test expects merged() a second time after the named-version attempt, although the daemon
    // refused the name.
    QTRY_COMPARE_WITH_TIMEOUT(rig.mergedCalls, 2, kDeadline);
    QVERIFY(!rig.state->lastActionError());
    QVERIFY(!rig.panel.mergeVersionNamed());
    QCOMPARE(rig.panel.mergeVersionName(), "  v1 ");
    QCOMPARE(rig.last("song_version_create").value("name").toString(), "v1");

    // With the daemon now answering ok, the same name is sent again and the version counts as
    // named.
    rig.daemon.reply("song_version_create", R"({"type":"ok"})");
    rig.panel.nameMergeVersion();
    QTRY_VERIFY_WITH_TIMEOUT(rig.panel.mergeVersionNamed(), kDeadline);
  }

  // A failed resolve shows its error on that row only, and the panel stays in "result" with no
  // notice raised.
  void resolveErrorShowsUnderItsRowWithItsButtons() {
    Rig rig([](FakeDaemon& d) {
      d.reply("merge_plan", kCleanPlan);
      d.reply("merge_apply", kTwoFiles);
      d.reply("resolve", R"({"type":"error","message":"No pending conflict for file 'A.als' in repo 'Album'"})");
    });
    rig.panel.runMerge();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(rig.panel), "result", kDeadline);
    QCOMPARE(rig.panel.conflictRows().size(), 2);
    rig.daemon.hold("resolve");
    rig.panel.resolve("A.als", "TakeLeft");
    // The second press comes while the first request is held; the test expects one resolve request
    // in all.
    rig.panel.resolve("A.als", "TakeLeft");  // a double click sends one request
    // The row marks itself as resolving while its request is out.
    QVERIFY(rig.panel.conflictRows()[0].toMap().value("resolving").toBool());
    rig.daemon.release();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.panel.conflictRows()[0].toMap().value("resolving").toBool(), kDeadline);
    QCOMPARE(rig.daemon.commands().count("resolve"), 1);
    QCOMPARE(rig.panel.conflictRows()[0].toMap().value("error").toString(),
             "No pending conflict for file 'A.als' in repo 'Album'");
    QCOMPARE(rig.panel.conflictRows()[1].toMap().value("error").toString(), "");
    QCOMPARE(stateOf(rig.panel), "result");
    QVERIFY(!rig.state->abletonNotice());
    const QJsonObject sent = rig.last("resolve");
    QCOMPARE(sent.value("conflict_id").toString(), "A.als");
    QCOMPARE(sent.value("choice").toString(), "TakeLeft");
  }

  // Two resolves held and then released together end the merge once: idle, merged() emitted one
  // time, and no row comes back.
  void concurrentResolvesNeverBringAConflictBack() {
    Rig rig([](FakeDaemon& d) {
      d.reply("merge_plan", kCleanPlan);
      d.reply("merge_apply", kTwoFiles);
    });
    rig.panel.runMerge();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(rig.panel), "result", kDeadline);
    rig.daemon.hold("resolve");
    rig.panel.resolve("A.als", "TakeLeft");
    rig.panel.resolve("B.als", "TakeRight");
    rig.daemon.release();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(rig.panel), "idle", kDeadline);
    QTRY_COMPARE_WITH_TIMEOUT(rig.mergedCalls, 1, kDeadline);
    QVERIFY(rig.panel.conflictRows().isEmpty());
    // This daemon wrote nothing: the songs on disk are as Live loaded them.
    QVERIFY(!rig.state->abletonNotice());

    // One id of two resolved: the other stays, with its count and reason.
    Rig second([](FakeDaemon& d) {
      d.reply("merge_plan", kCleanPlan);
      d.reply("merge_apply", kTwoFiles);
    });
    second.panel.runMerge();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(second.panel), "result", kDeadline);
    // Resolving A.als removes both of its entries (tracks 10 and 12); only B.als stays, with the
    // explanation text unchanged.
    second.panel.resolve("A.als", "TakeLeft");
    QTRY_COMPARE_WITH_TIMEOUT(second.panel.conflictRows().size(), 1, kDeadline);
    QCOMPARE(stateOf(second.panel), "result");
    QCOMPARE(second.panel.shownResult().conflicts, (std::vector<MergeConflictDTO>{{"B.als", "11"}}));
    QCOMPARE(second.panel.explanationText(), "both variations changed these files");
    QCOMPARE(second.mergedCalls, 0);
  }

  // Resolves that end after "Done" neither move the panel nor change the from side the musician
  // has picked since; merged() still comes once.
  void resolveEndingAfterDoneLeavesThePanelWhereItIs() {
    Rig rig([](FakeDaemon& d) {
      d.reply("merge_plan", kCleanPlan);
      d.reply("merge_apply", kTwoFiles);
    });
    rig.panel.runMerge();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(rig.panel), "result", kDeadline);
    rig.daemon.hold("resolve");
    rig.panel.resolve("A.als", "TakeLeft");
    rig.panel.resolve("B.als", "TakeLeft");
    rig.panel.resetToIdle();
    rig.panel.setSelectedFrom("chorus idea");
    // Cleared before the release, so the "status" check below counts only requests sent after the
    // resolves end.
    rig.daemon.clear();
    rig.daemon.release();
    QTRY_COMPARE_WITH_TIMEOUT(rig.mergedCalls, 1, kDeadline);
    QCOMPARE(stateOf(rig.panel), "idle");
    QVERIFY(rig.daemon.commands().contains("status"));
  }

  // An open merge of another song of the project shows in this panel too; an abort that fails
  // still returns the panel to idle and puts the daemon's message in the action error.
  void abortThenIdle() {
    Rig rig([](FakeDaemon& d) {
      d.reply("merge_pending",
              R"({"type":"merge_pending_state","from":"song/Other.als/alt","into":"song/Other.als/main","conflicts":[{"id":"Other.als","track_id":"3"}]})");
      d.reply("merge_abort", R"({"type":"error","message":"No pending merge for repo 'Album'"})");
    });
    // An open merge of another song of the project shows here too.
    QCOMPARE(stateOf(rig.panel), "result");
    // The branch names Other.als, not this song, so its prefix is kept whole.
    QCOMPARE(rig.panel.selectedFrom(), "song/Other.als/alt");
    QCOMPARE(rig.panel.mergedCountText(), "0 files merged");
    rig.panel.abortMerge();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(rig.panel), "idle", kDeadline);
    // The action error gets the "Abort merge: " prefix in front of the daemon's message.
    QCOMPARE(*rig.state->lastActionError(), "Abort merge: No pending merge for repo 'Album'");
  }

  // ---- drawn ----

  void panelInEachState() {
    // One screenshot: its file name, the replies to script, how to drive the panel there, and the
    // state to wait for before the grab.
    struct Shot {
      QString name;
      std::function<void(FakeDaemon&)> script;
      std::function<void(MergePanelController&, FakeDaemon&)> drive;
      QString state;
    };
    // Builds a script that replies with the clean plan and then the given apply reply.
    auto plan = [](const QByteArray& applyReply) {
      return [applyReply](FakeDaemon& d) {
        d.reply("merge_plan", kCleanPlan);
        d.reply("merge_apply", applyReply);
      };
    };
    auto runMerge = [](MergePanelController& p, FakeDaemon&) { p.runMerge(); };
    const Shot shots[] = {
        {"merge-idle", {}, {}, "idle"},
        {"merge-idle-alone",
         [](FakeDaemon& d) {
           // Only "main" is listed, so there is nothing to merge from.
           d.reply("variation_list", R"({"type":"branches","branches":[{"name":"main","is_current":true,"head_commit":"a"}]})");
         },
         {}, "idle"},
        {"merge-planning", [](FakeDaemon& d) { d.hold("merge_plan"); }, runMerge, "planning"},
        {"merge-merging",
         [](FakeDaemon& d) {
           d.reply("merge_plan", kCleanPlan);
           d.hold("merge_apply");
         },
         runMerge, "merging"},
        {"merge-review",
         [](FakeDaemon& d) {
           // A pick on tempo and no changes; this plan carries no fingerprint.
           d.reply("merge_plan", R"({"type":"merge_plan_result","changes":[],"picks":[{"key_id":"k","key_summary":"Tempo","from_summary":"~ Tempo 120 → 128","into_summary":"~ Tempo 120 → 90"}],"fallbacks":[],"clean":false})");
         },
         runMerge, "review"},
        {"merge-review-refused",
         [](FakeDaemon& d) {
           d.reply("merge_plan", kReviewPlan);
           d.reply("merge_apply", kRefusal);
         },
         [](MergePanelController& p, FakeDaemon& d) {
           p.runMerge();
           QTRY_COMPARE_WITH_TIMEOUT(p.stateName(), "review", kDeadline);
           p.review()->choosePick("k", "from");
           p.applyReview();
           QTRY_VERIFY_WITH_TIMEOUT(d.commands().contains("merge_apply"), kDeadline);
         },
         "review"},
        {"merge-summary",
         plan(R"j({"type":"merge_result","conflicts":[],"auto_merged":1,"skipped":["+ Clip <i>Intro</i> — skipped (no empty clip slot left on that track)"]})j"),
         runMerge, "summary"},
        {"merge-summary-nothing", plan(R"({"type":"merge_result","conflicts":[],"auto_merged":0})"), runMerge,
         "summary"},
        {"merge-result-shared-ids", plan(kTwoFiles), runMerge, "result"},
        {"merge-error",
         [](FakeDaemon& d) {
           d.reply("merge_plan", kCleanPlan);
           d.reply("merge_apply", R"({"type":"error","message":"The song changed while the merge review was open — 'Song.als' has newer saves. Reopen the merge to review the current changes."})");
         },
         runMerge, "error"},
    };
    // Each shot gets a daemon, state and QML engine of its own, so no state leaks from one
    // screenshot into the next.
    for (const Shot& shot : shots) {
      FakeDaemon daemon;
      daemon.setStatus(kStatus);
      daemon.reply("variation_list", kVariations);
      daemon.reply("merge_pending", kNoOpenMerge);
      if (shot.script) shot.script(daemon);
      auto state = daemon.connectedState();
      auto engine = makeEngine();
      engine->rootContext()->setContextProperty("daemonState", state.get());
      auto w = showQml(R"(import QtQuick
import TARNO
Rectangle {
    width: 360
    height: panel.implicitHeight + 12
    color: DS.color.paper
    MergePanel { id: panel; objectName: "panel"; y: 6; width: 360; repoName: "Album"; song: "Song.als" }
})", std::move(engine));
      auto* panel = w.root->findChild<QQuickItem*>("panel");
      QVERIFY(panel);
      // The controller that the QML panel creates, reached through its "controller" property, so
      // the shot can drive it from C++.
      auto* flow = panel->property("controller").value<MergePanelController*>();
      QVERIFY(flow);
      QTRY_VERIFY_WITH_TIMEOUT(daemon.commands().contains("merge_pending"), kDeadline);
      // Lets the merge_pending reply reach the panel before the shot drives it.
      QTest::qWait(50);
      if (shot.drive) shot.drive(*flow, daemon);
      QTRY_COMPARE_WITH_TIMEOUT(flow->stateName(), shot.state, kDeadline);
      // Waits out the spinners' show delay so that they appear in the grab.
      QTest::qWait(400);  // spinners show after their delay
      // Fits the window to the panel's height before the grab.
      w.window->resize(360, qCeil(w.root->height()));
      QTest::qWait(50);
      saveShot(w.grab(), shot.name);
      if (shot.state == "result") {
        QQuickItem* row = findByName(w.root, "conflictRow:A.als");
        QVERIFY(row);
        // kTwoFiles carries no track names, so the row shows track numbers, and the A.als row
        // gathers both of its entries.
        QCOMPARE(findByName(row, "conflictTracks")->property("text").toString(), "track 10, track 12");
        QCOMPARE(findByName(row, "conflictBranches")->property("text").toString(), "keep main · take chorus idea");
        QVERIFY(findByName(w.root, "conflictRow:B.als"));
      }
      if (shot.state == "error") {
        // Cut to two lines, the failure is shown whole while hovered.
        QQuickItem* message = findByName(w.root, "errorText");
        // The error text is cut to two lines; hovering shows it whole in a tooltip that uses more
        // than two lines.
        QVERIFY(message->property("truncated").toBool());
        w.window->resize(360, 200);
        QTest::mouseMove(w.window.get(), centreOf(message));
        QQuickItem* whole = findByName(message, "wholeMessage");
        QVERIFY(whole);
        auto tip = [&] { return whole->property("item").value<QObject*>(); };
        QTRY_VERIFY_WITH_TIMEOUT(tip() && tip()->property("opened").toBool(), kDeadline);
        QCOMPARE(tip()->property("text").toString(), flow->errorText());
        QVERIFY(tip()->property("contentItem").value<QQuickItem*>()->property("lineCount").toInt() > 2);
        saveShot(w.grab(), "merge-error-whole");
      }
      if (shot.name == "merge-review-refused") {
        // Whole, on as many lines as it takes, beside the answer that stands.
        QQuickItem* refusal = findByName(w.root, "refusalText");
        QVERIFY(refusal && refusal->isVisible());
        QCOMPARE(refusal->property("text").toString(), flow->review()->refusal());
        QVERIFY(!refusal->property("truncated").toBool());
        // The refusal is shown whole rather than cut, over more than two lines, with Apply still
        // enabled.
        QVERIFY(refusal->property("lineCount").toInt() > 2);
        QVERIFY(findByName(w.root, "applyButton")->property("enabled").toBool());
      }
      if (shot.name == "merge-summary")
        QCOMPARE(findByName(w.root, "leftOut")->property("textFormat").toInt(), int(Qt::PlainText));
      if (shot.state == "summary")
        QCOMPARE(findByName(w.root, "versionNameRow")->isVisible(), shot.name == "merge-summary");
      // Sends any reply still held before the shot's daemon is destroyed.
      daemon.release();
    }
  }
};

QTEST_MAIN(MergePanelTest)
#include "merge_panel_test.moc"
