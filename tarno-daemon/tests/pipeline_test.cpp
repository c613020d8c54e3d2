// The save pipeline and the model cache, on a real repository in a temp
// folder with a temp state directory.

#include "pipeline.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "config.hpp"
#include "fixtures/git_repo.hpp"
#include "fixtures/model_floats.hpp"
#include "fixtures/set_builder.hpp"
#include "fixtures/support.hpp"
#include "handlers/state.hpp"
#include "models/event.hpp"
#include "parsers/clip_identity.hpp"

namespace tarno::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::git_out;
using testing::TempDir;

// A temp HOME and TARNO_DIR for the test's lifetime.
class StateDir : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_ / "home";
    state_ = dir_ / "state";
    tarno::testing::use_temp_home_and_state(dir_.path());
  }
  TempDir dir_;
  fs::path home_, state_;
};

using AstCache = StateDir;

TEST_F(AstCache, PathIsKeyedByProjectAndSongName) {
  struct Case {
    fs::path file;
    const char* want;  // below ast_cache/Live
  };
  const Case kCases[] = {
      {"/music/Live/Song.als", "Song.json"},
      {"Song.als", "Song.json"},
      {"/music/Live/Song.ALS", "Song.ALS.json"},  // never shares Song.als's entry
      {"/music/Live/Song.Als", "Song.Als.json"},
      {"/music/Live/My Song.v2.als", "My Song.v2.json"},
      {"/music/Live/", "unknown.json"},
      {"", "unknown.json"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file.string());
    auto path = ast_cache_path("Live", c.file);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(*path, state_ / "ast_cache" / "Live" / c.want);
  }
}

TEST_F(AstCache, RoundTripsAndInvalidJsonLoadsAsNone) {
  auto file = *ast_cache_path("Live", "Song.als");
  EXPECT_FALSE(load_cached_ast(file));  // absent
  models::ProjectAst set;
  set.tempo = 133.0;
  ASSERT_TRUE(save_cached_ast(file, set));
  auto loaded = load_cached_ast(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, set);

  // Leading white space is allowed; the model of an older build is not.
  const std::string written = testing::read_file(file);
  testing::write_file(file, " \n" + written);
  EXPECT_EQ(load_cached_ast(file), set);
  testing::write_file(file, set.serialize());
  EXPECT_FALSE(load_cached_ast(file));

  for (const char* bad : {"", "{", "not json", "[1,2]", "{\"tempo\":\"fast\"}"}) {
    SCOPED_TRACE(bad);
    testing::write_file(file, bad);
    EXPECT_FALSE(load_cached_ast(file));
  }

  invalidate_ast_cache("Live", "/anywhere/Song.als");
  EXPECT_FALSE(fs::exists(file));
  invalidate_ast_cache("Live", "/anywhere/Song.als");  // nothing there: no complaint
}

// The names the model's JSON leaves out survive the cache, so a device or a
// lane gone by the next save is still named; an older build's entry, which
// lacks them, reads as no cache.
TEST_F(AstCache, KeepsTheNamesTheModelJsonLeavesOut) {
  auto file = *ast_cache_path("Live", "Song.als");
  models::ProjectAst set;
  set.tracks.push_back(models::Track{
      .id = {"1"},
      .devices = {models::Device{.id = {"0"},
                                 .plugin_name = "Reverb",
                                 .params = {{"Decay", 1.0, "1"},
                                            {"MacroControls.0", 0.0, "0", "Cutoff"}}},
                  models::Device{.id = {"1"}, .plugin_name = "PluginDevice", .user_name = "Air",
                                 .product_name = "Pro-Q 3"}},
      .automation = {models::AutomationLane{.target_param = "7"},
                     models::AutomationLane{.target_param = "8", .target_name = "Send A"}}});
  set.master.output = "AudioOut/External/S1";
  ASSERT_TRUE(save_cached_ast(file, set));
  auto loaded = load_cached_ast(file);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->tracks.size(), 1u);
  const models::Track& t = loaded->tracks[0];
  ASSERT_EQ(t.devices.size(), 2u);
  EXPECT_EQ(t.devices[1].user_name, "Air");
  EXPECT_EQ(t.devices[1].product_name, "Pro-Q 3");
  EXPECT_EQ(models::display_name(t.devices[0]), "Reverb");
  ASSERT_EQ(t.devices[0].params.size(), 2u);
  EXPECT_EQ(t.devices[0].params[0].label, "");
  EXPECT_EQ(t.devices[0].params[1].label, "Cutoff");
  ASSERT_EQ(t.automation.size(), 2u);
  EXPECT_EQ(t.automation[0].target_name, "");
  EXPECT_EQ(t.automation[1].target_name, "Send A");
  EXPECT_EQ(loaded->master.output, "AudioOut/External/S1");

  std::string older = testing::read_file(file);
  older.replace(0, std::string_view(R"({"cache_format":4)").size(), R"({"cache_format":3)");
  testing::write_file(file, older);
  EXPECT_FALSE(load_cached_ast(file));
}

