// The daemon's writes of a song file, with the real watcher and save pipeline
// running on the project: a musician's save landing before, during or just
// after a write-back (or a removal) is never lost and always committed.

#include "handlers/song_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "digest/digest.hpp"
#include "fixtures/project_fixture.hpp"
#include "fixtures/set_builder.hpp"
#include "git/git.hpp"
#include "fixtures/replies.hpp"
#include "handlers/albums.hpp"
#include "handlers/projects.hpp"
#include "handlers/song_files.hpp"
#include "handlers/tracks.hpp"
#include "platform/rename.hpp"

namespace tarno::handlers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using detail::WriteStep;
using testing::read_file;
using testing::write_file;

constexpr auto kCommitWait = 15s;
const std::string kBranch = "song/Song.als/main";

std::string set_at(double tempo) {
  testing::SetSpec spec = testing::full_set();
  spec.tempo = tempo;
  return testing::als_bytes(spec);
}

// How Live puts a save on disk.
enum class Style { InPlace, RenamedIntoPlace };

void save_as_live(const fs::path& song, const std::string& bytes, Style style) {
  if (style == Style::InPlace) {
    write_file(song, bytes);
    return;
  }
  const fs::path temp = song.parent_path() / "Song.als.live-tmp";
  write_file(temp, bytes);
  fs::rename(temp, song);
}

// The project "Proj" with Song.als on song/Song.als/main, watched by the real
// watcher and committed by the real save pipeline on threads of their own.
class SongWrites : public testing::ProjectTest {
 protected:
  SongWrites() : ProjectTest({{"Song.als", set_at(120)}}) {}

  void SetUp() override {
    ProjectTest::SetUp();
    if (HasFatalFailure()) return;
    namespace_songs();
    if (HasFatalFailure()) return;
    pipeline_ = std::make_unique<testing::RunningPipeline>(dir_, *state_);
  }
  void TearDown() override {
    pipeline_.reset();
    ProjectTest::TearDown();
  }

  fs::path song() const { return dir_ / "Song.als"; }
  // A copy: OpenProject holds a reference to its project's configuration.
  OpenProject project() {
    config_ = state_->repos().front();
    return OpenProject{config_, dir_, *repo_};
  }
  config::RepoConfig config_;

  // Whether these bytes are the song's content at one of the branch's commits.
  bool committed(const std::string& bytes) {
    auto id = git::blob_id(bytes);
    if (!id) return false;
    return git("log --format=%H --raw --no-abbrev " + kBranch + " -- Song.als").find(id->hex()) !=
           std::string::npos;
  }
  bool wait_committed(const std::string& bytes) {
    return testing::wait_until([&] { return committed(bytes); }, kCommitWait);
  }
  // The branch tip holds the song's bytes on disk, once the pipeline is done.
  bool wait_tip_is_disk() {
    return testing::wait_until(
        [&] {
          return fs::exists(song()) && git("rev-parse " + kBranch + ":Song.als") == git("hash-object Song.als");
        },
        kCommitWait);
  }

  std::unique_ptr<testing::RunningPipeline> pipeline_;
};

// When the musician's save lands, relative to the daemon's write.
enum class Moment { BeforeTheWrite, BesideTheNewFile, RightAfterTheSwap, AfterTheWrite };

const char* name_of(Moment m) {
  switch (m) {
    case Moment::BeforeTheWrite:
      return "before the write";
    case Moment::BesideTheNewFile:
      return "while the new file waits beside";
    case Moment::RightAfterTheSwap:
      return "right after the swap";
    case Moment::AfterTheWrite:
      return "after the write";
  }
  return "?";
}

std::optional<WriteStep> step_of(Moment m) {
  switch (m) {
    case Moment::BeforeTheWrite:
      return WriteStep::Begin;
    case Moment::BesideTheNewFile:
      return WriteStep::BeforeSwap;
    case Moment::RightAfterTheSwap:
      return WriteStep::AfterSwap;
    case Moment::AfterTheWrite:
      return std::nullopt;
  }
  return std::nullopt;
}

