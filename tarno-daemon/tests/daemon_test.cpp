// End to end: the real tarno-daemon in a temp state folder, driven through its
// socket while a project folder is saved into.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "fixtures/daemon_process.hpp"
#include "fixtures/git_repo.hpp"
#include "fixtures/set_builder.hpp"
#include "fixtures/support.hpp"
#include "handlers/write_journal.hpp"
#include "scanner.hpp"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DaemonClient;
using testing::DaemonEnv;
using testing::DaemonProcess;
using testing::git_out;
using testing::TempDir;

constexpr auto kEventWait = 10s;
constexpr auto kQuietWait = 1500ms;  // long enough for the 50 ms debounce and a commit

testing::SetSpec song(double tempo) {
  testing::SetSpec spec = testing::full_set();
  spec.tempo = tempo;
  return spec;
}

// A registered project "Demo" holding Song.als, and the daemon running on it.
class Daemon : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = DaemonEnv{dir_ / "home", dir_ / "state"};
    project_ = dir_ / "Demo";
    fs::create_directories(env_.home);
    fs::create_directories(project_);
    ::setenv("TARNO_DIR", env_.state.c_str(), 1);
    ::setenv("HOME", env_.home.c_str(), 1);
    testing::write_als(project_ / "Song.als", song(120));
    ASSERT_TRUE(git::init_repo(project_));
    ASSERT_TRUE(testing::register_one_project(env_, project_, "Demo", debounce_ms_));
    head_before_ = git("rev-parse HEAD");
    status_before_ = git("status --porcelain --ignored");
    start();
  }

  void start() {
    daemon_ = std::make_unique<DaemonProcess>(env_);
    client_ = std::make_unique<DaemonClient>(env_.state / "daemon.sock", 10s);
    ASSERT_TRUE(client_->connected()) << daemon_->errors();
    // The watcher is running once the socket answers: start-up binds last.
    ASSERT_TRUE(client_->request(R"({"cmd":"branch_list","repo":"Demo"})"));
  }

  std::string git(const std::string& args) { return git_out(project_, args); }

  // One field of every entry of a list in the status reply (left out when empty).
  std::vector<std::string> status_names(const char* list, const char* field) {
    std::vector<std::string> out;
    auto reply = client_->request(R"({"cmd":"status"})");
    if (!reply) {
      ADD_FAILURE() << "no status reply";
      return out;
    }
    const auto status = nlohmann::json::parse(*reply);
    for (const auto& entry : status.value(list, nlohmann::json::array())) out.push_back(entry.at(field));
    return out;
  }
  std::string tip_message() { return git("log -1 --format=%B song/Song.als/main"); }

  // Saves as Live does: the whole file written in place.
  void save(const testing::SetSpec& spec) { testing::write_als(project_ / "Song.als", spec); }

  std::uint64_t debounce_ms_ = 50;
  TempDir dir_;
  DaemonEnv env_;
  fs::path project_;
  std::string head_before_, status_before_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::unique_ptr<DaemonClient> client_;
};

TEST_F(Daemon, SavesBecomeSemanticCommitsOnTheSongBranch) {
  save(song(121));
  auto first = client_->wait_event("save_detected", kEventWait);
  ASSERT_TRUE(first) << daemon_->output();
  EXPECT_NE(first->find(R"("repo":"Demo")"), std::string::npos) << *first;
  // What the first save changed from the set as the project was registered.
  EXPECT_NE(first->find(R"("delta_count":1)"), std::string::npos) << *first;
  EXPECT_TRUE(tip_message().ends_with("Changed: ~ Tempo: 120 → 121 BPM")) << tip_message();
  // HEAD, index and work tree are the musician's: untouched.
  EXPECT_EQ(git("rev-parse HEAD"), head_before_);
  EXPECT_EQ(git("status --porcelain --ignored"), " M Song.als");

  save(song(128));
  auto second = client_->wait_event("save_detected", kEventWait);
  ASSERT_TRUE(second) << daemon_->output();
  EXPECT_NE(second->find(R"("delta_count":1)"), std::string::npos) << *second;
  EXPECT_NE(tip_message().find("Tempo"), std::string::npos) << tip_message();
  EXPECT_EQ(git("rev-parse song/Song.als/main:Song.als"), git("hash-object Song.als"));

  std::string tip = git("rev-parse song/Song.als/main");
  save(song(128));  // the same bytes
  EXPECT_FALSE(client_->wait_event("save_detected", kQuietWait));
  EXPECT_EQ(git("rev-parse song/Song.als/main"), tip);

  // Other bytes, no change the model sees (as a plug-in's state): kept all the same.
  testing::write_als(project_ / "Song.als", song(128), 1);
  auto third = client_->wait_event("save_detected", kEventWait);
  ASSERT_TRUE(third) << daemon_->output();
  EXPECT_NE(third->find(R"("delta_count":0)"), std::string::npos) << *third;
  EXPECT_TRUE(tip_message().ends_with("Changed: no musical change detected")) << tip_message();
  EXPECT_EQ(git("rev-parse song/Song.als/main:Song.als"), git("hash-object Song.als"));
  testing::expect_fsck_clean(project_);
}

