// End to end: merges through the real tarno-daemon's socket on a real project
// repository, while the daemon also watches the project folder for saves.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/daemon_process.hpp"
#include "fixtures/git_repo.hpp"
#include "fixtures/merge_sweep.hpp"
#include "fixtures/set_edits.hpp"
#include "fixtures/set_builder.hpp"
#include "fixtures/support.hpp"
#include "fixtures/triple_builder.hpp"
#include "handlers/song_write.hpp"
#include "parsers/ableton.hpp"
#include "splice/index.hpp"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using testing::DaemonClient;
using testing::DaemonEnv;
using testing::DaemonProcess;
using testing::SetClip;
using testing::SetSpec;

constexpr auto kEventWait = 10s;

SetSpec song_with(double volume, double tempo = 124) {
  SetSpec spec = testing::lean_set();
  spec.tracks[0].volume = volume;  // Bass, track 10
  spec.tempo = tempo;
  return spec;
}

std::string bytes_of(const SetSpec& spec) { return testing::gzip_text(testing::lean_set_xml(spec)); }

// A registered project "Demo" whose Song.als has the variations main (on
// disk) and alt, and the daemon running on it.
class MergeDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = DaemonEnv{dir_.path() / "home", dir_.path() / "state"};
    project_ = dir_.path() / "Demo";
    fs::create_directories(env_.home);
    fs::create_directories(project_);
    ::setenv("TARNO_DIR", env_.state.c_str(), 1);
    ::setenv("HOME", env_.home.c_str(), 1);
    write_song(song_with(0.85));
    ASSERT_TRUE(git::init_repo(project_));
    ASSERT_TRUE(testing::register_one_project(env_, project_, "Demo"));
    daemon_ = std::make_unique<DaemonProcess>(env_);
    client_ = std::make_unique<DaemonClient>(env_.state / "daemon.sock", 10s);
    ASSERT_TRUE(client_->connected()) << daemon_->errors();
    // Start-up has moved the song onto song/Song.als/main by the time it answers.
    ASSERT_TRUE(client_->request(R"({"cmd":"branch_list","repo":"Demo"})"));
    ASSERT_EQ(git("rev-parse --abbrev-ref song/Song.als/main"), "song/Song.als/main");
    git("branch song/Song.als/alt song/Song.als/main");
  }
  void TearDown() override { ::unsetenv("TARNO_DIR"); }

  // Kills the running daemon (SIGKILL, by its pid) and starts another, with
  // these more variables.
  void restart(std::vector<std::string> extra = {}) {
    client_.reset();
    daemon_.reset();
    env_.extra = std::move(extra);
    daemon_ = std::make_unique<DaemonProcess>(env_);
    client_ = std::make_unique<DaemonClient>(env_.state / "daemon.sock", 10s);
    ASSERT_TRUE(client_->connected()) << daemon_->errors();
    ASSERT_TRUE(client_->request(R"({"cmd":"branch_list","repo":"Demo"})"));
  }

  std::string git(const std::string& args) { return testing::git_out(project_, args); }
  // Saves as Live does: the whole file written in place.
  void write_song(const SetSpec& spec) { testing::write_file(project_ / "Song.als", bytes_of(spec)); }
  json request(const json& command) {
    auto line = client_->request(command.dump(), 20s);
    EXPECT_TRUE(line) << daemon_->output();
    return line ? json::parse(*line) : json();
  }
  // A save of alt, as switching to it and saving in Live would leave it.
  void save_alt(const SetSpec& spec) {
    auto repo = git::open_repo(project_);
    ASSERT_TRUE(repo);
    auto tip = git::commit_bytes_to_branch(**repo, "song/Song.als/alt", "Song.als",
                                           bytes_of(spec), "alt", std::nullopt);
    ASSERT_TRUE(tip) << tip.error().message();
  }
  // A save of main through Live and the watcher.
  void save_main(const SetSpec& spec) {
    write_song(spec);
    ASSERT_TRUE(branch_takes_disk()) << daemon_->output();
  }
  // Waits for the branch tip to hold what is on disk: any save_detected would do
  // for the first save, but a late event of an earlier step would let a test
  // go on before this save is committed.
  bool branch_takes_disk(const std::string& branch = "song/Song.als/main") {
    const auto until = std::chrono::steady_clock::now() + kEventWait;
    while (std::chrono::steady_clock::now() < until) {
      if (disk_is_tip(branch)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  bool disk_is_tip(const std::string& branch = "song/Song.als/main") {
    return git("rev-parse refs/heads/" + branch + ":Song.als") == git("hash-object Song.als");
  }
  models::ProjectAst disk_set() {
    auto set = parsers::ableton::parse(project_ / "Song.als");
    EXPECT_TRUE(set) << set.error().message();
    return set ? *set : models::ProjectAst{};
  }
  json plan() {
    return request({{"cmd", "merge_plan"}, {"repo", "Demo"}, {"file", "Song.als"}, {"from", "alt"}, {"into", "main"}});
  }
  json apply(const json& fingerprint) {
    return request({{"cmd", "merge_apply"}, {"repo", "Demo"}, {"file", "Song.als"}, {"from", "alt"},
                    {"into", "main"}, {"fingerprint", fingerprint}, {"approved_ids", json::array()},
                    {"picks", json::array()}, {"fallback_sides", json::array()}});
  }

  testing::TempDir dir_;
  DaemonEnv env_;
  fs::path project_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::unique_ptr<DaemonClient> client_;
};

TEST_F(MergeDaemon, PlanThenApplyWritesTheMergedSong) {
  SetSpec alt = song_with(0.85);
  alt.tracks[1].muted = true;  // Drums
  save_alt(alt);
  save_main(song_with(0.5, 130));

  const json planned = plan();
  ASSERT_EQ(planned["type"], "merge_plan_result") << planned.dump();
  ASSERT_EQ(planned["clean"], true) << planned.dump();
  const std::string into_before = git("rev-parse song/Song.als/main");
  const json reply = apply(planned["fingerprint"]);
  ASSERT_EQ(reply["type"], "merge_result") << reply.dump();
  EXPECT_EQ(reply["auto_merged"], 1);
  EXPECT_FALSE(reply.contains("skipped"));
  EXPECT_EQ(git("log -1 --format=%P song/Song.als/main"), into_before + " " + git("rev-parse song/Song.als/alt"));
  EXPECT_TRUE(disk_is_tip());
  const auto merged = disk_set();
  EXPECT_EQ(merged.tempo, 130);
  EXPECT_EQ(merged.tracks[0].volume, 0.5);
  EXPECT_TRUE(merged.tracks[1].muted);
  testing::expect_fsck_clean(project_);
}

TEST_F(MergeDaemon, MergeResolveAndAbort) {
  save_alt(song_with(0.25));
  save_main(song_with(0.5));
  const json merged = request({{"cmd", "merge"}, {"repo", "Demo"}, {"from", "alt"}, {"into", "main"}, {"file", "Song.als"}});
  ASSERT_EQ(merged["type"], "merge_result") << merged.dump();
  ASSERT_EQ(merged["conflicts"].size(), 1u);
  EXPECT_EQ(merged["conflicts"][0]["id"], "Song.als");
  EXPECT_EQ(merged["conflicts"][0]["field"], "TrackVolume");
  const json pending = request({{"cmd", "merge_pending"}, {"repo", "Demo"}});
  EXPECT_EQ(pending["from"], "song/Song.als/alt");
  EXPECT_EQ(pending["reason"], "both variations changed these files");

  const json resolved = request({{"cmd", "resolve"}, {"repo", "Demo"}, {"conflict_id", "Song.als"}, {"choice", "TakeLeft"}});
  ASSERT_EQ(resolved["type"], "ok") << resolved.dump();
  EXPECT_TRUE(disk_is_tip());
  EXPECT_EQ(disk_set().tracks[0].volume, 0.25);
  EXPECT_EQ(request({{"cmd", "merge_pending"}, {"repo", "Demo"}})["from"], nullptr);

  // A second round, given up: nothing changes.
  save_alt(song_with(0.75));
  save_main(song_with(0.5));
  const std::string tip = git("rev-parse song/Song.als/main");
  ASSERT_EQ(request({{"cmd", "merge"}, {"repo", "Demo"}, {"from", "alt"}, {"into", "main"}, {"file", "Song.als"}})["conflicts"].size(), 1u);
  EXPECT_EQ(request({{"cmd", "merge_abort"}, {"repo", "Demo"}})["type"], "ok");
  EXPECT_EQ(request({{"cmd", "merge_pending"}, {"repo", "Demo"}})["conflicts"], json::array());
  EXPECT_EQ(git("rev-parse song/Song.als/main"), tip);
  EXPECT_TRUE(disk_is_tip());
}

TEST_F(MergeDaemon, ASaveArrivingDuringAnApplyIsCommittedNotSwallowed) {
  SetSpec alt = song_with(0.85);
  alt.tracks[1].muted = true;
  save_alt(alt);
  const json planned = plan();
  ASSERT_EQ(planned["clean"], true) << planned.dump();

  write_song(song_with(0.85, 77));
  const json reply = apply(planned["fingerprint"]);
  ASSERT_EQ(reply["type"], "error") << reply.dump();
  const std::string message = reply["message"];
  EXPECT_TRUE(message == "'Song.als' has a save that is not recorded yet — try the merge again in a moment" ||
              message.starts_with("The song changed while the merge review was open"))
      << message;
  auto deadline = std::chrono::steady_clock::now() + kEventWait;
  while (!disk_is_tip() && std::chrono::steady_clock::now() < deadline)
    client_->wait_event("save_detected", 200ms);
  EXPECT_TRUE(disk_is_tip());
  EXPECT_EQ(disk_set().tempo, 77);

  // Planned again over the recorded save, the merge goes through.
  const json again = apply(plan()["fingerprint"]);
  EXPECT_EQ(again["auto_merged"], 1) << again.dump();
  EXPECT_EQ(disk_set().tempo, 77);
  EXPECT_TRUE(disk_set().tracks[1].muted);
}

// Saves landing at every moment around a merge's write-back (before the
// commit, during the write, just after it) are each committed, and the disk
// ends with the newest of them.
TEST_F(MergeDaemon, SavesAroundAMergeWriteBackAreEachCommitted) {
  std::vector<std::string> saves;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    SetSpec alt = song_with(0.85);
    alt.tracks[1].volume = 0.1 + 0.05 * round;  // Drums, a change of alt's own each time
    save_alt(alt);
    const json planned = plan();
    ASSERT_EQ(planned["type"], "merge_plan_result") << planned.dump();

    // The save lands 0 to 77 ms after the apply is sent, alternately written in
    // place and renamed into place, as Live may do.
    const std::string bytes = bytes_of(song_with(0.85, 60 + round));
    saves.push_back(bytes);
    std::thread musician([&, round] {
      std::this_thread::sleep_for(std::chrono::milliseconds(7 * round));
      if (round % 2 == 0) {
        testing::write_file(project_ / "Song.als", bytes);
      } else {
        testing::write_file(project_ / "Song.als.live", bytes);
        fs::rename(project_ / "Song.als.live", project_ / "Song.als");
      }
    });
    const json reply = apply(planned["fingerprint"]);
    musician.join();
    if (reply["type"] == "error") {
      // A save seen before the apply began turns it away; one landing during
      // its write-back keeps the song's place, and the apply says so.
      const std::string message = reply["message"];
      EXPECT_TRUE(message.starts_with("'Song.als' has a save that is not recorded yet") ||
                  message.starts_with("The song changed while the merge review was open") ||
                  message == "'Song.als' was saved while it was being merged — that save is kept on "
                             "'main' — merge again to take the changes of 'alt'")
          << message;
    } else {
      EXPECT_EQ(reply["type"], "merge_result") << reply.dump();
    }
    // Every save so far is in main's history, the newest on disk.
    const auto deadline = std::chrono::steady_clock::now() + kEventWait;
    auto all_committed = [&] {
      const std::string log = git("log --format=%H --raw --no-abbrev song/Song.als/main -- Song.als");
      for (const auto& save : saves) {
        testing::write_file(dir_.path() / "probe", save);
        if (log.find(git("hash-object '" + (dir_.path() / "probe").string() + "'")) == std::string::npos)
          return false;
      }
      return true;
    };
    while (!(all_committed() && disk_is_tip()) && std::chrono::steady_clock::now() < deadline)
      client_->wait_event("save_detected", 100ms);
    EXPECT_TRUE(all_committed()) << git("log --format=%s song/Song.als/main");
    EXPECT_TRUE(disk_is_tip());
    EXPECT_EQ(disk_set().tempo, 60 + round);
    EXPECT_EQ(request({{"cmd", "merge_pending"}, {"repo", "Demo"}})["from"], nullptr);
  }
  testing::expect_fsck_clean(project_);
}

// Merge sides are variations: never a revision expression, and never a tag
// that happens to carry a variation's name.
TEST_F(MergeDaemon, SidesAreVariationsNeverRevisionsOrTags) {
  SetSpec alt = song_with(0.85);
  alt.tracks[1].muted = true;
  save_alt(alt);
  save_main(song_with(0.5, 130));
  const std::string refs = git("for-each-ref --format='%(refname) %(objectname)'");
  struct Case {
    std::string from, into, want;
  };
  const Case cases[] = {
      {"alt", "song/Song.als/main~1",
       "Cannot resolve 'song/Song.als/main~1': 'main~1' is not a variation of 'Song.als'"},
      {"song/Song.als/alt^{commit}", "main",
       "Cannot resolve 'song/Song.als/alt^{commit}': 'alt^{commit}' is not a variation of 'Song.als'"},
      {"alt", "gone", "Cannot resolve 'gone': 'gone' is not a variation of 'Song.als'"},
      // Quoted as written, never as the branch name would clean them.
      {"main~1", "main", "Cannot resolve 'main~1': 'main~1' is not a variation of 'Song.als'"},
      {"@{-1}", "main", "Cannot resolve '@{-1}': '@{-1}' is not a variation of 'Song.als'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " into " + c.into);
    for (const char* cmd : {"merge", "merge_apply"}) {
      const json reply = request({{"cmd", cmd}, {"repo", "Demo"}, {"file", "Song.als"}, {"from", c.from},
                                  {"into", c.into}, {"fingerprint", ""}});
      EXPECT_EQ(reply["message"], c.want) << cmd;
    }
  }
  // A song name no folder can hold is refused before git sees it.
  const std::string long_file = std::string(4996, 'a') + ".als";
  for (const json& command :
       {json{{"cmd", "merge"}, {"from", "alt"}, {"into", "main"}},
        json{{"cmd", "merge_apply"}, {"from", "alt"}, {"into", "main"}, {"fingerprint", ""}},
        json{{"cmd", "diff_track"}, {"base", "alt"}, {"head", "main"}},
        json{{"cmd", "song_rename"}, {"to", long_file}, {"file", "Song.als"}}}) {
    json sent = command;
    sent["repo"] = "Demo";
    if (!sent.contains("file")) sent["file"] = long_file;
    EXPECT_EQ(request(sent)["message"], "Song file name too long (5000 bytes, at most 255)") << command.dump();
  }
  // A revision that names nothing is quoted as written.
  EXPECT_EQ(request({{"cmd", "diff_track"}, {"repo", "Demo"}, {"file", "Song.als"}, {"base", "ghost~1"}, {"head", "main"}})["message"],
            "Cannot read 'Song.als' on 'ghost~1': no commit or variation of that name");
  EXPECT_EQ(git("for-each-ref --format='%(refname) %(objectname)'"), refs);
  EXPECT_EQ(request({{"cmd", "merge_pending"}, {"repo", "Demo"}})["from"], nullptr);

  // Tags named like the variations, on older commits, change nothing.
  git("tag song/Song.als/main song/Song.als/main~1");
  git("tag song/Song.als/alt song/Song.als/alt~1");
  const json planned = plan();
  ASSERT_EQ(planned["clean"], true) << planned.dump();
  const json applied = apply(planned["fingerprint"]);
  EXPECT_EQ(applied["auto_merged"], 1) << applied.dump();
  EXPECT_TRUE(disk_is_tip());
  EXPECT_TRUE(disk_set().tracks[1].muted);

  // A whole-file merge with a tag beside, resolved as any other.
  save_alt(song_with(0.25));
  save_main(song_with(0.75));
  const json merged = request({{"cmd", "merge"}, {"repo", "Demo"}, {"from", "alt"}, {"into", "main"}, {"file", "Song.als"}});
  ASSERT_EQ(merged["conflicts"].size(), 1u) << merged.dump();
  const json resolved = request({{"cmd", "resolve"}, {"repo", "Demo"}, {"conflict_id", "Song.als"}, {"choice", "TakeLeft"}});
  EXPECT_EQ(resolved["type"], "ok") << resolved.dump();
  EXPECT_TRUE(disk_is_tip());
  EXPECT_EQ(disk_set().tracks[0].volume, 0.25);
}

// The first save after the daemon wrote the song names what changed since
// what it wrote: a switch, a song version restore, a merge write-back.
TEST_F(MergeDaemon, TheFirstSaveAfterADaemonWriteListsItsChanges) {
  ASSERT_EQ(request({{"cmd", "song_version_create"}, {"repo", "Demo"}, {"file", "Song.als"}, {"name", "v1"}})["type"], "ok");
  SetSpec alt = song_with(0.85, 100);
  save_alt(alt);
  save_main(song_with(0.85, 110));
  struct Case {
    std::string label;
    json command;
    std::string branch;  // where the next save goes
    double tempo_before;
  };
  const Case cases[] = {
      {"switch", {{"cmd", "checkout_track"}, {"repo", "Demo"}, {"file", "Song.als"}, {"branch", "alt"}},
       "song/Song.als/alt", 100},
      {"switch back", {{"cmd", "checkout_track"}, {"repo", "Demo"}, {"file", "Song.als"}, {"branch", "main"}},
       "song/Song.als/main", 110},
      {"restore", {{"cmd", "song_version_restore"}, {"repo", "Demo"}, {"file", "Song.als"}, {"name", "v1"}},
       "song/Song.als/main", 124},
  };
  double tempo = 140;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const json reply = request(c.command);
    ASSERT_NE(reply["type"], "error") << reply.dump();
    write_song(song_with(0.85, tempo));
    ASSERT_TRUE(branch_takes_disk(c.branch)) << daemon_->output();
    const std::string message = git("log -1 --format=%B refs/heads/" + c.branch);
    EXPECT_TRUE(message.ends_with(fmt::format("Changed: ~ Tempo: {} → {} BPM", c.tempo_before, tempo)))
        << message;
    tempo += 1;
  }

  // A merge write-back: alt's muted Drums come in; the next save changes the tempo only.
  SetSpec muted = song_with(0.85, 100);
  muted.tracks[1].muted = true;
  save_alt(muted);
  const json applied = apply(plan()["fingerprint"]);
  ASSERT_EQ(applied["auto_merged"], 1) << applied.dump();
  ASSERT_TRUE(disk_set().tracks[1].muted);
  SetSpec next = song_with(0.85, 150);
  next.tracks[1].muted = true;
  write_song(next);
  ASSERT_TRUE(branch_takes_disk()) << daemon_->output();
  const std::string message = git("log -1 --format=%B refs/heads/song/Song.als/main");
  EXPECT_TRUE(message.ends_with("Changed: ~ Tempo: 142 → 150 BPM")) << message;
}

namespace merges_that_hold {

// The answers of a review that takes everything `from` did, its picks
// answered `pick_side`.
json take_everything(const json& plan, const std::string& pick_side = "from") {
  json approved = json::array();
  for (const json& change : plan["changes"]) {
    // A pick's own row goes as the pick is answered.
    if (change["side"] == "from" && (pick_side == "from" || change["forced_pick"] != true))
      approved.push_back(change["id"]);
  }
  json picks = json::array();
  for (const json& pick : plan["picks"]) picks.push_back({{"key_id", pick["key_id"]}, {"side", pick_side}});
  json fallbacks = json::array();
  for (const json& f : plan["fallbacks"]) fallbacks.push_back({{"key_id", f["key_id"]}, {"side", "into"}});
  return {{"cmd", "merge_apply"}, {"repo", "Demo"}, {"file", "Song.als"}, {"from", "alt"},
          {"into", "main"}, {"fingerprint", plan["fingerprint"]}, {"approved_ids", approved},
          {"picks", picks}, {"fallback_sides", fallbacks}};
}

}  // namespace merges_that_hold

// The daemon stops between a merge's (or a resolve's) commit and the swap of
// its file, and is killed there; the musician saves the song before it is
// back. The save keeps its place and is committed on what it was made from,
// the merge comes off main, and the next plan offers alt's changes again.
TEST_F(MergeDaemon, ASaveWhileTheDaemonIsDownAfterAMergeCommitTakesTheMergeOff) {
  struct Case {
    const char* label;
    bool resolve;
    const char* stop_at;
  };
  const Case cases[] = {
      {"apply, killed after the commit", false, "committed"},
      {"apply, killed beside the new file", false, "before-swap"},
      {"resolve, killed after the commit", true, "committed"},
      {"resolve, killed beside the new file", true, "before-swap"},
  };
  SetSpec main_spec = song_with(0.85);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ++round;
    // alt turns the drums to a volume of its own, main changes the tempo.
    SetSpec alt = main_spec;
    alt.tracks[1].volume = 0.1 * round;
    git("branch -f song/Song.als/alt song/Song.als/main");
    save_alt(alt);
    main_spec.tempo = 100 + round;
    save_main(main_spec);
    const std::string before = git("rev-parse song/Song.als/main");
    const std::string alt_tip = git("rev-parse song/Song.als/alt");

    restart({std::string(handlers::detail::kStopAtVariable) + "=" + c.stop_at});
    if (c.resolve) {
      const json merged = request({{"cmd", "merge"}, {"repo", "Demo"}, {"from", "alt"}, {"into", "main"}, {"file", "Song.als"}});
      ASSERT_EQ(merged["conflicts"].size(), 1u) << merged.dump();
      client_->send_line(json{{"cmd", "resolve"}, {"repo", "Demo"}, {"conflict_id", "Song.als"}, {"choice", "TakeLeft"}}.dump());
    } else {
      const json planned = plan();
      ASSERT_EQ(planned["type"], "merge_plan_result") << planned.dump();
      client_->send_line(merges_that_hold::take_everything(planned).dump());
    }
    ASSERT_TRUE(daemon_->wait_stopped(20s)) << daemon_->output();
    ASSERT_EQ(git("log -1 --format=%P song/Song.als/main"), before + " " + alt_tip);
    ASSERT_FALSE(disk_is_tip());

    // Killed; the musician turns the tempo up in the song Live still holds.
    SetSpec saved = main_spec;
    saved.tempo = 140 + round;
    write_song(saved);
    restart();
    ASSERT_TRUE(branch_takes_disk()) << daemon_->output();
    EXPECT_EQ(git("log -1 --format=%P song/Song.als/main"), before);
    EXPECT_EQ(disk_set().tempo, 140 + round);
    EXPECT_NE(git("merge-base song/Song.als/main song/Song.als/alt"), alt_tip);
    main_spec = saved;

    // Alt's drums are offered again, and taken.
    const json again = plan();
    bool offered = false;
    for (const json& change : again["changes"]) offered = offered || change["side"] == "from";
    ASSERT_TRUE(offered) << again.dump();
    const json applied = request(merges_that_hold::take_everything(again));
    ASSERT_EQ(applied["auto_merged"], 1) << applied.dump();
    EXPECT_TRUE(disk_is_tip());
    const auto merged = disk_set();
    EXPECT_EQ(merged.tempo, 140 + round);
    EXPECT_DOUBLE_EQ(merged.tracks[1].volume, 0.1 * round);
    main_spec.tracks[1].volume = 0.1 * round;
  }
  testing::expect_fsck_clean(project_);
}