// A merge write-back (commit onto the branch, then the file) and a resolved
// deletion (the entry removed, then the file to the Trash), each with a save
// landing at every moment, written in place and renamed into place.
TEST_F(SongWrites, ASaveAtAnyMomentOfAWriteIsCommittedAndStaysOnDisk) {
  struct Case {
    bool removal;
    Moment moment;
    Style style;
  };
  std::vector<Case> cases;
  for (bool removal : {false, true})
    for (Moment moment : {Moment::BeforeTheWrite, Moment::BesideTheNewFile,
                          Moment::RightAfterTheSwap, Moment::AfterTheWrite})
      for (Style style : {Style::InPlace, Style::RenamedIntoPlace})
        cases.push_back({removal, moment, style});

  double tempo = 130;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.removal ? "removal, " : "write, ") + name_of(c.moment) +
                 (c.style == Style::InPlace ? ", in place" : ", renamed into place"));
    // The song is back on disk and on its branch between cases.
    if (!fs::exists(song())) save_as_live(song(), set_at(tempo++), Style::InPlace);
    ASSERT_TRUE(wait_tip_is_disk());

    const std::string merged = set_at(tempo++);
    const std::string saved = set_at(tempo++);
    detail::set_write_hook([&](WriteStep at, const fs::path& path) {
      if (step_of(c.moment) == at) save_as_live(path, saved, c.style);
    });
    {
      auto lock = state_->repo_lock("Proj");
      std::scoped_lock guard(*lock);
      auto written = [&]() -> Result<SongWrite> {
        if (c.removal) {
          auto removed = git::remove_entry_from_branch(*repo_, kBranch, "Song.als", "merge resolve",
                                                       std::nullopt);
          if (!removed) return std::move(removed).error();
          return remove_song(*state_, project(), "Song.als", Unrecorded::BringBack);
        }
        auto commit =
            git::commit_bytes_to_branch(*repo_, kBranch, "Song.als", merged, "merge", std::nullopt);
        if (!commit) return std::move(commit).error();
        return write_song(*state_, project(), "Song.als", merged);
      }();
      detail::set_write_hook(nullptr);
      ASSERT_TRUE(written) << written.error().message();
      // Only a save the swap itself took out is reported as kept.
      const bool taken_out =
          c.moment == Moment::BeforeTheWrite || c.moment == Moment::BesideTheNewFile;
      EXPECT_EQ(written->kept_on.has_value(), taken_out);
      if (taken_out) {
        EXPECT_EQ(*written->kept_on, kBranch);
      }
    }
    if (c.moment == Moment::AfterTheWrite) save_as_live(song(), saved, c.style);

    EXPECT_TRUE(wait_committed(saved)) << git("log --format=%s " + kBranch);
    if (!c.removal) {
      EXPECT_TRUE(committed(merged));
    }
    EXPECT_EQ(read_file(song()), saved);  // the newest save is what is on disk
    EXPECT_TRUE(wait_tip_is_disk());
    EXPECT_EQ(git("rev-parse " + kBranch + ":Song.als"), git("hash-object Song.als"));
  }
  // Nothing of a write is left beside the song.
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find("tarno-write"), std::string::npos)
        << entry.path();
  testing::expect_fsck_clean(dir_);
}