// Every float the entry holds must read back, the details beside the model
// included: an entry that came back without a rack's chains would be diffed
// as if the rack were emptied. One that cannot come back whole is no entry.
TEST_F(AstCache, AnEntryHoldingAFloatThatIsNotFiniteLoadsAsNone) {
  const auto file = *ast_cache_path("Live", "Song.als");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const models::Device rack{.id = {"0"},
                            .plugin_name = "AudioEffectGroupDevice",
                            .chains = {models::Chain{.id = "1", .name = "Dry", .devices = {}}},
                            .plugin_params = {{"Mix", 0.5, "0.5"}}};
  models::ProjectAst finite;
  finite.tracks.push_back(models::Track{.id = {"1"}, .devices = {rack}});
  finite.master.devices = {rack};
  finite.master.automation = {
      models::AutomationLane{.target_param = "9", .points = {{16.0, 120.0}}}};
  finite.time_sig_changes = {models::TimeSigChange{.at = 32.0, .sig = {3, 4}}};
  ASSERT_TRUE(save_cached_ast(file, finite));
  auto loaded = load_cached_set(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(cache_entry_text(loaded->set, std::nullopt), cache_entry_text(finite, std::nullopt));

  struct Case {
    std::string what;
    std::function<void(models::ProjectAst&)> spoil;
  };
  const Case kCases[] = {
      {"a main track lane's value",
       [&](auto& s) { s.master.automation[0].points[0].second = nan; }},
      {"a time signature marker's place", [&](auto& s) { s.time_sig_changes[0].at = inf; }},
      {"a chain's volume", [&](auto& s) { s.tracks[0].devices[0].chains[0].volume = nan; }},
      {"a plug-in parameter",
       [&](auto& s) { s.tracks[0].devices[0].plugin_params[0].value = -inf; }},
      {"a main track chain's pan", [&](auto& s) { s.master.devices[0].chains[0].pan = nan; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    models::ProjectAst spoiled = finite;
    c.spoil(spoiled);
    ASSERT_FALSE(testing::all_floats_finite(spoiled));
    ASSERT_TRUE(save_cached_ast(file, spoiled));
    EXPECT_FALSE(load_cached_set(file));
    EXPECT_FALSE(read_cache_entry(cache_entry_text(spoiled, std::nullopt)));
  }
}

TEST_F(AstCache, FailedWriteKeepsThePreviousEntry) {
  auto file = *ast_cache_path("Live", "Song.als");
  models::ProjectAst old_set;
  old_set.tempo = 100.0;
  ASSERT_TRUE(save_cached_ast(file, old_set));
  fs::create_directories(fs::path(file.string() + ".tmp"));  // the temporary cannot be opened
  models::ProjectAst new_set;
  new_set.tempo = 140.0;
  auto saved = save_cached_ast(file, new_set);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("Failed to write AST cache: ")) << saved.error().message();
  auto loaded = load_cached_ast(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->tempo, 100.0);
}

TEST(FindRepoForPath, PicksTheFirstListedProjectHoldingTheFile) {
  TempDir dir;
  fs::create_directories(dir / "outer" / "inner");
  fs::create_directories(dir / "song");
  fs::create_directories(dir / "songs");
  fs::create_directories(dir / "real");
  fs::create_symlink(dir / "real", dir / "link");
  for (const char* f : {"outer/inner/A.als", "songs/B.als", "song/C.als", "real/D.als"})
    testing::write_file(dir.path() / f, "x");
  auto project = [&](const char* folder, const char* name) {
    return config::RepoConfig{.path = dir.path() / folder, .name = name, .auto_push = false};
  };
  const std::vector<config::RepoConfig> inner_first = {project("outer/inner", "Inner"),
                                                       project("outer", "Outer")};
  const std::vector<config::RepoConfig> outer_first = {project("outer", "Outer"),
                                                       project("outer/inner", "Inner"),
                                                       project("song", "Song"),
                                                       project("missing", "Missing"),
                                                       project("link", "Linked")};
  EXPECT_EQ(find_repo_for_path(dir / "outer/inner/A.als", inner_first)->name, "Inner");
  EXPECT_EQ(find_repo_for_path(dir / "outer/inner/A.als", outer_first)->name, "Outer");
  EXPECT_EQ(find_repo_for_path(dir / "song/C.als", outer_first)->name, "Song");
  EXPECT_FALSE(find_repo_for_path(dir / "songs/B.als", outer_first));  // a sibling, not below
  EXPECT_EQ(find_repo_for_path(dir / "real/D.als", outer_first)->name, "Linked");
  EXPECT_FALSE(find_repo_for_path(dir / "song/Gone.als", outer_first));

  // A song belongs to the project whose folder holds it directly.
  EXPECT_EQ(song_project_for(dir / "outer/inner/A.als", outer_first)->name, "Inner");
  EXPECT_EQ(song_project_for(dir / "real/D.als", outer_first)->name, "Linked");
  EXPECT_FALSE(song_project_for(dir / "outer/inner/A.als", {project("outer", "Outer")}));
  EXPECT_FALSE(song_project_for(dir / "song/Gone.als", outer_first));
}

// A registered project "Demo" with a repository, and the shared state.
class OnSave : public StateDir {
 protected:
  void SetUp() override {
    StateDir::SetUp();
    project_ = dir_ / "Demo";
    ASSERT_TRUE(git::init_repo(project_));
    state_obj_ = std::make_unique<handlers::DaemonState>(std::vector<config::RepoConfig>{
        config::RepoConfig{.path = project_, .name = "Demo", .auto_push = false}});
    auto receiver = state_obj_->events.subscribe();
    ASSERT_TRUE(receiver);
    events_.emplace(std::move(*receiver));
  }

  fs::path song() const { return project_ / "Song.als"; }
  void save(double tempo) {
    auto spec = testing::full_set();
    spec.tempo = tempo;
    testing::write_als(song(), spec);
  }
  Result<void> on_save() { return pipeline::on_save({.path = song()}, *state_obj_); }
  std::string tip() { return testing::run_git(project_, "rev-parse -q --verify song/Song.als/main").output; }
  std::string git(const std::string& args) { return git_out(project_, args); }
  std::vector<models::Event> events() { return events_->take().items; }

  fs::path project_;
  std::unique_ptr<handlers::DaemonState> state_obj_;
  std::optional<threads::Broadcast<models::Event>::Receiver> events_;
};

TEST_F(OnSave, MalformedScopeStateRefusesAndCommitsNothing) {
  save(120);
  fs::create_directories(state_ / "state" / "Demo");
  testing::write_file(state_ / "state" / "Demo" / "scopes.json", "{ not json");
  std::string head = git("rev-parse HEAD");
  auto r = on_save();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with(
      "Scope state unreadable — refusing to auto-commit (fix or delete scopes.json): "))
      << r.error().message();
  EXPECT_EQ(git("rev-parse HEAD"), head);
  EXPECT_EQ(git("for-each-ref --format='%(refname)'"), "refs/heads/main");
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(fs::exists(state_ / "ast_cache" / "Demo" / "Song.json"));

  // A corrupt set takes the whole-file road, which refuses the same way.
  testing::write_file(song(), "not a set");
  auto unparsed = on_save();
  ASSERT_FALSE(unparsed);
  EXPECT_EQ(unparsed.error().message(), r.error().message());
  EXPECT_EQ(git("for-each-ref --format='%(refname)'"), "refs/heads/main");
}

TEST_F(OnSave, UnreadableCacheDiffsAgainstTheTipAndIsRewritten) {
  save(120);
  ASSERT_TRUE(on_save());
  std::string first = tip();
  auto cache = state_ / "ast_cache" / "Demo" / "Song.json";
  ASSERT_TRUE(load_cached_ast(cache));
  events();

  // Unreadable cache: the branch tip's own set stands in for it.
  save(121);
  testing::write_file(cache, "{\"broken\":");
  ASSERT_TRUE(on_save());
  EXPECT_NE(tip(), first);
  EXPECT_TRUE(git("log -1 --format=%B song/Song.als/main").ends_with("Changed: ~ Tempo: 120 → 121 BPM"))
      << git("log -1 --format=%B song/Song.als/main");
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  const auto& detected = std::get<models::events::SaveDetected>(sent[0].kind);
  EXPECT_EQ(detected.delta_count, 1u);
  EXPECT_EQ(detected.repo, "Demo");
  EXPECT_EQ(detected.path, project_);
  EXPECT_EQ(detected.commit, git("rev-parse song/Song.als/main"));
  auto rewritten = load_cached_set(cache);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->set.tempo, 121.0);
  ASSERT_TRUE(rewritten->blob);
  EXPECT_EQ(rewritten->blob->hex(), git("rev-parse song/Song.als/main:Song.als"));

  // The committed bytes are the saved bytes.
  EXPECT_EQ(git("rev-parse song/Song.als/main:Song.als"), git("hash-object Song.als"));
  testing::expect_fsck_clean(project_);
}