// Main took alt whole (by a whole-file resolve, or by taking every change of
// alt onto a main with none of its own), then alt was saved once more with no
// change of its own. Merging main into alt brings nothing: the song and alt's
// history stay as they are, and the reply merged no file.
TEST_F(MergeDaemon, AMergeThatBringsNothingWritesAndCommitsNothing) {
  struct Case {
    const char* label;
    bool whole_file;
  };
  const Case cases[] = {{"main took alt by a resolve", true}, {"main took alt by an apply", false}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ++round;
    ASSERT_EQ(request({{"cmd", "checkout_track"}, {"repo", "Demo"}, {"file", "Song.als"}, {"branch", "main"}})["type"], "ok");
    git("branch -f song/Song.als/alt song/Song.als/main");
    SetSpec alt = song_with(0.85);
    alt.tracks[1].volume = 0.2 * round;  // Drums
    save_alt(alt);
    if (c.whole_file) {
      save_main(song_with(0.85, 130 + round));
      ASSERT_EQ(request({{"cmd", "merge"}, {"repo", "Demo"}, {"from", "alt"}, {"into", "main"}, {"file", "Song.als"}})["conflicts"].size(), 1u);
      ASSERT_EQ(request({{"cmd", "resolve"}, {"repo", "Demo"}, {"conflict_id", "Song.als"}, {"choice", "TakeLeft"}})["type"], "ok");
    } else {
      ASSERT_EQ(request(merges_that_hold::take_everything(plan()))["auto_merged"], 1);
    }
    ASSERT_TRUE(disk_is_tip());

    // On alt, Live saves the song again: the same set, other bytes.
    ASSERT_EQ(request({{"cmd", "checkout_track"}, {"repo", "Demo"}, {"file", "Song.als"}, {"branch", "alt"}})["type"], "ok");
    auto xml = parsers::ableton::decompress_als(testing::read_file(project_ / "Song.als"));
    ASSERT_TRUE(xml);
    // A line end after the set: bytes no write of the daemon's ever made.
    const std::string resaved = parsers::ableton::compress_als(std::string(xml->view()) + "\n");
    ASSERT_NE(resaved, testing::read_file(project_ / "Song.als"));
    testing::write_file(project_ / "Song.als", resaved);
    ASSERT_TRUE(branch_takes_disk("song/Song.als/alt")) << daemon_->output();
    const std::string alt_tip = git("rev-parse song/Song.als/alt");

    const json planned = request({{"cmd", "merge_plan"}, {"repo", "Demo"}, {"file", "Song.als"}, {"from", "main"}, {"into", "alt"}});
    for (const json& change : planned["changes"]) EXPECT_EQ(change["side"], "into") << planned.dump();
    EXPECT_EQ(planned["picks"], json::array());
    EXPECT_EQ(planned["fallbacks"], json::array());
    json apply = merges_that_hold::take_everything(planned);
    apply["from"] = "main";
    apply["into"] = "alt";
    const json reply = request(apply);
    EXPECT_EQ(reply["type"], "merge_result") << reply.dump();
    EXPECT_EQ(reply["auto_merged"], 0) << reply.dump();
    EXPECT_EQ(reply["conflicts"], json::array());
    EXPECT_EQ(git("rev-parse song/Song.als/alt"), alt_tip);
    EXPECT_EQ(testing::read_file(project_ / "Song.als"), resaved);
  }
}

std::uint64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  return 0;
}

// Requests naming no registered project keep nothing in the daemon, however
// long the name, and the log quotes only the start of each.
TEST_F(MergeDaemon, HugeUnregisteredNamesKeepNothing) {
  const std::string huge(4 << 20, 'x');
  for (int i = 0; i < 2; ++i) {  // the first rounds grow the buffers every request reuses
    request({{"cmd", "resolve"}, {"repo", huge}, {"conflict_id", "Song.als"}, {"choice", "TakeLeft"}});
    request({{"cmd", "merge_abort"}, {"repo", huge}});
  }
  const std::uint64_t before = resident_kib(daemon_->pid());
  for (int i = 0; i < 20; ++i) {
    const std::string name = std::to_string(i) + huge;
    const json resolved =
        request({{"cmd", "resolve"}, {"repo", name}, {"conflict_id", "Song.als"}, {"choice", "TakeLeft"}});
    ASSERT_EQ(resolved["message"], "No pending merge for repo '" + name + "'");
    ASSERT_EQ(request({{"cmd", "merge_abort"}, {"repo", name}})["type"], "ok");
  }
  const std::uint64_t after = resident_kib(daemon_->pid());
  // The 20 names of 4 MiB, kept, would be 80 MiB at least.
  EXPECT_LT(after, before + 40 * 1024) << before << " KiB before, " << after << " KiB after";

  // The project's own merge commands still take its lock and answer.
  EXPECT_EQ(request({{"cmd", "merge_abort"}, {"repo", "Demo"}})["type"], "ok");
  const std::string log = daemon_->output();
  std::size_t longest = 0;
  for (std::size_t at = 0, end; at < log.size(); at = end + 1) {
    end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    longest = std::max(longest, end - at);
  }
  EXPECT_LT(longest, 1000u);
  // Each such request is logged with its start and its full length.
  const std::size_t quoted = log.find("Dispatching command cmd=Resolve { repo: \"1xxx");
  ASSERT_NE(quoted, std::string::npos);
  const std::size_t length = log.find("… length=", quoted);
  ASSERT_NE(length, std::string::npos);
  EXPECT_GT(std::stoull(log.substr(length + std::string("… length=").size())), huge.size());
}

TEST_F(MergeDaemon, HostileSongNamesAreRefused) {
  for (const auto& file : {std::string("../Demo/Song.als"), std::string("a/Song.als"), std::string(".."), std::string()}) {
    SCOPED_TRACE(file);
    for (const char* cmd : {"merge", "merge_plan", "merge_preview", "merge_apply"}) {
      const json reply = request({{"cmd", cmd}, {"repo", "Demo"}, {"file", file}, {"from", "alt"}, {"into", "main"}});
      EXPECT_EQ(reply["message"], "Invalid song file name: " + file) << cmd;
    }
  }
  EXPECT_EQ(request({{"cmd", "merge_pending"}, {"repo", "Demo"}})["from"], nullptr);
}