// A track name of megabytes (a broken tool, a hostile file) is told cut to
// what people read: the commit message and every answer that shows it stay
// small, and a rename past the cut is still committed as a rename.
TEST_F(Daemon, AHugeNameIsToldCutAndEveryAnswerStaysSmall) {
  constexpr std::size_t kName = 16 << 20;  // uncut, each message would hold it twice
  constexpr std::size_t kSmall = 64 << 10;
  testing::SetSpec spec = song(120);
  spec.tracks[0].name = std::string(kName, 'n') + "1";
  save(spec);
  ASSERT_TRUE(client_->wait_event("save_detected", kEventWait)) << daemon_->output();
  const std::string first = tip_message();
  EXPECT_LT(first.size(), 4096u);
  EXPECT_NE(first.find("~ Track renamed: "), std::string::npos) << first;
  const std::string first_commit = git("rev-parse song/Song.als/main");

  spec.tracks[0].name.back() = '2';  // a change past the cut
  save(spec);
  auto renamed = client_->wait_event("save_detected", kEventWait);
  ASSERT_TRUE(renamed) << daemon_->output();
  EXPECT_NE(renamed->find(R"("delta_count":1)"), std::string::npos) << *renamed;
  const std::string second = tip_message();
  EXPECT_LT(second.size(), 4096u);
  const std::size_t arrow = second.find(" → ");
  ASSERT_NE(arrow, std::string::npos) << second;
  const std::size_t from = second.find("\"nnn");
  ASSERT_LT(from, arrow) << second;
  // Both names show their start and differ in their marks.
  EXPECT_NE(second.substr(from, arrow - from),
            second.substr(arrow + std::string_view(" → ").size()));

  const std::string head = git("rev-parse song/Song.als/main");
  for (const std::string& request :
       {std::string(R"({"cmd":"status"})"),
        std::string(R"({"cmd":"song_graph","repo":"Demo","file":"Song.als"})"),
        std::string(R"({"cmd":"variation_list","repo":"Demo","file":"Song.als"})"),
        fmt::format(
            R"({{"cmd":"diff_track","repo":"Demo","file":"Song.als","base":"{}","head":"{}"}})",
            first_commit, head)}) {
    SCOPED_TRACE(request);
    auto reply = client_->request(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->find(R"("type":"error")"), std::string::npos) << reply->substr(0, 500);
    EXPECT_LT(reply->size(), kSmall);
  }
}

TEST_F(Daemon, CorruptSetIsCommittedWholeAndBackupsAreIgnored) {
  testing::write_file(project_ / "Song.als", "this is not a Live set");
  auto event = client_->wait_event("save_detected", kEventWait);
  ASSERT_TRUE(event) << daemon_->output();
  EXPECT_NE(event->find(R"("delta_count":0)"), std::string::npos);
  EXPECT_NE(tip_message().find("(unparsed — stored whole file; semantic history resumes on the next readable save)"),
            std::string::npos);
  EXPECT_EQ(git("show song/Song.als/main:Song.als"), "this is not a Live set");

  std::string tip = git("rev-parse song/Song.als/main");
  fs::create_directories(project_ / "Backup");
  testing::write_als(project_ / "Backup" / "Song [2026-12-14 101010].als", song(99));
  testing::write_file(project_ / ".git" / "Stray.als", "x");
  EXPECT_FALSE(client_->wait_event("save_detected", kQuietWait));
  EXPECT_EQ(git("rev-parse song/Song.als/main"), tip);
}