// A set with a tempo of "nan" reads (Live never writes one; a broken tool
// may), but its model cache entry cannot hold the nan and reads as none:
// every save of it is diffed against the branch tip's own set, and its
// changes are told.
TEST_F(OnSave, SetWithANanTempoIsDiffedAgainstTheTip) {
  auto spec = testing::full_set();
  spec.tempo = std::nan("");
  testing::write_als(song(), spec);
  ASSERT_TRUE(on_save());
  const std::string first = tip();
  const auto cache = state_ / "ast_cache" / "Demo" / "Song.json";
  EXPECT_FALSE(load_cached_set(cache));

  const std::string old_name = spec.tracks[0].name;
  spec.tracks[0].name = "Renamed";
  testing::write_als(song(), spec);
  ASSERT_TRUE(on_save());
  EXPECT_NE(tip(), first);
  const std::string message = git("log -1 --format=%B song/Song.als/main");
  EXPECT_TRUE(message.ends_with("Changed: ~ Track renamed: \"" + old_name + "\" → \"Renamed\""))
      << message;

  // The same bytes again: nothing to commit.
  ASSERT_TRUE(on_save());
  EXPECT_EQ(git("rev-list --count song/Song.als/main"), "3");
}

// Caches written by builds with the older clip identity hold other clip ids:
// they count as no cache, so the save after an upgrade is diffed against the
// tip's own set, not against a flood of clips removed and added again.
TEST_F(OnSave, CacheOfAnOlderBuildCountsAsNone) {
  save(120);
  ASSERT_TRUE(on_save());
  auto cache = state_ / "ast_cache" / "Demo" / "Song.json";
  auto current = load_cached_ast(cache);
  ASSERT_TRUE(current);
  events();

  // An older build wrote the bare model, its session clip under its own Id.
  models::ProjectAst older = *current;
  for (auto& t : older.tracks)
    for (auto& c : t.clips)
      if (parsers::clip_identity::is_derived(c.id)) c.id = models::ClipId{"0"};
  testing::write_file(cache, older.serialize());
  EXPECT_FALSE(load_cached_ast(cache));

  const std::string before = tip();
  save(120);  // nothing changed: nothing committed, and the cache is the tip's set again
  ASSERT_TRUE(on_save());
  EXPECT_EQ(tip(), before);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(load_cached_ast(cache), current);

  save(121);
  ASSERT_TRUE(on_save());
  EXPECT_TRUE(git("log -1 --format=%B song/Song.als/main").ends_with("Changed: ~ Tempo: 120 → 121 BPM"));
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<models::events::SaveDetected>(sent[0].kind).delta_count, 1u);
}

