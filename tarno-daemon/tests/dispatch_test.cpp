// The dispatcher and its read-only commands, on a real repository in a temp
// folder registered as the project "Demo".

#include "handlers/dispatch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "fixtures/git_repo.hpp"
#include "fixtures/set_builder.hpp"
#include "fixtures/support.hpp"
#include "launchd.hpp"
#include "scopes.hpp"
#include "versions.hpp"

namespace tarno::handlers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::git_out;
using testing::TempDir;

// Builds a full fixture set in which only the tempo is set, so two such blobs differ in the tempo
// alone.
std::string set_bytes(double tempo) {
  auto spec = testing::full_set();
  spec.tempo = tempo;
  return testing::als_bytes(spec);
}

// Each test gets a new temp folder used as home and state. In it are a real repository registered
// as "Demo" and a plain folder registered as "Plain", both held in a DaemonState. Requests go
// through the same deserialize, dispatch and reply_line path a client line would take.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Home and state point into the temp folder before the repository, the state and any saved
    // scope are made below.
    tarno::testing::use_temp_home_and_state(dir_.path());
    project_ = dir_ / "Demo";
    auto repo = git::init_repo(project_);
    ASSERT_TRUE(repo) << repo.error().message();
    repo_ = std::move(*repo);
    // "Plain" is registered but holds no repository, so its name resolves and opening it then
    // fails.
    fs::create_directories(dir_ / "NotARepo");
    state_ = std::make_unique<DaemonState>(std::vector<config::RepoConfig>{
        {.path = project_, .name = "Demo", .auto_push = false},
        {.path = dir_ / "NotARepo", .name = "Plain", .auto_push = false}});

    // song/Song.als/main: tempo 120, then 128 with a second song New.als.
    ASSERT_TRUE(git::create_branch_from(*repo_, "song/Song.als/main", "main"));
    // base_ is the first save, at tempo 120. The next save adds New.als, at tempo 99, and head_
    // sets Song.als to tempo 128. From base_ to head_, Song.als changes only in tempo and New.als
    // exists only in head_.
    base_ = commit("song/Song.als/main", "Song.als", set_bytes(120));
    commit("song/Song.als/main", "New.als", set_bytes(99));
    head_ = commit("song/Song.als/main", "Song.als", set_bytes(128));
    // The variation alt starts from the first save and changes the tempo.
    ASSERT_TRUE(git::create_branch_from(*repo_, "song/Song.als/alt", "song/Song.als/main"));
    // alt is created at main's tip, which already holds New.als, and moves Song.als to tempo 90.
    // So alt and main differ only in Song.als's tempo, 90 against 128.
    commit("song/Song.als/alt", "Song.als", set_bytes(90));
  }

  std::string commit(const std::string& branch, const std::string& file, const std::string& bytes) {
    // Each save has the message "save" and no second parent.
    auto id = git::commit_bytes_to_branch(*repo_, branch, file, bytes, "save", std::nullopt);
    EXPECT_TRUE(id) << id.error().message();
    // On a failure, the test goes on with an empty id after a non-fatal failure has been recorded.
    return id ? id->hex() : "";
  }

  // The reply to one request line, as JSON.
  json run(const std::string& line) {
    auto command = models::Command::deserialize(line);
    EXPECT_TRUE(command) << line << ": " << command.error().message();
    // A line that does not deserialize gives null JSON, so the caller's checks fail instead of
    // dispatch running.
    if (!command) return json();
    // The reply is turned into its wire line and parsed again, so the tests check the JSON a
    // client would receive.
    return json::parse(models::reply_line(dispatch(std::move(*command), *state_)));
  }
  std::string error_of(const std::string& line) {
    json reply = run(line);
    EXPECT_EQ(reply["type"], "error") << reply.dump();
    // Returns the message of an error reply, or "" when there is no message field.
    return reply.value("message", "");
  }
  // Runs git in the project folder, so results can be checked against git itself.
  std::string git(const std::string& args) { return git_out(project_, args); }

  TempDir dir_;
  fs::path project_;
  git::RepoPtr repo_;
  std::unique_ptr<DaemonState> state_;
  std::string base_, head_;
};