// A NUL inside a name would cut it where git reads it: "song/Song.als/alt\0x"
// would merge alt under another name, its commit message cut there too.
TEST_F(MergeDaemon, NamesWithANulAreRefused) {
  SetSpec alt = song_with(0.85);
  alt.tracks[1].muted = true;
  save_alt(alt);
  const std::string refs = git("for-each-ref --format='%(refname) %(objectname)'");
  const std::string nul_alt = std::string("song/Song.als/alt\0x", 19);
  for (const char* cmd : {"merge", "merge_plan", "merge_preview", "merge_apply"}) {
    SCOPED_TRACE(cmd);
    const json reply = request({{"cmd", cmd}, {"repo", "Demo"}, {"file", "Song.als"}, {"from", nul_alt}, {"into", "main"}});
    EXPECT_EQ(reply["message"], "Invalid command: invalid value: `from` holds a NUL character") << reply.dump();
  }
  EXPECT_EQ(request({{"cmd", "branch_track"}, {"repo", "Demo"}, {"file", "Song.als"}, {"name", std::string("b\0", 2)}})["message"],
            "Invalid command: invalid value: `name` holds a NUL character");
  EXPECT_EQ(git("for-each-ref --format='%(refname) %(objectname)'"), refs);
  EXPECT_EQ(request({{"cmd", "merge_pending"}, {"repo", "Demo"}})["from"], nullptr);
}

// ---- merges that hold ----------------------------------------------------------


class MergesThatHold : public MergeDaemon {
 protected:
  // One merge as a musician makes it: main saved as `base` in Live, alt
  // branched there and saved as `from`, main saved again as `into` (when it
  // differs), then every change of alt taken. Returns the plan it reviewed;
  // stops at a save that is not recorded (a fatal failure).
  json merge_everything(const std::string& base, const std::string& from, const std::string& into,
                        int files_merged = 1) {
    // A round that fell back leaves its conflict open; the next starts clean.
    request({{"cmd", "merge_abort"}, {"repo", "Demo"}});
    save_main_bytes(base);
    if (HasFatalFailure()) return {};
    git("branch -f song/Song.als/alt song/Song.als/main");
    save_alt_bytes(from);
    if (HasFatalFailure()) return {};
    if (into != base) save_main_bytes(into);
    if (HasFatalFailure()) return {};
    const json planned = plan();
    EXPECT_EQ(planned["type"], "merge_plan_result") << planned.dump();
    const json reply = request(merges_that_hold::take_everything(planned));
    EXPECT_EQ(reply["type"], "merge_result") << reply.dump();
    EXPECT_EQ(reply["auto_merged"], files_merged) << reply.dump();
    EXPECT_FALSE(reply.contains("degrade_reason")) << reply.dump();
    EXPECT_FALSE(reply.contains("skipped")) << reply.dump();
    EXPECT_TRUE(disk_is_tip());
    return planned;
  }
  // A save of alt, as switching to it and saving in Live would leave it.
  void save_alt_bytes(const std::string& bytes) {
    auto repo = git::open_repo(project_);
    ASSERT_TRUE(repo);
    auto tip = git::commit_bytes_to_branch(**repo, "song/Song.als/alt", "Song.als", bytes, "alt", std::nullopt);
    ASSERT_TRUE(tip) << tip.error().message();
  }
  void save_main_bytes(const std::string& bytes) {
    testing::write_file(project_ / "Song.als", bytes);
    ASSERT_TRUE(branch_takes_disk()) << daemon_->output();
  }
  static models::ProjectAst model_of(const std::string& als) {
    auto set = parsers::ableton::parse_bytes(als);
    EXPECT_TRUE(set) << set.error().message();
    return set ? *set : models::ProjectAst{};
  }
};

TEST_F(MergesThatHold, ConsecutiveRealSavesMergeIntoTheOlderExactly) {
  const auto corpus = testing::corpus_dir();
  if (!corpus) GTEST_SKIP() << "corpus absent";
  const auto pairs = testing::consecutive_saves(*corpus / "history");
  ASSERT_FALSE(pairs.empty());
  for (const auto& pair : pairs) {
    const std::string older = testing::read_file(pair.older);
    const std::string newer = testing::read_file(pair.newer);
    const models::ProjectAst older_set = model_of(older);
    const models::ProjectAst newer_set = model_of(newer);
    // As saved, and with into's tempo edited: a pick where the newer save
    // changed the tempo too.
    auto older_xml = parsers::ableton::decompress_als(older);
    ASSERT_TRUE(older_xml);
    const double tempo = older_set.tempo + 7;
    const std::string edited = parsers::ableton::compress_als(testing::with_tempo(older_xml->view(), tempo));
    for (const bool edit : {false, true}) {
      SCOPED_TRACE(pair.newer.filename().string() + (edit ? " into tempo" : " into as saved"));
      ASSERT_NO_FATAL_FAILURE(merge_everything(older, newer, edit ? edited : older));
      models::ProjectAst expected = newer_set;
      if (edit && std::abs(newer_set.tempo - older_set.tempo) < 1e-6) expected.tempo = tempo;
      // The main track's devices merge only whole-file: kept on into, they
      // stay as the older save has them.
      expected.master.devices = older_set.master.devices;
      EXPECT_EQ(testing::set_differences(expected, disk_set()), std::vector<std::string>{});
    }
  }
}

// Each shape of change a merge once fell back on or dropped: arrangement
// clips moved beside each other or named by name and rank, a removal beside
// an addition, a rewritten clip with its own move, changes both sides made,
// what only a whole track carries. Into changes the tempo meanwhile, unless
// the case says otherwise.
TEST_F(MergesThatHold, EachShapeOfChangeMergesExactly) {
  struct Case {
    const char* name;
    std::function<void(SetSpec&)> shape;  // of all three versions
    std::function<void(SetSpec&)> from;
    std::function<void(SetSpec&)> into;
    std::size_t picks = 0;
    int files_merged = 1;  // none where main has every change of alt already
  };
  const auto plain = [](SetSpec&) {};
  const auto into_tempo = [](SetSpec& s) { s.tempo = 100; };
  const auto bass = [](SetSpec& s) -> std::vector<SetClip>& { return s.tracks[0].clips; };
  const auto same_three = [](SetSpec& s) {
    s.tempo = 128;
    s.master.volume = 0.5;
    s.tracks[2].muted = true;
  };
  const std::vector<Case> cases = {
      {"neighbouring arrangement clips moved one place on",
       [&](SetSpec& s) {
         bass(s).push_back(SetClip{.id = "4", .name = "A", .start = 80, .length = 16, .notes = {{40, 0, 1, 90}}});
         bass(s).push_back(SetClip{.id = "5", .name = "B", .start = 96, .length = 16, .notes = {{41, 0, 1, 90}}});
       },
       [&](SetSpec& s) {
         bass(s)[3].start = 96;
         bass(s)[4].start = 112;
       },
       into_tempo},
      {"two moved clips of one name in a set without clip ids",
       [&](SetSpec& s) {
         s.clip_ids = false;
         bass(s).push_back(SetClip{.id = "4", .name = "Hook", .start = 32, .length = 8, .notes = {{40, 0, 1, 90}}});
         bass(s).push_back(SetClip{.id = "5", .name = "Hook", .start = 48, .length = 8, .notes = {{40, 0, 1, 90}}});
       },
       [&](SetSpec& s) {
         bass(s)[3].start = 48;
         bass(s)[4].start = 64;
       },
       into_tempo},
      {"a clip removed while one is added beside it", [&](SetSpec& s) { bass(s)[0].length = 8; },
       [&](SetSpec& s) {
         bass(s).erase(bass(s).begin() + 1);
         bass(s).push_back(SetClip{.id = "7", .name = "Fill", .start = 12, .length = 4, .notes = {{50, 0, 1, 90}}});
       },
       into_tempo},
      {"a clip recoloured and moved past one of its name in a set without clip ids",
       [&](SetSpec& s) {
         s.clip_ids = false;
         bass(s).push_back(SetClip{.id = "4", .name = "Hook", .start = 32, .length = 8, .notes = {{40, 0, 1, 90}}});
         bass(s).push_back(SetClip{.id = "5", .name = "Hook", .start = 48, .length = 8, .notes = {{40, 0, 1, 90}}});
       },
       [&](SetSpec& s) {
         bass(s)[3].color = 9;
         bass(s)[3].start = 64;
         std::swap(bass(s)[3], bass(s)[4]);  // Live keeps them in time order
       },
       into_tempo},
      {"a clip renamed in a set without clip ids", [](SetSpec& s) { s.clip_ids = false; },
       [&](SetSpec& s) { bass(s)[1].name = "Chorus"; }, into_tempo},
      {"a rewritten clip that also moved and grew", plain,
       [&](SetSpec& s) {
         bass(s)[1].notes[0].key = 45;
         bass(s)[1].start = 40;
         bass(s)[1].length = 12;
       },
       into_tempo},
      {"the same tempo, main volume and mute on both sides", plain, same_three, same_three, 0, 0},
      {"one tempo set differently on both sides", plain, [](SetSpec& s) { s.tempo = 128; }, into_tempo, 1},
      {"a return track's device replaced under its id", plain,
       [](SetSpec& s) { s.tracks[3].devices[0] = testing::SetDevice{.id = "1", .element = "Delay", .params = {{"DryWet", 0.3}}}; },
       into_tempo},
      {"an audio track that became a MIDI track", plain,
       [](SetSpec& s) {
         s.tracks[2].kind = testing::SetTrackKind::Midi;
         s.tracks[2].clips = {SetClip{.id = "1", .name = "Beat", .start = 0, .length = 8, .notes = {{36, 0, 1, 100}}}};
       },
       into_tempo},
      {"a clip whose envelope automates its track's volume", plain,
       [&](SetSpec& s) {
         bass(s).push_back(SetClip{.id = "6", .name = "Swell", .start = 40, .length = 4, .notes = {{48, 0, 1, 90}},
                                   .envelope_targets = {std::to_string(testing::mixer_target(10, 3))}});
       },
       into_tempo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSpec base = song_with(0.85);
    c.shape(base);
    SetSpec from = base;
    c.from(from);
    SetSpec into = base;
    c.into(into);
    json planned;
    ASSERT_NO_FATAL_FAILURE(planned = merge_everything(bytes_of(base), bytes_of(from), bytes_of(into), c.files_merged));
    EXPECT_EQ(planned["picks"].size(), c.picks) << planned.dump();
    // The merged set is alt's with main's tempo where alt kept the old one.
    SetSpec expected = from;
    if (from.tempo == base.tempo) expected.tempo = into.tempo;
    EXPECT_EQ(testing::set_differences(model_of(bytes_of(expected)), disk_set()), std::vector<std::string>{});
  }
}

TEST_F(MergesThatHold, AVariationMergedAlreadyOffersNothing) {
  SetSpec alt = song_with(0.85);
  alt.tracks[1].muted = true;
  save_alt(alt);
  const json first = request(merges_that_hold::take_everything(plan()));
  ASSERT_EQ(first["auto_merged"], 1) << first.dump();
  // Main goes on: new automation, a region that merges only whole-file.
  SetSpec later = alt;
  later.tracks[0].envelopes[0].points = {{0, 0.2}, {8, 0.9}};
  save_main(later);
  const json again = plan();
  EXPECT_EQ(again["changes"], json::array()) << again.dump();
  EXPECT_EQ(again["picks"], json::array());
  EXPECT_EQ(again["fallbacks"], json::array());
  EXPECT_EQ(again["clean"], true);
  const std::string tip = git("rev-parse song/Song.als/main");
  const json applied = apply(again["fingerprint"]);
  EXPECT_EQ(applied["auto_merged"], 0) << applied.dump();
  EXPECT_EQ(git("rev-parse song/Song.als/main"), tip);
}

// ---- reviews answered either way on edited real sets --------------------------

namespace answered {

// The offset of `needle` at or after `from`; npos when absent.
std::size_t offset_of(const std::string& xml, std::string_view needle, std::size_t from = 0) {
  return xml.find(needle, from);
}

std::size_t track_at(const std::string& xml, std::string_view id) {
  return offset_of(xml, fmt::format("Track Id=\"{}\">", id));
}

std::size_t clip_at(const std::string& xml, std::string_view track, std::string_view clip) {
  const std::size_t t = track_at(xml, track);
  return t == std::string::npos ? t : offset_of(xml, fmt::format("Clip Id=\"{}\"", clip), t);
}

// The first value written after `from` as `prefix` "value", set to `value`.
std::string with_value(std::string xml, std::size_t from, std::string_view prefix, std::string_view value) {
  const std::size_t at = offset_of(xml, prefix, from);
  if (from == std::string::npos || at == std::string::npos) return xml;
  const std::size_t begin = at + prefix.size();
  xml.replace(begin, xml.find('"', begin) - begin, value);
  return xml;
}

std::string renamed_track(const std::string& xml, std::string_view track, std::string_view name) {
  return with_value(xml, track_at(xml, track), "<EffectiveName Value=\"", name);
}

// The clip's first note played at another velocity, and the clip renamed.
std::string rewritten_clip(const std::string& xml, std::string_view track, std::string_view clip,
                           std::string_view velocity, std::string_view name) {
  const std::string played = with_value(xml, clip_at(xml, track, clip), "Velocity=\"", velocity);
  return with_value(played, clip_at(played, track, clip), "<Name Value=\"", name);
}

// The track cut from its place and put after the last regular track.
std::string moved_to_end(const std::string& xml, std::string_view track) {
  const std::size_t at = track_at(xml, track);
  const std::size_t open = xml.rfind('<', at);
  const std::string tag(xml.substr(open + 1, at + 5 - open - 1));  // "MidiTrack"
  const std::size_t begin = xml.rfind('\n', open) + 1;
  const std::size_t end = xml.find('\n', offset_of(xml, "</" + tag + ">", at)) + 1;
  const std::string element = xml.substr(begin, end - begin);
  std::string out = xml.substr(0, begin) + xml.substr(end);
  const std::size_t returns = out.rfind('\n', offset_of(out, "<ReturnTrack ")) + 1;
  return out.insert(returns, element);
}

// An audio clip that plays unwarped, so its length follows the tempo.
std::string unwarped(const std::string& xml, std::string_view track, std::string_view clip) {
  return with_value(xml, clip_at(xml, track, clip), "<IsWarped Value=\"", "false");
}

// The set at another tempo, the unwarped clip's length following it.
std::string at_tempo(const std::string& xml, double from_bpm, double bpm, std::string_view track,
                     std::string_view clip, double start, double length) {
  const std::string timed = testing::with_tempo(xml, bpm);
  return with_value(timed, clip_at(timed, track, clip), "<CurrentEnd Value=\"",
                    fmt::format("{}", start + length * bpm / from_bpm));
}

const models::Track* track_of(const models::ProjectAst& set, std::string_view id) {
  for (const auto& t : set.tracks) {
    if (t.id.text == id) return &t;
  }
  return nullptr;
}

const models::Clip* clip_of(const models::ProjectAst& set, std::string_view track, std::string_view id) {
  const models::Track* t = track_of(set, track);
  if (t == nullptr) return nullptr;
  for (const auto& c : t->clips) {
    if (c.id.text == id) return &c;
  }
  return nullptr;
}

}  // namespace answered

class AnsweredReviews : public MergesThatHold {
 protected:
  struct Merged {
    json plan;
    json reply;
    std::string xml;  // the merged file's
    models::ProjectAst set;
  };
  // One merge of edited texts with every change of alt taken and the picks
  // answered `side`; stops at a save that is not recorded or a merged song
  // that does not read (a fatal failure).
  // `left`: from's rows in this category stay unticked.
  Merged merge_answering(const std::string& base, const std::string& from, const std::string& into,
                         const std::string& side, std::string_view left = {}) {
    request({{"cmd", "merge_abort"}, {"repo", "Demo"}});
    save_main_bytes(parsers::ableton::compress_als(base));
    if (HasFatalFailure()) return {};
    git("branch -f song/Song.als/alt song/Song.als/main");
    save_alt_bytes(parsers::ableton::compress_als(from));
    if (HasFatalFailure()) return {};
    save_main_bytes(parsers::ableton::compress_als(into));
    if (HasFatalFailure()) return {};
    Merged out;
    out.plan = plan();
    json answer = merges_that_hold::take_everything(out.plan, side);
    if (!left.empty()) {
      json approved = json::array();
      for (const json& id : answer["approved_ids"]) {
        const auto row = std::find_if(out.plan["changes"].begin(), out.plan["changes"].end(),
                                      [&](const json& c) { return c["id"] == id; });
        if (row == out.plan["changes"].end() || (*row)["category"] != left) approved.push_back(id);
      }
      answer["approved_ids"] = approved;
    }
    out.reply = request(answer);
    auto xml = parsers::ableton::decompress_als(testing::read_file(project_ / "Song.als"));
    EXPECT_TRUE(xml);
    if (xml) out.xml = std::string(xml->view());
    read_disk_set(out.set);
    return out;
  }
  void read_disk_set(models::ProjectAst& out) {
    auto set = parsers::ableton::parse(project_ / "Song.als");
    ASSERT_TRUE(set) << set.error().message();
    out = std::move(*set);
  }
  static std::string corpus_xml(const char* name) {
    const auto corpus = testing::corpus_dir();
    if (!corpus) return {};
    auto xml = parsers::ableton::decompress_als(testing::read_file(*corpus / name));
    EXPECT_TRUE(xml) << name;
    return xml ? std::string(xml->view()) : std::string();
  }
  void expect_replacement_merges(const std::string& base, const testing::edits::Edit& replaced,
                                 const testing::edits::Edit& changed,
                                 const std::optional<testing::edits::Edit>& unticked = std::nullopt);
  static void expect_applied(const Merged& m) {
    EXPECT_EQ(m.reply["type"], "merge_result") << m.reply.dump();
    EXPECT_EQ(m.reply["auto_merged"], 1) << m.reply.dump();
    EXPECT_FALSE(m.reply.contains("degrade_reason")) << m.reply.dump();
    EXPECT_FALSE(m.reply.contains("skipped")) << m.reply.dump();
  }
};

constexpr const char* kSkeleton11 = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.0.als";
constexpr const char* kFoo11 = "sets/LiveDBApp__node-als-parser__tests_test-data_projects_Foo_Project_Foo.als";
constexpr const char* kLive97 = "sets/offlinemark__dawtool__tests_als_live9_live9-patch-2-0point.als";

// Names Live renumbers by the track's place and a clip both sides edited:
// every pick the review offers goes in answered either way, and none of it
// is a pick or a skip where only Live's numbering differs.
TEST_F(AnsweredReviews, EveryPickOfRenumberedNamesAndClipsEditedOnBothSidesApplies) {
  const std::string base = corpus_xml(kSkeleton11);
  if (base.empty()) GTEST_SKIP() << "corpus absent";
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> from, into;
    std::size_t picks;
    std::function<void(const models::ProjectAst&, const std::string& xml, const std::string& side)> check;
  };
  const auto tempo = [](double bpm) { return [bpm](const std::string& x) { return testing::with_tempo(x, bpm); }; };
  const std::vector<Case> cases = {
      {"a track renamed with Live's number on both sides, the tempo picked",
       [&](const std::string& x) { return tempo(150)(answered::renamed_track(x, "72", "4-2-Audio 1")); },
       [&](const std::string& x) { return tempo(160)(answered::renamed_track(x, "72", "5-2-Audio 1")); }, 1,
       [](const models::ProjectAst& set, const std::string&, const std::string& side) {
         const models::Track* track = answered::track_of(set, "72");
         ASSERT_NE(track, nullptr);
         EXPECT_EQ(track->name, "5-2-Audio 1");
         EXPECT_DOUBLE_EQ(set.tempo, side == "from" ? 150 : 160);
       }},
      {"a clip rewritten and renamed on both sides",
       [](const std::string& x) { return answered::rewritten_clip(x, "46", "5", "60", "Hook"); },
       [](const std::string& x) { return answered::rewritten_clip(x, "46", "5", "80", "Verse"); }, 1,
       [](const models::ProjectAst& set, const std::string& xml, const std::string& side) {
         const models::Clip* edited = answered::clip_of(set, "46", "5");
         ASSERT_NE(edited, nullptr);
         EXPECT_EQ(edited->name, side == "from" ? "Hook" : "Verse");
         const std::size_t clip = answered::clip_at(xml, "46", "5");
         EXPECT_EQ(xml.substr(xml.find("Velocity=\"", clip), 13), side == "from" ? "Velocity=\"60\"" : "Velocity=\"80\"");
       }},
      {"a clip rewritten on both sides and renamed on one, beside a renamed track",
       [](const std::string& x) {
         return answered::renamed_track(answered::rewritten_clip(x, "46", "5", "60", "Hook"), "73", "Perc");
       },
       [](const std::string& x) { return answered::rewritten_clip(x, "46", "5", "80", "p11605"); }, 1,
       [](const models::ProjectAst& set, const std::string& xml, const std::string& side) {
         const models::Track* track = answered::track_of(set, "73");
         const models::Clip* edited = answered::clip_of(set, "46", "5");
         ASSERT_NE(track, nullptr);
         ASSERT_NE(edited, nullptr);
         EXPECT_EQ(track->name, "Perc");
         EXPECT_EQ(edited->name, side == "from" ? "Hook" : "p11605");
         const std::size_t clip = answered::clip_at(xml, "46", "5");
         EXPECT_EQ(xml.substr(xml.find("Velocity=\"", clip), 13), side == "from" ? "Velocity=\"60\"" : "Velocity=\"80\"");
       }},
  };
  for (const Case& c : cases) {
    for (const std::string side : {"from", "into"}) {
      SCOPED_TRACE(std::string(c.name) + " | picks " + side);
      Merged m;
      ASSERT_NO_FATAL_FAILURE(m = merge_answering(base, c.from(base), c.into(base), side));
      EXPECT_EQ(m.plan["picks"].size(), c.picks) << m.plan.dump();
      expect_applied(m);
      c.check(m.set, m.xml, side);
    }
  }
}