// Caches of the build before hold clip digests of another kind (Ids,
// absolute sample paths, warp markers of unwarped clips): they count as no
// cache, or the first save after an upgrade would call every clip edited.
TEST_F(OnSave, CacheWithClipDigestsOfAnOlderKindCountsAsNone) {
  save(120);
  ASSERT_TRUE(on_save());
  auto cache = state_ / "ast_cache" / "Demo" / "Song.json";
  auto current = load_cached_set(cache);
  ASSERT_TRUE(current);
  models::ProjectAst older = current->set;
  std::size_t clips = 0;
  for (auto& t : older.tracks) {
    for (auto& c : t.clips) {
      c.content_hash.bytes[0] ^= 1;
      ++clips;
    }
  }
  ASSERT_GT(clips, 0u);
  ASSERT_TRUE(save_cached_ast(cache, older, current->blob));
  const std::string format = R"({"cache_format":)";
  std::string text = testing::read_file(cache);
  ASSERT_TRUE(text.starts_with(format));
  text.replace(format.size(), 1, "2");
  testing::write_file(cache, text);
  EXPECT_FALSE(load_cached_ast(cache));
  events();

  save(121);
  ASSERT_TRUE(on_save());
  EXPECT_TRUE(git("log -1 --format=%B song/Song.als/main").ends_with("Changed: ~ Tempo: 120 → 121 BPM"))
      << git("log -1 --format=%B song/Song.als/main");
  EXPECT_EQ(load_cached_set(cache)->set.tempo, 121.0);
}

