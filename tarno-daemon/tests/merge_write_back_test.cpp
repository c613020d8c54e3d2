// A merge's write-back into the song on disk, driven through request lines as
// the socket serves them: a save landing during it keeps its place, the reply
// says so and the merge is offered again; a crash at any moment of it leaves
// the merge unmade or finished at the next start, never an older file
// committed on top of it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures/project_fixture.hpp"
#include "fixtures/triple_builder.hpp"
#include "git/git.hpp"
#include "handlers/projects.hpp"
#include "handlers/song_write.hpp"
#include "handlers/write_journal.hpp"
#include "handlers/dispatch.hpp"
#include "models/command.hpp"
#include "models/response.hpp"
#include "parsers/ableton.hpp"
#include "pipeline.hpp"
#include "watcher.hpp"

namespace tarno::handlers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using detail::WriteStep;
using testing::read_file;
using testing::write_file;

constexpr auto kCommitWait = 15s;
const std::string kMain = "song/Song.als/main";
const std::string kAlt = "song/Song.als/alt";

std::string set_with(double bass_volume, bool drums_muted = false, double tempo = 124) {
  testing::SetSpec spec = testing::lean_set();
  spec.tracks[0].volume = bass_volume;
  spec.tracks[1].muted = drums_muted;
  spec.tempo = tempo;
  return testing::gzip_text(testing::lean_set_xml(spec));
}

// The three ways a merge writes the song back.
enum class Command { Apply, AutoTake, Resolve };

// "Proj" with Song.als on main (on disk) and alt, alt having muted the drums;
// for a resolve, main has turned the bass down and alt up, a conflict.
class MergeWriteBack : public testing::ProjectTest {
 protected:
  MergeWriteBack() : ProjectTest({{"Song.als", set_with(0.85)}}) {}

  void SetUp() override {
    ProjectTest::SetUp();
    if (HasFatalFailure()) return;
    namespace_songs();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(git::create_branch_from(*repo_, kAlt, kMain));
  }
  void TearDown() override {
    detail::set_write_hook(nullptr);
    git::detail::set_before_swap_hook(nullptr);
    ProjectTest::TearDown();
  }

  void prepare(Command c) {
    if (c == Command::Resolve) {
      commit_to(kAlt, set_with(0.25, true));
      // Committed before it is on disk: a running pipeline then finds the
      // save recorded, and never races this commit for main.
      commit_to(kMain, set_with(0.5));
      write_file(dir_ / "Song.als", set_with(0.5));
    } else {
      commit_to(kAlt, set_with(0.85, true));
    }
  }
  void commit_to(const std::string& branch, const std::string& bytes) {
    ASSERT_TRUE(git::commit_bytes_to_branch(*repo_, branch, "Song.als", bytes, "alt", std::nullopt));
  }

  // One request line, read and dispatched as the socket serves it; what a
  // hook throws ends the command as a crash would.
  json request(const json& command) {
    auto read = models::Command::deserialize(command.dump());
    EXPECT_TRUE(read) << read.error().message();
    if (!read) return {};
    return json::parse(models::reply_line(dispatch(std::move(*read), *state_)));
  }
  json plan() {
    return request({{"cmd", "merge_plan"}, {"repo", "Proj"}, {"file", "Song.als"}, {"from", "alt"}, {"into", "main"}});
  }
  json merge() {
    return request({{"cmd", "merge"}, {"repo", "Proj"}, {"file", "Song.als"}, {"from", "alt"}, {"into", "main"}});
  }
  json resolve() {
    return request({{"cmd", "resolve"}, {"repo", "Proj"}, {"conflict_id", "Song.als"}, {"choice", "TakeLeft"}});
  }
  json apply(const json& fingerprint) {
    return request({{"cmd", "merge_apply"}, {"repo", "Proj"}, {"file", "Song.als"}, {"from", "alt"},
                    {"into", "main"}, {"fingerprint", fingerprint}, {"approved_ids", json::array()},
                    {"picks", json::array()}, {"fallback_sides", json::array()}});
  }
  // The command's request; a resolve first opens the conflict it settles.
  json run(Command c) {
    switch (c) {
      case Command::Apply: return apply(plan()["fingerprint"]);
      case Command::AutoTake: return merge();
      case Command::Resolve: {
        const json opened = merge();
        EXPECT_EQ(opened["conflicts"].size(), 1u) << opened.dump();
        return resolve();
      }
    }
    return {};
  }
  // Whether the merge has anything left to offer: a from-side change in a
  // new plan, or for a resolve the conflict still pending.
  bool offered_again(Command c) {
    if (c == Command::Resolve)
      return request({{"cmd", "merge_pending"}, {"repo", "Proj"}})["conflicts"].size() == 1;
    const json planned = plan();
    for (const auto& change : planned["changes"])
      if (change["side"] == "from") return true;
    return false;
  }