// A track duplicated beside a reorder of the other tracks: alt's copy keeps
// the place alt gave it, and main's stays right below its original, wherever
// alt's order puts that.
TEST_F(AnsweredReviews, ATrackAddedBesideAReorderStaysBelowItsOriginal) {
  const std::string base = corpus_xml(kFoo11);
  if (base.empty()) GTEST_SKIP() << "corpus absent";
  auto indexed = splice::read_indexed(base);
  ASSERT_TRUE(indexed);
  testing::edits::Rng rng(1);
  struct Case {
    const char* name;
    const char* beside;  // the track duplicated
    const char* moved;   // the track alt put at the end
  };
  const std::vector<Case> cases = {
      {"the first track moved to the end, the second duplicated", "17", "16"},
      {"the first track moved to the end, the third duplicated", "8", "16"},
      {"the second track moved to the end, the first duplicated", "16", "17"},
      {"the first track moved to the end and duplicated", "16", "16"},
  };
  const auto tracks_of = [](const models::ProjectAst& set) {
    std::vector<std::string> out;
    for (const auto& t : set.tracks) out.push_back(t.id.text + " " + t.name);
    return out;
  };
  for (const Case& c : cases) {
    const auto added = testing::edits::make(testing::edits::Kind::AddTrack, *indexed, rng,
                                            {testing::edits::Aim::How::Same, c.beside, {}}, 0);
    ASSERT_TRUE(added);
    const auto with_track = added->apply(base);
    ASSERT_TRUE(with_track);
    for (const bool on_main : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (on_main ? ", on main" : ", on alt"));
      const std::string from = answered::moved_to_end(on_main ? base : *with_track, c.moved);
      const std::string into = on_main ? *with_track : testing::with_tempo(base, 99);
      Merged m;
      ASSERT_NO_FATAL_FAILURE(m = merge_answering(base, from, into, "from"));
      expect_applied(m);
      std::vector<std::string> expected = tracks_of(model_of(parsers::ableton::compress_als(from)));
      if (on_main) {
        const std::vector<std::string> ours = tracks_of(model_of(parsers::ableton::compress_als(into)));
        const auto copy = std::find_if(ours.begin(), ours.end(),
                                       [&](const std::string& t) { return t.ends_with(" " + added->added_track); });
        ASSERT_NE(copy, ours.end());
        const auto original = std::find_if(expected.begin(), expected.end(),
                                           [&](const std::string& t) { return t.starts_with(std::string(c.beside) + " "); });
        expected.insert(original + 1, *copy);
      } else {
        EXPECT_DOUBLE_EQ(m.set.tempo, 99);
      }
      EXPECT_EQ(tracks_of(m.set), expected);
    }
  }
}

// A tempo change stretches an unwarped clip: the tempo row carries its new
// length, which is no row of the review, and goes as the tempo is answered.
TEST_F(AnsweredReviews, AnUnwarpedClipsLengthGoesWithTheTempo) {
  const std::string plain = corpus_xml(kSkeleton11);
  if (plain.empty()) GTEST_SKIP() << "corpus absent";
  const std::string base = answered::unwarped(plain, "72", "1");
  const double start = 784;
  const double length = 836.78807026307027 - 784;
  const std::string from = answered::at_tempo(base, 171, 142.5, "72", "1", start, length);
  struct Case {
    const char* name;
    std::string into;
    std::size_t picks;
  };
  const std::vector<Case> cases = {
      {"into renamed a track", answered::renamed_track(base, "73", "Perc"), 0},
      {"into set another tempo", answered::at_tempo(base, 171, 190, "72", "1", start, length), 1},
  };
  for (const Case& c : cases) {
    for (const std::string side : {"from", "into"}) {
      SCOPED_TRACE(std::string(c.name) + " | picks " + side);
      Merged m;
      ASSERT_NO_FATAL_FAILURE(m = merge_answering(base, from, c.into, side));
      EXPECT_EQ(m.plan["picks"].size(), c.picks) << m.plan.dump();
      for (const json& change : m.plan["changes"])
        EXPECT_EQ(change["summary"].get<std::string>().find("Clip resized"), std::string::npos) << change.dump();
      expect_applied(m);
      const double bpm = c.picks == 0 || side == "from" ? 142.5 : 190;
      EXPECT_DOUBLE_EQ(m.set.tempo, bpm);
      const models::Clip* clip = answered::clip_of(m.set, "72", "1");
      ASSERT_NE(clip, nullptr);
      EXPECT_NEAR(clip->length, length * bpm / 171, 1e-6);
      if (c.picks == 0) break;
    }
  }
}

// A track moved into another group as Live writes it (its group, its output
// where it leaves or reaches the top, its place) is one row, a regroup: taken
// or answered either way, the merged set holds the track among the tracks of
// one group, from's or into's, never inside one while it names the other.
// Real sets of Live 9 to 12, and the template with 26 nested groups.
TEST_F(AnsweredReviews, ARegroupGoesInWholeOrNotAtAll) {
  struct Case {
    const char* name;
    const char* set;
    const char* track;
    const char* group;        // where from moves it ("-1": out of its groups)
    const char* into_group;   // where into moves it; none: into changes the tempo
    const char* summary;      // the review's row
  };
  const std::vector<Case> cases = {
      {"Live 9: out of its group", "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.0.1.als", "8", "-1",
       nullptr, "~ Track ungrouped: \"2-Drum Rack\" from \"1-Group\""},
      {"Live 10: into another group, out of it on main",
       "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_10.1.3.als", "58", "69", "-1",
       "~ Track regrouped: \"kick\" from \"drums\" into \"18-Group\""},
      {"Live 11: into another group", kSkeleton11, "72", "24", nullptr,
       "~ Track regrouped: \"2-Audio\" from \"1-Group\" into \"Drums\""},
      {"Live 11: into a nested group, out of it on main",
       "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als", "150", "103", "-1",
       "~ Track regrouped: \"8-Drums to MIDI\" from \"Drms\" into \"kcksnr1\""},
      {"Live 11: out of three nested groups into another",
       "sets/thekeypals__ableton-live-project-template__v0.1.als", "202", "43", nullptr,
       "~ Track regrouped: \"Melody 1\" from \"Melody\" into \"BASS\""},
      {"Live 12: into a group", "sets/LiveDBApp__node-als-parser__tests_test-data_projects_Michelle-12.3.als", "21",
       "20", nullptr, "~ Track grouped: \"Kick\" into \"Haus\""},
  };
  for (const Case& c : cases) {
    const std::string base = corpus_xml(c.set);
    if (base.empty()) GTEST_SKIP() << "corpus absent";
    auto indexed = splice::read_indexed(base);
    ASSERT_TRUE(indexed);
    const auto regroup = testing::edits::move_into_group(*indexed, c.track, c.group);
    ASSERT_TRUE(regroup) << c.name;
    const auto from = regroup->apply(base);
    ASSERT_TRUE(from) << c.name;
    std::string into = testing::with_tempo(base, 99);
    if (c.into_group != nullptr) {
      const auto theirs = testing::edits::move_into_group(*indexed, c.track, c.into_group);
      ASSERT_TRUE(theirs) << c.name;
      into = *theirs->apply(base);
    }
    for (const std::string side : {"from", "into"}) {
      SCOPED_TRACE(std::string(c.name) + " | picks " + side);
      Merged m;
      ASSERT_NO_FATAL_FAILURE(m = merge_answering(base, *from, into, side));
      expect_applied(m);
      EXPECT_EQ(m.plan["picks"].size(), c.into_group != nullptr ? 1u : 0u) << m.plan.dump();
      EXPECT_EQ(m.plan["fallbacks"], json::array()) << m.plan.dump();
      std::vector<std::string> from_rows;
      for (const json& change : m.plan["changes"]) {
        if (change["side"] == "from") from_rows.push_back(change["summary"]);
      }
      EXPECT_EQ(from_rows, std::vector<std::string>{c.summary});
      // Read back: the track's group, its output, and every group's tracks after it.
      auto merged = splice::DocIndex::build(m.xml);
      ASSERT_TRUE(merged);
      EXPECT_TRUE(merged->tracks_outside_their_groups().empty()) << merged->tracks_outside_their_groups()[0].track;
      const std::string group = side == "into" && c.into_group != nullptr ? c.into_group : c.group;
      const auto track = merged->track_node(c.track);
      ASSERT_TRUE(track);
      const auto group_id = merged->doc().child(*track, "TrackGroupId");
      ASSERT_TRUE(group_id);
      EXPECT_EQ(merged->doc().attribute(*group_id, "Value"), std::optional<std::string_view>(group));
      const auto output = merged->doc().path(*track, "DeviceChain/AudioOutputRouting/Target");
      ASSERT_TRUE(output);
      EXPECT_EQ(merged->doc().attribute(*output, "Value")->ends_with("/GroupTrack"), group != "-1");
      if (c.into_group == nullptr) {
        EXPECT_DOUBLE_EQ(m.set.tempo, 99);
        break;
      }
    }
  }
}