TEST_F(Daemon, BurstOfSavesLeavesTheLastOneCommitted) {
  for (int i = 0; i < 100; ++i) save(song(100 + i));
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline &&
         git("rev-parse song/Song.als/main:Song.als") != git("hash-object Song.als"))
    client_->wait_event("save_detected", 200ms);
  EXPECT_EQ(git("rev-parse song/Song.als/main:Song.als"), git("hash-object Song.als"));
  auto reply = client_->request(R"({"cmd":"branch_list","repo":"Demo"})");
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find(R"("type":"branches")"), std::string::npos);
}

TEST_F(Daemon, SecondInstanceExitsAndShutdownEndsWithStatusZero) {
  DaemonProcess second(env_);
  EXPECT_EQ(second.wait_exit(10s), 1);
  EXPECT_EQ(second.errors(), "Error: Another tarno-daemon instance is already running — exiting\n");
  // The first daemon still serves.
  EXPECT_EQ(client_->request(R"({"cmd":"push","repo":"Demo"})"),
            R"j({"type":"error","message":"Push not yet implemented (Phase 3)"})j");
  EXPECT_EQ(client_->request(R"({"cmd":"shutdown"})"), R"({"type":"ok"})");
  EXPECT_EQ(daemon_->wait_exit(5s), 0);
  EXPECT_NE(daemon_->output().find("Shutting down"), std::string::npos);
  EXPECT_FALSE(fs::exists(env_.state / "daemon.sock"));
}

TEST_F(Daemon, StopSignalsEndItAsShutdownDoes) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    ASSERT_EQ(::kill(daemon_->pid(), signal), 0);
    EXPECT_EQ(daemon_->wait_exit(10s), 0) << daemon_->errors();
    EXPECT_NE(daemon_->output().find("Shutting down"), std::string::npos);
    EXPECT_FALSE(fs::exists(env_.state / "daemon.sock"));
    EXPECT_EQ(daemon_->errors(), "");
    start();  // the next daemon starts clean on the same state folder
  }
}

// Started under nohup, the daemon outlives the terminal: the hang-up is
// dropped and the next stop signal is the one that ends it.
TEST_F(Daemon, AHangupItWasStartedIgnoringStaysIgnored) {
  struct Case {
    bool started_ignoring;
    const char* stopped_by;
  };
  constexpr Case kCases[] = {{true, "signal=15\n"}, {false, "signal=1\n"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.started_ignoring);
    ASSERT_EQ(client_->request(R"({"cmd":"shutdown"})"), R"({"type":"ok"})");
    ASSERT_EQ(daemon_->wait_exit(10s), 0);
    {
      // The child takes the test's dispositions as they are while it is spawned.
      struct sigaction ignore {}, before {};
      ignore.sa_handler = c.started_ignoring ? SIG_IGN : SIG_DFL;
      ::sigemptyset(&ignore.sa_mask);
      ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
      start();
      ::sigaction(SIGHUP, &before, nullptr);
    }
    const std::size_t seen = daemon_->output().size();
    ASSERT_EQ(::kill(daemon_->pid(), SIGHUP), 0);
    ASSERT_EQ(::kill(daemon_->pid(), SIGTERM), 0);
    EXPECT_EQ(daemon_->wait_exit(10s), 0) << daemon_->errors();
    const std::string output = daemon_->output().substr(seen);
    EXPECT_NE(output.find(std::string("Stop signal received ") + c.stopped_by), std::string::npos) << output;
    EXPECT_EQ(output.find("Stop signal received", output.find("Stop signal received") + 1), std::string::npos);
    start();
  }
}