  std::string tip(const std::string& branch = kMain) { return git("rev-parse " + branch); }
  bool disk_is_tip() {
    return fs::exists(dir_ / "Song.als") &&
           git("rev-parse " + kMain + ":Song.als") == git("hash-object Song.als");
  }
};

// ---- A save made during the write-back --------------------------------------

// The real watcher and pipeline run beside, as in the daemon.
class MergeWriteBackRace : public MergeWriteBack,
                           public ::testing::WithParamInterface<std::tuple<Command, WriteStep>> {
 protected:
  void SetUp() override {
    MergeWriteBack::SetUp();
    if (HasFatalFailure()) return;
    pipeline_ = std::make_unique<testing::RunningPipeline>(dir_, *state_);
  }
  void TearDown() override {
    pipeline_.reset();
    MergeWriteBack::TearDown();
  }
  bool wait_disk_is_tip() {
    return testing::wait_until([&] { return disk_is_tip(); }, kCommitWait);
  }

  std::unique_ptr<testing::RunningPipeline> pipeline_;
};

TEST_P(MergeWriteBackRace, AMergeThatGivesWayToASaveSaysSoAndIsOfferedAgain) {
  const auto [c, at] = GetParam();
  prepare(c);
  ASSERT_TRUE(wait_disk_is_tip());
  const std::string before = tip();
  // The musician turns the tempo up; the save lands under the write-back.
  const std::string saved = set_with(c == Command::Resolve ? 0.5 : 0.85, false, 131);
  detail::set_write_hook([&saved, at = at](WriteStep step, const fs::path& song) {
    if (step == at) write_file(song, saved);
  });
  const json reply = run(c);
  detail::set_write_hook(nullptr);

  EXPECT_EQ(reply["type"], "error") << reply.dump();
  EXPECT_EQ(reply["message"],
            c == Command::Resolve
                ? "'Song.als' was saved while it was being merged — that save is kept on 'main' — "
                  "resolve it again to finish the merge"
                : "'Song.als' was saved while it was being merged — that save is kept on 'main' — "
                  "merge again to take the changes of 'alt'");
  // The save is on disk, committed where the merge was made, and alt is not
  // recorded as merged.
  EXPECT_EQ(read_file(dir_ / "Song.als"), saved);
  EXPECT_TRUE(disk_is_tip());
  EXPECT_EQ(git("rev-parse " + kMain + "~1"), before);
  EXPECT_NE(git("merge-base " + kMain + " " + kAlt), tip(kAlt));
  EXPECT_TRUE(offered_again(c));

  // Asked again, the merge goes through over the save.
  const json again = c == Command::Resolve ? resolve() : run(c);
  EXPECT_NE(again["type"], "error") << again.dump();
  if (c == Command::AutoTake) {  // alt and the save both changed the song now
    EXPECT_EQ(again["conflicts"].size(), 1u) << again.dump();
    EXPECT_EQ(resolve()["type"], "ok");
  }
  if (c == Command::Apply) {
    auto merged = parsers::ableton::parse_bytes(read_file(dir_ / "Song.als"));
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->tempo, 131);
    EXPECT_TRUE(merged->tracks[1].muted);
  }
  EXPECT_EQ(git("merge-base " + kMain + " " + kAlt), tip(kAlt));
  EXPECT_TRUE(wait_disk_is_tip());
  testing::expect_fsck_clean(dir_);
}

INSTANTIATE_TEST_SUITE_P(
    EachWriteBack, MergeWriteBackRace,
    ::testing::Combine(::testing::Values(Command::Apply, Command::AutoTake, Command::Resolve),
                       ::testing::Values(WriteStep::Begin, WriteStep::BeforeSwap)));

// ---- A crash during the write-back ------------------------------------------

// Thrown from a hook: the command ends there, as the process would under kill -9.
struct CutShort {};

// The moments of a crash, from just before the commit to the file in place.
enum class Moment { BeforeTheCommit, BeforeTheWrite, BesideTheNewFile, AfterTheSwap };

class MergeWriteBackCrash : public MergeWriteBack,
                            public ::testing::WithParamInterface<std::tuple<Command, Moment>> {};