// ---- answers that stand beside whole tracks --------------------------------

namespace whole_tracks {

testing::SetTrack& bass(SetSpec& s) { return s.tracks[0]; }  // track 10

// Bass; the caller has made sure the set holds it.
const models::Track& bass_of(const models::ProjectAst& set) {
  return *answered::track_of(set, "10");
}

const models::Clip* clip_named(const models::Track& track, std::string_view name) {
  for (const models::Clip& c : track.clips) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The region of the whole track of Bass, or an empty text.
std::string bass_region(const json& plan) {
  for (const json& f : plan["fallbacks"]) {
    const std::string region = f["region_summary"];
    if (region.starts_with("~ Whole track \"Bass\"")) return region;
  }
  return {};
}

// The plan's row whose summary holds `text`, or null.
const json* row_with(const json& plan, std::string_view text) {
  for (const json& change : plan["changes"]) {
    if (change["summary"].get<std::string>().find(text) != std::string::npos) return &change;
  }
  return nullptr;
}

std::string every_text(const json& plan) {
  std::string out;
  for (const char* list : {"changes", "picks", "fallbacks"}) {
    for (const json& item : plan[list]) out += item.dump() + "\n";
  }
  return out;
}

}  // namespace whole_tracks

namespace reordered {

// The track's devices put in this order of their Ids.
std::string devices_in_order(const std::string& xml, std::string_view track, const std::vector<std::string>& ids) {
  auto index = splice::DocIndex::build(xml);
  if (!index) return xml;
  const auto first = index->device_node(track, ids.front());
  const auto list = first ? index->doc().parent(*first) : std::nullopt;
  if (!list) return xml;
  std::vector<xml::ByteRange> places;
  for (const auto d : index->doc().children(*list)) places.push_back(index->doc().range(d));
  std::vector<std::string> texts;
  for (const std::string& id : ids) {
    const xml::ByteRange r = index->doc().range(*index->device_node(track, id));
    texts.push_back(xml.substr(r.begin, r.end - r.begin));
  }
  std::string out = xml;
  for (std::size_t i = places.size(); i-- > 0;) out.replace(places[i].begin, places[i].end - places[i].begin, texts[i]);
  return out;
}

// Where the track's arrangement clip at `time` (in beats) starts and ends, with its lines.
std::pair<std::size_t, std::size_t> clip_lines(const std::string& xml, std::string_view track, int time) {
  const std::size_t at = xml.find(fmt::format("<MidiClip Time=\"{}\">", time), answered::track_at(xml, track));
  const std::size_t begin = xml.rfind('\n', at) + 1;
  return {begin, xml.find('\n', xml.find("</MidiClip>", at)) + 1};
}

std::string renamed_clip(const std::string& xml, std::string_view track, int time, std::string_view name) {
  return answered::with_value(xml, clip_lines(xml, track, time).first, "<Name Value=\"", name);
}

std::string removed_clip(std::string xml, std::string_view track, int time) {
  const auto [begin, end] = clip_lines(xml, track, time);
  return xml.erase(begin, end - begin);
}

std::string replayed_clip(const std::string& xml, std::string_view track, int time, std::string_view velocity) {
  return answered::with_value(xml, clip_lines(xml, track, time).first, "Velocity=\"", velocity);
}

// A copy of the clip at `time` put after the track's last clip, at `to`.
std::string copied_clip(std::string xml, std::string_view track, int time, int last, int to, std::string_view name) {
  const auto [begin, end] = clip_lines(xml, track, time);
  std::string copy = xml.substr(begin, end - begin);
  const std::string_view end_value = "<CurrentEnd Value=\"";
  const int length = std::stoi(copy.substr(copy.find(end_value) + end_value.size())) - time;
  copy = answered::with_value(copy, 0, "<MidiClip Time=\"", std::to_string(to));
  copy = answered::with_value(copy, 0, "<CurrentStart Value=\"", std::to_string(to));
  copy = answered::with_value(copy, 0, "<CurrentEnd Value=\"", std::to_string(to + length));
  copy = answered::with_value(copy, 0, "<Name Value=\"", name);
  return xml.insert(clip_lines(xml, track, last).second, copy);
}

std::vector<std::string> device_order(const models::ProjectAst& set, std::string_view track) {
  std::vector<std::string> out;
  for (const auto& d : answered::track_of(set, track)->devices) out.push_back(d.id.text);
  return out;
}

}  // namespace reordered

// A whole track that merges only whole-file, kept on into, beside from's
// rows on its track that were ticked: each change of from is offered once
// (a clip's switch is a row of its own, no reason of the whole track), and
// the merged set holds what the answers say.
TEST_F(AnsweredReviews, AFallbackKeptBesideTicksOnItsTrack) {
  using whole_tracks::bass;
  using whole_tracks::bass_of;
  struct Case {
    const char* name;
    std::function<void(SetSpec&)> from;
    std::function<void(const json& plan)> plan_check;
    std::function<void(const models::Track& merged, const models::Track& from)> check;
  };
  // Into changes the envelope of Bass: its whole track merges whole-file.
  const auto into = [](SetSpec& s) { bass(s).envelopes[0].points = {{0, 0.2}, {8, 0.9}}; };
  const std::vector<Case> cases = {
      {"a clip deactivated and edited",
       [](SetSpec& s) {
         bass(s).delay = 5;
         bass(s).clips[1].disabled = true;
         bass(s).clips[1].notes[0].key = 40;
       },
       [](const json& plan) {
         EXPECT_EQ(whole_tracks::bass_region(plan),
                   "~ Whole track \"Bass\" — its other settings changed");
         const json* deactivated =
             whole_tracks::row_with(plan, "~ Clip deactivated: \"Verse\" on \"Bass\"");
         ASSERT_NE(deactivated, nullptr) << plan.dump();
         EXPECT_EQ((*deactivated)["auto_approved"], true);
         EXPECT_NE(whole_tracks::row_with(plan, "Clip edited"), nullptr) << plan.dump();
       },
       [](const models::Track& merged, const models::Track& theirs) {
         const models::Clip* verse = whole_tracks::clip_named(merged, "Verse");
         ASSERT_NE(verse, nullptr);
         EXPECT_TRUE(verse->disabled);
         const models::Clip* their_verse = whole_tracks::clip_named(theirs, "Verse");
         ASSERT_NE(their_verse, nullptr);
         EXPECT_EQ(verse->content_hash, their_verse->content_hash);
         ASSERT_EQ(merged.devices.size(), 2u);
         EXPECT_EQ(merged.devices[0].plugin_name, "Operator");
       }},
      {"a clip removed",
       [](SetSpec& s) {
         bass(s).delay = 5;
         bass(s).clips.erase(bass(s).clips.begin());
       },
       [](const json& plan) {
         EXPECT_EQ(whole_tracks::bass_region(plan),
                   "~ Whole track \"Bass\" — its other settings changed");
         EXPECT_NE(whole_tracks::row_with(plan, "Clip removed"), nullptr) << plan.dump();
       },
       [](const models::Track& merged, const models::Track&) {
         EXPECT_EQ(merged.clips.size(), 2u);
         EXPECT_EQ(whole_tracks::clip_named(merged, "Intro"), nullptr);
         EXPECT_EQ(merged.devices[0].plugin_name, "Operator");
       }},
      // A piece of the track merges on its own beside into's envelope.
      {"a send level",
       [](SetSpec& s) { bass(s).sends[0].volume = 0.7; },
       [](const json& plan) {
         EXPECT_EQ(whole_tracks::bass_region(plan), "");
         const json* send = whole_tracks::row_with(plan, "~ Send level: \"Bass\" — Send A");
         ASSERT_NE(send, nullptr) << plan.dump();
         EXPECT_EQ((*send)["auto_approved"], true);
       },
       [](const models::Track& merged, const models::Track&) {
         EXPECT_DOUBLE_EQ(merged.routing.sends[0].volume, 0.7);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SetSpec base = testing::lean_set();
    SetSpec from = base;
    c.from(from);
    SetSpec mine = base;
    into(mine);
    Merged m;
    ASSERT_NO_FATAL_FAILURE(m = merge_answering(testing::lean_set_xml(base), testing::lean_set_xml(from),
                                     testing::lean_set_xml(mine), "from"));
    c.plan_check(m.plan);
    expect_applied(m);
    ASSERT_NE(answered::track_of(m.set, "10"), nullptr);
    c.check(bass_of(m.set), bass_of(model_of(bytes_of(from))));
    // Into's envelope stays: the region was kept.
    EXPECT_EQ(bass_of(m.set).automation, bass_of(model_of(bytes_of(mine))).automation);
  }
}

// What only one side changed of a track stands beside what the other
// changed there: a device replaced, a solo or a send of from's beside into's
// volume, clip names, clips removed and sends; only what both changed of one
// thing is a choice, and each answer stands.
TEST_F(AnsweredReviews, WhatEachSideChangedOfATrackStandsBesideTheOther) {
  using whole_tracks::bass;
  using whole_tracks::bass_of;
  struct Case {
    const char* name;
    std::function<void(SetSpec&)> from, into;
    std::size_t picks;
    const char* into_side;  // into's summary of the pick, when there is one
    std::function<void(const models::Track& merged, const std::string& side)> check;
  };
  const std::vector<Case> cases = {
      {"a send level from one side, a volume from the other",
       [](SetSpec& s) { bass(s).sends[0].volume = 0.7; }, [](SetSpec& s) { bass(s).volume = 0.5; },
       0, nullptr,
       [](const models::Track& merged, const std::string&) {
         EXPECT_DOUBLE_EQ(merged.routing.sends[0].volume, 0.7);
         EXPECT_DOUBLE_EQ(merged.volume, 0.5);
       }},
      {"a device replaced beside into's volume, clip name and send",
       [](SetSpec& s) { bass(s).devices[1].element = "Chorus"; },
       [](SetSpec& s) {
         bass(s).volume = 0.5;
         bass(s).clips[1].name = "Bridge";
         bass(s).sends[0].volume = 0.6;
       },
       0, nullptr,
       [](const models::Track& merged, const std::string&) {
         ASSERT_GE(merged.devices.size(), 2u);
         EXPECT_EQ(merged.devices[1].plugin_name, "Chorus");
         EXPECT_DOUBLE_EQ(merged.volume, 0.5);
         EXPECT_NE(whole_tracks::clip_named(merged, "Bridge"), nullptr);
         EXPECT_DOUBLE_EQ(merged.routing.sends[0].volume, 0.6);
       }},
      {"a solo beside into's clip removed and volume", [](SetSpec& s) { bass(s).soloed = true; },
       [](SetSpec& s) {
         bass(s).clips.erase(bass(s).clips.begin() + 1);
         bass(s).volume = 0.5;
       },
       0, nullptr,
       [](const models::Track& merged, const std::string&) {
         EXPECT_TRUE(merged.soloed);
         EXPECT_EQ(merged.clips.size(), 2u);
         EXPECT_DOUBLE_EQ(merged.volume, 0.5);
       }},
      {"a send level beside into's other device replaced and a send of its own",
       [](SetSpec& s) { bass(s).sends[0].volume = 0.7; },
       [](SetSpec& s) { bass(s).devices[0].element = "Tension"; },
       0, nullptr,
       [](const models::Track& merged, const std::string&) {
         EXPECT_DOUBLE_EQ(merged.routing.sends[0].volume, 0.7);
         EXPECT_EQ(merged.devices[0].plugin_name, "Tension");
       }},
      // From's send stands either way; its removal of a clip into
      // deactivated is the choice, into's deactivation of the other a row.
      {"a send level and a clip removed beside into's clips deactivated",
       [](SetSpec& s) {
         bass(s).sends[0].volume = 0.7;
         bass(s).clips.erase(bass(s).clips.begin());
       },
       [](SetSpec& s) {
         bass(s).clips[0].disabled = true;
         bass(s).clips[1].disabled = true;
       },
       1, "~ Clip deactivated: \"Intro\" on \"Bass\"",
       [](const models::Track& merged, const std::string& side) {
         EXPECT_DOUBLE_EQ(merged.routing.sends[0].volume, 0.7);
         ASSERT_EQ(merged.clips.size(), side == "from" ? 2u : 3u);
         for (const models::Clip& clip : merged.clips) {
           if (clip.name != "Idea") {
             EXPECT_TRUE(clip.disabled) << clip.name;
           }
         }
       }},
  };
  for (const Case& c : cases) {
    for (const std::string side : {"from", "into"}) {
      SCOPED_TRACE(std::string(c.name) + " | picks " + side);
      const SetSpec base = testing::lean_set();
      SetSpec from = base;
      c.from(from);
      SetSpec into = base;
      c.into(into);
      Merged m;
      ASSERT_NO_FATAL_FAILURE(m = merge_answering(testing::lean_set_xml(base), testing::lean_set_xml(from),
                                       testing::lean_set_xml(into), side));
      ASSERT_EQ(m.plan["picks"].size(), c.picks) << m.plan.dump();
      if (c.into_side != nullptr) {
        EXPECT_EQ(m.plan["picks"][0]["into_summary"], c.into_side);
      }
      // Each change shows once: into's volume and clip names as rows of
      // their own, nothing "as the other variation has it".
      const std::string texts = whole_tracks::every_text(m.plan);
      EXPECT_EQ(texts.find("as the other variation has it"), std::string::npos) << texts;
      expect_applied(m);
      ASSERT_NE(answered::track_of(m.set, "10"), nullptr);
      c.check(bass_of(m.set), side);
      if (c.picks == 0) break;
    }
  }
}


namespace own {

// Every value written after `prefix` (a number) moved by `by`, as Live moves
// markers it rewrites on its own.
std::string shifted(std::string xml, std::string_view prefix, double by) {
  for (std::size_t at = xml.find(prefix); at != std::string::npos; at = xml.find(prefix, at + 1)) {
    const std::size_t begin = at + prefix.size();
    const std::size_t end = xml.find('"', begin);
    const auto value = parsers::ableton::read_number(std::string_view(xml).substr(begin, end - begin));
    if (value) xml.replace(begin, end - begin, fmt::format("{}", *value + by));
  }
  return xml;
}

// What Live writes by itself when it saves the set elsewhere, later: clips'
// out markers and hidden loops moved, the project's folder on another
// computer, the samples' dates there.
std::string rewritten_by_live(std::string xml, double by, std::string_view folder) {
  xml = shifted(std::move(xml), "<OutMarker Value=\"", by);
  xml = shifted(std::move(xml), "<HiddenLoopEnd Value=\"", by);
  xml = shifted(std::move(xml), "<LastModDate Value=\"", by);
  std::size_t at = 0;
  while ((at = xml.find("D:/p64034/p66562/", at)) != std::string::npos) xml.replace(at, 17, folder);
  return xml;
}

}  // namespace own

// What Live writes on its own, differently on each side, is no row and no
// pick: the merge carries from's edit and keeps into's, and the clips hold
// into's markers as written. Where both sides edited one clip apart, the
// pick's two sides read apart, each naming its variation.
TEST_F(AnsweredReviews, LivesOwnWritingIsNoRowNorPick) {
  const std::string base = corpus_xml(kSkeleton11);
  if (base.empty()) GTEST_SKIP() << "corpus absent";
  const std::string from = testing::with_tempo(own::rewritten_by_live(base, 0.125, "E:/Moved/"), 150);
  const std::string into = answered::renamed_track(own::rewritten_by_live(base, 0.25, "F:/Elsewhere/"), "72", "Keys");
  const Merged m = merge_answering(base, from, into, "from");
  EXPECT_TRUE(m.plan["picks"].empty()) << m.plan.dump();
  EXPECT_TRUE(m.plan["fallbacks"].empty()) << m.plan.dump();
  std::vector<std::string> rows;
  for (const json& change : m.plan["changes"]) rows.push_back(change["summary"].get<std::string>());
  EXPECT_EQ(rows, (std::vector<std::string>{"~ Tempo: 171 → 150 BPM", "~ Track renamed: \"2-Audio\" → \"Keys\""}))
      << m.plan.dump();
  expect_applied(m);
  EXPECT_DOUBLE_EQ(m.set.tempo, 150);
  EXPECT_EQ(answered::track_of(m.set, "72")->name, "Keys");
  EXPECT_NE(m.xml.find("F:/Elsewhere/"), std::string::npos);
  EXPECT_EQ(m.xml.find("E:/Moved/"), std::string::npos);
  const std::size_t marker = into.find("<OutMarker");
  EXPECT_NE(m.xml.find(into.substr(marker, into.find("/>", marker) - marker)), std::string::npos);

  const Merged edited = merge_answering(base, answered::rewritten_clip(base, "46", "5", "60", "p11605"),
                                        answered::rewritten_clip(base, "46", "5", "80", "p11605"), "into");
  ASSERT_EQ(edited.plan["picks"].size(), 1u) << edited.plan.dump();
  const json& pick = edited.plan["picks"][0];
  EXPECT_NE(pick["from_summary"], pick["into_summary"]) << pick.dump();
  EXPECT_TRUE(pick["from_summary"].get<std::string>().ends_with("as 'alt' has it")) << pick.dump();
  EXPECT_TRUE(pick["into_summary"].get<std::string>().ends_with("as 'main' has it")) << pick.dump();
  expect_applied(edited);
}


namespace one_track {

namespace edits = testing::edits;

// Both sides' edits on one track of a real set.
struct Sides {
  std::vector<edits::Edit> into, from;
};

// The arrangement clips of the track, by start: none may begin before the
// one before it ends.
std::string stacked_clips(const models::ProjectAst& set) {
  for (const models::Track& t : set.tracks) {
    std::vector<const models::Clip*> placed;
    for (const models::Clip& c : t.clips) {
      if (!c.launch) placed.push_back(&c);
    }
    std::sort(placed.begin(), placed.end(), [](const auto* a, const auto* b) { return a->start < b->start; });
    for (std::size_t i = 1; i < placed.size(); ++i) {
      if (placed[i]->start < placed[i - 1]->start + placed[i - 1]->length - 1e-6)
        return fmt::format("\"{}\" over \"{}\" on \"{}\"", placed[i]->name, placed[i - 1]->name, t.name);
    }
  }
  return {};
}

// How many devices of each kind and name the track holds at its top.
std::map<std::string, int> device_counts(const models::ProjectAst& set, const std::string& track) {
  std::map<std::string, int> out;
  if (const models::Track* t = answered::track_of(set, track)) {
    for (const models::Device& d : t->devices) ++out[d.plugin_name + "/" + d.user_name];
  }
  return out;
}

}  // namespace one_track

// Real sets edited on one track by both sides, merged through the daemon and
// answered either way: two clips on one stretch are one pick and never lie
// stacked; what only one side changed of the track (a send, a device inside
// a rack, a clip moved) stands whatever the other did there; a device one
// side put elsewhere on its track is one pick against the other's switch of
// it and the track holds it once.
TEST_F(AnsweredReviews, WhatBothSidesDidOnOneTrackMergesAsTheAnswersSay) {
  namespace edits = testing::edits;
  using one_track::Sides;
  using How = edits::Aim::How;
  constexpr const char* kRacks = "sets/thekeypals__ableton-live-project-template__v0.1.als";
  constexpr const char* kPiano = "sets/SanjoSolutions__song__Song2.als";
  constexpr const char* kLive9Clips = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.0.1.als";
  constexpr const char* kLive8Clips = "sets/offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als";
  constexpr const char* kLive10Clips = "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_10.0.1.als";
  using Make = std::function<std::optional<Sides>(const splice::IndexedSet&, edits::Rng&)>;
  const auto stretch = [](edits::Kind kind) -> Make {
    return [kind](const splice::IndexedSet& base, edits::Rng& rng) -> std::optional<Sides> {
      auto pair = edits::stretch_clash(kind, base, rng);
      if (!pair) return std::nullopt;
      return Sides{{std::move(pair->first)}, {std::move(pair->second)}};
    };
  };
  // From's change inside a rack; into's edits on the same track.
  const auto beside_rack = [](std::function<std::vector<std::optional<edits::Edit>>(
                                  const splice::IndexedSet&, edits::Rng&, const edits::Edit&)> into) -> Make {
    return [into](const splice::IndexedSet& base, edits::Rng& rng) -> std::optional<Sides> {
      auto rack = edits::rack_device(base, rng, edits::Aim::anywhere(), 0);
      if (!rack) return std::nullopt;
      Sides sides{{}, {*rack}};
      for (auto& edit : into(base, rng, *rack)) {
        if (!edit) return std::nullopt;
        sides.into.push_back(std::move(*edit));
      }
      return sides;
    };
  };
  const auto swap = [](bool from_swaps) -> Make {
    return [from_swaps](const splice::IndexedSet& base, edits::Rng& rng) -> std::optional<Sides> {
      auto moved = edits::swap_device(base, rng, edits::Aim::anywhere());
      auto flipped = moved ? edits::switch_device(base, moved->track, moved->item) : std::nullopt;
      if (!flipped) return std::nullopt;
      if (from_swaps) return Sides{{*flipped}, {*moved}};
      return Sides{{*moved}, {*flipped}};
    };
  };
  // Two of the track's devices swapped: the track's devices in that order,
  // wherever the other side put them.
  const auto reordered = [](const models::Track& t, std::size_t a, std::size_t b) {
    edits::Edit edit;
    edit.kind = edits::Kind::DeviceParam;
    edit.track = t.id.text;
    edit.subjects = {t.id.text + "/device order"};
    edit.text = fmt::format("devices {} and {} of track {} swapped", a, b, t.id.text);
    std::vector<std::string> ids;
    for (const models::Device& d : t.devices) ids.push_back(d.id.text);
    std::swap(ids[a], ids[b]);
    edit.apply = [track = t.id.text, ids](std::string_view xml) -> std::optional<std::string> {
      return reordered::devices_in_order(std::string(xml), track, ids);
    };
    return edit;
  };
  struct Case {
    const char* name;
    const char* set;
    Make make;
    std::size_t picks;
  };
  const std::vector<Case> cases = {
      {"two clips copied onto one stretch", kSkeleton11, stretch(edits::Kind::CopyClipTo), 1},
      {"a clip moved onto into's copy", kSkeleton11, stretch(edits::Kind::MoveClip), 1},
      {"a clip lengthened over into's copy", kSkeleton11, stretch(edits::Kind::GrowClip), 1},
      // A clip that does not loop ends in its material where from drew it out to.
      {"Live 8: a clip lengthened over into's copy", kLive8Clips, stretch(edits::Kind::GrowClip), 1},
      {"Live 10: a clip lengthened over into's copy", kLive10Clips, stretch(edits::Kind::GrowClip), 1},
      // Two copies of one loop, clips without an Id that go by name and rank.
      {"Live 8: copies of two clips of one name onto one stretch", kLive8Clips,
       [](const splice::IndexedSet& base, edits::Rng& rng) -> std::optional<Sides> {
         auto pair = edits::same_name_copies(base, rng);
         if (!pair) return std::nullopt;
         return Sides{{std::move(pair->first)}, {std::move(pair->second)}};
       },
       1},
      // Live 9 clips without an Id, known by name and rank, which the
      // clip that gives way changes.
      {"Live 9: a clip moved onto into's copy", kLive9Clips, stretch(edits::Kind::MoveClip), 1},
      {"sends against sends", kPiano,
       [](const splice::IndexedSet& base, edits::Rng&) -> std::optional<Sides> {
         for (const models::Track& t : base.model.tracks) {
           if (t.routing.sends.size() < 2) continue;
           auto from = edits::send_of(base, t.id.text, 0, 0);
           auto into = edits::send_of(base, t.id.text, 1, 1);
           if (from && into) return Sides{{*into}, {*from}};
         }
         return std::nullopt;
       },
       0},
      {"a device inside a rack against a send", kRacks,
       beside_rack([](const splice::IndexedSet& base, edits::Rng&, const edits::Edit& rack) {
         return std::vector{edits::send_of(base, rack.track, 1, 1)};
       }),
       0},
      {"two devices inside one rack", kPiano,
       beside_rack([](const splice::IndexedSet& base, edits::Rng& rng, const edits::Edit& rack) {
         return std::vector{edits::rack_device(base, rng, {How::Same, rack.track, {}}, 1, edits::rack_path(rack))};
       }),
       0},
      {"a device inside a rack against a clip moved on its track", kPiano,
       beside_rack([](const splice::IndexedSet& base, edits::Rng& rng, const edits::Edit& rack) {
         return std::vector{edits::make(edits::Kind::MoveClip, base, rng, {How::Same, rack.track, {}}, 1)};
       }),
       0},
      // Both reorder the track's devices, each its own way: the order is the
      // pick, and the sends and the device value only one side changed stand
      // beside either answer.
      {"devices reordered on both sides beside a send each", "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als",
       [reordered](const splice::IndexedSet& base, edits::Rng& rng) -> std::optional<Sides> {
         for (const models::Track& t : base.model.tracks) {
           if (t.routing.sends.size() < 2 || t.devices.size() < 3) continue;
           auto send_a = edits::send_of(base, t.id.text, 0, 0);
           auto send_b = edits::send_of(base, t.id.text, 1, 1);
           auto value = edits::make(edits::Kind::DeviceParam, base, rng, {How::Same, t.id.text, t.devices[2].id.text}, 0);
           if (send_a && send_b && value && value->item == t.devices[2].id.text)
             return Sides{{reordered(t, 1, 2), *send_b}, {reordered(t, 0, 1), *send_a, *value}};
         }
         return std::nullopt;
       },
       1},
      // The same, main's change inside a rack on the track beside: it stands
      // beside alt's order taken.
      {"devices reordered on both sides beside a rack changed inside on main", kRacks,
       [reordered](const splice::IndexedSet& base, edits::Rng& rng) -> std::optional<Sides> {
         for (const models::Track& t : base.model.tracks) {
           if (t.devices.size() < 3) continue;
           auto inside = edits::rack_device(base, rng, {How::Same, t.id.text, {}}, 1);
           if (!inside) continue;
           return Sides{{reordered(t, 1, 2), *inside}, {reordered(t, 0, 1)}};
         }
         return std::nullopt;
       },
       1},
      {"a device put elsewhere against into's switch of it", kSkeleton11, swap(true), 1},
      {"a device switched against into's putting it elsewhere", kSkeleton11, swap(false), 1},
  };
  for (const Case& c : cases) {
    const std::string base = corpus_xml(c.set);
    if (base.empty()) GTEST_SKIP() << "corpus absent";
    auto indexed = splice::read_indexed(base);
    ASSERT_TRUE(indexed);
    edits::Rng rng(1);
    auto sides = c.make(*indexed, rng);
    ASSERT_TRUE(sides) << c.name << ": the set holds nothing to edit so";
    const std::string track = sides->from.front().track;
    auto merge = testing::edited_merge(base, sides->into, sides->from);
    ASSERT_TRUE(merge) << c.name;
    for (const auto& [side, answer] : {std::pair{"from", testing::Answer::From}, std::pair{"into", testing::Answer::Into}}) {
      SCOPED_TRACE(std::string(c.name) + " | picks " + side);
      Merged m;
      ASSERT_NO_FATAL_FAILURE(m = merge_answering(base, merge->from_xml, merge->into_xml, side));
      expect_applied(m);
      EXPECT_EQ(m.plan["picks"].size(), c.picks) << whole_tracks::every_text(m.plan);
      EXPECT_EQ(m.plan["fallbacks"], json::array()) << whole_tracks::every_text(m.plan);
      // A pick is listed under what happened, not under the removal it is made of.
      for (const auto& pick : m.plan["picks"]) {
        EXPECT_NE(pick["key_summary"], "Devices removed") << pick["from_summary"] << " / " << pick["into_summary"];
      }
      EXPECT_EQ(one_track::stacked_clips(m.set), "");
      const auto expected = testing::expected_merge(base, *merge, answer);
      ASSERT_TRUE(expected);
      EXPECT_EQ(testing::set_differences(*expected, m.set), std::vector<std::string>{})
          << whole_tracks::every_text(m.plan);
      // Whichever side is kept, the track holds each device once.
      auto base_set = parsers::ableton::parse_xml(base);
      ASSERT_TRUE(base_set);
      EXPECT_EQ(one_track::device_counts(m.set, track), one_track::device_counts(*base_set, track));
    }
  }
}

// Alt replaces a device and the automation Live takes with it; main
// changes a value of the old device. Either answer merges as answered.
// `unticked`: an edit alt also made to a clip that loses an envelope of the
// device, whose row the musician takes or leaves.
void AnsweredReviews::expect_replacement_merges(const std::string& base, const testing::edits::Edit& replaced,
                                                const testing::edits::Edit& changed,
                                                const std::optional<testing::edits::Edit>& unticked) {
  SCOPED_TRACE(replaced.text);
  auto merge = testing::edited_merge(base, {changed}, {replaced});
  ASSERT_TRUE(merge);
  std::optional<testing::EditedMerge> answered = merge;
  if (unticked) answered = testing::edited_merge(base, {changed}, {*unticked, replaced});
  ASSERT_TRUE(answered);
  const auto targets = [](std::string_view xml) {
    std::size_t n = 0;
    for (auto at = xml.find("<EnvelopeTarget>"); at != std::string_view::npos; at = xml.find("<EnvelopeTarget>", at + 1)) ++n;
    return n;
  };
  ASSERT_LT(targets(merge->from_xml), targets(base)) << "the replacement takes automation with it";
  for (const auto& [side, answer] : {std::pair{"from", testing::Answer::From}, std::pair{"into", testing::Answer::Into}}) {
    for (const bool left : unticked ? std::vector{true, false} : std::vector{false}) {
      SCOPED_TRACE(std::string("picks ") + side + (left ? ", the clip's row left" : ""));
      Merged m;
      ASSERT_NO_FATAL_FAILURE(
          m = merge_answering(base, answered->from_xml, answered->into_xml, side, left ? "Clips edited" : ""));
      expect_applied(m);
      EXPECT_EQ(m.plan["picks"].size(), 1u) << whole_tracks::every_text(m.plan);
      auto expected = testing::expected_merge(base, left ? *merge : *answered, answer);
      ASSERT_TRUE(expected);
      EXPECT_EQ(testing::set_differences(*expected, m.set), std::vector<std::string>{})
          << whole_tracks::every_text(m.plan);
    }
  }
}

// A device replaced on alt, Live taking its automation away with it (a
// track's lane, a clip's envelope), while main changes a value of the old
// device: either answer merges, the automation going with the device taken
// away and staying with the device kept.
TEST_F(AnsweredReviews, ADeviceReplacedWithItsAutomationMergesAsAnswered) {
  namespace edits = testing::edits;
  const std::string plain = corpus_xml(kSkeleton11);
  if (plain.empty()) GTEST_SKIP() << "corpus absent";
  auto plain_set = splice::read_indexed(plain);
  ASSERT_TRUE(plain_set);
  // A lane of a track: the first points drawn into a lane of a device at a track's top.
  std::string base;
  std::optional<edits::Edit> replaced, changed;
  for (std::uint64_t seed = 1; seed < 40 && !replaced; ++seed) {
    edits::Rng rng(seed);
    auto lane = edits::make(edits::Kind::FirstDevicePoints, *plain_set, rng, edits::Aim::anywhere(), 0);
    auto drawn = lane ? lane->apply(plain) : std::nullopt;
    if (!drawn) continue;
    auto indexed = splice::read_indexed(*drawn);
    if (!indexed || !indexed->index.device_node(lane->track, lane->item)) continue;
    replaced = edits::device_replaced_with_lanes(*indexed, lane->track, lane->item);
    changed = edits::make(edits::Kind::DeviceParam, *indexed, rng,
                          {edits::Aim::How::Same, lane->track, lane->item}, 1);
    if (!changed || changed->item != lane->item) replaced.reset();
    base = *drawn;
  }
  ASSERT_TRUE(replaced) << "the set holds no device at a track's top to draw a lane for";
  ASSERT_NO_FATAL_FAILURE(expect_replacement_merges(base, *replaced, *changed));
  // A clip's envelope: Live 9's drum rack whose sampler's volume a session clip drives.
  const std::string drums = corpus_xml(kLive97);
  auto indexed = splice::read_indexed(drums);
  ASSERT_TRUE(indexed);
  edits::Rng rng(1);
  replaced = edits::device_replaced_with_lanes(*indexed, "12", "0");
  changed = edits::make(edits::Kind::DeviceParam, *indexed, rng, {edits::Aim::How::Same, "12", "0"}, 1);
  ASSERT_TRUE(replaced && changed);
  ASSERT_NE(drums.find("ClipEnvelope"), std::string::npos);
  // The clip's change is the envelope alone: no row of its own.
  ASSERT_NO_FATAL_FAILURE(expect_replacement_merges(drums, *replaced, *changed));
  // Alt also played a note of that clip harder; the musician takes or leaves that row.
  edits::Edit harder;
  harder.text = "a note of the clip that drives the drum rack played harder";
  harder.track = "12";
  harder.subjects = {"12/clip-with-envelope"};
  harder.apply = [](std::string_view xml) -> std::optional<std::string> {
    const auto envelope = xml.find("<ClipEnvelope");
    const auto clip = envelope == std::string_view::npos ? envelope : xml.rfind("<MidiClip", envelope);
    const auto velocity = clip == std::string_view::npos ? clip : xml.find("Velocity=\"", envelope);
    if (velocity == std::string_view::npos || velocity > xml.find("</MidiClip>", envelope)) return std::nullopt;
    const auto value = velocity + std::string_view("Velocity=\"").size();
    std::string out(xml);
    out.replace(value, xml.find('"', value) - value, "127");
    return out;
  };
  ASSERT_NO_FATAL_FAILURE(expect_replacement_merges(drums, *replaced, *changed, harder));
}

// Two copies of one loop put in one place, one on each side: each half of
// the pick says which clip it copies.
TEST_F(AnsweredReviews, CopiesOfOneLoopInOnePlaceSayWhichClipEachCopies) {
  const std::string base = corpus_xml("sets/offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als");
  if (base.empty()) GTEST_SKIP() << "corpus absent";
  auto indexed = splice::read_indexed(base);
  ASSERT_TRUE(indexed);
  testing::edits::Rng rng(1);
  auto copies = testing::edits::same_name_copies(*indexed, rng);
  ASSERT_TRUE(copies);
  auto merge = testing::edited_merge(base, {copies->first}, {copies->second});
  ASSERT_TRUE(merge);
  Merged m;
  ASSERT_NO_FATAL_FAILURE(m = merge_answering(base, merge->from_xml, merge->into_xml, "into"));
  ASSERT_EQ(m.plan["picks"].size(), 1u) << m.plan.dump();
  const std::string from = m.plan["picks"][0]["from_summary"];
  const std::string into = m.plan["picks"][0]["into_summary"];
  EXPECT_NE(from, into);
  EXPECT_NE(from.find(" — copy of the clip at bar "), std::string::npos) << from;
  EXPECT_NE(into.find(" — copy of the clip at bar "), std::string::npos) << into;
}

// ---- the words of picks -------------------------------------------------------


// What each side changed of one track, told in its commit line's words:
// sends and a value inside a device one side changed are rows of their own
// that stand beside the other side's send, no pick; where both sides changed
// what only the whole track carries, its whole track is the pick, each side saying what
// it changed of the track: which send and to what, which value inside a
// device and to what.
TEST_F(AnsweredReviews, AWholeTrackPickSaysWhatEachSideChangedInTheCommitsWords) {
  const std::string base = corpus_xml("sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als");
  if (base.empty()) GTEST_SKIP() << "corpus absent";
  using answered::offset_of;
  using answered::with_value;
  // On "snr2": its first send and its EQ Eight's first band on alt, its
  // second send on main.
  const auto send = [&](const std::string& xml, int which, std::string_view value) {
    std::size_t at = offset_of(xml, "<EffectiveName Value=\"snr2\"");
    for (int k = 0; k <= which; ++k) at = offset_of(xml, "<TrackSendHolder", at + 1);
    return with_value(xml, at, "<Manual Value=\"", value);
  };
  // Its track delay: what only the whole track carries.
  const auto delayed = [&](const std::string& xml, std::string_view name, std::string_view value) {
    const std::size_t track = xml.rfind("Track Id=\"", offset_of(xml, fmt::format("<EffectiveName Value=\"{}\"", name)));
    return with_value(xml, offset_of(xml, "<TrackDelay>", track), "<Value Value=\"", value);
  };
  const auto eq_gain = [&](const std::string& xml, std::string_view value) {
    const std::size_t eq = offset_of(xml, "<Eq8 ", offset_of(xml, "<EffectiveName Value=\"snr2\""));
    return with_value(xml, offset_of(xml, "<Gain>", eq), "<Manual Value=\"", value);
  };
  const std::string from = eq_gain(send(base, 0, "0.5"), "4.5");
  const std::string into = send(base, 1, "0.25");
  ASSERT_NE(from, base);
  ASSERT_NE(into, base);
  const std::string send_a =
      "Send A (\"A-FabFilter Pro-C (SC).64 | EQ Eight | Reverb | FabFilter Pro-C (SC).64\") -inf dB → -6.02 dB";
  const std::string send_b = "Send B (\"B-Bass Send Stack-1\") -inf dB → -12.0 dB";
  Merged m;
  ASSERT_NO_FATAL_FAILURE(m = merge_answering(base, from, into, "into"));
  EXPECT_EQ(m.plan["picks"], json::array()) << m.plan.dump();
  std::vector<std::string> rows;
  for (const json& change : m.plan["changes"]) {
    if (change["side"] == "from") rows.push_back(change["summary"]);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"~ Send level: \"snr2\" — " + send_a,
                                            "~ Device param: \"EQ Eight\" on \"snr2\" — 1 Gain A 0.00 → 4.50"}))
      << m.plan.dump();
  expect_applied(m);
  const models::Track* snr2 = nullptr;
  for (const models::Track& t : m.set.tracks) {
    if (t.name == "snr2") snr2 = &t;
  }
  ASSERT_NE(snr2, nullptr);
  ASSERT_GE(snr2->routing.sends.size(), 2u);
  EXPECT_DOUBLE_EQ(snr2->routing.sends[0].volume, 0.5);
  EXPECT_DOUBLE_EQ(snr2->routing.sends[1].volume, 0.25);

  // Both sides moved its devices, each its own way: its whole track is the
  // pick, each side naming all it changed there.
  ASSERT_NO_FATAL_FAILURE(m = merge_answering(base, delayed(from, "snr2", "5"),
                                              delayed(into, "snr2", "9"), "into"));
  ASSERT_EQ(m.plan["picks"].size(), 1u) << m.plan.dump();
  EXPECT_EQ(m.plan["picks"][0]["from_summary"],
            "~ Whole track \"snr2\" — " + send_a + ", device \"EQ Eight\": 1 Gain A 0.00 → 4.50, its other settings changed");
  EXPECT_EQ(m.plan["picks"][0]["into_summary"], "~ Whole track \"snr2\" — " + send_b + ", its other settings changed");
  expect_applied(m);

  // Main's change inside a device alt left alone is a row of its own beside
  // the pick, and stands in alt's whole track taken.
  const std::string alt_moved = delayed(send(base, 0, "0.5"), "snr2", "5");
  ASSERT_NO_FATAL_FAILURE(
      m = merge_answering(base, alt_moved, delayed(eq_gain(into, "4.5"), "snr2", "9"), "from"));
  const std::string eq_row = "~ Device param: \"EQ Eight\" on \"snr2\" — 1 Gain A 0.00 → 4.50";
  ASSERT_EQ(m.plan["picks"].size(), 1u) << m.plan.dump();
  EXPECT_EQ(m.plan["picks"][0]["into_summary"],
            "~ Whole track \"snr2\" — " + send_b + ", device \"EQ Eight\": 1 Gain A 0.00 → 4.50, its other settings changed");
  rows.clear();
  for (const json& change : m.plan["changes"]) {
    if (change["side"] == "into" && !change["forced_pick"].get<bool>()) rows.push_back(change["summary"]);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"~ Send level: \"snr2\" — " + send_b, eq_row})) << m.plan.dump();
  expect_applied(m);
  auto expected = parsers::ableton::parse_xml(eq_gain(send(alt_moved, 1, "0.25"), "4.5"));
  ASSERT_TRUE(expected);
  EXPECT_EQ(testing::set_differences(*expected, m.set), std::vector<std::string>{});

  // Where main changed nothing else of the track, alt's whole track is no
  // choice: it goes in with main's device.
  ASSERT_NO_FATAL_FAILURE(
      m = merge_answering(base, delayed(base, "snr2", "5"), eq_gain(base, "4.5"), "into"));
  EXPECT_EQ(m.plan["picks"], json::array()) << m.plan.dump();
  expect_applied(m);
  expected = parsers::ableton::parse_xml(eq_gain(delayed(base, "snr2", "5"), "4.5"));
  ASSERT_TRUE(expected);
  EXPECT_EQ(testing::set_differences(*expected, m.set), std::vector<std::string>{});
}