// A save kept under a write is committed with what changed since the branch
// tip, not as a first snapshot, and the daemon's write never hides it.
TEST_F(SongWrites, AKeptSaveListsItsChangesAndIsNotTakenForTheDaemonsWrite) {
  ASSERT_TRUE(wait_tip_is_disk());
  const std::string merged = set_at(140);
  const std::string saved = set_at(150);
  detail::set_write_hook([&](WriteStep at, const fs::path& path) {
    if (at == WriteStep::BeforeSwap) save_as_live(path, saved, Style::InPlace);
  });
  {
    auto lock = state_->repo_lock("Proj");
    std::scoped_lock guard(*lock);
    ASSERT_TRUE(
        git::commit_bytes_to_branch(*repo_, kBranch, "Song.als", merged, "merge", std::nullopt));
    auto written = write_song(*state_, project(), "Song.als", merged);
    detail::set_write_hook(nullptr);
    ASSERT_TRUE(written) << written.error().message();
    ASSERT_TRUE(written->kept_on);
    EXPECT_FALSE(state_->has_self_write(song()));
  }
  const std::string message = git("log -1 --format=%B " + kBranch);
  EXPECT_TRUE(message.ends_with("Changed: ~ Tempo: 140 → 150 BPM")) << message;
  EXPECT_EQ(git("log -1 --skip=1 --format=%s " + kBranch), "merge");
  EXPECT_EQ(read_file(song()), saved);
}

// Saves that keep coming while a save is put back: each one is committed, in
// the order they came, and the newest stays on disk.
TEST_F(SongWrites, SavesArrivingWhileOneIsPutBackAreAllKept) {
  ASSERT_TRUE(wait_tip_is_disk());
  const std::string merged = set_at(160);
  const std::string first = set_at(161);
  const std::string second = set_at(162);
  detail::set_write_hook([&](WriteStep at, const fs::path& path) {
    if (at == WriteStep::BeforeSwap) save_as_live(path, first, Style::RenamedIntoPlace);
    // Lands on the daemon's file before the first save goes back in place.
    if (at == WriteStep::AfterSwap) save_as_live(path, second, Style::RenamedIntoPlace);
  });
  {
    auto lock = state_->repo_lock("Proj");
    std::scoped_lock guard(*lock);
    ASSERT_TRUE(
        git::commit_bytes_to_branch(*repo_, kBranch, "Song.als", merged, "merge", std::nullopt));
    auto written = write_song(*state_, project(), "Song.als", merged);
    detail::set_write_hook(nullptr);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_TRUE(written->kept_on);
  }
  EXPECT_EQ(read_file(song()), second);
  EXPECT_TRUE(wait_committed(first));
  EXPECT_TRUE(wait_committed(second));
  EXPECT_EQ(git("rev-parse " + kBranch + ":Song.als"), git::blob_id(second)->hex());
  EXPECT_EQ(git("rev-parse " + kBranch + "~1:Song.als"), git::blob_id(first)->hex());
  EXPECT_EQ(git("log -1 --skip=2 --format=%s " + kBranch), "merge");
}

// ---- A write cut short by a crash ----------------------------------------------

// Thrown from the write hook: the command ends there, as the daemon's process
// would under kill -9, and nothing after that step runs.
struct CutShort {};

// The project "Proj" with A.als and B.als, each on main and on an older "alt";
// no watcher runs, so what a start-up finds is exactly what the crash left.
class CutShortWrites : public testing::ProjectTest {
 protected:
  CutShortWrites() : ProjectTest({{"A.als", set_at(120)}, {"B.als", set_at(90)}}) {}

  void SetUp() override {
    ProjectTest::SetUp();
    if (HasFatalFailure()) return;
    namespace_songs();
    if (HasFatalFailure()) return;
    for (const char* file : {"A.als", "B.als"})
      ASSERT_TRUE(git::create_branch_from(*repo_, std::string("song/") + file + "/alt",
                                          std::string("song/") + file + "/main"));
    save("song/A.als/main", "A.als", set_at(121));
    save("song/B.als/main", "B.als", set_at(91));
  }
  void TearDown() override {
    detail::set_write_hook(nullptr);
    ProjectTest::TearDown();
  }

