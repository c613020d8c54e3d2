/*
 * Pins the exact JSON text that Response and Event values serialize to, with one golden line per
 * reply or event kind, and the lines produced when a value cannot be written. Shared helpers build
 * a hash and a merge conflict whose expected text is reused by the reply, event and conflict
 * cases, so a change to conflict encoding shows up in each. Values are written into a caller's
 * string by serialize, and reply_line and event_line add newline framing on top. The later tests
 * show that a failed serialize leaves the output string untouched, that a failed reply becomes an
 * error reply, and that a failed event becomes an empty line. The last test checks the UTF-8
 * validator behind those failures.
 */
#include "models/response.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "models/event.hpp"
#include "utf8.hpp"

namespace tarno::models {
namespace {

// Records a non-fatal failure carrying the error's message instead of aborting, so the caller's
// equality check still runs and reports the mismatch.
std::string written(const Response& response) {
  std::string out;
  auto ok = response.serialize(out);
  EXPECT_TRUE(ok) << ok.error().message();
  return out;
}

// Same as the Response overload, picked by argument type, for event values.
std::string written(const Event& event) {
  std::string out;
  auto ok = event.serialize(out);
  EXPECT_TRUE(ok) << ok.error().message();
  return out;
}

// Byte i is set to i*8, so the 32 values in kCountingHash run 0, 8, 16 … 248 and all fit in
// uint8_t; distinct values make any reordering or truncation visible in the output.
ContentHash counting_hash() {
  ContentHash hash;
  for (std::size_t i = 0; i < hash.bytes.size(); ++i)
    hash.bytes[i] = static_cast<std::uint8_t>(i * 8);
  return hash;
}
// A hash is written as a JSON array of decimal byte values.
constexpr std::string_view kCountingHash =
    "[0,8,16,24,32,40,48,56,64,72,80,88,96,104,112,120,128,136,144,152,160,168,176,184,192,200,"
    "208,216,224,232,240,248]";

// One record that covers a struct-valued field variant, a finite F64, a non-finite F64 and the
// unit-like Missing value.
MergeConflict param_conflict() {
  return MergeConflict{
      .id = {"c1"},
      .track_id = {"12"},
      .field = ConflictField::DeviceParam{.device = {"7"}, .param = "Gain"},
      .base_value = ConflictValue::F64{0.5},
      .left_value = ConflictValue::F64{std::numeric_limits<double>::infinity()},
      .right_value = ConflictValue::Missing{},
  };
}
// Infinity is written as null, Missing as a bare string and data-carrying variants as single-key
// objects, with keys in a fixed order.
constexpr std::string_view kParamConflict =
    R"({"id":"c1","track_id":"12","field":{"DeviceParam":{"device":"7","param":"Gain"}},)"
    R"("base_value":{"F64":0.5},"left_value":{"F64":null},"right_value":"Missing"})";

// Compares each reply kind byte for byte with its golden line; the cases also fix which optional
// fields are left out and which are written as null.
TEST(ResponseSerialize, GoldenReplyLines) {
  // Every field is set, including a negative last_saved, so signed values must pass through
  // unchanged.
  const FileState song{
      .filename = "Song.als",
      .branch = "song/Song.als/main",
      .is_modified = true,
      .last_version = SongVersionRef{.name = "v1", .commit = "abc"},
      .changed_since_version = false,
      .last_saved = -5,
      .variations = {{.name = "main", .is_current = true}},
      .head_commit = "def",
      .last_change_commit = "cde",
      .last_saved_is_registration = true,
  };
  // Only the names are set: the golden text shows unset optionals as null, empty vectors as [] and
  // bools as false, all still present.
  const FileState fresh{.filename = "New.als", .branch = "song/New.als/main"};
  const RepoStatus repo{
      .name = "Album",
      .path = "/music/Album",
      .current_branch = "main",
      .head_commit = "abc",
      .head_message = "line one\nline \"two\"\t\x01",
      .is_dirty = false,
      .file_states = {song, fresh},
      .size_bytes = 18446744073709551615u,
  };
  struct Case {
    Response response;
    std::string want;
  };
  // The golden lines show the omission rules: Status drops discovered when empty, MergeResult
  // drops degrade_reason and skipped, MergePendingState drops reason but keeps null from/into,
  // tags drop unset created, versions drop note but keep songs, plan changes drop empty detail,
  // and graph nodes drop version/registration. Some keys are renamed: change_class becomes "class"
  // and short_id becomes "short".
  const Case kCases[] = {
      {replies::Ok{}, R"({"type":"ok"})"},
      {replies::Status{.repos = {repo}},
       R"({"type":"status","repos":[{"name":"Album","path":"/music/Album","current_branch":"main",)"
       R"("head_commit":"abc","head_message":"line one\nline \"two\"\t\u0001","is_dirty":false,)"
       R"("file_states":[{"filename":"Song.als","branch":"song/Song.als/main","is_modified":true,)"
       R"("last_version":{"name":"v1","commit":"abc"},"changed_since_version":false,)"
       R"("last_saved":-5,"variations":[{"name":"main","is_current":true}],"head_commit":"def",)"
       R"("last_change_commit":"cde","last_saved_is_registration":true},)"
       R"({"filename":"New.als","branch":"song/New.als/main","is_modified":false,)"
       R"("last_version":null,"changed_since_version":false,"last_saved":null,"variations":[],)"
       R"("head_commit":null,"last_change_commit":null,"last_saved_is_registration":false}],)"
       R"("size_bytes":18446744073709551615,"created_at":null}]})"},
      {replies::Status{.discovered = {{.path = "/x/Y", .name = "Y", .als_files = {"a.als"}}}},
       R"({"type":"status","repos":[],"discovered":[{"path":"/x/Y","name":"Y","als_files":["a.als"]}]})"},
      {replies::Branches{.branches = {{.name = "main", .is_current = true, .head_commit = "abc"}}},
       R"({"type":"branches","branches":[{"name":"main","is_current":true,"head_commit":"abc"}]})"},
      {replies::MergeResult{.auto_merged = 2},
       R"({"type":"merge_result","conflicts":[],"auto_merged":2})"},
      {replies::MergeResult{.conflicts = {param_conflict()},
                            .auto_merged = 0,
                            .degrade_reason = "splice failed",
                            .skipped = {"~ a"}},
       R"({"type":"merge_result","conflicts":[)" + std::string(kParamConflict) +
           R"(],"auto_merged":0,"degrade_reason":"splice failed","skipped":["~ a"]})"},
      {replies::MergePreviewResult{
           .additions = 1, .benign = 2, .removals = {"- x"}, .overwrites = {}},
       R"({"type":"merge_preview_result","additions":1,"benign":2,"removals":["- x"],"overwrites":[]})"},
      {replies::MergePendingState{},
       R"({"type":"merge_pending_state","from":null,"into":null,"conflicts":[]})"},
      {replies::MergePendingState{.from = "a", .into = "b", .reason = "both changed"},
       R"({"type":"merge_pending_state","from":"a","into":"b","conflicts":[],"reason":"both changed"})"},
      {replies::MergePlanResult{
           .changes = {{.id = "1",
                        .side = "from",
                        .change_class = DeltaClass::ContentOverwrite,
                        .summary = "s",
                        .category = "Clips",
                        .auto_approved = true},
                       {.id = "2",
                        .side = "into",
                        .change_class = DeltaClass::Benign,
                        .summary = "t",
                        .detail = "d",
                        .category = "Tracks",
                        .forced_pick = true}},
           .picks =
               {{.key_id = "k", .key_summary = "ks", .from_summary = "f", .into_summary = "i"}},
           .fallbacks = {{.key_id = "g", .region_summary = "r"}},
           .clean = false,
           .fingerprint = "fp"},
       R"({"type":"merge_plan_result","changes":[)"
       R"({"id":"1","side":"from","class":"content_overwrite","summary":"s","category":"Clips","auto_approved":true,"forced_pick":false},)"
       R"({"id":"2","side":"into","class":"benign","summary":"t","detail":"d","category":"Tracks","auto_approved":false,"forced_pick":true}],)"
       R"("picks":[{"key_id":"k","key_summary":"ks","from_summary":"f","into_summary":"i"}],)"
       R"("fallbacks":[{"key_id":"g","region_summary":"r"}],"clean":false,"fingerprint":"fp"})"},
      {replies::Log{.commits = {{.id = "abc", .message = "m", .timestamp = -1}}},
       R"({"type":"log","commits":[{"id":"abc","message":"m","timestamp":-1}]})"},
      {replies::SongGraph{
           .nodes = {{.id = "abc",
                      .short_id = "ab",
                      .message = "m",
                      .timestamp = 7,
                      .parents = {"p1", "p2"},
                      .lane = 1,
                      .variation = "main",
                      .is_merge = true,
                      .is_tip = false},
                     {.id = "def", .short_id = "de", .is_tip = true, .version = "v1", .registration = true}},
           .lanes = {"main", "alt"},
           .current = "main",
           .total = 300,
           .saves = 299},
       R"({"type":"song_graph","nodes":[{"id":"abc","short":"ab","message":"m","timestamp":7,)"
       R"("parents":["p1","p2"],"lane":1,"variation":"main","is_merge":true,"is_tip":false},)"
       R"({"id":"def","short":"de","message":"","timestamp":0,"parents":[],"lane":0,"variation":"",)"
       R"("is_merge":false,"is_tip":true,"version":"v1","registration":true}],"lanes":["main","alt"],)"
       R"("current":"main","total":300,"saves":299})"},
      {replies::Tags{.tags = {{.name = "v1", .commit = "abc"},
                              {.name = "v2", .commit = "def", .created = 9}}},
       R"({"type":"tags","tags":[{"name":"v1","commit":"abc"},{"name":"v2","commit":"def","created":9}]})"},
      {replies::Versions{
           .versions = {{.name = "Album 1", .created = "2026-12-14"},
                        {.name = "Album 2",
                         .created = "2026-12-15",
                         .note = "n",
                         .songs = {{.file = "A.als", .variation = "main", .commit = "abc"}}}}},
       R"({"type":"versions","versions":[{"name":"Album 1","created":"2026-12-14","songs":[]},)"
       R"({"name":"Album 2","created":"2026-12-15","note":"n","songs":[{"file":"A.als","variation":"main","commit":"abc"}]}]})"},
      {replies::Discovered{}, R"({"type":"discovered","projects":[]})"},
      {replies::WatchPaths{.paths = {"/a", "/b c/ü"}},
       R"({"type":"watch_paths","paths":["/a","/b c/ü"]})"},
      {replies::LaunchdInfo{.installed = true}, R"({"type":"launchd_info","installed":true})"},
      {replies::SongVersionRestored{.file = "A.als", .name = "v1"},
       R"({"type":"song_version_restored","file":"A.als","name":"v1"})"},
      {replies::VariationDeleted{.file = "A.als", .name = "alt"},
       R"({"type":"variation_deleted","file":"A.als","name":"alt"})"},
      {replies::SongRenamed{.from = "A.als", .to = "B.als"},
       R"({"type":"song_renamed","from":"A.als","to":"B.als"})"},
      {replies::ProjectRenamed{.name = "New"}, R"({"type":"project_renamed","name":"New"})"},
      {replies::VariationRenamed{.file = "A.als", .from = "a", .to = "b"},
       R"({"type":"variation_renamed","file":"A.als","from":"a","to":"b"})"},
      {replies::SongDeleted{.file = "A.als"}, R"({"type":"song_deleted","file":"A.als"})"},
      {error_response("Invalid command: missing field `branch`"),
       R"({"type":"error","message":"Invalid command: missing field `branch`"})"},
  };
  // Collects each case's variant index; because a set ignores duplicates, the size check at the
  // end counts distinct kinds rather than cases.
  std::set<std::size_t> kinds;
  for (const auto& c : kCases) {
    // Labels any failure with the expected line, so the failing case can be found among the many.
    SCOPED_TRACE(c.want);
    kinds.insert(c.response.kind.index());
    const std::string out = written(c.response);
    EXPECT_EQ(out, c.want);
    // The first key is always "type", and it matches the kind's name.
    const auto parsed = nlohmann::ordered_json::parse(out);
    EXPECT_EQ(parsed.begin().key(), "type");
    // The type() accessor and the written tag must agree for every kind.
    EXPECT_EQ(parsed["type"], c.response.type());
  }
  // diff_result is checked on its own below; every other kind is here.
  EXPECT_EQ(kinds.size(), std::variant_size_v<ResponseKind> - 1);
}

// The expected line is built from each delta's own serialize() output, so the reply must embed
// that text as it stands rather than re-encode it.
TEST(ResponseSerialize, DiffResultCarriesTheModelsOwnBytes) {
  const Track track{.id = {"3"}, .name = "Bass", .kind = TrackKind::Midi, .volume = 0.85};
  // One delta for each encoding of interest: a nested Track, a NaN tempo, and a content change
  // from an empty hash to counting_hash.
  const std::vector<SemanticDelta> deltas = {
      SemanticDelta::TrackAdded{.track = track},
      SemanticDelta::TempoChanged{.from = 120.0, .to = std::nan("")},
      SemanticDelta::ClipContentChanged{
          .track = {"3"}, .clip = {"9"}, .from = {}, .to = counting_hash()},
  };
  const DeltaSummary row{.kind = "add", .category = "Tracks added", .text = "Bass"};
  std::string want = R"({"type":"diff_result","deltas":[)";
  // Joins delta texts with commas; i==0 gets no leading comma.
  for (std::size_t i = 0; i < deltas.size(); ++i) want += (i ? "," : "") + deltas[i].serialize();
  want += R"(],"summaries":[{"kind":"add","category":"Tracks added","text":"Bass"}]})";
  const std::string out = written(replies::DiffResult{.deltas = deltas, .summaries = {row}});
  EXPECT_EQ(out, want);
  // The hash inside the delta must use the same byte-array form as in conflicts.
  EXPECT_NE(out.find(std::string(kCountingHash)), std::string::npos);
  // A non-finite double becomes null inside delta text as well.
  EXPECT_NE(out.find(R"("to":null)"), std::string::npos);  // NaN tempo
}

// Conflict fields and values use external tagging: unit variants are a bare name string,
// single-value variants are {"Name": value}, and multi-field variants are {"Name": {fields}}.
TEST(ResponseSerialize, ConflictRecordsAreExternallyTagged) {
  struct Case {
    MergeConflict conflict;
    std::string want;
  };
  // c3 covers float edges: -0.0 keeps its sign, 1e300 stays in exponent form and NaN becomes null.
  // c4–c7 leave the values defaulted, which shows that a default ConflictValue writes as Missing.
  const Case kCases[] = {
      {param_conflict(), std::string(kParamConflict)},
      {{.id = {"c2"},
        .track_id = {"1"},
        .field = ConflictField::ClipContent{.clip = {"4"}},
        .base_value = ConflictValue::Hash{counting_hash()},
        .left_value = ConflictValue::String{"x"},
        .right_value = ConflictValue::Bool{true}},
       R"({"id":"c2","track_id":"1","field":{"ClipContent":"4"},"base_value":{"Hash":)" +
           std::string(kCountingHash) +
           R"(},"left_value":{"String":"x"},"right_value":{"Bool":true}})"},
      {{.id = {"c3"},
        .track_id = {"1"},
        .field = ConflictField::ClipPosition{.clip = {"4"}},
        .base_value = ConflictValue::F64{-0.0},
        .left_value = ConflictValue::F64{1e300},
        .right_value = ConflictValue::F64{std::nan("")}},
       R"({"id":"c3","track_id":"1","field":{"ClipPosition":"4"},"base_value":{"F64":-0.0},)"
       R"("left_value":{"F64":1e300},"right_value":{"F64":null}})"},
      {{.id = {"c4"}, .track_id = {"1"}, .field = ConflictField::ClipLength{.clip = {"4"}}},
       R"({"id":"c4","track_id":"1","field":{"ClipLength":"4"},"base_value":"Missing",)"
       R"("left_value":"Missing","right_value":"Missing"})"},
      {{.id = {"c5"}, .track_id = {"1"}, .field = ConflictField::TrackVolume{}},
       R"({"id":"c5","track_id":"1","field":"TrackVolume","base_value":"Missing","left_value":"Missing","right_value":"Missing"})"},
      {{.id = {"c6"}, .track_id = {"1"}, .field = ConflictField::TrackPan{}},
       R"({"id":"c6","track_id":"1","field":"TrackPan","base_value":"Missing","left_value":"Missing","right_value":"Missing"})"},
      {{.id = {"c7"}, .track_id = {"1"}, .field = ConflictField::TrackName{}},
       R"({"id":"c7","track_id":"1","field":"TrackName","base_value":"Missing","left_value":"Missing","right_value":"Missing"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    // Writes the conflict straight through the JSON writer, so only the conflict encoding is
    // tested, without any reply around it.
    json::Writer out;
    write_json(out, c.conflict);
    EXPECT_EQ(out.text(), c.want);
  }
  // debug_text has a separate struct-style form that wraps ids in their type name and prints
  // infinity as inf rather than null.
  EXPECT_EQ(
      debug_text(param_conflict()),
      R"(MergeConflict { id: ConflictId("c1"), track_id: TrackId("12"), field: DeviceParam { )"
      R"(device: DeviceId("7"), param: "Gain" }, base_value: F64(0.5), left_value: F64(inf), )"
      R"(right_value: Missing })");
}

// Events are tagged by an "event" key instead of "type", and event_line equals the serialized text
// plus one trailing newline.
TEST(EventSerialize, GoldenEventLines) {
  struct Case {
    Event event;
    std::string want;
  };
  const Case kCases[] = {
      {events::SaveDetected{
           .repo = "Album", .path = "/music/Album", .commit = "abc", .delta_count = 0},
       R"({"event":"save_detected","repo":"Album","path":"/music/Album","commit":"abc","delta_count":0})"},
      {events::ConflictFound{.repo = "Album", .conflicts = {param_conflict()}},
       R"({"event":"conflict_found","repo":"Album","conflicts":[)" + std::string(kParamConflict) +
           "]}"},
      {events::Error{.message = "boom"}, R"({"event":"error","message":"boom"})"},
      {events::DiscoveryChanged{.discovered = 2}, R"({"event":"discovery_changed","discovered":2})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(written(c.event), c.want);
    EXPECT_EQ(event_line(c.event), c.want + "\n");
  }
}

// serialize names which kind of string held invalid UTF-8 ("path" or "text"), and reply_line turns
// that failure into an error reply that quotes the message.
TEST(ReplyLine, UnwritableReplyBecomesAnErrorReply) {
  // The literal is split because A is a hex digit and would otherwise be taken into the \x escape.
  const std::string bad_path =
      "/music/\xff"
      "Album";
  struct Case {
    Response response;
    std::string fault;
  };
  // Invalid bytes are caught wherever they sit: in a repo path, in a discovered path, in the
  // second of several watch paths, at the end of a commit message, and in an error reply's own
  // message.
  const Case kCases[] = {
      {replies::Status{.repos = {{.name = "A", .path = bad_path}}},
       "path contains invalid UTF-8 characters"},
      {replies::Status{.discovered = {{.path = bad_path}}},
       "path contains invalid UTF-8 characters"},
      {replies::WatchPaths{.paths = {"/ok", bad_path}}, "path contains invalid UTF-8 characters"},
      {replies::Log{.commits = {{.message = "caf\xc3"}}}, "text contains invalid UTF-8 characters"},
      {error_response("\xed\xa0\x80"), "text contains invalid UTF-8 characters"},  // a surrogate
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fault);
    // Filled in beforehand to show that a failed serialize leaves the caller's string as it was,
    // not half-written.
    std::string out = "kept";
    auto result = c.response.serialize(out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.fault);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(reply_line(c.response),
              R"({"type":"error","message":"Reply could not be written: )" + c.fault + "\"}\n");
  }
  // A writable reply comes out of reply_line unchanged except for the appended newline.
  EXPECT_EQ(reply_line(replies::Ok{}), "{\"type\":\"ok\"}\n");
}

// Events have no error fallback: an event that cannot be written gives an empty line, so nothing
// is emitted.
TEST(EventLine, UnwritableEventIsDropped) {
  // Uses the same overlong sequence that the validator cases reject.
  const Event event = events::SaveDetected{.repo = "A", .path = "/music/\xc0\xaf", .commit = "abc"};
  std::string out;
  auto result = event.serialize(out);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(event_line(event), "");
}

// The accepted cases include the empty string and the highest code point; the rejected ones
// include truncated, overlong and surrogate sequences and a stray byte between ASCII letters.
TEST(IsValidUtf8, AcceptsOnlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    bool want;
  };
  // A literal is split wherever a hex escape is followed by a hex-digit letter such as b, which
  // would otherwise join the escape.
  const Case kCases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xbc", true},
      {"\xe2\x86\x92", true},
      {"\xf0\x9f\x8e\xb5", true},
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\xff", false},
      {"\xc3", false},
      {"\xc0\xaf", false},  // overlong
      {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},  // surrogate
      {"\xf4\x90\x80\x80", false},
      {"\xf8\x88\x80\x80\x80", false},
      {"\xe2\x86", false},
      {"a\x80"
       "b",
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf8::is_valid(c.bytes), c.want);
  }
}

}  // namespace
}  // namespace tarno::models