TEST_F(Daemon, StopLetsTheSaveInProgressFinish) {
  struct Case {
    const char* how;
    double tempo;
  };
  constexpr Case kCases[] = {{"shutdown", 131}, {"SIGTERM", 132}, {"SIGHUP", 133}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.how);
    // Large enough that reading it takes a while after the event is taken.
    testing::SetSpec big = testing::scaled_set(testing::scale_for_xml_bytes(20'000'000));
    big.tempo = c.tempo;
    const std::size_t seen = daemon_->output().size();  // earlier daemons' lines included
    testing::write_als(project_ / "Song.als", big);
    // From this line on the save is in hand: it must be finished.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (daemon_->output().find("Processing save event", seen) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    if (std::string_view(c.how) == "shutdown")
      ASSERT_EQ(client_->request(R"({"cmd":"shutdown"})"), R"({"type":"ok"})");
    else
      ASSERT_EQ(::kill(daemon_->pid(), std::string_view(c.how) == "SIGHUP" ? SIGHUP : SIGTERM), 0);
    EXPECT_EQ(daemon_->wait_exit(30s), 0) << daemon_->errors();
    const std::string output = daemon_->output().substr(seen);
    ASSERT_NE(output.find("Auto-committed save to branch"), std::string::npos) << output;
    EXPECT_LT(output.find("Auto-committed save to branch"), output.find("Shutting down")) << output;
    EXPECT_EQ(git("rev-parse song/Song.als/main:Song.als"), git("hash-object Song.als")) << output;
    EXPECT_FALSE(fs::exists(env_.state / "daemon.sock"));
    start();
  }
}

TEST_F(Daemon, StartMakesALooseStateFolderPrivate) {
  for (fs::perms loose : {fs::perms::all, fs::perms::owner_all | fs::perms::group_exec |
                                              fs::perms::others_exec}) {
    SCOPED_TRACE(static_cast<int>(loose));
    ASSERT_EQ(client_->request(R"({"cmd":"shutdown"})"), R"({"type":"ok"})");
    ASSERT_EQ(daemon_->wait_exit(10s), 0);
    fs::permissions(env_.state, loose);
    start();
    EXPECT_EQ(fs::status(env_.state).permissions(), fs::perms::owner_all);
  }
}

// A folder init registers is tracked from the reply on: in status, no longer
// under discovered, and its saves committed, with or without projects
// registered at start (the watcher then starts with it).
TEST_F(Daemon, InitTracksTheProjectAtOnce) {
  struct Case {
    const char* name;
    bool demo_registered_at_start;
  };
  constexpr Case kCases[] = {{"Added To Running", true}, {"First Of All", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!c.demo_registered_at_start) {
      ASSERT_EQ(client_->request(R"({"cmd":"shutdown"})"), R"({"type":"ok"})");
      ASSERT_EQ(daemon_->wait_exit(10s), 0);
      config::Config none;
      none.debounce_ms = debounce_ms_;
      ASSERT_TRUE(config::atomic_write(env_.state / "config.toml", *config::to_toml(none)));
      start();
      ASSERT_NE(daemon_->output().find("No repos configured — watcher idle"), std::string::npos);
    }
    // Offered under discovered first, as the app shows it before its "+".
    const fs::path parent = dir_ / (std::string("Search ") + c.name);
    const fs::path folder = parent / c.name;
    fs::create_directories(folder);
    testing::write_als(folder / "Song.als", song(100));
    nlohmann::json watch = {{"cmd", "watch_path_add"}, {"path", parent.string()}};
    ASSERT_EQ(client_->request(watch.dump()), R"({"type":"ok"})");
    auto tracked = status_names("repos", "name");
    ASSERT_EQ(std::count(tracked.begin(), tracked.end(), c.name), 0);
    auto discovered = status_names("discovered", "path");
    ASSERT_EQ(std::count(discovered.begin(), discovered.end(), folder.string()), 1);

    nlohmann::json init = {{"cmd", "init"}, {"path", folder.string()}};
    ASSERT_EQ(client_->request(init.dump()), R"({"type":"ok"})") << daemon_->output();
    tracked = status_names("repos", "name");
    EXPECT_EQ(std::count(tracked.begin(), tracked.end(), c.name), 1);
    discovered = status_names("discovered", "path");
    EXPECT_EQ(std::count(discovered.begin(), discovered.end(), folder.string()), 0);

    testing::write_als(folder / "Song.als", song(101));
    // The save's event (the init announced the project already).
    auto event = client_->wait_event(fmt::format(R"("event":"save_detected","repo":"{}")", c.name), kEventWait);
    ASSERT_TRUE(event) << daemon_->output();
    EXPECT_EQ(git_out(folder, "rev-parse song/Song.als/main:Song.als"),
              git_out(folder, "hash-object Song.als"));
  }
}