  // Runs `command`, cut short at the `nth` time the write reaches `at`.
  void cut_short(WriteStep at, int nth, const std::function<void()>& command,
                 const std::function<void(const fs::path&)>& meanwhile = {}) {
    int reached = 0;
    detail::set_write_hook([&](WriteStep step, const fs::path& song) {
      if (step == WriteStep::BeforeSwap && meanwhile) meanwhile(song);
      if (step == at && ++reached == nth) throw CutShort{};
    });
    try {
      command();
      ADD_FAILURE() << "the command was not cut short";
    } catch (const CutShort&) {
    }
    detail::set_write_hook(nullptr);
  }
  // The next start of the daemon, as far as this project goes.
  void restart() { finish_cut_short_writes(*state_, state_->repos().front()); }

  std::vector<std::string> left_beside() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().filename().string().find(".tarno-write") != std::string::npos)
        names.push_back(entry.path().filename().string());
    return names;
  }
  std::string tip(const std::string& branch, const std::string& file) {
    return git("show " + branch + ":" + file);
  }
  fs::path state_dir() { return *config::project_state_dir("Proj"); }
};

TEST_F(CutShortWrites, ASwitchCutShortIsFinishedOrGivesWayToASave) {
  struct Case {
    const char* label;
    WriteStep at;
    bool musician_saves;  // a save lands while the new file waits beside
    bool switched;
  } cases[] = {
      {"before anything was noted", WriteStep::Begin, false, false},
      {"with the new file beside the song", WriteStep::BeforeSwap, false, true},
      {"right after the swap", WriteStep::AfterSwap, false, true},
      {"right after the swap took out a save", WriteStep::AfterSwap, true, false},
  };
  double tempo = 150;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    scope_to("A.als", "song/A.als/main");
    write_file(dir_ / "A.als", tip("song/A.als/main", "A.als"));
    const std::string main_tip = git("rev-parse song/A.als/main");
    const std::string alt_tip = git("rev-parse song/A.als/alt");
    const std::string saved = set_at(tempo++);

    cut_short(
        c.at, 1,
        [&] {
          tracks::handle_checkout_track(*state_, models::commands::CheckoutTrack{
                                                     .repo = "Proj", .file = "A.als", .branch = "alt", .path = {}});
        },
        [&](const fs::path& song) {
          if (c.musician_saves) write_file(song, saved);
        });
    restart();

    const std::string on_disk = read_file(dir_ / "A.als");
    if (c.switched) {
      EXPECT_EQ(scope().branch_for_file("A.als"), "song/A.als/alt");
      EXPECT_EQ(on_disk, tip("song/A.als/alt", "A.als"));
    } else {
      EXPECT_EQ(scope().branch_for_file("A.als"), "song/A.als/main");
      EXPECT_EQ(on_disk, c.musician_saves ? saved : tip("song/A.als/main", "A.als"));
    }
    EXPECT_EQ(left_beside(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(state_dir() / "writes.json"));
    EXPECT_EQ(git("rev-parse song/A.als/alt"), alt_tip);
    EXPECT_EQ(git("rev-parse song/A.als/main"), main_tip);
  }
}

