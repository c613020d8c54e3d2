/*
 * Checks how one request line becomes a Command or a fault message, and what the parsed commands
 * expose afterwards. The golden table feeds lines through Command::deserialize and compares either
 * the logged debug text or the fault text. Faults come from two stages: stage 1 reads the JSON and
 * the `cmd` tag and reports a line and column, and stage 2 reads the kind's own members and
 * reports no position. Further tests check that a fault becomes a one-line error reply, that each
 * listed name selects its own kind, and which kinds expose a mutable repo address.
 */
#include "models/command.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "models/response.hpp"

namespace tarno::models {
namespace {

// What a client gets for one line: the command as the dispatcher logs it, or
// the fault description that follows "Invalid command: ".
std::string outcome(std::string_view line) {
  // Parsing succeeds or holds an error, and the two outcomes get different forms: a fault is
  // prefixed with "error: " so it cannot be mistaken for a kind's debug text such as "Status".
  auto command = Command::deserialize(line);
  if (!command) return "error: " + command.error().message();
  return debug_text(*command);
}

// For example, nested(3) gives {"cmd":"status","x":[[]]}. The prefix before the arrays is 20
// characters long, so in nested(128) the 127th '[' opens level 128 at column 147, which is the
// column the recursion fault reports.
std::string nested(std::size_t levels) {
  // The request object is level 1; the member adds levels - 1 arrays.
  return R"({"cmd":"status","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
         "}";
}

// The list that the unknown-variant fault carries after "expected one of ", with each name in
// backticks. Several expected texts splice it in so the list is written once. It holds 46 names,
// matching the count that EveryNameReadsAsItsOwnKind asserts.
constexpr std::string_view kAllNames =
    "`status`, `init`, `branch_list`, `branch_create`, `checkout`, `checkout_track`, `commit`, "
    "`diff`, `diff_track`, `branch_track`, `variation_list`, `song_version_create`, "
    "`song_version_list`, `song_graph`, `song_version_restore`, `song_version_delete`, "
    "`variation_delete`, `variation_rename`, `song_rename`, `project_rename`, `song_delete`, "
    "`version_create`, `version_list`, `version_restore`, `merge`, `merge_preview`, "
    "`merge_plan`, `merge_apply`, `resolve`, `merge_pending`, `merge_abort`, `revert`, "
    "`tag_create`, `tag_list`, `log`, `discover`, `watch_path_add`, `watch_path_remove`, "
    "`watch_path_list`, `rescan`, `launchd_install`, `launchd_uninstall`, `launchd_status`, "
    "`push`, `pull`, `shutdown`";

// Columns count the characters consumed when the fault was raised. For {"repo":"abcd"}, which is
// 15 characters long, the missing `cmd` is noticed only at the closing brace, so it is reported at
// column 15. An empty line reports column 0, and three spaces report column 3.
TEST(CommandDeserialize, GoldenRequestLines) {
  struct Case {
    std::string line;
    std::string want;
  };
  // Stage 2 faults name only the member and the type it expected. A member whose key differs only
  // in case, such as "Branch", counts as an unknown member and is skipped rather than being read
  // as `branch`.
  const Case kCases[] = {
      // Kinds without keys ignore every other member, whatever it holds.
      {R"({"cmd":"status","repo":"x","other":[1,{"a":[null]}]})", "Status"},
      {R"(  {"cmd":"shutdown","n":-1}  )", "Shutdown"},
      // Stage 1 faults carry the position.
      {R"({"repo":"abcd"})", "error: missing field `cmd` at line 1 column 15"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"   ", "error: EOF while parsing a value at line 1 column 3"},
      {R"({"cmd":"Status"})", "error: unknown variant `Status`, expected one of " +
                                  std::string(kAllNames) + " at line 1 column 15"},
      {R"({"cmd":5})",
       "error: invalid type: integer `5`, expected variant identifier at line 1 column 8"},
      {R"({"cmd":["status"]})",
       "error: invalid type: sequence, expected variant identifier at line 1 column 8"},
      {R"({"cmd":"status","cmd":"status"})", "error: duplicate field `cmd` at line 1 column 21"},
      {R"("status")",
       "error: invalid type: string \"status\", expected internally tagged enum Command at line 1 "
       "column 8"},
      {"null",
       "error: invalid type: null, expected internally tagged enum Command at line 1 column 4"},
      {"17",
       "error: invalid type: integer `17`, expected internally tagged enum Command at line 1 "
       "column 2"},
      {R"(["checkout","r","main"])",
       "error: invalid type: sequence, expected internally tagged enum Command at line 1 column 1"},
      {R"({"cmd":"status"}{"cmd":"status"})", "error: trailing characters at line 1 column 17"},
      {R"({"cmd":"status"})"
       "\r",
       "Status"},
      // The first fault of the line wins: a tag fault before a later syntax
      // fault, a syntax fault before a later tag, stage 1 before stage 2.
      {R"({"cmd":"nope",)", "error: unknown variant `nope`, expected one of " +
                                std::string(kAllNames) + " at line 1 column 13"},
      {R"({"repo":,"cmd":"status"})", "error: expected value at line 1 column 9"},
      {R"({"cmd":"status")", "error: EOF while parsing an object at line 1 column 15"},
      {R"({"repo":"x"} junk)", "error: missing field `cmd` at line 1 column 12"},
      {R"({"cmd":"checkout"} junk)", "error: trailing characters at line 1 column 20"},
      {R"({"x":"\q","cmd":"nope"})", "error: invalid escape at line 1 column 8"},
      // Nesting: the request object is level 1 of at most 127.
      {nested(127), "Status"},
      {nested(128), "error: recursion limit exceeded at line 1 column 147"},
      // Stage 2 faults carry no position.
      {R"({"cmd":"checkout","repo":"r"})", "error: missing field `branch`"},
      {R"({"cmd":"checkout","repo":"r","branch":null})",
       "error: invalid type: null, expected a string"},
      {R"({"cmd":"checkout","repo":"r","branch":"b","path":null})",
       R"(Checkout { repo: "r", branch: "b", path: None })"},
      {R"({"cmd":"checkout","repo":"r","branch":"b","branch":"c"})",
       "error: duplicate field `branch`"},
      {R"({"cmd":"checkout","branch":5,"branch":"c"})",
       "error: invalid type: integer `5`, expected a string"},
      {R"({"cmd":"checkout","repo":"r","Branch":5,"branch":"b","path":"/p"})",
       R"(Checkout { repo: "r", branch: "b", path: Some("/p") })"},
      {R"({"cmd":"checkout","repo":7})", "error: invalid type: integer `7`, expected a string"},
      {R"({"cmd":"init","path":7})", "error: invalid type: integer `7`, expected path string"},
      {R"({"cmd":"init","repo":"r"})", "error: missing field `path`"},
      {R"({"cmd":"init","repo":5,"path":"/p"})", R"(Init { path: "/p" })"},
      {R"({"cmd":"watch_path_add","path":null})",
       "error: invalid type: null, expected path string"},
      {R"({"cmd":"commit","repo":"a\"b\n","message":null})",
       R"(Commit { repo: "a\"b\n", message: None, path: None })"},
      // Counts.
      {R"({"cmd":"log","repo":"r","n":-1})", "error: invalid value: integer `-1`, expected usize"},
      {R"({"cmd":"log","repo":"r","n":1.5})",
       "error: invalid type: floating point `1.5`, expected usize"},
      {R"({"cmd":"log","repo":"r","n":"5"})", "error: invalid type: string \"5\", expected usize"},
      {R"({"cmd":"log","repo":"r","n":null})", R"(Log { repo: "r", n: None, path: None })"},
      {R"({"cmd":"log","repo":"r","n":18446744073709551615})",
       R"(Log { repo: "r", n: Some(18446744073709551615), path: None })"},
      {R"({"cmd":"song_graph","repo":"r","file":"A.als","n":0})",
       R"(SongGraph { repo: "r", file: "A.als", n: Some(0), path: None })"},
      // Song commands.
      {R"({"cmd":"song_rename","repo":"r","file":"A.als","to":"B","path":"/p"})",
       R"(SongRename { repo: "r", file: "A.als", to: "B" })"},
      {R"({"cmd":"song_rename","repo":"r","file":"A.als"})", "error: missing field `to`"},
      {R"({"cmd":"diff_track","repo":"r","file":"A.als","base":"a"})",
       "error: missing field `head`"},
      {R"({"cmd":"version_list","repo":"r","file":null})",
       R"(VersionList { repo: "r", path: None })"},
      {R"({"cmd":"song_delete","repo":"r","file":null})",
       "error: invalid type: null, expected a string"},
      // Merge commands.
      {R"({"cmd":"merge","repo":"r","from":"a","into":"b"})",
       R"(Merge { repo: "r", from: "a", into: "b", file: None, path: None })"},
      {R"({"cmd":"merge_plan","repo":"r","from":"a","into":"b"})", "error: missing field `file`"},
      {R"({"cmd":"merge_apply","repo":"r","file":"A.als","from":"a","into":"b","fingerprint":null})",
       R"(MergeApply { repo: "r", file: "A.als", from: "a", into: "b", fingerprint: None, approved_ids: [], picks: [], fallback_sides: [], path: None })"},
      {R"({"cmd":"merge_apply","repo":"r","file":"f","from":"a","into":"b","approved_ids":["x","y"],"picks":[{"side":"from","key_id":"k","extra":1}],"fallback_sides":[{"key_id":"g","side":"into"}]})",
       R"(MergeApply { repo: "r", file: "f", from: "a", into: "b", fingerprint: None, approved_ids: ["x", "y"], picks: [MergeApplyPick { key_id: "k", side: "from" }], fallback_sides: [MergeApplyFallbackSide { key_id: "g", side: "into" }], path: None })"},
      {R"({"cmd":"merge_apply","repo":"r","file":"f","from":"a","into":"b","picks":null})",
       "error: invalid type: null, expected a sequence"},
      {R"({"cmd":"merge_apply","picks":[{"side":"from"}]})", "error: missing field `key_id`"},
      {R"({"cmd":"merge_apply","picks":[{"key_id":"k","side":"a","side":"b"}]})",
       "error: duplicate field `side`"},
      {R"({"cmd":"merge_apply","fallback_sides":[5]})",
       "error: invalid type: integer `5`, expected struct MergeApplyFallbackSide"},
      {R"({"cmd":"merge_apply","approved_ids":[1]})",
       "error: invalid type: integer `1`, expected a string"},
      {R"({"cmd":"resolve","repo":"r","conflict_id":"c","choice":"TakeBase"})",
       R"(Resolve { repo: "r", conflict_id: "c", choice: TakeBase, path: None })"},
      {R"({"cmd":"resolve","repo":"r","conflict_id":"c","choice":"takeleft"})",
       "error: unknown variant `takeleft`, expected one of `TakeLeft`, `TakeRight`, `TakeBase`"},
      {R"({"cmd":"resolve","choice":5})",
       "error: invalid type: integer `5`, expected string or map"},
      {R"({"cmd":"resolve","repo":"r","conflict_id":"c","choice":{"TakeRight":null}})",
       R"(Resolve { repo: "r", conflict_id: "c", choice: TakeRight, path: None })"},
      {R"({"cmd":"resolve","choice":{"TakeRight":null,"TakeBase":null}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"cmd":"resolve","conflict_id":"c"})", "error: missing field `repo`"},
      {R"({"cmd":"push","repo":"r","remote":"origin"})",
       R"(Push { repo: "r", remote: Some("origin"), path: None })"},
      // A NUL would cut a text short where it reaches git or a path: refused in any key.
      {R"({"cmd":"merge_apply","repo":"r","file":"A.als","from":"song/A.als/alt\u0000x","into":"b"})",
       "error: invalid value: `from` holds a NUL character"},
      {R"({"cmd":"merge","repo":"r","from":"a","into":"b\u0000"})",
       "error: invalid value: `into` holds a NUL character"},
      {R"({"cmd":"branch_track","repo":"r","file":"A.als\u0000.txt","name":"n"})",
       "error: invalid value: `file` holds a NUL character"},
      {R"({"cmd":"merge_apply","repo":"r","file":"f","from":"a","into":"b","picks":[{"key_id":"k\u0000","side":"from"}]})",
       "error: invalid value: `picks` holds a NUL character"},
      {R"({"cmd":"init","path":"/tmp/a\u0000b"})", "error: invalid value: `path` holds a NUL character"},
      {R"({"cmd":"commit","repo":"r","message":"one\u0000two"})",
       "error: invalid value: `message` holds a NUL character"},
  };
  // Every case runs even after an earlier one fails. The trace attaches the input line, so a
  // failure shows which request produced it.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(outcome(c.line), c.want);
  }
}