// A project folder removed and made anew (moved away and back, restored from
// a copy) is watched again once `init` is asked for it again.
TEST_F(Daemon, InitWatchesAFolderMadeAnewAgain) {
  save(song(121));
  ASSERT_TRUE(client_->wait_event("save_detected", kEventWait)) << daemon_->output();
  const fs::path away = dir_ / "Demo moved away";
  fs::rename(project_, away);
  fs::create_directories(project_);
  fs::copy(away, project_, fs::copy_options::recursive);
  fs::remove_all(away);

  nlohmann::json init = {{"cmd", "init"}, {"path", project_.string()}};
  ASSERT_EQ(client_->request(init.dump()), R"({"type":"ok"})") << daemon_->output();
  save(song(122));
  const auto deadline = std::chrono::steady_clock::now() + kEventWait;
  while (git("rev-parse song/Song.als/main:Song.als") != git("hash-object Song.als") &&
         std::chrono::steady_clock::now() < deadline)
    client_->wait_event("save_detected", 200ms);
  EXPECT_EQ(git("rev-parse song/Song.als/main:Song.als"), git("hash-object Song.als")) << daemon_->output();
  EXPECT_NE(tip_message().find("Tempo"), std::string::npos) << tip_message();
}

TEST_F(Daemon, SaveMadeWhileStoppedIsRecordedAtStart) {
  save(song(121));
  ASSERT_TRUE(client_->wait_event("save_detected", kEventWait)) << daemon_->output();
  testing::write_als(project_ / "Other.als", song(90));
  ASSERT_TRUE(client_->wait_event("save_detected", kEventWait)) << daemon_->output();
  const std::string other_tip = git("rev-parse song/Other.als/main");
  ASSERT_EQ(client_->request(R"({"cmd":"shutdown"})"), R"({"type":"ok"})");
  ASSERT_EQ(daemon_->wait_exit(5s), 0);

  save(song(133));  // while no daemon runs
  start();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (git("rev-parse song/Song.als/main:Song.als") != git("hash-object Song.als") &&
         std::chrono::steady_clock::now() < deadline)
    client_->wait_event("save_detected", 200ms);
  EXPECT_EQ(git("rev-parse song/Song.als/main:Song.als"), git("hash-object Song.als"));
  EXPECT_NE(tip_message().find("Tempo"), std::string::npos) << tip_message();
  EXPECT_EQ(git("rev-parse song/Other.als/main"), other_tip);  // unchanged: not committed again
}

TEST_F(Daemon, ASwitchAKillCutShortIsFinishedAtTheNextStart) {
  save(song(121));
  ASSERT_TRUE(client_->wait_event("save_detected", kEventWait)) << daemon_->output();
  ASSERT_EQ(client_->request(R"({"cmd":"branch_track","repo":"Demo","file":"Song.als","name":"alt"})"),
            R"({"type":"ok"})");
  save(song(140));
  ASSERT_TRUE(client_->wait_event("save_detected", kEventWait)) << daemon_->output();
  ASSERT_EQ(client_->request(R"({"cmd":"checkout_track","repo":"Demo","file":"Song.als","branch":"main"})"),
            R"({"type":"ok"})");
  const std::string main_tip = git("rev-parse song/Song.als/main");
  const std::string alt_tip = git("rev-parse song/Song.als/alt");
  const std::string main_set = testing::read_file(project_ / "Song.als");

  // Killed as a switch back to alt had swapped alt's set in, before anything else.
  client_.reset();
  daemon_.reset();
  testing::write_file(project_ / "Song.als", git("show song/Song.als/alt:Song.als"));
  testing::write_file(project_ / ".Song.als.tarno-write-4242-0", main_set);
  auto alt_blob = git::Oid::parse(git("rev-parse song/Song.als/alt:Song.als"));
  ASSERT_TRUE(alt_blob);
  ASSERT_TRUE(handlers::note_pending_write(
      "Demo", "Song.als", handlers::PendingWrite{.blob = *alt_blob, .variation = "song/Song.als/alt", .whole_song = false, .carries = std::nullopt}));

  start();
  const fs::path scopes = env_.state / "state" / "Demo" / "scopes.json";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (fs::exists(env_.state / "state" / "Demo" / "writes.json") && std::chrono::steady_clock::now() < deadline)
    client_->read_line(50ms);
  EXPECT_FALSE(fs::exists(env_.state / "state" / "Demo" / "writes.json")) << daemon_->output();
  EXPECT_NE(testing::read_file(scopes).find(R"("Song.als": "song/Song.als/alt")"), std::string::npos)
      << testing::read_file(scopes);
  EXPECT_FALSE(fs::exists(project_ / ".Song.als.tarno-write-4242-0"));
  // No save was made of the daemon's own write: both variations are as they were.
  EXPECT_FALSE(client_->wait_event("save_detected", kQuietWait));
  EXPECT_EQ(git("rev-parse song/Song.als/main"), main_tip);
  EXPECT_EQ(git("rev-parse song/Song.als/alt"), alt_tip);
}