TEST_F(CutShortWrites, AnAlbumRestoreCutShortIsFinishedForEverySong) {
  ASSERT_EQ(testing::error_text(albums::handle_version_create(
                *state_, models::commands::VersionCreate{.repo = "Proj", .name = "mix", .note = {}, .path = {}})),
            "<not an error: ok>");
  const std::string a_pinned = tip("song/A.als/main", "A.als");
  const std::string b_pinned = tip("song/B.als/main", "B.als");
  save("song/A.als/main", "A.als", set_at(122));
  save("song/B.als/main", "B.als", set_at(92));

  // A.als is written; the crash comes as B.als's new file waits beside it.
  cut_short(WriteStep::BeforeSwap, 2, [&] {
    albums::handle_version_restore(*state_, models::commands::VersionRestore{.repo = "Proj", .name = "mix", .path = {}});
  });
  EXPECT_EQ(scope().branch_for_file("B.als"), "song/B.als/main");  // as the crash left it
  restart();

  EXPECT_EQ(read_file(dir_ / "A.als"), a_pinned);
  EXPECT_EQ(read_file(dir_ / "B.als"), b_pinned);
  EXPECT_EQ(scope().branch_for_file("A.als"), "song/A.als/from-mix");
  EXPECT_EQ(scope().branch_for_file("B.als"), "song/B.als/from-mix");
  EXPECT_EQ(tip("song/A.als/main", "A.als"), set_at(122));  // the later saves stay where they were
  EXPECT_EQ(tip("song/B.als/main", "B.als"), set_at(92));
  EXPECT_EQ(left_beside(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(state_dir() / "writes.json"));
}

TEST_F(CutShortWrites, ASongDeleteCutShortIsFinished) {
  for (const WriteStep at : {WriteStep::Begin, WriteStep::AfterSwap}) {
    const std::string file = at == WriteStep::Begin ? "A.als" : "B.als";
    SCOPED_TRACE(file);
    const std::string last_set = read_file(dir_ / file);
    cut_short(at, 1, [&] {
      tracks::handle_song_delete(*state_, models::commands::SongDelete{.repo = "Proj", .file = file, .path = {}});
    });
    restart();
    EXPECT_FALSE(fs::exists(dir_ / file));
    EXPECT_EQ(read_file(tmp_ / "state" / "trash" / file), last_set);
    EXPECT_FALSE(scope().file_branches.contains(file));
    EXPECT_FALSE(has_ref("refs/heads/song/" + file + "/main"));
    EXPECT_FALSE(fs::exists(state_dir() / "writes.json"));
  }
}

TEST_F(CutShortWrites, WhatAnEarlierCrashLeftBesideASongIsSettled) {
  // The daemon's own bytes, whole and cut short, and a save the history lacks
  // that a swap took out of A.als before the crash.
  const std::string lost_save = set_at(133);
  write_file(dir_ / ".B.als.tarno-write-77-0", tip("song/B.als/alt", "B.als"));
  write_file(dir_ / ".B.als.tarno-write-77-1", tip("song/B.als/alt", "B.als").substr(0, 100));
  write_file(dir_ / ".A.als.tarno-write-78-0", lost_save);
  write_file(dir_ / ".notes.tarno-write", "not the daemon's");
  restart();

  EXPECT_EQ(read_file(dir_ / "A.als"), lost_save);
  EXPECT_EQ(read_file(dir_ / "B.als"), tip("song/B.als/main", "B.als"));
  EXPECT_EQ(left_beside(), std::vector<std::string>{".notes.tarno-write"});
}

TEST(SwapIntoPlace, KeepsWhatWasThereAndWhatIsStillBeingWritten) {
  testing::TempDir dir;
  const fs::path target = dir / "Song.als";
  const fs::path incoming = dir / ".Song.als.new";
  write_file(target, "old");
  write_file(incoming, "new");
  // A writer that opened the old file before the swap goes on writing into it.
  std::FILE* writer = std::fopen(target.c_str(), "r+");
  ASSERT_NE(writer, nullptr);
  int err = 0;
  ASSERT_EQ(platform::swap_into_place(incoming, target, err), platform::SwapOutcome::Swapped)
      << err;
  std::fputs("OLD", writer);
  std::fclose(writer);
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(read_file(incoming), "OLD");

  // Nothing in place: the new file is simply put there.
  fs::remove(target);
  ASSERT_EQ(platform::swap_into_place(incoming, target, err), platform::SwapOutcome::Placed) << err;
  EXPECT_EQ(read_file(target), "OLD");
  EXPECT_FALSE(fs::exists(incoming));
  EXPECT_EQ(platform::swap_into_place(incoming, target, err), platform::SwapOutcome::Failed);
  EXPECT_EQ(read_file(target), "OLD");
}

}  // namespace
}  // namespace tarno::handlers