// In the raw JSON, the name holds an escaped quote and an escaped newline. The fault stops at
// column 15, the string's closing quote.
TEST(CommandDeserialize, FaultBecomesOneErrorReplyLine) {
  // The unknown name is quoted raw in the fault; the reply escapes it, so the
  // reply stays on one line.
  auto command = Command::deserialize(R"({"cmd":"a\"b\n"})");
  // The reply is only meaningful for a failed parse, so the test stops here if the bad name
  // somehow parsed.
  ASSERT_FALSE(command);
  // Building the reply re-escapes the quote and the newline, so they appear as \" and \n again.
  // The single trailing "\n" is the only line break, and it ends the reply line.
  EXPECT_EQ(
      reply_line(error_response("Invalid command: " + command.error().message())),
      R"({"type":"error","message":"Invalid command: unknown variant `a\"b\n`, expected one of )" +
          std::string(kAllNames) + " at line 1 column 15\"}\n");
}

// The position of each entry in command_names must equal the index of the kind's alternative, so
// the name table and the kind's alternatives have to stay in the same order.
TEST(CommandDeserialize, EveryNameReadsAsItsOwnKind) {
  const auto names = command_names();
  // Adding or removing a kind changes this count, kAllNames and the golden unknown-variant texts
  // together.
  ASSERT_EQ(names.size(), 46u);
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].cmd);
    // A name listed twice would make one kind unreachable, so every name must be unique.
    EXPECT_TRUE(seen.insert(names[i].cmd).second);
    // Every key any kind has, each a valid value of its kind.
    const std::string line = std::string(R"({"cmd":")") + std::string(names[i].cmd) +
                             R"(","repo":"r","path":"/p","branch":"b","name":"n","file":"f",)"
                             R"("base":"a","head":"b","from":"a","into":"b","to":"t",)"
                             R"("commit_id":"c","conflict_id":"c","choice":"TakeLeft"})";
    // The line carries every key any kind reads, and kinds without keys ignore the other members.
    // Each kind therefore finds all the members it requires, for example `choice` for resolve, and
    // parsing must succeed for all 46.
    auto command = Command::deserialize(line);
    ASSERT_TRUE(command) << command.error().message();
    // Comparing with the loop index ties the parsed alternative to the name's position in the
    // table.
    EXPECT_EQ(command->kind.index(), i);
    EXPECT_EQ(command->name(), names[i].cmd);
    // kind_name is the CamelCase form that the debug text begins with, for example "Status" for
    // "status".
    EXPECT_EQ(command->kind_name(), names[i].kind);
    EXPECT_TRUE(debug_text(*command).starts_with(names[i].kind));
  }
}