// After a switch, restore or merge wrote the file, the cache no longer
// describes the branch: the next save is diffed against the tip's own set.
TEST_F(OnSave, AfterADaemonWriteTheNextSaveListsItsChanges) {
  for (const bool cache_dropped : {true, false}) {
    SCOPED_TRACE(cache_dropped ? "cache dropped" : "cache left from the save before");
    save(120);
    ASSERT_TRUE(on_save());
    // The daemon commits and writes the 125 set (a restore, a merge).
    auto spec = testing::full_set();
    spec.tempo = 125;
    const std::string written = testing::als_bytes(spec);
    auto repo = git::open_repo(project_);
    ASSERT_TRUE(repo);
    ASSERT_TRUE(git::commit_bytes_to_branch(**repo, "song/Song.als/main", "Song.als", written,
                                            "restore: v1", std::nullopt));
    testing::write_file(song(), written);
    if (cache_dropped) invalidate_ast_cache("Demo", song());
    events();

    save(130);
    ASSERT_TRUE(on_save());
    const std::string message = git("log -1 --format=%B song/Song.als/main");
    EXPECT_TRUE(message.ends_with("Changed: ~ Tempo: 125 → 130 BPM")) << message;
    auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<models::events::SaveDetected>(sent[0].kind).delta_count, 1u);
  }
}

TEST_F(OnSave, UnreadableSetIsCommittedWholeAndHistoryResumes) {
  save(120);
  ASSERT_TRUE(on_save());
  auto cache = state_ / "ast_cache" / "Demo" / "Song.json";
  ASSERT_TRUE(fs::exists(cache));
  events();

  testing::write_file(song(), "not a set");
  ASSERT_TRUE(on_save());
  EXPECT_EQ(git("show song/Song.als/main:Song.als"), "not a set");
  EXPECT_NE(git("log -1 --format=%B song/Song.als/main")
                .find("\n\n(unparsed — stored whole file; semantic history resumes on the next readable save)"),
            std::string::npos);
  // Kept: it describes the last readable save, which the next one is diffed against.
  EXPECT_TRUE(fs::exists(cache));
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<models::events::SaveDetected>(sent[0].kind).delta_count, 0u);

  // A second event for the same bytes records nothing more.
  const std::string unparsed_tip = tip();
  ASSERT_TRUE(on_save());
  EXPECT_EQ(tip(), unparsed_tip);
  EXPECT_TRUE(events().empty());

  // The next readable save says what changed since the last readable one.
  save(121);
  ASSERT_TRUE(on_save());
  EXPECT_TRUE(git("log -1 --format=%B song/Song.als/main").ends_with("Changed: ~ Tempo: 120 → 121 BPM"))
      << git("log -1 --format=%B song/Song.als/main");
  EXPECT_TRUE(fs::exists(cache));
}