TEST_P(MergeWriteBackCrash, LeavesTheMergeUnmadeOrFinishedNeverAnOlderFileOnTop) {
  const auto [c, m] = GetParam();
  prepare(c);
  const std::string before = tip();
  const std::string alt = tip(kAlt);
  // A resolve's merge opens the conflict first; the crash comes in the resolve.
  if (c == Command::Resolve) {
    ASSERT_EQ(merge()["conflicts"].size(), 1u);
  }
  git::detail::set_before_swap_hook([m = m](std::string_view ref) {
    if (m == Moment::BeforeTheCommit && ref == "refs/heads/" + kMain) throw CutShort{};
  });
  detail::set_write_hook([m = m](WriteStep step, const fs::path&) {
    if ((m == Moment::BeforeTheWrite && step == WriteStep::Begin) ||
        (m == Moment::BesideTheNewFile && step == WriteStep::BeforeSwap) ||
        (m == Moment::AfterTheSwap && step == WriteStep::AfterSwap))
      throw CutShort{};
  });
  try {
    (void)(c == Command::Resolve ? resolve() : run(c));
    ADD_FAILURE() << "the command was not cut short";
  } catch (const CutShort&) {
  }
  git::detail::set_before_swap_hook(nullptr);
  detail::set_write_hook(nullptr);

  // The next start: cut-short writes finished, then saves made meanwhile caught up.
  finish_cut_short_writes(*state_, state_->repos().front());
  watcher::SaveQueue catch_up(watcher::kSaveQueueCapacity);
  pipeline::queue_unrecorded_saves(state_->repos(), catch_up);
  EXPECT_FALSE(catch_up.pop_for(0ms)) << "an older file would be committed as a save";
  EXPECT_TRUE(disk_is_tip());
  EXPECT_FALSE(fs::exists(*config::project_state_dir("Proj") / "writes.json"));
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find("tarno-write"), std::string::npos) << entry.path();

  if (m == Moment::BeforeTheCommit) {  // unmade: offered as it was
    EXPECT_EQ(tip(), before);
    if (c != Command::Resolve) {
      EXPECT_TRUE(offered_again(c));
    }
  } else {  // finished
    EXPECT_EQ(git("log -1 --format=%P " + kMain), before + " " + alt);
    auto merged = parsers::ableton::parse_bytes(read_file(dir_ / "Song.als"));
    ASSERT_TRUE(merged);
    EXPECT_TRUE(merged->tracks[1].muted);
  }
}

// The musician saves while the daemon is down, after the merge's commit and
// before its file was in place: the save keeps the song's place, the merge
// comes off main, and the next plan offers alt's changes again.
class MergeWriteBackSaveWhileDown : public MergeWriteBackCrash {};

TEST_P(MergeWriteBackSaveWhileDown, KeepsItsPlaceAndTheMergeComesOff) {
  const auto [c, m] = GetParam();
  prepare(c);
  const std::string before = tip();
  if (c == Command::Resolve) {
    ASSERT_EQ(merge()["conflicts"].size(), 1u);
  }
  detail::set_write_hook([m = m](WriteStep step, const fs::path&) {
    if ((m == Moment::BeforeTheWrite && step == WriteStep::Committed) ||
        (m == Moment::BesideTheNewFile && step == WriteStep::BeforeSwap))
      throw CutShort{};
  });
  try {
    (void)(c == Command::Resolve ? resolve() : run(c));
    ADD_FAILURE() << "the command was not cut short";
  } catch (const CutShort&) {
  }
  detail::set_write_hook(nullptr);
  ASSERT_NE(tip(), before) << "the merge was committed";
  const std::string saved = set_with(c == Command::Resolve ? 0.5 : 0.85, false, 77);
  write_file(dir_ / "Song.als", saved);

  // The next start: cut-short writes finished, then the save caught up.
  const config::RepoConfig project = state_->repos().front();
  finish_cut_short_writes(*state_, project);
  const OpenProject p{project, dir_, *repo_};
  auto recorded = record_unrecorded_save(*state_, p, "Song.als");
  ASSERT_TRUE(recorded) << recorded.error().message();
  EXPECT_TRUE(*recorded);
  EXPECT_EQ(read_file(dir_ / "Song.als"), saved);
  EXPECT_TRUE(disk_is_tip());
  EXPECT_EQ(git("log -1 --format=%P " + kMain), before) << git("log --format=%s " + kMain);
  EXPECT_FALSE(fs::exists(*config::project_state_dir("Proj") / "writes.json"));
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find("tarno-write"), std::string::npos) << entry.path();
  EXPECT_NE(git("merge-base " + kMain + " " + kAlt), tip(kAlt));
  const json planned = plan();
  bool offered = !planned["picks"].empty();
  for (const auto& change : planned["changes"]) offered = offered || change["side"] == "from";
  EXPECT_TRUE(offered) << planned.dump();
}

INSTANTIATE_TEST_SUITE_P(
    EachMoment, MergeWriteBackCrash,
    ::testing::Combine(::testing::Values(Command::Apply, Command::AutoTake, Command::Resolve),
                       ::testing::Values(Moment::BeforeTheCommit, Moment::BeforeTheWrite,
                                         Moment::BesideTheNewFile, Moment::AfterTheSwap)));

INSTANTIATE_TEST_SUITE_P(
    BetweenTheCommitAndTheSwap, MergeWriteBackSaveWhileDown,
    ::testing::Combine(::testing::Values(Command::Apply, Command::AutoTake, Command::Resolve),
                       ::testing::Values(Moment::BeforeTheWrite, Moment::BesideTheNewFile)));

}  // namespace
}  // namespace tarno::handlers