// Live 8 keeps no names for tracks the musician never named; Live shows them
// by their place ("12 MIDI"), which a track added above moves on one side. A
// pick names its track one way, as main has it, and picks side by side never
// name two tracks alike; a row of alt's own names them as alt has them.
TEST_F(AnsweredReviews, PicksOnUnnamedLive8TracksNameEachTrackOneWay) {
  const std::string base = corpus_xml("sets/offlinemark__dawtool__tests_als_live8_live8-patch-markers-auto.als");
  if (base.empty()) GTEST_SKIP() << "corpus absent";
  namespace edits = testing::edits;
  auto indexed = splice::read_indexed(base);
  ASSERT_TRUE(indexed);
  edits::Rng rng(1);
  const auto on = [](const char* track) { return edits::Aim{edits::Aim::How::Same, track, ""}; };
  // Alt adds a track above two neighbours and moves a clip on each; main
  // moves the same clips elsewhere.
  const auto added = edits::make(edits::Kind::AddTrack, *indexed, rng, on("13"), 0);
  const auto first = edits::make(edits::Kind::MoveClip, *indexed, rng, on("17"), 0);
  const auto second = edits::make(edits::Kind::MoveClip, *indexed, rng, on("15"), 0);
  ASSERT_TRUE(added && first && second);
  const auto first_main = edits::make(edits::Kind::MoveClip, *indexed, rng, edits::Aim::same(*first), 1);
  const auto second_main = edits::make(edits::Kind::MoveClip, *indexed, rng, edits::Aim::same(*second), 1);
  ASSERT_TRUE(first_main && second_main);
  const auto merge = testing::edited_merge(base, {*first_main, *second_main}, {*added, *first, *second});
  ASSERT_TRUE(merge);
  Merged m;
  ASSERT_NO_FATAL_FAILURE(m = merge_answering(base, merge->from_xml, merge->into_xml, "into"));
  std::vector<std::string> picks;
  for (const json& pick : m.plan["picks"]) {
    picks.push_back(pick["from_summary"].get<std::string>() + " | " + pick["into_summary"].get<std::string>());
  }
  EXPECT_EQ(picks, (std::vector<std::string>{
                       "~ Clip moved: \"2 7-Strings-Orchestric Strings\" on \"12 MIDI\" — bar 17.1.1 → bar 18.1.1 | "
                       "~ Clip moved: \"2 7-Strings-Orchestric Strings\" on \"12 MIDI\" — bar 17.1.1 → bar 15.1.1",
                       "~ Clip moved: \"2 7-Strings-Orchestric Strings\" on \"13 MIDI\" — bar 25.1.1 → bar 26.1.1 | "
                       "~ Clip moved: \"2 7-Strings-Orchestric Strings\" on \"13 MIDI\" — bar 25.1.1 → bar 23.1.1"}))
      << m.plan.dump();
  expect_applied(m);

  // A group Live 8 keeps no name for is named by its place too.
  const auto grouped = edits::move_into_group(*indexed, "13", "5");
  const auto input = edits::make(edits::Kind::InputRouting, *indexed, rng, on("13"), 0);
  ASSERT_TRUE(grouped && input);
  const auto regrouped = testing::edited_merge(base, {}, {*grouped, *input});
  ASSERT_TRUE(regrouped);
  ASSERT_NO_FATAL_FAILURE(m = merge_answering(base, regrouped->from_xml, base, "from"));
  std::vector<std::string> rows;
  for (const json& change : m.plan["changes"]) rows.push_back(change["summary"]);
  EXPECT_EQ(rows, (std::vector<std::string>{"~ Track grouped: \"6 Audio\" into \"1 Group\"",
                                            "~ Input: \"6 Audio\" — Ext. In 1/2 → Ext. In 3/4"}))
      << m.plan.dump();
}

