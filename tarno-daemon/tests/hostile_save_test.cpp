// End to end: hostile saves through the real daemon. What waits for a save in
// progress (a save held at a known point by the daemon's hold hook), and what
// a hostile file costs the daemon, in memory and in what is committed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "fixtures/daemon_process.hpp"
#include "fixtures/git_repo.hpp"
#include "fixtures/set_builder.hpp"
#include "fixtures/support.hpp"
#include "git/git.hpp"
#include "parsers/ableton.hpp"
#include "pipeline.hpp"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::DaemonClient;
using testing::DaemonEnv;
using testing::DaemonProcess;
using testing::TempDir;

constexpr auto kWait = 60s;

testing::SetSpec song(double tempo) {
  testing::SetSpec spec = testing::full_set();
  spec.tempo = tempo;
  return spec;
}

// Two registered projects, "One" and "Two", each holding Song.als, and the
// daemon running on them.
class HostileSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = DaemonEnv{dir_ / "home", dir_ / "state"};
    fs::create_directories(env_.home);
    ::setenv("TARNO_DIR", env_.state.c_str(), 1);
    ::setenv("HOME", env_.home.c_str(), 1);
    config::Config config;
    config.debounce_ms = 50;
    for (const char* name : {"One", "Two"}) {
      fs::create_directories(folder(name));
      testing::write_als(folder(name) / "Song.als", song(120));
      ASSERT_TRUE(git::init_repo(folder(name)));
      config.repos.push_back({.path = folder(name), .name = name, .auto_push = false});
    }
    ASSERT_TRUE(config::create_private_dirs(env_.state));
    ASSERT_TRUE(config::atomic_write(env_.state / "config.toml", *config::to_toml(config)));
  }

  fs::path folder(const std::string& project) const { return dir_ / project; }
  std::string git(const std::string& project, const std::string& args) {
    return testing::git_out(folder(project), args);
  }
  std::string tip(const std::string& project) { return git(project, "rev-parse song/Song.als/main"); }

  // Starts the daemon; with `hold`, every save waits at the hold hook
  // `hold_at` (a save with its project and memory, by default) until
  // release() lets it go; with `save_memory`, its saves share that many bytes.
  void start(bool hold = false, std::optional<std::size_t> save_memory = std::nullopt,
             const char* hold_at = pipeline::detail::kHoldSaveVariable) {
    if (save_memory)
      env_.extra.push_back(std::string(pipeline::detail::kSaveMemoryVariable) + "=" + std::to_string(*save_memory));
    if (hold) {
      fifo_ = dir_ / "hold";
      ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
      env_.extra.push_back(std::string(hold_at) + "=" + fifo_.string());
    }
    daemon_ = std::make_unique<DaemonProcess>(env_);
    client_ = std::make_unique<DaemonClient>(env_.state / "daemon.sock", 10s);
    ASSERT_TRUE(client_->connected()) << daemon_->errors();
    ASSERT_TRUE(client_->request(R"({"cmd":"branch_list","repo":"One"})"));
  }

  // Whether the daemon's output past `from` holds `needle` `count` times.
  bool logged_now(const std::string& needle, std::size_t from, int count = 1) const {
    const std::string out = daemon_->output();
    int seen = 0;
    for (auto at = out.find(needle, from); at != std::string::npos; at = out.find(needle, at + 1)) ++seen;
    return seen >= count;
  }
  // Waits until it does.
  bool logged(const std::string& needle, std::size_t from, int count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (logged_now(needle, from, count)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Lets one held save go on: opens the hold FIFO for writing (which only
  // succeeds while a save waits at it) and closes it.
  bool release() {
    bool released = false;
    return release_until([&] { return released; }, &released);
  }
  // Lets every save that waits at the hold FIFO go on, again and again,
  // until `done`: saves held at once go on together.
  bool release_until(const std::function<bool()>& done, bool* released = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        if (released != nullptr) *released = true;
      }
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The daemon's high-water mark of resident memory, in bytes, since the
  // last reset_peak().
  std::uint64_t peak() const { return status_bytes("VmHWM"); }
  // How far the high-water mark rose above `before` (the kernel updates it
  // a little late, so it may still read below a resident size read since).
  std::uint64_t grown_since(std::uint64_t before) const {
    const std::uint64_t high = peak();
    return high > before ? high - before : 0;
  }
  std::uint64_t resident() const { return status_bytes("VmRSS"); }
  void reset_peak() const { std::ofstream("/proc/" + std::to_string(daemon_->pid()) + "/clear_refs") << "5"; }

  // Writes a file in place and waits for its save to be committed; the
  // commit's message.
  std::string save_and_wait(const std::string& project, const std::function<void(const fs::path&)>& write) {
    write(folder(project) / "Song.als");
    if (!client_->wait_event("save_detected", kWait)) {
      ADD_FAILURE() << "no save_detected\n" << daemon_->output();
      return {};
    }
    return git(project, "log -1 --format=%B song/Song.als/main");
  }

  json request(const json& line) {
    auto reply = client_->request(line.dump(), kWait);
    if (!reply) return json{{"type", "no reply"}};
    return json::parse(*reply);
  }

  // The largest share of the save memory a save took, as the daemon logs
  // it, of the saves logged past `from` (waiting for the log line).
  std::uint64_t most_share(std::size_t from) {
    constexpr std::string_view kKey = "Save memory held at most most_bytes=";
    if (!logged(std::string(kKey), from)) return 0;
    const std::string out = daemon_->output();
    std::uint64_t most = 0;
    for (auto at = out.find(kKey, from); at != std::string::npos; at = out.find(kKey, at + 1))
      most = std::max<std::uint64_t>(most, std::stoull(out.substr(at + kKey.size())));
    return most;
  }

  std::uint64_t status_bytes(std::string_view key) const {
    std::ifstream in("/proc/" + std::to_string(daemon_->pid()) + "/status");
    const std::string prefix = std::string(key) + ":";
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(prefix)) return std::stoull(line.substr(prefix.size())) * 1024;
    return 0;
  }

  TempDir dir_;
  DaemonEnv env_;
  fs::path fifo_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::unique_ptr<DaemonClient> client_;
};

// A save held at the hold hook keeps its project's lock for as long as the
// test likes: every read-only request is answered all the same, from what is
// committed, and the save is committed once let go.
TEST_F(HostileSaves, ReadOnlyRequestsNeverWaitForASave) {
  start(/*hold=*/true);
  const std::string before = tip("One");
  const std::size_t from = daemon_->output().size();
  testing::write_als(folder("One") / "Song.als", song(133));
  ASSERT_TRUE(logged("Holding the save as asked", from)) << daemon_->output();

  struct Case {
    json line;
    const char* type;
  };
  const Case cases[] = {
      {{{"cmd", "status"}}, "status"},
      {{{"cmd", "variation_list"}, {"repo", "One"}, {"file", "Song.als"}}, "branches"},
      {{{"cmd", "song_graph"}, {"repo", "One"}, {"file", "Song.als"}}, "song_graph"},
      {{{"cmd", "song_version_list"}, {"repo", "One"}, {"file", "Song.als"}}, "tags"},
      {{{"cmd", "merge_pending"}, {"repo", "One"}}, "merge_pending_state"},
      {{{"cmd", "branch_list"}, {"repo", "One"}}, "branches"},
      {{{"cmd", "version_list"}, {"repo", "One"}}, "versions"},
      {{{"cmd", "log"}, {"repo", "One"}}, "log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.dump());
    const json reply = request(c.line);
    EXPECT_EQ(reply.value("type", ""), c.type) << reply.dump();
    if (c.type == std::string_view("status")) {
      // The held project's song as committed: the tip before the save.
      const json& one = reply.at("repos").at(0);
      ASSERT_EQ(one.at("name"), "One");
      ASSERT_EQ(one.at("file_states").size(), 1u) << one.dump();
      EXPECT_EQ(one.at("file_states").at(0).at("branch"), "song/Song.als/main");
      EXPECT_EQ(one.at("file_states").at(0).at("head_commit"), before);
    }
  }
  EXPECT_EQ(tip("One"), before);

  ASSERT_TRUE(release());
  ASSERT_TRUE(client_->wait_event("save_detected", kWait)) << daemon_->output();
  EXPECT_NE(tip("One"), before);
  EXPECT_EQ(git("One", "rev-parse song/Song.als/main:Song.als"), git("One", "hash-object Song.als"));
}

// A file of `size` bytes that starts with `head` and goes on with zeros,
// without taking that much disk (a sparse file).
void write_sparse(const fs::path& file, std::string_view head, std::uint64_t size) {
  testing::write_file(file, std::string(head));
  fs::resize_file(file, size);
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A song whose history holds a commit message of 128 MiB (an old save's
// names, before they were cut): every read-only request answers with a reply
// of a readable size, and reads no message whole.
TEST_F(HostileSaves, ReadOnlyRequestsReadCommitsInPart) {
  constexpr std::size_t kMessage = std::size_t{128} << 20;
  std::string huge_tip;
  {
    auto repo = git::open_repo(folder("One"));
    ASSERT_TRUE(repo);
    git("One", "branch song/Song.als/main main");
    const std::string message =
        "save: 2026-01-01 10:00:00\n\nTracks: 2\nChanged: ~ Track renamed: 'Bass' → '" + std::string(kMessage, 'x') + "'";
    // What is on disk, so the daemon finds no save to record at its start.
    testing::write_als(folder("One") / "Song.als", song(121));
    auto commit = git::commit_bytes_to_branch(**repo, "song/Song.als/main", "Song.als",
                                              testing::read_file(folder("One") / "Song.als"), message, std::nullopt);
    ASSERT_TRUE(commit) << commit.error().message();
    huge_tip = commit->hex();
    git("One", "symbolic-ref HEAD refs/heads/song/Song.als/main");
    // The branch's log line for it, as builds before wrote it: the whole message.
    std::string line = git("One", "rev-parse main") + " " + huge_tip + " TARNO <daemon@tarno.invalid> 1767261600 +0000\t" + message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::ofstream(folder("One") / ".git" / "logs" / "refs" / "heads" / "song" / "Song.als" / "main", std::ios::app)
        << line << "\n";
  }
  start();
  reset_peak();
  const std::uint64_t before = resident();
  struct Case {
    json line;
    const char* type;
  };
  const Case cases[] = {
      {{{"cmd", "status"}}, "status"},
      {{{"cmd", "song_graph"}, {"repo", "One"}, {"file", "Song.als"}}, "song_graph"},
      {{{"cmd", "variation_list"}, {"repo", "One"}, {"file", "Song.als"}}, "branches"},
      {{{"cmd", "song_version_list"}, {"repo", "One"}, {"file", "Song.als"}}, "tags"},
      {{{"cmd", "log"}, {"repo", "One"}}, "log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.dump());
    auto line = client_->request(c.line.dump(), kWait);
    ASSERT_TRUE(line);
    EXPECT_LT(line->size(), std::size_t{1} << 20);
    const json reply = json::parse(*line);
    EXPECT_EQ(reply.value("type", ""), c.type);
    if (c.type == std::string_view("status")) {
      const json& one = reply.at("repos").at(0);
      EXPECT_EQ(one.at("head_commit"), huge_tip);
      EXPECT_TRUE(one.at("head_message").get<std::string>().ends_with("…"));
      EXPECT_EQ(one.at("file_states").at(0).at("head_commit"), huge_tip);
    }
    if (c.type == std::string_view("song_graph")) {
      EXPECT_EQ(reply.at("nodes").back().at("message"), "save: 2026-01-01 10:00:00");
    }
  }
  EXPECT_LT(grown_since(before), kMessage / 4) << "peak " << peak() << " from " << before;
}

// Files that are no readable set, however large, are committed whole while
// the daemon holds a small part of them; the next readable save is diffed
// against the last readable one and never reads them back.
TEST_F(HostileSaves, UnreadableFilesAreCommittedWholeWithoutBeingHeld) {
  start();
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> write;
    const char* logged;  // what the daemon says of the file
    std::uint64_t size;  // the file's size: what the daemon must never hold
  };
  const Case cases[] = {
      {"not gzip: zeros", [](const fs::path& f) { write_sparse(f, "", 512 * kMiB); },
       "Not a gzip file — committing it whole, unread", 512 * kMiB},
      {"not gzip: text", [](const fs::path& f) { write_sparse(f, "<?xml version=\"1.0\"?>", 512 * kMiB); },
       "Not a gzip file — committing it whole, unread", 512 * kMiB},
      {"a gzip header, then no deflate data",
       [](const fs::path& f) { write_sparse(f, std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10), 512 * kMiB); },
       "Parse failed — committing whole file: Failed to decompress .als (not valid gzip?)", 512 * kMiB},
  };
  double tempo = 121;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t from = daemon_->output().size();
    reset_peak();
    const std::uint64_t before = resident();
    const std::string message = save_and_wait("One", c.write);
    EXPECT_NE(message.find("(unparsed — stored whole file; semantic history resumes on the next readable save)"),
              std::string::npos) << message;
    EXPECT_TRUE(logged(c.logged, from)) << daemon_->output().substr(from);
    EXPECT_EQ(git("One", "rev-parse song/Song.als/main:Song.als"), git("One", "hash-object Song.als"));
    EXPECT_LT(grown_since(before), c.size / 8) << "peak " << peak() << " from " << before;

    // The next readable save: told against the last readable one, the large
    // blob never read back.
    reset_peak();
    const std::uint64_t before_next = resident();
    const std::string next = save_and_wait("One", [&](const fs::path& f) { testing::write_als(f, song(tempo)); });
    EXPECT_TRUE(next.ends_with(fmt::format("Changed: ~ Tempo: {} → {} BPM", tempo - 1, tempo))) << next;
    EXPECT_LT(grown_since(before_next), c.size / 8) << "peak " << peak() << " from " << before_next;
    ++tempo;
  }
}

// Saves of two projects at once share the daemon's save memory: one save
// holding its share keeps the other waiting, status and a command on the
// waiting project answer meanwhile, and both are committed in turn.
TEST_F(HostileSaves, SavesInSeveralProjectsShareOneMemory) {
  // Room for one ordinary save, not two.
  const std::size_t one_save = pipeline::start_share();
  start(/*hold=*/true, one_save + one_save / 2);
  const std::string one_before = tip("One");
  const std::string two_before = tip("Two");
  const std::size_t from = daemon_->output().size();
  testing::write_als(folder("One") / "Song.als", song(140));
  ASSERT_TRUE(logged("Holding the save as asked path=" + (folder("One") / "Song.als").string(), from))
      << daemon_->output();
  testing::write_als(folder("Two") / "Song.als", song(141));
  ASSERT_TRUE(logged("Waiting for memory held by other saves path=" + (folder("Two") / "Song.als").string(), from))
      << daemon_->output().substr(from);
  EXPECT_EQ(request({{"cmd", "status"}}).value("type", ""), "status");
  // Two's save waits for memory without its project's lock: a command there
  // is answered all the same.
  EXPECT_EQ(request({{"cmd", "song_version_create"}, {"repo", "Two"}, {"file", "Song.als"}, {"name", "v1"}})
                .value("type", ""),
            "ok");
  EXPECT_EQ(tip("One"), one_before);
  EXPECT_EQ(tip("Two"), two_before);

  // One goes on and gives its memory back; Two takes it, and is held in turn.
  ASSERT_TRUE(release());
  ASSERT_TRUE(logged("Holding the save as asked path=" + (folder("Two") / "Song.als").string(), from))
      << daemon_->output().substr(from);
  ASSERT_TRUE(release());
  for (int saved = 0; saved < 2; ++saved) ASSERT_TRUE(client_->wait_event("save_detected", kWait));
  for (const char* project : {"One", "Two"}) {
    SCOPED_TRACE(project);
    EXPECT_EQ(git(project, "rev-parse song/Song.als/main:Song.als"), git(project, "hash-object Song.als"));
  }
}

// Sets made to cost memory: each save holds no more than the share of the
// save memory it took, whatever the set holds (a long text, or many small
// elements that each make a model many times their text), and each is
// committed.
TEST_F(HostileSaves, EachSaveHoldsNoMoreThanItsShare) {
  start();
  constexpr std::size_t kLong = std::size_t{64} << 20;
  constexpr std::size_t kTiny = 50'000;
  testing::SetSpec long_name = song(150);
  long_name.tracks.at(0).name = std::string(kLong, 'n');
  const std::string lying_trailer = testing::gzip_text(testing::long_value_set_xml(song(151), kLong)) + "\x01\0\0\0";
  using testing::TinyElement;
  const auto tiny = [](TinyElement element, std::size_t first_id = 0) {
    return testing::gzip_text(testing::tiny_elements_set_xml(element, kTiny, first_id));
  };
  struct Case {
    const char* label;
    const char* file;
    std::string bytes;
    const char* logged;  // what the daemon says of it
    bool readable;
  };
  // Small ones first: a large one's freed memory would hide their peaks.
  const Case cases[] = {
      {"a new song of 50,000 tracks that hold nothing", "Tiny.als", tiny(TinyElement::Track),
       "No cached AST — first save for this file, will commit", true},
      {"the same song with every track replaced", "Tiny.als", tiny(TinyElement::Track, kTiny),
       "Auto-committed save to branch", true},
      {"one track of 50,000 clips that hold nothing", "Clips.als", tiny(TinyElement::Clip),
       "No cached AST — first save for this file, will commit", true},
      {"one track of 50,000 devices that hold nothing", "Devices.als", tiny(TinyElement::Device),
       "No cached AST — first save for this file, will commit", true},
      {"a 64 MiB value the model skips", "Song.als", testing::gzip_text(testing::long_value_set_xml(song(152), kLong)),
       "Auto-committed save to branch", true},
      {"a new song whose track name is 64 MiB", "Fresh.als", testing::als_bytes(long_name),
       "No cached AST — first save for this file, will commit", true},
      {"a trailer that says less than the member holds", "Song.als", lying_trailer, "Auto-committed save to branch",
       true},
      {"a member that decodes past the cap", "Song.als",
       testing::gzip_text(std::string(parsers::ableton::kMaxXmlBytes + 1024, ' ')),
       "Parse failed — committing whole file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t from = daemon_->output().size();
    reset_peak();
    const std::uint64_t before = resident();
    testing::write_file(folder("One") / c.file, c.bytes);
    ASSERT_TRUE(client_->wait_event("save_detected", kWait)) << daemon_->output().substr(from);
    const std::uint64_t share = most_share(from);
    EXPECT_GT(share, 0u) << daemon_->output().substr(from);
    EXPECT_LT(grown_since(before), share) << "peak " << peak() << " from " << before;
    EXPECT_TRUE(logged(c.logged, from)) << daemon_->output().substr(from);
    const std::string branch = std::string("song/") + c.file + "/main";
    EXPECT_EQ(git("One", "rev-parse " + branch + ":" + c.file), git("One", "hash-object " + std::string(c.file)));
    const std::string message = git("One", "log -1 --format=%B " + branch);
    EXPECT_EQ(message.find("(unparsed") == std::string::npos, c.readable) << message;
  }
}

// `size` bytes that start as a gzip member does and go on as no deflate data
// goes on, in bytes that do not compress.
std::string gzip_header_then_noise(std::size_t size) {
  std::string bytes("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  while (bytes.size() < size) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    bytes.push_back(static_cast<char>(state >> 56));
  }
  return bytes;
}

// A file that starts like gzip and is not gives its memory back as soon as
// it fails to decode: while it is still being stored, another project's save
// takes that memory and is committed, and a command there is answered.
TEST_F(HostileSaves, AFileThatFailsToDecodeGivesItsMemoryBackAtOnce) {
  // Room for one save as it starts, not two.
  start(/*hold=*/true, pipeline::start_share() + pipeline::start_share() / 2,
        pipeline::detail::kHoldStoringVariable);
  const std::size_t from = daemon_->output().size();
  const std::string noise = gzip_header_then_noise(8 * kMiB);
  testing::write_file(folder("One") / "Song.als", noise);
  ASSERT_TRUE(logged("Holding the save as asked while it stores the rest path=" + (folder("One") / "Song.als").string(),
                     from))
      << daemon_->output().substr(from);

  const std::string two_before = tip("Two");
  testing::write_als(folder("Two") / "Song.als", song(142));
  ASSERT_TRUE(client_->wait_event("save_detected", kWait)) << daemon_->output().substr(from);
  EXPECT_NE(tip("Two"), two_before);
  EXPECT_EQ(git("Two", "rev-parse song/Song.als/main:Song.als"), git("Two", "hash-object Song.als"));
  EXPECT_EQ(request({{"cmd", "song_version_create"}, {"repo", "Two"}, {"file", "Song.als"}, {"name", "v1"}})
                .value("type", ""),
            "ok");

  ASSERT_TRUE(release());
  ASSERT_TRUE(client_->wait_event("save_detected", kWait)) << daemon_->output().substr(from);
  EXPECT_EQ(git("One", "rev-parse song/Song.als/main:Song.als"), git("One", "hash-object Song.als"));
  EXPECT_NE(git("One", "log -1 --format=%B song/Song.als/main").find("(unparsed"), std::string::npos);
}

// How long the app waits for an answer before it reports a time-out.
constexpr auto kAppWait = 15s;

// A save that is still storing a file that starts like gzip and is not holds
// its project: every command that changes the project, sent meanwhile,
// answers within the app's wait, refused with nothing done, rather than
// after the save, on the commit of a file the musician never saw recorded.
// Once the save is done the same command is carried out on its commit.
TEST_F(HostileSaves, CommandsOnAProjectWhoseSaveIsStoringAreRefusedInTime) {
  start(/*hold=*/true, std::nullopt, pipeline::detail::kHoldStoringVariable);
  const std::string before = tip("One");
  const std::string branches_before = git("One", "branch --list");
  const std::size_t from = daemon_->output().size();
  testing::write_file(folder("One") / "Song.als", gzip_header_then_noise(8 * kMiB));
  ASSERT_TRUE(logged("Holding the save as asked while it stores the rest path=" + (folder("One") / "Song.als").string(),
                     from))
      << daemon_->output().substr(from);

  const json commands[] = {
      {{"cmd", "song_version_create"}, {"repo", "One"}, {"file", "Song.als"}, {"name", "v1"}},
      {{"cmd", "branch_track"}, {"repo", "One"}, {"file", "Song.als"}, {"name", "alt"}},
      {{"cmd", "song_rename"}, {"repo", "One"}, {"file", "Song.als"}, {"to", "Other.als"}},
      {{"cmd", "merge_abort"}, {"repo", "One"}},
      {{"cmd", "init"}, {"path", folder("One").string()}},
  };
  // All at once, each on a connection of its own, as the app's actions go.
  std::vector<std::optional<std::string>> replies(std::size(commands));
  {
    std::vector<std::jthread> asking;
    for (std::size_t i = 0; i < std::size(commands); ++i)
      asking.emplace_back([&, i] {
        DaemonClient client(env_.state / "daemon.sock", 10s);
        replies[i] = client.request(commands[i].dump(), kAppWait);
      });
  }
  for (std::size_t i = 0; i < std::size(commands); ++i) {
    SCOPED_TRACE(commands[i].dump());
    ASSERT_TRUE(replies[i]) << "no answer within the app's wait";
    const json reply = json::parse(*replies[i]);
    EXPECT_EQ(reply.value("type", ""), "error") << reply.dump();
    EXPECT_EQ(reply.value("message", ""), "A save of 'Song.als' is being stored — try again in a moment");
  }
  EXPECT_EQ(tip("One"), before);
  EXPECT_EQ(git("One", "tag --list"), "");
  EXPECT_EQ(git("One", "branch --list"), branches_before);
  EXPECT_TRUE(fs::exists(folder("One") / "Song.als"));
  // Another project's commands are not held up.
  EXPECT_EQ(request({{"cmd", "song_version_create"}, {"repo", "Two"}, {"file", "Song.als"}, {"name", "v1"}})
                .value("type", ""),
            "ok");

  ASSERT_TRUE(release());
  ASSERT_TRUE(client_->wait_event("save_detected", kWait)) << daemon_->output().substr(from);
  const std::string saved = tip("One");
  EXPECT_NE(saved, before);
  EXPECT_EQ(request(commands[0]).value("type", ""), "ok");
  EXPECT_EQ(git("One", "rev-parse tarno/song/Song.als/v1^{commit}"), saved);
}

constexpr std::size_t kTinyTracks = 50'000;

std::string tiny_tracks(std::size_t first_id = 0) {
  return testing::gzip_text(testing::tiny_elements_set_xml(testing::TinyElement::Track, kTinyTracks, first_id));
}

// Saves of sets of many small elements in two projects at once hold no more
// than the save memory together: each share counts what the model, the
// previous save's and their diff take, not only the text. Both saves are
// held until each has started, then let go together.
TEST_F(HostileSaves, SavesAtOnceStayWithinTheSaveMemory) {
  // Room for one such save, not two.
  constexpr std::size_t kSaveMemory = std::size_t{256} << 20;
  // What the daemon holds beside its saves: the read buffers an idle
  // project keeps, its threads.
  constexpr std::size_t kBeside = std::size_t{16} << 20;
  start(/*hold=*/true, kSaveMemory);
  for (std::size_t first_id : {std::size_t{0}, kTinyTracks}) {
    SCOPED_TRACE(first_id);
    const std::size_t from = daemon_->output().size();
    const std::string bytes = tiny_tracks(first_id);
    testing::write_file(folder("One") / "Song.als", bytes);
    testing::write_file(folder("Two") / "Song.als", bytes);
    ASSERT_TRUE(logged("Holding the save as asked path=", from, 2)) << daemon_->output().substr(from);
    reset_peak();
    const std::uint64_t before = resident();
    ASSERT_TRUE(release_until([&] { return logged_now("Save memory held at most", from, 2); }));
    for (int saved = 0; saved < 2; ++saved)
      ASSERT_TRUE(client_->wait_event("save_detected", kWait)) << daemon_->output().substr(from);
    EXPECT_LT(grown_since(before), kSaveMemory + kBeside)
        << "peak " << peak() << " from " << before << "\n" << daemon_->output().substr(from);
    for (const char* project : {"One", "Two"}) {
      SCOPED_TRACE(project);
      EXPECT_EQ(git(project, "rev-parse song/Song.als/main:Song.als"), git(project, "hash-object Song.als"));
      EXPECT_EQ(git(project, "log -1 --format=%B song/Song.als/main").find("(unparsed"), std::string::npos)
          << daemon_->output().substr(from);
    }
  }
}

// A set whose reading needs more than all the save memory is committed
// whole, unread, within that memory; the next readable save is told against
// the last readable one.
TEST_F(HostileSaves, ASetNeedingMoreThanAllTheSaveMemoryIsCommittedWholeUnread) {
  constexpr std::size_t kSaveMemory = std::size_t{64} << 20;
  constexpr std::size_t kBeside = std::size_t{32} << 20;
  start(/*hold=*/false, kSaveMemory);
  const std::size_t from = daemon_->output().size();
  reset_peak();
  const std::uint64_t before = resident();
  const std::string message = save_and_wait("One", [](const fs::path& f) { testing::write_file(f, tiny_tracks()); });
  EXPECT_NE(message.find("(unparsed — stored whole file; semantic history resumes on the next readable save)"),
            std::string::npos)
      << message;
  EXPECT_TRUE(logged("The set needs more memory to read than saves have — committing it whole, unread", from))
      << daemon_->output().substr(from);
  EXPECT_LT(grown_since(before), kSaveMemory + kBeside) << "peak " << peak() << " from " << before;
  EXPECT_EQ(git("One", "rev-parse song/Song.als/main:Song.als"), git("One", "hash-object Song.als"));

  const std::string next = save_and_wait("One", [](const fs::path& f) { testing::write_als(f, song(161)); });
  EXPECT_TRUE(next.ends_with("Changed: ~ Tempo: 120 → 161 BPM")) << next;
}

// diff_track between two saves that changed far more than anyone reads
// answers with its rows cut as a commit message's changed items are: 64 KiB
// of them, then one row that counts the rest.
TEST_F(HostileSaves, DiffTrackIsCutAsMessagesAre) {
  constexpr std::size_t kTracks = 5'000;
  start();
  const auto tracks_from = [&](std::size_t first_id) {
    return testing::gzip_text(testing::tiny_elements_set_xml(testing::TinyElement::Track, kTracks, first_id));
  };
  save_and_wait("One", [&](const fs::path& f) { testing::write_file(f, tracks_from(0)); });
  const std::string base = tip("One");
  // Every track removed and another added in its place.
  const std::string message = save_and_wait("One", [&](const fs::path& f) { testing::write_file(f, tracks_from(kTracks)); });
  EXPECT_NE(message.find("more changes"), std::string::npos) << message.substr(0, 200);

  auto line = client_->request(
      json{{"cmd", "diff_track"}, {"repo", "One"}, {"file", "Song.als"}, {"base", base}, {"head", tip("One")}}.dump(),
      kWait);
  ASSERT_TRUE(line);
  EXPECT_LT(line->size(), std::size_t{1} << 20);
  const json reply = json::parse(*line);
  ASSERT_EQ(reply.value("type", ""), "diff_result") << line->substr(0, 400);
  const json& rows = reply.at("summaries");
  const json& deltas = reply.at("deltas");
  ASSERT_GT(rows.size(), 1u);
  // One row per delta told, then the count of the rest.
  ASSERT_EQ(rows.size(), deltas.size() + 1);
  std::size_t told = 0;
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) told += rows[i].at("text").get<std::string>().size();
  EXPECT_LE(told, std::size_t{64} << 10);
  EXPECT_GT(told, std::size_t{60} << 10);  // filled up to the cut
  const json& more = rows.back();
  EXPECT_EQ(more.at("text"), fmt::format("… and {} more changes", 2 * kTracks - deltas.size()));
  EXPECT_EQ(more.at("category"), "More changes");
  EXPECT_EQ(more.at("kind"), "change");
}

// diff_track between two saves too large to compare within the save memory:
// where one set alone needs more, the refusal names that save; where each
// reads within it and the two together need more, it says so, and where to
// look instead.
TEST_F(HostileSaves, DiffTrackSaysWhetherOneSetOrBothTogetherOutgrowTheSaveMemory) {
  constexpr std::size_t kTracks = 20'000;
  constexpr std::size_t kSaveMemory = std::size_t{48} << 20;
  start(/*hold=*/false, kSaveMemory);
  const auto tracks = [&](std::size_t count, std::size_t first_id) {
    return testing::gzip_text(testing::tiny_elements_set_xml(testing::TinyElement::Track, count, first_id));
  };
  struct Case {
    const char* label;
    std::string base;
    std::function<void(const fs::path&)> head;
    std::string (*expected)(const std::string& base);
  };
  const Case cases[] = {
      {"each alone reads, the two together do not", tracks(kTracks, 0),
       [&](const fs::path& f) { testing::write_file(f, tracks(kTracks, kTracks)); },
       [](const std::string& base) {
         return "Cannot compare 'Song.als' on '" + base +
                "' and 'main': the two sets together need more than the 48 MiB of memory saves have — each save's "
                "own message lists what it changed";
       }},
      {"the older set alone does not read: a 16 MiB value", testing::gzip_text(testing::long_value_set_xml(song(122), 16 * kMiB)),
       [](const fs::path& f) { testing::write_als(f, song(121)); },
       [](const std::string& base) {
         return "Failed to parse 'Song.als' on '" + base + "': reading the set takes more than the 48 MiB of memory "
                "saves have";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    save_and_wait("One", [&](const fs::path& f) { testing::write_file(f, c.base); });
    const std::string base = tip("One");
    save_and_wait("One", c.head);
    const json reply =
        request({{"cmd", "diff_track"}, {"repo", "One"}, {"file", "Song.als"}, {"base", base}, {"head", "main"}});
    EXPECT_EQ(reply.value("type", ""), "error") << reply.dump().substr(0, 400);
    EXPECT_EQ(reply.value("message", ""), c.expected(base));
  }
}

}  // namespace
}  // namespace tarno