TEST_F(OnSave, ChangeTheModelDoesNotSeeIsCommittedWithoutDeltas) {
  save(120);
  ASSERT_TRUE(on_save());
  const std::string first = tip();
  events();
  const fs::path cache = state_ / "ast_cache" / "Demo" / "Song.json";
  const auto cached = load_cached_ast(cache);
  ASSERT_TRUE(cached);

  // Same set, other bytes: what the model does not track still changed.
  auto spec = testing::full_set();
  spec.tempo = 120;
  testing::write_als(song(), spec, 1);
  ASSERT_TRUE(on_save());
  ASSERT_NE(tip(), first);
  EXPECT_EQ(git("rev-parse song/Song.als/main:Song.als"), git("hash-object Song.als"));
  const std::string message = git("log -1 --format=%B song/Song.als/main");
  EXPECT_TRUE(message.ends_with("\n\nTracks: 6\nChanged: no musical change detected")) << message;
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<models::events::SaveDetected>(sent[0].kind).delta_count, 0u);
  // The same model, now said to come from the new tip's bytes.
  auto entry = load_cached_set(cache);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->set, *cached);
  ASSERT_TRUE(entry->blob);
  EXPECT_EQ(entry->blob->hex(), git("rev-parse song/Song.als/main:Song.als"));

  // The same bytes again: nothing to record.
  const std::string second = tip();
  ASSERT_TRUE(on_save());
  EXPECT_EQ(tip(), second);
  EXPECT_TRUE(events().empty());
}

TEST_F(OnSave, SetBelowASubfolderIsLeftAlone) {
  save(120);
  ASSERT_TRUE(on_save());
  const std::string tip_before = tip();
  events();
  const std::string refs = git("for-each-ref --format='%(refname) %(objectname)'");
  for (const char* below : {"Old/Song.als", "Old/Older/Song.als", "Stems/New.als"}) {
    SCOPED_TRACE(below);
    const fs::path file = project_ / below;
    fs::create_directories(file.parent_path());
    auto spec = testing::full_set();
    spec.tempo = 99;
    testing::write_als(file, spec);
    ASSERT_TRUE(pipeline::on_save({.path = file}, *state_obj_));
    EXPECT_EQ(git("for-each-ref --format='%(refname) %(objectname)'"), refs);
    EXPECT_TRUE(events().empty());
  }
  EXPECT_EQ(tip(), tip_before);
  EXPECT_FALSE(fs::exists(state_ / "ast_cache" / "Demo" / "New.json"));
}

TEST_F(OnSave, SavesMadeWhileStoppedAreQueuedOnce) {
  save(120);
  ASSERT_TRUE(on_save());
  testing::write_als(project_ / "Other.als", testing::full_set());
  ASSERT_TRUE(pipeline::on_save({.path = project_ / "Other.als"}, *state_obj_));
  fs::create_directories(project_ / "Old");
  testing::write_als(project_ / "Old" / "Song.als", testing::full_set());
  fs::create_directories(project_ / "Backup");
  testing::write_als(project_ / "Backup" / "Song [1].als", testing::full_set());
  auto queued = [&] {
    watcher::SaveQueue queue(watcher::kSaveQueueCapacity);
    pipeline::queue_unrecorded_saves(state_obj_->repos(), queue);
    queue.close();
    std::vector<fs::path> paths;
    while (auto event = queue.pop()) paths.push_back(event->path);
    return paths;
  };
  EXPECT_TRUE(queued().empty());  // everything on disk is on its branch

  save(130);  // saved while the daemon was not running
  testing::write_als(project_ / "New.als", testing::full_set());  // a song that is new
  auto paths = queued();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<fs::path>{project_ / "New.als", project_ / "Song.als"}));
}

