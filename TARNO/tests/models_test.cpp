// Reply, event and request records against the wire rules: every required and
// optional key, unknown names, writing without nulls, and the age texts.

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "Models/command.hpp"
#include "Models/event.hpp"
#include "Models/json_fields.hpp"
#include "Models/relative_time.hpp"
#include "Models/response.hpp"
#include "Models/song_route.hpp"

using namespace tarno::app;

// Drives the reply, event and request models through Qt Test's data-driven slots: each _data slot
// fills a table and the slot of the same name without the suffix fetches one row and checks it.
// Reply and event lines go through readResponse and readEvent, whose result is either a failure
// with a description or a variant. The expected case is stored as the variant index so one int
// column covers every case, and -1 means the read must fail. Requests go the other way through
// encodeCommand and are compared as parsed JSON objects. The metatype declaration lets IPCCommand
// sit in a data column.
Q_DECLARE_METATYPE(tarno::app::IPCCommand)

namespace {

// Minimal project record holding every key the status rows treat as required; a row that drops one
// of these, such as is_dirty, must fail.
const QByteArray kRepo =
    R"({"name":"P","path":"/p","current_branch":"main","head_commit":"c","head_message":"m","is_dirty":false})";
// Smallest file state that reads: only filename and branch.
const QByteArray kFile = R"({"filename":"Song.als","branch":"song/song/main"})";
// Plan change with every key except detail, so reading it shows detail may be absent.
const QByteArray kChange =
    R"({"id":"1","side":"from","class":"addition","summary":"s","category":"c","auto_approved":true,"forced_pick":false})";
// Graph node with every key, lane included, that the failing row without lane needs; it has no
// version, which payloadDefaults reads back as unset.
const QByteArray kNode =
    R"({"id":"a","short":"a","message":"m","timestamp":5,"parents":[],"lane":0,"variation":"main","is_merge":false,"is_tip":true})";

// Splices extra keys into kRepo and wraps it in a one-project status reply: chop(1) drops kRepo's
// closing brace, the fields (which must begin with a comma) are appended inside the object, and
// the brace is restored, so a size_bytes field ends up as the project's last key.
QByteArray withRepo(const QByteArray& repoFields) {
  QByteArray repo = kRepo;
  repo.chop(1);
  return R"({"type":"status","repos":[)" + repo + repoFields + "}]}";
}

}  // namespace

class ModelsTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row pairs a reply line with the variant case it must read as.
  void replyLines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("caseIndex");  // -1: the line fails to read
    auto add = [](const char* name, QByteArray line, int index) {
      QTest::newRow(name) << line << index;
    };
    using R = IPCResponse;
    // Turns a default payload into its IPCResponse case number, so rows name the expected case by
    // type rather than by a bare number that would drift if the variant's order changed.
    auto idx = [](auto value) { return int(R(value).index()); };
    add("ok alone", R"({"type":"ok"})", idx(replies::Ok{}));
    // A status reply needs repos as a list: missing, null and an object all fail.
    add("status without repos", R"({"type":"status"})", -1);
    add("status with repos null", R"({"type":"status","repos":null})", -1);
    add("status, repos not a list", R"({"type":"status","repos":{}})", -1);
    add("status minimal project", R"({"type":"status","repos":[)" + kRepo + "]}",
        idx(replies::Status{}));
    // is_dirty is required and must be a boolean; the next row keeps the key but gives it as text.
    add("project without is_dirty", R"({"type":"status","repos":[{"name":"P","path":"/p","current_branch":"m","head_commit":"c","head_message":"m"}]})", -1);
    add("project with is_dirty as text", withRepo(R"(,"is_dirty":"yes")"), -1);
    add("size_bytes not an integer", withRepo(R"(,"size_bytes":1.5)"), -1);
    // created_at may be null and then reads as absent, but text there fails.
    add("created_at null", withRepo(R"(,"created_at":null)"), idx(replies::Status{}));
    add("created_at as text", withRepo(R"(,"created_at":"x")"), -1);
    add("file state minimal", withRepo(R"(,"file_states":[)" + kFile + "]"),
        idx(replies::Status{}));
    add("file state without branch", withRepo(R"(,"file_states":[{"filename":"a.als"}])"), -1);
    // A last_version object needs a commit key, and one bad nested element fails the whole reply.
    add("last_version without commit",
        withRepo(R"(,"file_states":[{"filename":"a","branch":"b","last_version":{"name":"v"}}])"),
        -1);
    // discovered elements are checked too, even with an empty repos list.
    add("discovered element broken",
        R"({"type":"status","repos":[],"discovered":[{"path":"/x","name":"X"}]})", -1);
    add("error without message", R"({"type":"error"})", -1);
    add("error with message", R"({"type":"error","message":"no"})", idx(replies::Error{}));
    // These payload replies read with no keys beyond type, each falling back to defaults.
    add("song_graph alone", R"({"type":"song_graph"})", idx(SongGraph{}));
    add("graph node without lane",
        R"({"type":"song_graph","nodes":[{"id":"a","short":"a","message":"m","timestamp":5,"parents":[],"variation":"main","is_merge":false,"is_tip":true}]})",
        -1);
    add("graph node full", R"({"type":"song_graph","nodes":[)" + kNode + "]}", idx(SongGraph{}));
    add("merge_plan_result alone", R"({"type":"merge_plan_result"})", idx(MergePlanResult{}));
    add("plan change without auto_approved",
        R"({"type":"merge_plan_result","changes":[{"id":"1","side":"from","class":"addition","summary":"s","category":"c","forced_pick":false}]})",
        -1);
    add("plan change without detail", R"({"type":"merge_plan_result","changes":[)" + kChange + "]}",
        idx(MergePlanResult{}));
    add("merge_result alone", R"({"type":"merge_result"})", idx(MergeResult{}));
    add("merge_result auto_merged as text", R"({"type":"merge_result","auto_merged":"3"})", -1);
    add("merge_pending_state alone", R"({"type":"merge_pending_state"})",
        idx(PendingMergeState{}));
    // Unlike the payload replies above, these need their list key.
    add("branches without list", R"({"type":"branches"})", -1);
    add("tags without list", R"({"type":"tags"})", -1);
    add("versions without list", R"({"type":"versions"})", -1);
    add("watch_paths without list", R"({"type":"watch_paths"})", -1);
    // Every element of paths must be text; one number fails the whole line.
    add("watch_paths with a number", R"({"type":"watch_paths","paths":["/a",1]})", -1);
    add("launchd_info without flag", R"({"type":"launchd_info"})", -1);
    add("album version without songs",
        R"({"type":"versions","versions":[{"name":"v","created":"2026"}]})", -1);
    // Unread keys such as deltas are ignored, whatever their contents.
    add("diff_result keeps summaries, ignores deltas",
        R"({"type":"diff_result","deltas":[1,2],"summaries":[{"kind":"add","text":"t"}]})",
        idx(replies::DiffResult{}));
    // A type the reader does not know gives the Unknown case rather than an error, and matching is
    // case-sensitive, so OK counts as unknown.
    add("merge_preview_result is unknown", R"({"type":"merge_preview_result","additions":2})",
        idx(replies::Unknown{}));
    add("log is unknown", R"({"type":"log","commits":7})", idx(replies::Unknown{}));
    add("discovered is unknown", R"({"type":"discovered"})", idx(replies::Unknown{}));
    add("type in other letter case", R"({"type":"OK"})", idx(replies::Unknown{}));
    // A missing or non-text type fails, as does any line that is not exactly one JSON object;
    // trailing bytes after the object count.
    add("no type", R"({"message":"x"})", -1);
    add("type null", R"({"type":null})", -1);
    add("type a number", R"({"type":3})", -1);
    add("not an object", R"(["ok"])", -1);
    add("not JSON", "hello", -1);
    add("trailing garbage", R"({"type":"ok"} x)", -1);
    // The stray 0xff byte makes the line invalid UTF-8, which fails even though the JSON shape is
    // fine.
    add("invalid UTF-8", QByteArray("{\"type\":\"ok\",\"x\":\"\xff\"}"), -1);
    add("song_renamed without to", R"({"type":"song_renamed","from":"a"})", -1);
    add("project_renamed", R"({"type":"project_renamed","name":"N"})",
        idx(replies::ProjectRenamed{}));
  }

  void replyLines() {
    QFETCH(QByteArray, line);
    QFETCH(int, caseIndex);
    auto response = readResponse(line);
    // A failing row must also carry a non-empty description, so no read fails without a reason.
    if (caseIndex < 0) {
      QVERIFY2(!response.ok(), line.constData());
      QVERIFY(!response.error().description.isEmpty());
    } else {
      // The description of an unexpected failure becomes the test message; ok() is checked again
      // inside so error() is called only on a failure.
      QVERIFY2(response.ok(), qPrintable(response.ok() ? QString() : response.error().description));
      QCOMPARE(int(response.value().index()), caseIndex);
    }
  }

  // The encoding check, wherever the first byte beyond ASCII stands.
  void utf8Check_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    // Empty input counts as valid.
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("ASCII") << QByteArray(R"({"type":"ok"})") << true;
    QTest::newRow("two-byte after ASCII") << QByteArray("{\"n\":\"caf\xc3\xa9\"}") << true;
    QTest::newRow("four-byte first") << QByteArray("\xf0\x9f\x8e\xb5 x") << true;
    QTest::newRow("stray byte last") << QByteArray("abc\xff") << false;
    QTest::newRow("continuation first") << QByteArray("\x80" "abc") << false;
    // Overlong forms, encoded surrogates and code points beyond U+10FFFF are rejected even though
    // each byte has a lead or continuation pattern.
    QTest::newRow("overlong") << QByteArray("ab\xc0\x80") << false;
    QTest::newRow("surrogate") << QByteArray("ab\xed\xa0\x80") << false;
    QTest::newRow("beyond U+10FFFF") << QByteArray("ab\xf4\x90\x80\x80") << false;
    // A sequence cut off at the end of the buffer fails.
    QTest::newRow("cut short") << QByteArray("ab\xe2\x82") << false;
    // A bad byte after an earlier valid multi-byte sequence still fails.
    QTest::newRow("bad after good") << QByteArray("\xc3\xa9 ok \xfe") << false;
  }

  void utf8Check() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(isValidUtf8(bytes), valid);
  }

  // Checks what absent and null optional keys read as: absent size_bytes gives 0, null created_at
  // and last_version give empty optionals, and missing last_saved and is_modified give unset and
  // false.
  void statusDefaultsAndValues() {
    auto response = readResponse(withRepo(
        R"(,"created_at":null,"file_states":[{"filename":"A.als","branch":"song/a/main","last_version":null,"variations":[{"name":"main","is_current":true}]}])"));
    QVERIFY(response.ok());
    // std::get relies on the reply being the Status case; any other case throws.
    const auto& status = std::get<replies::Status>(response.value());
    QVERIFY(status.discovered.empty());
    QCOMPARE(status.repos.size(), size_t(1));
    const RepoStatus& repo = status.repos[0];
    QCOMPARE(repo.sizeBytes, 0);
    QVERIFY(!repo.createdAt);
    const FileState& file = repo.fileStates.at(0);
    QVERIFY(!file.lastVersion);
    QVERIFY(!file.lastSaved);
    QVERIFY(!file.isModified);
    QCOMPARE(file.variations, (std::vector<VariationInfo>{{"main", true}}));
  }

  // A payload reply with no keys must equal its default value, and a bare song_graph must equal
  // SongGraph::empty.
  void payloadDefaults() {
    QCOMPARE(std::get<SongGraph>(readResponse(R"({"type":"song_graph"})").value()),
             SongGraph::empty);
    auto plan = std::get<MergePlanResult>(readResponse(R"({"type":"merge_plan_result"})").value());
    QCOMPARE(plan, MergePlanResult{});
    QVERIFY(!plan.clean && !plan.fingerprint);
    QCOMPARE(std::get<MergeResult>(readResponse(R"({"type":"merge_result"})").value()),
             MergeResult{});
    auto unknown = std::get<replies::Unknown>(readResponse(R"({"type":"log"})").value());
    QCOMPARE(unknown.type, QStringLiteral("log"));
    auto change = std::get<MergePlanResult>(
        readResponse(R"({"type":"merge_plan_result","changes":[)" + kChange + "]}").value());
    QVERIFY(!change.changes.at(0).detail);
    QCOMPARE(change.changes.at(0).deltaClass, QStringLiteral("addition"));
    QVERIFY(change.changes.at(0).autoApproved);
    auto node = std::get<SongGraph>(
        readResponse(R"({"type":"song_graph","nodes":[)" + kNode + "]}").value());
    // Wire keys map to differently spelled fields: short to shortId and class to deltaClass.
    QCOMPARE(node.nodes.at(0).shortId, QStringLiteral("a"));
    QVERIFY(!node.nodes.at(0).version);
    // total is unset when absent, and reads 299 back as 299 when given.
    QVERIFY(!node.total);
    QCOMPARE(std::get<SongGraph>(readResponse(R"({"type":"song_graph","total":299})").value()).total,
             std::optional<qint64>(299));
  }

  void eventLines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("caseIndex");
    // The expected column is the raw event variant index: 0 save, 1 error, 2 unknown, 3 discovery
    // change, and -1 for a line that must fail.
    QTest::newRow("save") << QByteArray(
        R"({"event":"save_detected","repo":"P","path":"/p","commit":"c","delta_count":3})")
                          << 0;
    // path is optional for a save event, but delta_count is required and must be a number.
    QTest::newRow("save without path")
        << QByteArray(R"({"event":"save_detected","repo":"P","commit":"c","delta_count":3})") << 0;
    QTest::newRow("save without delta_count")
        << QByteArray(R"({"event":"save_detected","repo":"P","commit":"c"})") << -1;
    QTest::newRow("save with delta_count as text") << QByteArray(
        R"({"event":"save_detected","repo":"P","commit":"c","delta_count":"3"})")
                                                   << -1;
    QTest::newRow("error") << QByteArray(R"({"event":"error","message":"m"})") << 1;
    QTest::newRow("error without message") << QByteArray(R"({"event":"error"})") << -1;
    QTest::newRow("conflict_found is unknown")
        << QByteArray(R"({"event":"conflict_found","repo":"P","conflicts":[]})") << 2;
    // A reply line has no event key and is not taken as an event.
    QTest::newRow("no event") << QByteArray(R"({"type":"ok"})") << -1;
    // discovered is a count here, and it is required.
    QTest::newRow("discovery changed")
        << QByteArray(R"({"event":"discovery_changed","discovered":2})") << 3;
    QTest::newRow("discovery changed without count")
        << QByteArray(R"({"event":"discovery_changed"})") << -1;
  }

  void eventLines() {
    QFETCH(QByteArray, line);
    QFETCH(int, caseIndex);
    auto event = readEvent(line);
    if (caseIndex < 0) {
      QVERIFY(!event.ok());
    } else {
      QVERIFY(event.ok());
      QCOMPARE(int(event.value().index()), caseIndex);
    }
  }

  void saveEventValues() {
    auto event = readEvent(R"({"event":"save_detected","repo":"P","commit":"c","delta_count":3})");
    // An absent path reads as an empty default.
    QCOMPARE(std::get<events::SaveDetected>(event.value()),
             (events::SaveDetected{.repo = "P", .path = {}, .commit = "c", .deltaCount = 3}));
  }

  // Rows pair a command with the JSON it must encode to; fields left unset must not appear.
  void writtenRequests_data() {
    QTest::addColumn<IPCCommand>("command");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("status alone") << IPCCommand{.cmd = "status"} << QByteArray(R"({"cmd":"status"})");
    QTest::newRow("absent keys left out")
        << IPCCommand{.cmd = "checkout_track", .repo = "P", .branch = "b", .file = "A.als"}
        << QByteArray(R"({"cmd":"checkout_track","repo":"P","branch":"b","file":"A.als"})");
    // Lists set to empty are written as [], unlike unset fields, so being set and not having
    // contents decides whether a key is written.
    QTest::newRow("empty lists kept")
        << IPCCommand{.cmd = "merge_apply",
                      .approved_ids = QStringList{},
                      .picks = std::vector<IPCMergeKeySide>{},
                      .fallback_sides = std::vector<IPCMergeKeySide>{}}
        << QByteArray(R"({"cmd":"merge_apply","approved_ids":[],"picks":[],"fallback_sides":[]})");
    // Each pick is written as an object with key_id and side.
    QTest::newRow("picks as objects")
        << IPCCommand{.cmd = "merge_apply",
                      .approved_ids = QStringList{"a1"},
                      .picks = std::vector<IPCMergeKeySide>{{"k", "into"}},
                      .fingerprint = "f"}
        << QByteArray(
               R"({"cmd":"merge_apply","approved_ids":["a1"],"picks":[{"key_id":"k","side":"into"}],"fingerprint":"f"})");
    // Quotes, backslash and newline are escaped and non-ASCII is written as raw UTF-8 bytes, so
    // the text stays on one line.
    QTest::newRow("quotes, backslash, newline, non-ASCII")
        << IPCCommand{.cmd = "song_rename", .file = "Sä\"ng\\\n.als", .to = "Ünder"}
        << QByteArray("{\"cmd\":\"song_rename\",\"file\":\"S\xc3\xa4\\\"ng\\\\\\n.als\","
                      "\"to\":\"\xc3\x9cnder\"}");
    // n is written as a JSON number, not as text.
    QTest::newRow("count as a number")
        << IPCCommand{.cmd = "song_graph", .repo = "P", .file = "A.als", .n = 200}
        << QByteArray(R"({"cmd":"song_graph","repo":"P","file":"A.als","n":200})");
    // versionCreateCommand trims the note, and a note that is blank after trimming is left out
    // entirely.
    QTest::newRow("trimmed note") << versionCreateCommand("P", "v1", "  \n fine mix \n")
                                  << QByteArray(R"({"cmd":"version_create","repo":"P","name":"v1","note":"fine mix"})");
    QTest::newRow("blank note left out") << versionCreateCommand("P", "v1", " \n\t ")
                                         << QByteArray(R"({"cmd":"version_create","repo":"P","name":"v1"})");
  }

  void writtenRequests() {
    QFETCH(IPCCommand, command);
    QFETCH(QByteArray, expected);
    QByteArray written = encodeCommand(command);
    // An encoded command must stay on one line and must hold no null values.
    QVERIFY(!written.contains('\n'));
    QVERIFY(!written.contains("null"));
    // Comparing parsed objects ignores key order and spacing; the check after it keeps a malformed
    // expected text from passing because both sides would parse to the same empty object.
    QCOMPARE(QJsonDocument::fromJson(written).object(), QJsonDocument::fromJson(expected).object());
    QVERIFY(!QJsonDocument::fromJson(expected).isNull());
  }

  void relativeTimes_data() {
    QTest::addColumn<qint64>("ago");
    QTest::addColumn<QString>("expected");
    // Under 60 s reads as just now, then whole minutes, hours and days rounded down: 3599 s gives
    // 59m and 86399 s gives 23h.
    QTest::newRow("59 s") << qint64(59) << "just now";
    QTest::newRow("60 s") << qint64(60) << "1m ago";
    QTest::newRow("3599 s") << qint64(3599) << "59m ago";
    QTest::newRow("3600 s") << qint64(3600) << "1h ago";
    QTest::newRow("86399 s") << qint64(86399) << "23h ago";
    QTest::newRow("86400 s") << qint64(86400) << "1d ago";
    // A time an hour in the future also reads as just now.
    QTest::newRow("an hour ahead") << qint64(-3600) << "just now";
  }

  void relativeTimes() {
    QFETCH(qint64, ago);
    QFETCH(QString, expected);
    // A fixed now keeps the rows independent of the clock; the timestamp is now minus ago, so the
    // 60 s row passes 1'799'999'940.
    const double now = 1'800'000'000.0;
    QCOMPARE(relativeTimeString(qint64(now) - ago, now), std::optional<QString>(expected));
  }

  // No timestamp gives no text at all rather than an empty string.
  void relativeTimeOfNothing() { QVERIFY(!relativeTimeString(std::nullopt, 0.0)); }

  void songRoutes() {
    QVERIFY((SongRoute{"P", "a.als"} == SongRoute{"P", "a.als"}));
    // A route that differs only in its file compares unequal.
    QVERIFY(!(SongRoute{"P", "a.als"} == SongRoute{"P", "b.als"}));
  }
};


QTEST_GUILESS_MAIN(ModelsTest)
#include "models_test.moc"
