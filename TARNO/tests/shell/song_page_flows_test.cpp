// The song page's flows against a scripted daemon: which confirmations and
// panels each request opens and closes (a table), exactly which requests the
// page's actions send, and what is never sent.

#include <QtTest>

#include "Controllers/song_page_controller.hpp"
#include "fake_daemon.hpp"

using namespace tarno::shell;
using namespace tarno::shell::test;
using Panel = SongPageController::ActivePanel;

namespace {

// Timeout in milliseconds shared by every wait in this file; a wait that runs out makes the check
// after it fail rather than hang.
constexpr int kDeadline = 5000;

// Builds the daemon's status reply: one repo "Proj" holding one file "Song.als", with the caller's
// bytes spliced in raw as its "variations", so they must already be a valid JSON array.
QByteArray songStatus(const QByteArray& variations) {
  return R"([{"name":"Proj","path":"/music/Proj","current_branch":"main","head_commit":"c","head_message":"m",)"
         R"("is_dirty":false,"size_bytes":1,"file_states":[{"filename":"Song.als","branch":"song/song/main",)"
         R"("is_modified":false,"last_version":null,"changed_since_version":false,"last_saved":null,"variations":)" +
         variations + "}]}]";
}

// "main" is current and "alt" is not; the actions below that act on a variation other than the
// current one use "alt".
const QByteArray kTwoVariations = R"([{"name":"main","is_current":true},{"name":"alt","is_current":false}])";

// A page routed to Proj/Song.als over a fake daemon, with the traffic of its first load recorded
// and then dropped, so each test sees only what its own actions send.
struct Rig {
  FakeDaemon daemon;
  std::unique_ptr<tarno::app::DaemonState> state;
  SongPageController page;

  // The status is scripted before the connected state is made, and the state is handed to the page
  // before the route is set.
  explicit Rig(const QByteArray& variations = kTwoVariations) {
    daemon.setStatus(songStatus(variations));
    state = daemon.connectedState();
    page.setDaemonState(state.get());
    page.setRoute("Proj", "Song.als");
    (void)QTest::qWaitFor([&] { return daemon.commands().contains("song_graph"); }, kDeadline);
    // A short extra wait lets the rest of the first load's traffic arrive before the clear below,
    // so it does not leak into sent().
    QTest::qWait(20);
    daemon.clear();
  }

  // The requests other than the state's own refreshes, without "path".
  QList<QJsonObject> sent() const {
    // Each request is taken by value, so removing "path" changes only the copy; "status" requests
    // are the state's own refreshes and are skipped.
    QList<QJsonObject> out;
    for (QJsonObject r : daemon.requests()) {
      if (r.value("cmd") == "status") continue;
      r.remove("path");
      out << r;
    }
    return out;
  }
};

// The page's confirmation fields in one comparable value.
struct Confirmations {
  // One field per page getter read in confirmationsOf; the defaulted == compares all five, which
  // QCOMPARE needs.
  Panel panel;
  QString variation;
  bool song;
  QString version;
  QString renaming;
  bool operator==(const Confirmations&) const = default;
};

Confirmations confirmationsOf(const SongPageController& page) {
  return {page.activePanel(), page.confirmingVariationDelete(), page.confirmingSongDelete(),
          page.confirmingVersionDelete(), page.renamingVariation()};
}

// Lets QCOMPARE print both sides on a mismatch; QTest::toString returns a heap string that the
// test framework frees.
char* toString(const Confirmations& c) {
  return QTest::toString(QStringLiteral("panel %1, variation '%2', song %3, version '%4', renaming '%5'")
                             .arg(int(c.panel))
                             .arg(c.variation)
                             .arg(c.song)
                             .arg(c.version, c.renaming));
}

}  // namespace

// Needed for Confirmations to be used as a QTest data column.
Q_DECLARE_METATYPE(Confirmations)

class SongPageFlowsTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row runs its requests on a fresh page; the last one is under test.
  void confirmations_data() {
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<Confirmations>("after");
    auto row = [](const char* name, QStringList requests, Confirmations after) {
      QTest::newRow(name) << requests << after;
    };
    // Read together, the rows give the rules: a variation confirmation keeps a rename and a
    // version but clears the song and the panel; a version clears variation and song but keeps
    // rename and panel; song clears variation and panel; rename clears variation, song and panel;
    // cancel clears everything but the panel; a panel clears everything.
    row("variation opens", {"variation B"}, {Panel::None, "B", false, "", ""});
    row("a second variation moves it", {"variation B", "variation C"}, {Panel::None, "C", false, "", ""});
    row("variation leaves a rename", {"rename A", "variation B"}, {Panel::None, "B", false, "", "A"});
    row("variation leaves a version", {"version v1", "variation B"}, {Panel::None, "B", false, "v1", ""});
    row("variation closes the song", {"song", "variation B"}, {Panel::None, "B", false, "", ""});
    row("variation closes a panel", {"branching", "variation B"}, {Panel::None, "B", false, "", ""});
    row("version closes a variation", {"variation B", "version v1"}, {Panel::None, "", false, "v1", ""});
    row("version closes the song", {"song", "version v1"}, {Panel::None, "", false, "v1", ""});
    row("version leaves a rename", {"rename A", "version v1"}, {Panel::None, "", false, "v1", "A"});
    row("version leaves a panel", {"branching", "version v1"}, {Panel::Branching, "", false, "v1", ""});
    row("song closes a variation", {"variation B", "song"}, {Panel::None, "", true, "", ""});
    row("song leaves a version", {"version v1", "song"}, {Panel::None, "", true, "v1", ""});
    row("song leaves a rename", {"rename A", "song"}, {Panel::None, "", true, "", "A"});
    row("song closes a panel", {"naming", "song"}, {Panel::None, "", true, "", ""});
    row("rename closes variation and song", {"variation B", "song", "rename A"}, {Panel::None, "", false, "", "A"});
    row("rename leaves a version", {"version v1", "rename A"}, {Panel::None, "", false, "v1", "A"});
    row("rename closes a panel", {"naming", "rename A"}, {Panel::None, "", false, "", "A"});
    row("cancel closes all but the panel", {"branching", "version v1", "cancel"},
        {Panel::Branching, "", false, "", ""});
    row("cancel closes a rename", {"version v1", "rename A", "cancel"}, {Panel::None, "", false, "", ""});
    row("a panel closes all", {"version v1", "rename A", "naming"}, {Panel::Naming, "", false, "", ""});
  }
  // A bare page without daemon state suffices: these requests only change the page's own fields.
  void confirmations() {
    QFETCH(QStringList, requests);
    QFETCH(Confirmations, after);
    SongPageController page;
    for (const QString& request : requests) {
      // For "variation B" this gives verb "variation" and arg "B"; for "song" or "cancel" the arg
      // is empty and unused.
      const QString arg = request.section(' ', 1);
      const QString verb = request.section(' ', 0, 0);
      if (verb == "variation") page.askDeleteVariation(arg);
      else if (verb == "version") page.askDeleteVersion(arg);
      else if (verb == "song") page.askDeleteSong();
      else if (verb == "rename") page.startVariationRename(arg);
      else if (verb == "branching") page.startBranching();
      else if (verb == "naming") page.startNaming();
      else if (verb == "cancel") page.closeDeleteConfirms();
      else QFAIL(qPrintable("unknown request " + request));
    }
    QCOMPARE(confirmationsOf(page), after);
  }

  // Asking for any delete leaves the typed name and rename text as they are; closeDeleteConfirms
  // ends the rename and so empties its text, while the name field keeps "typed".
  void requestsDoNotTouchTheTexts() {
    SongPageController page;
    page.startBranching();
    page.setNameFieldText("typed");
    page.startVariationRename("A");
    page.setRenameText("A2");
    page.askDeleteVariation("B");
    page.askDeleteVersion("v1");
    page.askDeleteSong();
    QCOMPARE(page.nameFieldText(), "typed");
    QCOMPARE(page.renameText(), "A2");
    page.closeDeleteConfirms();
    QCOMPARE(page.renameText(), "");
    QCOMPARE(page.nameFieldText(), "typed");
  }

  // What each action sends, keys and values exactly ("path" aside).
  void requests_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("sent");
    // Both sides go through QJsonObject and compact serialization, so key order in these literals
    // does not matter, but every key and value must match exactly.
    QTest::newRow("name a version") << "name" << QByteArray(R"([{"cmd":"song_version_create","repo":"Proj","name":"first mix","file":"Song.als"}])");
    QTest::newRow("new variation") << "branch" << QByteArray(R"([{"cmd":"branch_track","repo":"Proj","name":"first mix","file":"Song.als"}])");
    QTest::newRow("rename variation") << "rename" << QByteArray(R"([{"cmd":"variation_rename","repo":"Proj","file":"Song.als","from":"alt","to":"first mix"}])");
    QTest::newRow("switch") << "switch" << QByteArray(R"([{"cmd":"checkout_track","repo":"Proj","branch":"alt","file":"Song.als"}])");
    QTest::newRow("delete variation") << "delete variation" << QByteArray(R"([{"cmd":"variation_delete","repo":"Proj","name":"alt","file":"Song.als"}])");
    // Deleting a version is followed by a reload of the version list and the graph (n 200) and,
    // per the check at the end, by nothing else.
    QTest::newRow("delete version") << "delete version" << QByteArray(R"([{"cmd":"song_version_delete","repo":"Proj","name":"v1","file":"Song.als"},{"cmd":"song_version_list","repo":"Proj","file":"Song.als"},{"cmd":"song_graph","repo":"Proj","file":"Song.als","n":200}])");
    QTest::newRow("restore") << "restore" << QByteArray(R"([{"cmd":"song_version_restore","repo":"Proj","name":"v1","file":"Song.als"}])");
    QTest::newRow("delete song") << "delete song" << QByteArray(R"([{"cmd":"song_delete","repo":"Proj","file":"Song.als"}])");
    QTest::newRow("rename song") << "rename song" << QByteArray(R"([{"cmd":"song_rename","repo":"Proj","file":"Song.als","to":"first mix"}])");
  }
  void requests() {
    QFETCH(QString, action);
    QFETCH(QByteArray, sent);
    Rig rig;
    SongPageController& page = rig.page;
    // Padded with spaces, a tab and a newline; the expected requests carry "first mix", so the
    // page trims before sending.
    const QString typed = " \tfirst mix\n ";
    if (action == "name") { page.startNaming(); page.setNameFieldText(typed); page.submitName(); }
    else if (action == "branch") { page.startBranching(); page.setNameFieldText(typed); page.submitBranch(); }
    else if (action == "rename") { page.startVariationRename("alt"); page.setRenameText(typed); page.performRename("alt"); }
    else if (action == "switch") page.switchVariation("alt");
    else if (action == "delete variation") page.performVariationDelete("alt");
    else if (action == "delete version") page.performVersionDelete("v1");
    else if (action == "restore") page.restore("v1");
    else if (action == "delete song") page.performSongDelete();
    else if (action == "rename song") { page.startSongRename(); page.setSongRenameText(typed); page.performSongRename(); }
    const QJsonArray expected = QJsonDocument::fromJson(sent).array();
    // Follow-up loads after the request itself are the load test's matter.
    QTRY_VERIFY_WITH_TIMEOUT(rig.sent().size() >= expected.size(), kDeadline);
    QTest::qWait(50);
    // Only the leading requests are compared; later follow-up loads are ignored except for the
    // version delete.
    QList<QJsonObject> got = rig.sent().mid(0, expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
      QCOMPARE(QJsonDocument(got[i]).toJson(QJsonDocument::Compact),
               QJsonDocument(expected[i].toObject()).toJson(QJsonDocument::Compact));
    if (action == "delete version") QCOMPARE(rig.sent().size(), expected.size());  // nothing else reloads
  }

  // The page's three loads go out together, not each after the last reply
  // (the diff on a connection of its own, so the daemon may read it first or
  // last).
  void theLoadsAreAskedForAtOnce() {
    // The diff reply is held back so the test can see which requests go out before any diff
    // answer.
    Rig rig;
    rig.daemon.hold("diff_track");
    QSignalSpy versions(&rig.page, &SongPageController::versionsChanged);
    QSignalSpy graph(&rig.page, &SongPageController::graphChanged);
    rig.page.merged();
    const auto asked = [&] {
      // Sorting makes the comparison independent of the order the three requests arrive in.
      QStringList commands = rig.daemon.commands(false);
      commands.sort();
      return commands;
    };
    QTRY_COMPARE_WITH_TIMEOUT(asked(), (QStringList{"diff_track", "song_graph", "song_version_list"}), kDeadline);
    // While the diff is held the panel stays in loading and versionsChanged has not fired; both
    // versions and graph signals come only after release.
    QCOMPARE(rig.page.diffState().kind, DiffPanelState::Case::loading);
    QVERIFY(versions.isEmpty());
    rig.daemon.release();
    QTRY_COMPARE_WITH_TIMEOUT(graph.size(), 1, kDeadline);
    QCOMPARE(versions.size(), 1);
    QVERIFY(rig.page.diffState().kind != DiffPanelState::Case::loading);
  }

  // A name of only white space is never sent; its field stays open with its text.
  void blankNamesAreNeverSent() {
    // Each field is left open with its text, and after the wait the daemon must have seen no
    // command at all.
    Rig rig;
    SongPageController& page = rig.page;
    const QString blank = "  \n\t ";
    page.startNaming();
    page.setNameFieldText(blank);
    page.submitName();
    QCOMPARE(page.activePanel(), Panel::Naming);
    QCOMPARE(page.nameFieldText(), blank);
    page.startBranching();
    page.setNameFieldText(blank);
    page.submitBranch();
    QCOMPARE(page.activePanel(), Panel::Branching);
    page.startSongRename();
    page.setSongRenameText(blank);
    page.performSongRename();
    QVERIFY(page.renamingSong());
    // A variation renamed to blanks or to its own name closes the field and sends nothing.
    for (const QString& typed : {blank, QString("alt"), QString(" alt ")}) {
      page.startVariationRename("alt");
      page.setRenameText(typed);
      page.performRename("alt");
      QCOMPARE(page.renamingVariation(), "");
    }
    QTest::qWait(100);
    QCOMPARE(rig.daemon.commands(false), QStringList{});
  }

  // The song's current title is sent too.
  void renamingToTheSameTitleStillSends() {
    // The song rename field starts with "Song", the file name without ".als"; sending it unchanged
    // still produces a song_rename carrying it.
    Rig rig;
    rig.page.startSongRename();
    QCOMPARE(rig.page.songRenameText(), "Song");
    rig.page.performSongRename();
    QTRY_COMPARE_WITH_TIMEOUT(rig.daemon.commands(false), QStringList{"song_rename"}, kDeadline);
    QCOMPARE(rig.sent().front().value("to").toString(), "Song");
  }

  // Merge needs a current variation; toggleMerge from another panel opens Merging, an apply in
  // flight keeps the panel from closing, and opening Save still replaces it while the flag stays
  // set.
  void mergeNeedsACurrentVariationAndNoApply() {
    {
      // The inner scope destroys this rig before the second one is built.
      Rig rig(R"([{"name":"main","is_current":false},{"name":"alt","is_current":false}])");
      QVERIFY(rig.page.hasSong());
      QVERIFY(!rig.page.canMerge());
      rig.page.toggleMerge();
      QCOMPARE(rig.page.activePanel(), Panel::None);
    }
    Rig rig;
    QVERIFY(rig.page.canMerge());
    rig.page.startBranching();
    rig.page.toggleMerge();  // "Merge" while the variation field is open
    QCOMPARE(rig.page.activePanel(), Panel::Merging);
    rig.page.setMergeApplyInFlight(true);
    QVERIFY(!rig.page.canMerge());
    rig.page.toggleMerge();
    QCOMPARE(rig.page.activePanel(), Panel::Merging);
    rig.page.startNaming();  // "Save" still closes the merge panel
    QCOMPARE(rig.page.activePanel(), Panel::Naming);
    QVERIFY(rig.page.mergeApplyInFlight());
  }
};

// Runs the slots in declaration order, each data-driven slot once per row.
QTEST_MAIN(SongPageFlowsTest)
#include "song_page_flows_test.moc"