TEST_F(OnSave, SelfWriteIsSkippedOnce) {
  save(120);
  state_obj_->suppress_writes(song(), digest::sha256(testing::read_file(song())));
  ASSERT_TRUE(on_save());
  EXPECT_EQ(tip(), "");
  EXPECT_TRUE(events().empty());
  ASSERT_TRUE(on_save());  // the entry hid one event only
  EXPECT_NE(tip(), "");
}

TEST_F(OnSave, SaveOverASelfWriteIsCommitted) {
  save(120);
  ASSERT_TRUE(on_save());
  const std::string before = tip();
  // The daemon wrote the 120 set; the musician saved 130 over it before the
  // event came. Their save is committed, and the write's entry is used up: a
  // save that puts the 120 set back (an undo) is the musician's too.
  state_obj_->suppress_writes(song(), digest::sha256(testing::read_file(song())));
  save(130);
  ASSERT_TRUE(on_save());
  EXPECT_NE(tip(), before);
  EXPECT_FALSE(state_obj_->has_self_write(song()));
  const std::string over = tip();
  save(120);
  ASSERT_TRUE(on_save());
  EXPECT_NE(tip(), over);

  // An entry for a removed file hides nothing that is on disk.
  const std::string saved = tip();
  state_obj_->suppress_writes(song(), std::nullopt);
  save(140);
  ASSERT_TRUE(on_save());
  EXPECT_NE(tip(), saved);
}

TEST_F(OnSave, CacheWriteFailureKeepsTheCommitAndTheEvent) {
  save(120);
  fs::create_directories(state_ / "ast_cache" / "Demo" / "Song.json");  // cannot be replaced
  auto r = on_save();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Failed to write AST cache: ")) << r.error().message();
  EXPECT_NE(tip(), "");
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(OnSave, DeletedOrOutsideFileIsAnError) {
  for (const fs::path& file : {project_ / "Gone.als", dir_ / "Elsewhere.als"}) {
    SCOPED_TRACE(file.string());
    if (file.filename() == "Elsewhere.als") testing::write_file(file, "x");
    auto r = pipeline::on_save({.path = file}, *state_obj_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Save detected outside any configured repo");
  }
}

// A save that takes long in one project (a set slow to read; here a handler
// holding the project's lock, which the save waits for) holds up no save of
// another project: the other project's song is committed meanwhile.
TEST_F(StateDir, OneProjectsLongSaveHoldsUpNoOtherProject) {
  using namespace std::chrono_literals;
  const fs::path slow = dir_ / "Slow";
  const fs::path other = dir_ / "Other";
  for (const fs::path& folder : {slow, other}) {
    ASSERT_TRUE(git::init_repo(folder));
    testing::write_als(folder / "Song.als", testing::full_set());
  }
  handlers::DaemonState state({config::RepoConfig{.path = slow, .name = "Slow", .auto_push = false},
                               config::RepoConfig{.path = other, .name = "Other", .auto_push = false}});
  const auto committed = [](const fs::path& folder) {
    return testing::run_git(folder, "rev-parse -q --verify song/Song.als/main").status == 0;
  };
  watcher::SaveQueue queue(watcher::kSaveQueueCapacity);
  std::thread pipeline([&] { run(queue, state); });
  {
    const auto lock = state.repo_lock("Slow");
    std::scoped_lock held(*lock);
    ASSERT_TRUE(queue.push({.path = slow / "Song.als"}));
    ASSERT_TRUE(queue.push({.path = other / "Song.als"}));
    EXPECT_TRUE(testing::wait_until([&] { return committed(other); }, 60s));
    EXPECT_FALSE(committed(slow));
  }
  EXPECT_TRUE(testing::wait_until([&] { return committed(slow); }, 60s));
  queue.close();
  pipeline.join();
}

}  // namespace
}  // namespace tarno::pipeline