TEST_F(Dispatch, ProjectIsAddressedByNameFolderOrPath) {
  const std::string folder = project_.string();
  // The project is addressed in five ways. They are the registered name, the folder, the folder
  // with a trailing slash, and an unknown name with the folder given as "path". The last is the
  // name "Demo" with a path that matches nothing.
  const std::string kAddressed[] = {
      R"({"cmd":"branch_list","repo":"Demo"})",
      json{{"cmd", "branch_list"}, {"repo", folder}}.dump(),
      json{{"cmd", "branch_list"}, {"repo", folder + "/"}}.dump(),
      json{{"cmd", "branch_list"}, {"repo", "anything"}, {"path", folder}}.dump(),
      // A path that names no project leaves a registered name in force.
      json{{"cmd", "branch_list"}, {"repo", "Demo"}, {"path", "/no/such/project"}}.dump(),
  };
  for (const auto& line : kAddressed) {
    SCOPED_TRACE(line);
    json reply = run(line);
    ASSERT_EQ(reply["type"], "branches") << reply.dump();
    std::set<std::string> names;
    for (const auto& b : reply["branches"]) names.insert(b["name"]);
    // Every form must reach the same repository: main plus the two song branches made in SetUp.
    EXPECT_EQ(names, (std::set<std::string>{"main", "song/Song.als/main", "song/Song.als/alt"}));
  }
  EXPECT_EQ(error_of(R"({"cmd":"branch_list","repo":"x"})"), "Unknown repo: x");
  // A path that matches no project does not rescue an unknown name.
  EXPECT_EQ(error_of(R"({"cmd":"log","repo":"x","path":"/elsewhere"})"), "Unknown repo: x");
  // "Plain" is registered, so its name resolves, but no repository opens there.
  EXPECT_TRUE(error_of(R"({"cmd":"tag_list","repo":"Plain"})").starts_with("Failed to open repo: "));
}

TEST_F(Dispatch, LogReturnsTwentyCommitsUnlessAskedOtherwise) {
  // 24 empty commits go on main above its init commit, so 25 exist and the default cap of 20
  // applies.
  for (int i = 0; i < 24; ++i) git("commit -q --allow-empty -m c" + std::to_string(i));
  json reply = run(R"({"cmd":"log","repo":"Demo"})");
  ASSERT_EQ(reply["type"], "log") << reply.dump();
  ASSERT_EQ(reply["commits"].size(), 20u);
  EXPECT_EQ(reply["commits"][0]["id"], git("rev-parse HEAD"));
  // The newest commit comes first, and its message keeps the trailing newline that git commit -m
  // stores.
  EXPECT_EQ(reply["commits"][0]["message"], "c23\n");
  EXPECT_EQ(run(R"({"cmd":"log","repo":"Demo","n":3})")["commits"].size(), 3u);
}

TEST_F(Dispatch, TagsListWithoutSongVersionsAndTagCreateTagsHead) {
  // A tag under tarno/song/ is a song version; tag_list leaves it out, so only v1 and v2 are
  // counted below.
  auto song_version = git::create_tag_at(*repo_, "tarno/song/Song.als/take-1",
                                         *git::Oid::parse(head_), "take");
  ASSERT_TRUE(song_version) << song_version.error().message();
  EXPECT_EQ(run(R"({"cmd":"tag_create","repo":"Demo","name":"v1"})"), json({{"type", "ok"}}));
  EXPECT_EQ(run(R"({"cmd":"tag_create","repo":"Demo","name":"v2","message":"second"})"),
            json({{"type", "ok"}}));
  EXPECT_EQ(git("cat-file -t v1"), "tag");
  EXPECT_EQ(git("rev-parse v1^{commit}"), git("rev-parse HEAD"));
  // Without "message", the tag's name becomes its message; with one, that text is stored, as v2
  // shows.
  EXPECT_EQ(git("tag -l --format='%(contents)' v1"), "v1");
  EXPECT_EQ(git("tag -l --format='%(contents)' v2"), "second");

  json reply = run(R"({"cmd":"tag_list","repo":"Demo"})");
  ASSERT_EQ(reply["type"], "tags") << reply.dump();
  std::map<std::string, json> tags;
  for (const auto& t : reply["tags"]) tags[t["name"]] = t;
  ASSERT_EQ(tags.size(), 2u) << reply.dump();
  // rev-parse without ^{commit} gives the annotated tag's own object, and that id is what the
  // reply lists.
  EXPECT_EQ(tags["v1"]["commit"], git("rev-parse v1"));  // the tag object's id
  EXPECT_FALSE(tags["v1"].contains("created"));

  // Creating a tag whose name already exists fails.
  EXPECT_TRUE(error_of(R"({"cmd":"tag_create","repo":"Demo","name":"v1"})")
                  .starts_with("Failed to create tag: "));
}