// There are 13 kinds here, which leaves 33 of the 46 that must expose a repo address.
TEST(CommandRepoAddressing, ThirteenKindsCarryNoAddress) {
  const std::set<std::string_view> kUnaddressed = {"status",
                                                   "init",
                                                   "song_rename",
                                                   "project_rename",
                                                   "discover",
                                                   "watch_path_add",
                                                   "watch_path_remove",
                                                   "watch_path_list",
                                                   "rescan",
                                                   "launchd_install",
                                                   "launchd_uninstall",
                                                   "launchd_status",
                                                   "shutdown"};
  // The request line has the same shape as in the previous test, so every kind parses and only its
  // addressing differs.
  for (const auto& name : command_names()) {
    SCOPED_TRACE(name.cmd);
    auto command =
        Command::deserialize(std::string(R"({"cmd":")") + std::string(name.cmd) +
                             R"(","repo":"r","path":"/p","branch":"b","name":"n",)"
                             R"("file":"f","base":"a","head":"b","from":"a","into":"b",)"
                             R"("to":"t","commit_id":"c","conflict_id":"c","choice":"TakeLeft"})");
    ASSERT_TRUE(command);
    // The result is empty for the unaddressed kinds. For the other kinds, it gives access to the
    // repo and path members the line set.
    auto addressing = command->repo_addressing_mut();
    // Fails in either direction: an addressed kind that returns nothing, or an unaddressed kind
    // that returns an address.
    EXPECT_EQ(addressing.has_value(), !kUnaddressed.contains(name.cmd));
    if (!addressing) continue;
    EXPECT_EQ(addressing->repo, "r");
    EXPECT_EQ(addressing->path, std::filesystem::path("/p"));
    // The access is mutable: changes land in the command itself.
    addressing->repo = "Named";
    // Clearing the path checks that the optional member itself can be written through, not only
    // the repo text.
    addressing->path.reset();
    // A second fetch shows whether the earlier writes reached the stored command rather than a
    // copy held by the first result.
    auto again = command->repo_addressing_mut();
    EXPECT_EQ(again->repo, "Named");
    EXPECT_FALSE(again->path.has_value());
  }
}

}  // namespace
}  // namespace tarno::models