// ---- a track added into a group ------------------------------------------------

// A re-arrangement inside a group, as a musician makes one: a group added
// there around a track brought in from elsewhere, and a track added after
// it. The added group merges only whole-file and is kept out; the added
// track goes in among its group's tracks, though its neighbours on alt's
// side stand elsewhere on main's. Real sets of Live 9 to 11.
TEST_F(AnsweredReviews, ATrackAddedIntoAGroupGoesAmongItsTracks) {
  const char* const sets[] = {"sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_9.0.1.als",
                              "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_10.1.3.als",
                              kSkeleton11,
                              "sets/elixirbeats__abletoolz__test_version_fixtures_skeletons_11.0.12.als"};
  for (const char* set : sets) {
    SCOPED_TRACE(set);
    const std::string base = corpus_xml(set);
    if (base.empty()) GTEST_SKIP() << "corpus absent";
    auto indexed = splice::read_indexed(base);
    ASSERT_TRUE(indexed);
    testing::edits::Rng rng(1);
    const auto rearranged =
        testing::edits::make(testing::edits::Kind::AddedGroup, *indexed, rng, testing::edits::Aim::anywhere(), 0);
    ASSERT_TRUE(rearranged);
    const auto from = rearranged->apply(base);
    ASSERT_TRUE(from);
    Merged m;
    ASSERT_NO_FATAL_FAILURE(m = merge_answering(base, *from, testing::with_tempo(base, 99), "from"));
    expect_applied(m);
    EXPECT_FALSE(m.plan["fallbacks"].empty()) << m.plan.dump();
    auto merged = splice::DocIndex::build(m.xml);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->tracks_outside_their_groups().size(), 0u);
    const auto named = [&](const models::ProjectAst& s) -> const models::Track* {
      for (const models::Track& t : s.tracks) {
        if (t.name == rearranged->added_track) return &t;
      }
      return nullptr;
    };
    const models::Track* added = named(m.set);
    const models::Track* theirs = named(model_of(parsers::ableton::compress_als(*from)));
    ASSERT_NE(added, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(added->group, theirs->group);
    EXPECT_DOUBLE_EQ(m.set.tempo, 99);
  }
}