TEST_F(Dispatch, DiffBetweenCommitsGivesDisplayRows) {
  json reply = run(json{{"cmd", "diff"}, {"repo", "Demo"}, {"base", base_}, {"head", head_}}.dump());
  ASSERT_EQ(reply["type"], "diff_result") << reply.dump();
  // New.als exists only in head and contributes nothing.
  ASSERT_EQ(reply["deltas"].size(), 1u) << reply.dump();
  ASSERT_EQ(reply["summaries"].size(), 1u);
  const json& row = reply["summaries"][0];
  EXPECT_EQ(row["kind"], "change");
  EXPECT_EQ(row["category"], "Song settings");
  std::string text = row["text"];
  EXPECT_FALSE(text.starts_with("~ ")) << text;
  EXPECT_NE(text.find("120"), std::string::npos) << text;
  EXPECT_NE(text.find("128"), std::string::npos) << text;
  // The row's fields convert one by one to strings, and exactly three are present: kind, category
  // and text.
  EXPECT_EQ(std::vector<std::string>(row.begin(), row.end()).size(), 3u);

  EXPECT_TRUE(error_of(json{{"cmd", "diff"}, {"repo", "Demo"}, {"base", "nope"}, {"head", head_}}.dump())
                  .starts_with("Cannot resolve 'nope': "));
  // A song that is no readable set on one side ends the command.
  std::string broken = commit("song/Song.als/main", "Song.als", "not a set");
  EXPECT_TRUE(error_of(json{{"cmd", "diff"}, {"repo", "Demo"}, {"base", head_}, {"head", broken}}.dump())
                  .starts_with("Failed to parse Song.als on '" + broken + "': "));
}

// Two songs of one commit share track ids but not names or time signatures:
// each song's rows come from its own sets.
TEST_F(Dispatch, DiffRowsOfEachSongNameAndCountInThatSong) {
  // Builds a set with the given name on the first track, the given time-signature numerator and
  // the given start of the first clip.
  auto song = [](const char* track_name, std::uint32_t numerator, double intro_start) {
    auto spec = testing::full_set();
    spec.tracks[0].name = track_name;
    spec.numerator = numerator;
    spec.tracks[0].clips[0].start = intro_start;
    return testing::als_bytes(spec);
  };
  ASSERT_TRUE(git::create_branch_from(*repo_, "two", "main"));
  commit("two", "A.als", song("Bass", 4, 0));
  // base holds A.als in 4/4 and B.als in 3/4, each with its intro at beat 0. head moves both
  // intros to beat 12.
  const std::string base = commit("two", "B.als", song("Keys", 3, 0));
  commit("two", "A.als", song("Bass", 4, 12));
  const std::string head = commit("two", "B.als", song("Keys", 3, 12));
  json reply = run(json{{"cmd", "diff"}, {"repo", "Demo"}, {"base", base}, {"head", head}}.dump());
  ASSERT_EQ(reply["type"], "diff_result") << reply.dump();
  std::vector<std::string> texts;
  for (const auto& row : reply["summaries"]) texts.push_back(row["text"]);
  // Beat 12 is 3 bars in 4/4, giving bar 4.1.1, and 4 bars in 3/4, giving bar 5.1.1. Each row uses
  // its own song's track name and time signature.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Clip moved: \"Intro\" on \"Bass\" — bar 1.1.1 → bar 4.1.1",
                       "Clip moved: \"Intro\" on \"Keys\" — bar 1.1.1 → bar 5.1.1"}));
  ASSERT_EQ(reply["deltas"].size(), 2u);
  // The delta keeps the raw position in beats, 12, and not the bar display.
  EXPECT_EQ(reply["deltas"][0]["ClipMoved"]["to"], 12.0);
}