TEST_F(Daemon, SetsBelowASubfolderAreNotSongs) {
  fs::create_directories(project_ / "Old");
  // The watcher watches a new folder as it reads the folder's creation, which
  // comes before a save made after it: once that save is committed, the
  // folder is watched.
  save(song(121));
  ASSERT_TRUE(client_->wait_event("save_detected", kEventWait)) << daemon_->output();
  const std::string refs = git("for-each-ref --format='%(refname) %(objectname)'");
  testing::write_als(project_ / "Old" / "Song.als", song(90));
  EXPECT_TRUE(testing::wait_until(
      [&] {
        return daemon_->output().find("Set below a subfolder of the project — not a song, left alone") !=
               std::string::npos;
      },
      kEventWait))
      << daemon_->output();
  EXPECT_FALSE(client_->wait_event("save_detected", kQuietWait));
  EXPECT_EQ(git("for-each-ref --format='%(refname) %(objectname)'"), refs);
}

// A debounce long enough that a save right after a command's write lands in
// the same watcher event.
class SlowDebounceDaemon : public Daemon {
 protected:
  void SetUp() override {
    debounce_ms_ = 1000;
    Daemon::SetUp();
  }
  // Two saves, a song version of the first, and that version restored.
  void restore_an_earlier_version() {
  save(song(121));
  ASSERT_TRUE(client_->wait_event("save_detected", kEventWait)) << daemon_->output();
  ASSERT_EQ(client_->request(
                R"({"cmd":"song_version_create","repo":"Demo","file":"Song.als","name":"v1"})"),
            R"({"type":"ok"})");
  save(song(128));
  ASSERT_TRUE(client_->wait_event("save_detected", kEventWait)) << daemon_->output();

  auto restored = client_->request(
      R"({"cmd":"song_version_restore","repo":"Demo","file":"Song.als","name":"v1"})");
  ASSERT_TRUE(restored && restored->find("song_version_restored") != std::string::npos)
      << restored.value_or("no reply");
  }
};

TEST_F(SlowDebounceDaemon, SaveRightAfterARestoreIsCommitted) {
  ASSERT_NO_FATAL_FAILURE(restore_an_earlier_version());
  save(song(135));  // the musician's save, inside the window of the restore's write
  auto event = client_->wait_event("save_detected", kEventWait);
  ASSERT_TRUE(event) << daemon_->output();
  EXPECT_EQ(git("rev-parse song/Song.als/main:Song.als"), git("hash-object Song.als"));
}

// A restore's write and the musician's save right after it come as one
// watcher event: the write hides nothing after that, not even a save that
// puts back the bytes it wrote (an undo in Live, saved).
TEST_F(SlowDebounceDaemon, ASaveOfWhatARestoreWroteIsCommittedAfterALaterSave) {
  ASSERT_NO_FATAL_FAILURE(restore_an_earlier_version());
  const std::string written = testing::read_file(project_ / "Song.als");
  save(song(135));  // inside the window of the restore's write
  const auto disk_is_tip = [&] {
    return git("rev-parse song/Song.als/main:Song.als") == git("hash-object Song.als");
  };
  ASSERT_TRUE(testing::wait_until(disk_is_tip, kEventWait)) << daemon_->output();
  testing::write_file(project_ / "Song.als", written);
  EXPECT_TRUE(testing::wait_until(disk_is_tip, kEventWait)) << daemon_->output();
}