// A merge the checks refuse says which check and on what, in its reason.
TEST_F(AnsweredReviews, AMergeTheChecksRefuseSaysWhy) {
  const std::string base = corpus_xml(kSkeleton11);
  if (base.empty()) GTEST_SKIP() << "corpus absent";
  // Main's own counter of automation ids behind the ids it holds, as a set
  // Live would repair on load.
  const std::size_t counter = base.find("<NextPointeeId Value=\"");
  ASSERT_NE(counter, std::string::npos);
  std::string into = base;
  const std::size_t value = counter + std::string_view("<NextPointeeId Value=\"").size();
  into.replace(value, into.find('"', value) - value, "1");
  const std::uint64_t highest = splice::DocIndex::build(into)->max_pointee_id();
  const Merged m = merge_answering(base, testing::with_tempo(base, 150), into, "from");
  EXPECT_EQ(m.reply["degrade_reason"],
            fmt::format("the combined file failed safety checks (splice validation failed: NextPointeeId 1 "
                        "is not past the highest used pointee id {}) — nothing was written",
                        highest))
      << m.reply.dump();
  EXPECT_EQ(request({{"cmd", "merge_pending"}, {"repo", "Demo"}})["reason"], m.reply["degrade_reason"]);
}

// ---- a whole-file conflict left open while main is saved again ----------------

// With a whole-file conflict open, main saved again in Live: keeping main's
// side keeps that save, on disk and at main's tip; taking alt's is asked
// again against the save, and only then puts alt's set in its place. The
// save stays in main's history either way.
TEST_F(AnsweredReviews, ASaveMadeWhileAConflictIsOpenIsNeverPutOut) {
  const std::string xml = corpus_xml(kSkeleton11);
  if (xml.empty()) GTEST_SKIP() << "corpus absent";
  const auto at_tempo = [&](double bpm) { return parsers::ableton::compress_als(testing::with_tempo(xml, bpm)); };
  struct Case {
    const char* choice;
    bool asked_again;
    double settled;  // the song's tempo once resolved
  };
  const Case cases[] = {{"TakeRight", false, 133}, {"TakeLeft", true, 111}, {"TakeBase", true, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    request({{"cmd", "merge_abort"}, {"repo", "Demo"}});
    ASSERT_NO_FATAL_FAILURE(save_main_bytes(at_tempo(100)));
    git("branch -f song/Song.als/alt song/Song.als/main");
    save_alt_bytes(at_tempo(111));
    ASSERT_NO_FATAL_FAILURE(save_main_bytes(at_tempo(122)));
    const json merged =
        request({{"cmd", "merge"}, {"repo", "Demo"}, {"from", "alt"}, {"into", "main"}, {"file", "Song.als"}});
    ASSERT_EQ(merged["type"], "merge_result") << merged.dump();
    ASSERT_FALSE(merged["conflicts"].empty()) << merged.dump();

    ASSERT_NO_FATAL_FAILURE(save_main_bytes(at_tempo(133)));
    const std::string newer = git("rev-parse song/Song.als/main");
    const json resolve = {{"cmd", "resolve"}, {"repo", "Demo"}, {"conflict_id", "Song.als"}, {"choice", c.choice}};
    if (c.asked_again) {
      const json asked = request(resolve);
      EXPECT_EQ(asked["message"],
                "'Song.als' was saved on 'main' after the merge began — that save is kept; resolve it "
                "again to finish the merge")
          << asked.dump();
      EXPECT_EQ(git("rev-parse song/Song.als/main"), newer);
      EXPECT_TRUE(disk_is_tip());
      EXPECT_DOUBLE_EQ(disk_set().tempo, 133);
      EXPECT_EQ(request({{"cmd", "merge_pending"}, {"repo", "Demo"}})["conflicts"].size(), 1u);
    }
    const json resolved = request(resolve);
    ASSERT_EQ(resolved["type"], "ok") << resolved.dump();
    EXPECT_TRUE(disk_is_tip());
    EXPECT_DOUBLE_EQ(disk_set().tempo, c.settled);
    EXPECT_EQ(git("log -1 --format=%P song/Song.als/main"), newer + " " + git("rev-parse song/Song.als/alt"));
    EXPECT_EQ(request({{"cmd", "merge_pending"}, {"repo", "Demo"}})["from"], nullptr);
  }
  testing::expect_fsck_clean(project_);
}


// Both sides put one track's devices in another order: the order is the
// choice, each half saying which order it takes, and everything else either
// side did on the track (clips removed, added, renamed, notes played
// otherwise) stands beside either answer, merged exactly.
TEST_F(AnsweredReviews, DeviceOrderIsAChoiceOfItsOwnBesideTheOtherSidesClipWork) {
  const std::string base = corpus_xml(kLive97);
  if (base.empty()) GTEST_SKIP() << "corpus absent";
  using Edit = std::function<std::string(const std::string&)>;
  const auto all = [](std::vector<Edit> edits) {
    return [edits](const std::string& x) {
      std::string out = x;
      for (const Edit& e : edits) out = e(out);
      return out;
    };
  };
  const auto order = [](const char* track, std::vector<std::string> ids) -> Edit {
    return [=](const std::string& x) { return reordered::devices_in_order(x, track, ids); };
  };
  struct Case {
    const char* name;
    Edit from_order, from_work, into_order, into_work;
    std::vector<std::string> from_names, into_names;  // the halves of the choice
  };
  const std::vector<Case> cases = {
      {"main removes, copies and renames clips and replays a note beside its own order",
       order("19", {"0", "2", "1"}), [](const std::string& x) { return x; }, order("19", {"1", "2", "0"}),
       all({[](const std::string& x) { return reordered::renamed_clip(x, "19", 96, "Renamed by main"); },
            [](const std::string& x) { return reordered::copied_clip(x, "19", 128, 192, 256, "Added by main"); },
            [](const std::string& x) { return reordered::removed_clip(x, "19", 192); },
            [](const std::string& x) { return reordered::replayed_clip(x, "19", 128, "33"); }}),
       {"cool808", "Saturator", "OTT"}, {"OTT", "Saturator", "cool808"}},
      {"alt removes the last clip, puts another partly where it was and replays a note",
       order("25", {"2", "0", "1"}),
       all({[](const std::string& x) { return reordered::copied_clip(x, "25", 128, 192, 200, "Added by alt"); },
            [](const std::string& x) { return reordered::removed_clip(x, "25", 192); },
            [](const std::string& x) { return reordered::replayed_clip(x, "25", 96, "21"); }}),
       order("25", {"0", "2", "1"}), [](const std::string& x) { return x; },
       {"Saturator", "cool808", "OTT"}, {"cool808", "Saturator", "OTT"}},
  };
  for (const Case& c : cases) {
    const std::string from = c.from_work(c.from_order(base));
    const std::string into = c.into_work(c.into_order(base));
    for (const std::string side : {"from", "into"}) {
      SCOPED_TRACE(std::string(c.name) + " | picks " + side);
      Merged m;
      ASSERT_NO_FATAL_FAILURE(m = merge_answering(base, from, into, side));
      ASSERT_EQ(m.plan["picks"].size(), 1u) << m.plan.dump();
      const json& pick = m.plan["picks"][0];
      const auto half = [](const std::vector<std::string>& names, const char* has) {
        return fmt::format("— {} — as {} has it", fmt::join(names, ", "), has);
      };
      EXPECT_TRUE(pick["from_summary"].get<std::string>().starts_with("~ Device order: ")) << pick.dump();
      EXPECT_EQ(pick["key_summary"], "Devices moved") << pick.dump();
      EXPECT_TRUE(pick["from_summary"].get<std::string>().ends_with(half(c.from_names, "'alt'"))) << pick.dump();
      EXPECT_TRUE(pick["into_summary"].get<std::string>().ends_with(half(c.into_names, "'main'"))) << pick.dump();
      expect_applied(m);
      const std::string expected = c.into_work(c.from_work(side == "from" ? c.from_order(base) : c.into_order(base)));
      EXPECT_EQ(testing::set_differences(model_of(parsers::ableton::compress_als(expected)), m.set),
                std::vector<std::string>{});
    }
  }
}

// Both sides drew the song's tempo lane and set one track's volume; the
// musician takes alt's lane, which merges only whole-file. The conflict
// names no track: the lane is the main track's, and the volume (a pick
// answered beside it) is not what clashes.
TEST_F(AnsweredReviews, ATakenTempoLaneNamesNoUnrelatedTrack) {
  namespace edits = testing::edits;
  const std::string plain = corpus_xml(kFoo11);
  if (plain.empty()) GTEST_SKIP() << "corpus absent";
  auto plain_set = splice::read_indexed(plain);
  ASSERT_TRUE(plain_set);
  for (const auto kind : {edits::Kind::FirstTempoPoints, edits::Kind::TempoPoint}) {
    edits::Rng rng(1);
    std::string base = plain;
    if (kind == edits::Kind::TempoPoint) {
      auto lane = edits::make(edits::Kind::FirstTempoPoints, *plain_set, rng, edits::Aim::anywhere(), 2);
      ASSERT_TRUE(lane);
      base = *lane->apply(plain);
    }
    auto indexed = splice::read_indexed(base);
    ASSERT_TRUE(indexed);
    auto alt_lane = edits::make(kind, *indexed, rng, edits::Aim::anywhere(), 0);
    auto main_lane = edits::make(kind, *indexed, rng, edits::Aim::anywhere(), 1);
    auto alt_volume = edits::make(edits::Kind::Volume, *indexed, rng, edits::Aim::anywhere(), 0);
    ASSERT_TRUE(alt_lane && main_lane && alt_volume);
    auto main_volume = edits::make(edits::Kind::Volume, *indexed, rng, edits::Aim::same(*alt_volume), 1);
    ASSERT_TRUE(main_volume);
    auto merge = testing::edited_merge(base, {*main_lane, *main_volume}, {*alt_lane, *alt_volume});
    ASSERT_TRUE(merge);
    SCOPED_TRACE(alt_lane->text);
    request({{"cmd", "merge_abort"}, {"repo", "Demo"}});
    save_main_bytes(parsers::ableton::compress_als(base));
    ASSERT_FALSE(HasFatalFailure());
    git("branch -f song/Song.als/alt song/Song.als/main");
    save_alt_bytes(parsers::ableton::compress_als(merge->from_xml));
    save_main_bytes(parsers::ableton::compress_als(merge->into_xml));
    ASSERT_FALSE(HasFatalFailure());
    json answer = merges_that_hold::take_everything(plan(), "into");
    ASSERT_EQ(answer["fallback_sides"].size(), 1u) << answer.dump();
    answer["fallback_sides"][0]["side"] = "from";
    const json reply = request(answer);
    EXPECT_TRUE(reply.value("degrade_reason", "").starts_with("you took “Main track: Song Tempo automation"))
        << reply.dump();
    ASSERT_EQ(reply["conflicts"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["conflicts"][0]["track_id"], "unknown") << reply.dump();
    EXPECT_FALSE(reply["conflicts"][0].contains("track_name")) << reply.dump();
  }
}

}  // namespace
}  // namespace tarno