TEST_F(Dispatch, DiffTrackReadsVariationsBranchesAndPriorNames) {
  auto tempo_change = [&](const json& request) {
    json reply = run(request.dump());
    EXPECT_EQ(reply["type"], "diff_result") << reply.dump();
    EXPECT_EQ(reply["summaries"].size(), 1u) << reply.dump();
    // Returns the category of the one summary row, or "" when there are none.
    return reply["summaries"].empty() ? std::string() : std::string(reply["summaries"][0]["category"]);
  };
  json request = {{"cmd", "diff_track"}, {"repo", "Demo"}, {"file", "Song.als"}};
  // Variation names of the song, full branches, and commit ids.
  request["base"] = "alt";
  request["head"] = "song/Song.als/main";
  EXPECT_EQ(tempo_change(request), "Song settings");
  request["base"] = base_;
  request["head"] = "song/Song.als/alt";
  EXPECT_EQ(tempo_change(request), "Song settings");

  // "main" is a revision of this repository (the branch), which has no song.
  request["base"] = "main";
  EXPECT_TRUE(error_of(request.dump()).starts_with("Cannot read 'Song.als' on 'main': "));

  // The song was renamed since: its history is read under the earlier name.
  scopes::ScopeState scope;
  // Stored under "Demo", this tells diff_track to read Renamed.als's history under the name
  // Song.als.
  scope.prior_names["Renamed.als"] = {"Song.als"};
  ASSERT_TRUE(scope.save("Demo"));
  request["file"] = "Renamed.als";
  request["base"] = base_;
  request["head"] = head_;
  EXPECT_EQ(tempo_change(request), "Song settings");
  request["file"] = "Other.als";
  // Other.als has no prior name, so reading fails at base_, and the error names the file and that
  // revision.
  EXPECT_TRUE(error_of(request.dump()).starts_with("Cannot read 'Other.als' on '" + base_ + "': "));
}

TEST_F(Dispatch, VersionListShortensPinnedVariations) {
  scopes::ScopeState scope;
  // Song.als is pinned to alt and New.als to song/Song.als/main; each is listed with its variation
  // name only.
  scope.file_branches["Song.als"] = "song/Song.als/alt";
  scope.file_branches["New.als"] = "song/Song.als/main";
  ASSERT_TRUE(versions::create_version(*repo_, scope, "Album 1", std::string("first")));
  json reply = run(R"({"cmd":"version_list","repo":"Demo"})");
  ASSERT_EQ(reply["type"], "versions") << reply.dump();
  ASSERT_EQ(reply["versions"].size(), 1u);
  const json& v = reply["versions"][0];
  EXPECT_EQ(v["name"], "Album 1");
  EXPECT_EQ(v["note"], "first");
  ASSERT_EQ(v["songs"].size(), 2u);
  // New.als comes first, and each entry has the commit its branch points at.
  EXPECT_EQ(v["songs"][0], json({{"file", "New.als"}, {"variation", "main"}, {"commit", git("rev-parse song/Song.als/main")}}));
  EXPECT_EQ(v["songs"][1], json({{"file", "Song.als"}, {"variation", "alt"}, {"commit", git("rev-parse song/Song.als/alt")}}));
}

TEST_F(Dispatch, FixedAnswers) {
  struct Case {
    const char* request;
    const char* reply;
  };
  // push and pull give the same fixed error whatever the repo is, even an unregistered one.
  // merge_pending shows no merge, merge_abort answers ok, and with no agent installed the status
  // is false and uninstall is ok.
  const Case kCases[] = {
      {R"({"cmd":"push","repo":"Demo"})", R"j({"type":"error","message":"Push not yet implemented (Phase 3)"})j"},
      {R"({"cmd":"push","repo":"nobody","remote":"origin"})", R"j({"type":"error","message":"Push not yet implemented (Phase 3)"})j"},
      {R"({"cmd":"pull","repo":"x","remote":"up"})", R"j({"type":"error","message":"Pull not yet implemented (Phase 3)"})j"},
      {R"({"cmd":"merge_pending","repo":"Demo"})", R"({"type":"merge_pending_state","from":null,"into":null,"conflicts":[]})"},
      {R"({"cmd":"merge_abort","repo":"Demo"})", R"({"type":"ok"})"},
      {R"({"cmd":"launchd_status"})", R"({"type":"launchd_info","installed":false})"},
      {R"({"cmd":"launchd_uninstall"})", R"({"type":"ok"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(run(c.request), json::parse(c.reply));
  }

  // An agent file that cannot be removed (a folder with contents in its place).
  auto agent = launchd::plist_path();
  ASSERT_TRUE(agent);
  fs::create_directories(*agent / "inside");
  EXPECT_TRUE(error_of(R"({"cmd":"launchd_uninstall"})")
                  .starts_with("Failed to uninstall launchd plist: "));
}

}  // namespace
}  // namespace tarno::handlers