// A change another client makes reaches every client as an event naming the
// project, the song and the command; a read or a refused command tells nobody.
TEST_F(Daemon, ChangesByAnotherClientReachEveryClient) {
  save(song(121));
  ASSERT_TRUE(client_->wait_event("save_detected", kEventWait)) << daemon_->output();
  DaemonClient other(env_.state / "daemon.sock", 10s);
  ASSERT_TRUE(other.connected());
  const std::string folder = nlohmann::json(project_.string()).dump();
  struct Case {
    std::string request, event;
  };
  const fs::path added = dir_ / "Added";
  fs::create_directories(added);
  const Case cases[] = {
      {R"({"cmd":"branch_track","repo":"Demo","file":"Song.als","name":"alt"})",
       R"({"event":"project_changed","repo":"Demo","path":)" + folder +
           R"(,"file":"Song.als","change":"branch_track"})"},
      {R"({"cmd":"checkout_track","repo":"Demo","file":"Song.als","branch":"main"})",
       R"({"event":"project_changed","repo":"Demo","path":)" + folder +
           R"(,"file":"Song.als","change":"checkout_track"})"},
      {R"({"cmd":"song_rename","repo":"Demo","file":"Song.als","to":"Tune"})",
       R"({"event":"project_changed","repo":"Demo","path":)" + folder +
           R"(,"file":"Song.als","to":"Tune.als","change":"song_rename"})"},
      {R"({"cmd":"init","path":)" + nlohmann::json(added.string()).dump() + "}",
       R"({"event":"project_changed","repo":"Added","path":)" + nlohmann::json(added.string()).dump() +
           R"(,"file":null,"change":"init"})"},
  };
  for (const Case& c : cases) {
    auto reply = other.request(c.request);
    ASSERT_TRUE(reply) << c.request;
    ASSERT_EQ(reply->find(R"("type":"error")"), std::string::npos) << *reply;
    auto event = client_->wait_event("project_changed", kEventWait);
    ASSERT_TRUE(event) << c.request << daemon_->output();
    EXPECT_EQ(*event, c.event);
  }
  ASSERT_TRUE(other.request(R"({"cmd":"variation_list","repo":"Demo","file":"Tune.als"})"));
  auto refused = other.request(R"({"cmd":"checkout_track","repo":"Demo","file":"Tune.als","branch":"nope"})");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find(R"("type":"error")"), std::string::npos) << *refused;
  EXPECT_FALSE(client_->wait_event("project_changed", kQuietWait));
}

// A search that finds projects while a client is connected reaches that
// client as an event: it need not ask again to see the folders.
TEST_F(Daemon, FoundProjectsReachOtherClientsWithoutARequest) {
  fs::create_directories(env_.home / "Music" / "Found");
  testing::write_als(env_.home / "Music" / "Found" / "Idea.als", song(100));
  DaemonClient other(env_.state / "daemon.sock", 10s);
  ASSERT_TRUE(other.connected());
  auto rescan = other.request(R"({"cmd":"rescan"})");
  ASSERT_TRUE(rescan);
  EXPECT_EQ(*rescan, R"({"type":"ok"})");
  auto event = client_->wait_event("discovery_changed", kEventWait);
  ASSERT_TRUE(event) << daemon_->output();
  EXPECT_EQ(*event, R"({"event":"discovery_changed","discovered":1})");
  EXPECT_EQ(status_names("discovered", "name"), (std::vector<std::string>{"Found"}));
  // A search that finds nothing new tells nobody.
  ASSERT_TRUE(other.request(R"({"cmd":"rescan"})"));
  EXPECT_FALSE(client_->wait_event("discovery_changed", kQuietWait));
}

TEST_F(Daemon, RefusesClientsOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // Open the file permissions so that only the peer check stands in the way.
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(env_.state.c_str(), 0755);
  ::chmod((env_.state / "daemon.sock").c_str(), 0777);
  pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    DaemonClient other(env_.state / "daemon.sock", 2s);
    if (!other.connected()) ::_exit(3);
    other.send_line(R"({"cmd":"launchd_status"})");
    ::_exit(other.read_line(2s) ? 4 : 0);  // refused: closed without a reply
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(client_->request(R"({"cmd":"launchd_status"})"));
}

}  // namespace
}  // namespace tarno
