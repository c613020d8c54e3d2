// End to end through the real daemon's socket: commands sent with hostile or
// unlucky arguments are refused or handled without touching a file outside
// the project, another song's history, or anything they did not name. Each
// case checks that the victims are untouched and that no stray branch, blob or
// scope entry is left.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config.hpp"
#include "fixtures/daemon_process.hpp"
#include "fixtures/git_repo.hpp"
#include "fixtures/set_builder.hpp"
#include "fixtures/support.hpp"
#include "scopes.hpp"
#include "versions.hpp"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::DaemonClient;
using testing::DaemonEnv;
using testing::DaemonProcess;
using testing::git_out;
using testing::read_file;
using testing::run_git;
using testing::TempDir;
using testing::write_file;

// Everything a refused command must leave as it was.
struct Snapshot {
  // Built by snapshot() as one line per reference, then the branch HEAD names; a moved branch, a
  // new tag or a switched HEAD each change it.
  std::string refs;    // every reference and what it holds, HEAD included
  // Left empty when the file does not exist, so a refused command that creates scopes.json still
  // breaks equality.
  std::string scopes;  // scopes.json as stored
  // A folder is listed with a trailing slash and no id, and .git is left out, so only what sits at
  // the top of the project counts.
  std::string songs;   // the project's top-level files and their blob ids
  // The defaulted comparison checks all three strings; on a mismatch gtest uses PrintTo below to
  // show them.
  bool operator==(const Snapshot&) const = default;
};

// Readable failures: what differs, not the record's bytes.
void PrintTo(const Snapshot& s, std::ostream* os) {
  *os << "\nrefs:\n" << s.refs << "\nscopes:\n" << s.scopes << "\nsongs:\n" << s.songs;
}

// A project "Demo" with two songs, a sample folder and a text file, a victim
// set beside the project folder, and the daemon running on it.
class HandlerSafety : public ::testing::Test {
 protected:
  // Builds the project on disk but does not start the daemon, so a test can plant links, extra
  // songs or history before calling start().
  void SetUp() override {
    // Home and daemon state both live inside the temporary folder, and the setenv calls below
    // point the daemon there.
    env_ = DaemonEnv{dir_ / "home", dir_ / "state"};
    project_ = dir_ / "Demo";
    victim_ = dir_ / "victim.als";
    fs::create_directories(env_.home);
    fs::create_directories(project_ / "Samples");
    ::setenv("TARNO_DIR", env_.state.c_str(), 1);
    ::setenv("HOME", env_.home.c_str(), 1);
    // Only Song.als is a full set; Other.als and notes.txt hold plain text, and kick.wav gives the
    // Samples folder content a delete must not reach.
    testing::write_als(project_ / "Song.als", testing::full_set());
    write_file(project_ / "Other.als", "other-set");
    write_file(project_ / "Samples" / "kick.wav", "kick");
    write_file(project_ / "notes.txt", "notes");
    // The victim sits beside Demo in dir_, so "../victim.als" from inside the project names
    // exactly this file.
    write_file(victim_, "victim-bytes outside the project");
    // The folder is a git repository and registered as "Demo" before any daemon runs, so start-up
    // finds it in its config.
    ASSERT_TRUE(git::init_repo(project_));
    ASSERT_TRUE(testing::register_one_project(env_, project_, "Demo"));
  }

  // The ASSERT below only returns from start(); callers go on with a null or disconnected client
  // if it fails.
  void start() {
    daemon_ = std::make_unique<DaemonProcess>(env_);
    // The socket lies in the state folder set in SetUp, and the client waits up to ten seconds for
    // it to answer.
    client_ = std::make_unique<DaemonClient>(env_.state / "daemon.sock", 10s);
    ASSERT_TRUE(client_->connected()) << daemon_->errors();
    // Start-up has namespaced the songs once the socket answers.
    ASSERT_TRUE(client_->request(R"({"cmd":"branch_list","repo":"Demo"})"));
  }

  // Returns git's output with the final newline gone, which is why the polling loop in
  // SongsSharingBranchNamesKeepTheirVariations adds "\n" to compare it with run_git's raw output.
  std::string git(const std::string& args) { return git_out(project_, args); }
  // cat-file -e exits with 0 only when the object is in the project's store.
  bool has_object(const std::string& id) {
    return run_git(project_, "cat-file -e " + id).status == 0;
  }

  // The reply to one request line, parsed.
  json send(const json& command) {
    // A failed request records a test failure with the daemon's output and yields an empty json,
    // so later value() calls fall back to their defaults.
    auto line = client_->request(command.dump());
    EXPECT_TRUE(line) << daemon_->output();
    return line ? json::parse(*line) : json{};
  }
  // The error text of a reply, or "<type>" for any other reply.
  std::string error_of(const json& command) {
    // A reply of type "ok" becomes "<ok>" and one of type "tags" becomes "<tags>", so a single
    // string comparison checks both refusals and successes.
    const json reply = send(command);
    if (reply.value("type", "") == "error") return reply.value("message", "");
    return "<" + reply.value("type", "") + ">";
  }

  Snapshot snapshot() {
    Snapshot s;
    // With -q and "|| true", a detached HEAD gives an empty line instead of a failing command.
    s.refs = git("for-each-ref --format='%(refname) %(objectname)'") + "\n" + git("symbolic-ref -q HEAD || true");
    // The daemon keeps each project's scopes under state/<project name> inside its state folder.
    const fs::path scopes = env_.state / "state" / "Demo" / "scopes.json";
    s.scopes = fs::exists(scopes) ? read_file(scopes) : "";
    // Only the top level is read, so files inside Samples are checked separately where a test
    // needs them.
    for (const auto& entry : fs::directory_iterator(project_)) {
      const std::string name = entry.path().filename().string();
      if (name == ".git") continue;
      // hash-object without -w computes a blob id without writing the blob, so taking a snapshot
      // adds nothing to the store that objects() counts.
      s.songs += name + (entry.is_regular_file() ? " " + git("hash-object '" + name + "'") : "/") + "\n";
    }
    return s;
  }

  // Checks both the bytes on disk and whether the daemon ever read the file into the project's
  // store.
  void expect_victim_untouched() {
    EXPECT_EQ(read_file(victim_), "victim-bytes outside the project");
    // The id is computed in dir_, outside the project; if a blob with that id exists in the
    // project, some command hashed the victim's bytes.
    EXPECT_FALSE(has_object(testing::git_out(dir_.path(), "hash-object victim.als")))
        << "the outside file entered the object store";
  }

  // Declared first, so it is destroyed after client_ and daemon_.
  TempDir dir_;
  DaemonEnv env_;
  fs::path project_, victim_;
  std::unique_ptr<DaemonProcess> daemon_;
  std::unique_ptr<DaemonClient> client_;
};

// Each name is refused the same way by every per-song command, before it reaches a branch, the
// disk or the trash.
TEST_F(HandlerSafety, FileNamesThatAreNotOnePlainNameAreRefusedBeforeAnyEffect) {
  start();
  const Snapshot before = snapshot();
  // The NUL case is built with an explicit length of 9 so the byte after "Song" survives; a plain
  // literal would stop at the NUL.
  const std::vector<std::string> bad_files = {"../victim.als", "a/b.als", "", ".", "..",
                                              std::string("Song\0.als", 9), "/etc/passwd"};
  for (const std::string& file : bad_files) {
    const std::vector<json> commands = {
        {{"cmd", "branch_track"}, {"name", "alt"}},
        {{"cmd", "checkout_track"}, {"branch", "main"}},
        {{"cmd", "variation_list"}},
        {{"cmd", "variation_delete"}, {"name", "alt"}},
        {{"cmd", "variation_rename"}, {"from", "main"}, {"to", "x"}},
        {{"cmd", "song_version_create"}, {"name", "v1"}},
        {{"cmd", "song_version_list"}},
        {{"cmd", "song_version_delete"}, {"name", "v1"}},
        {{"cmd", "song_version_restore"}, {"name", "v1"}},
        {{"cmd", "song_rename"}, {"to", "Zed"}},
        {{"cmd", "song_delete"}},
        {{"cmd", "song_graph"}},
    };
    // A NUL is refused where the request is read, before any name is looked at.
    const std::string refused = file.find('\0') == std::string::npos
                                    ? "Invalid song file name: " + file
                                    : "Invalid command: invalid value: `file` holds a NUL character";
    // The command is copied on each pass, so setting repo and file never carries over into the
    // next name.
    for (json command : commands) {
      command["repo"] = "Demo";
      command["file"] = file;
      // The expected refusal repeats the name as sent, so a name that was cleaned or altered
      // before the check would fail this comparison.
      EXPECT_EQ(error_of(command), refused) << command.dump();
    }
  }
  // One comparison covers refs, HEAD, scopes.json and the top-level files for every name and
  // command above.
  EXPECT_EQ(snapshot(), before);
  expect_victim_untouched();
  // "a/b.als" must not have made the folder "a" inside the project.
  EXPECT_FALSE(fs::exists(project_ / "a"));
  // No trash folder in the state means no song_delete went ahead.
  EXPECT_FALSE(fs::exists(env_.state / "trash"));
}

// A folder, a non-set file and a missing set are each "Unknown song", and none is moved or
// deleted.
TEST_F(HandlerSafety, SongRenameAndDeleteActOnlyOnSongs) {
  start();
  const Snapshot before = snapshot();
  struct Case {
    json command;
    std::string expected;
  } cases[] = {
      {{{"cmd", "song_rename"}, {"file", "Samples"}, {"to", "Zed"}}, "Unknown song: Samples"},
      {{{"cmd", "song_rename"}, {"file", "notes.txt"}, {"to", "Zed"}}, "Unknown song: notes.txt"},
      {{{"cmd", "song_delete"}, {"file", "Samples"}}, "Unknown song: Samples"},
      {{{"cmd", "song_delete"}, {"file", "notes.txt"}}, "Unknown song: notes.txt"},
      {{{"cmd", "song_delete"}, {"file", "Ghost.als"}}, "Unknown song: Ghost.als"},
  };
  // The cases are taken by reference so repo can be added to each command in place.
  for (auto& c : cases) {
    c.command["repo"] = "Demo";
    EXPECT_EQ(error_of(c.command), c.expected) << c.command.dump();
  }
  EXPECT_EQ(snapshot(), before);
  // The Samples folder and what it holds survive a delete that named it.
  EXPECT_EQ(read_file(project_ / "Samples" / "kick.wav"), "kick");
  // The refused renames to "Zed" created no Zed.als.
  EXPECT_FALSE(fs::exists(project_ / "Zed.als"));
  EXPECT_FALSE(fs::exists(env_.state / "trash"));
}

// Unlike the names refused as malformed, these are well formed but name nothing the project tracks
// as a song, and all of them get "Unknown song".
TEST_F(HandlerSafety, NamesThatAreNoSongOfTheProjectAreRefused) {
  // Song\x01.als and "Song .als" clean to branch names near Song.als's; the
  // link is a set name whose file lies outside the project.
  fs::create_symlink(victim_, project_ / "Link.als");
  start();
  const Snapshot before = snapshot();
  // "HEAD" and "main" are reference names and Link.als is the planted link, so none of them may be
  // taken for a song.
  for (const std::string file : {"Song\x01.als", "Ghost.als", "HEAD", "main", "Link.als", "Samples", "notes.txt"}) {
    const std::vector<json> commands = {
        {{"cmd", "branch_track"}, {"name", "alt"}},
        {{"cmd", "checkout_track"}, {"branch", "main"}},
        {{"cmd", "variation_list"}},
        {{"cmd", "variation_delete"}, {"name", "alt"}},
        {{"cmd", "variation_rename"}, {"from", "main"}, {"to", "x"}},
        {{"cmd", "song_version_create"}, {"name", "v1"}},
        {{"cmd", "song_version_list"}},
        {{"cmd", "song_version_delete"}, {"name", "v1"}},
        {{"cmd", "song_version_restore"}, {"name", "v1"}},
        {{"cmd", "song_graph"}},
    };
    for (json command : commands) {
      command["repo"] = "Demo";
      command["file"] = file;
      EXPECT_EQ(error_of(command), "Unknown song: " + file) << command.dump();
    }
  }
  // The link was planted before start(), so the snapshot before already lists it and equality
  // shows nothing else moved.
  EXPECT_EQ(snapshot(), before);
  expect_victim_untouched();
}

// A link to an outside set is never shown as a song, and a song swapped for a link is neither read
// nor written through.
TEST_F(HandlerSafety, ALinkPlantedInTheProjectNeverBringsItsTargetIn) {
  fs::create_symlink(victim_, project_ / "Link.als");
  start();
  // The album version is made while Song.als is still a real file, so restoring it has a copy to
  // write.
  ASSERT_EQ(error_of({{"cmd", "version_create"}, {"repo", "Demo"}, {"name", "mix"}}), "<ok>");
  const json status = send({{"cmd", "status"}});
  // Status lists each song the daemon tracks, and Link.als must not be among them.
  for (const json& song : status["repos"][0]["file_states"]) EXPECT_NE(song["filename"], "Link.als");

  // The song itself replaced by a link to a file outside: a restore of the
  // album neither reads the file nor writes through the link.
  fs::remove(project_ / "Song.als");
  // Song.als is now a link to the victim, so a restore that followed the link would overwrite the
  // outside file.
  fs::create_symlink(victim_, project_ / "Song.als");
  // The restore's reply is not checked; only its effects on the link and the victim matter here.
  send({{"cmd", "version_restore"}, {"repo", "Demo"}, {"name", "mix"}});
  EXPECT_TRUE(fs::is_symlink(project_ / "Song.als"));
  expect_victim_untouched();
  // One command carries name and branch so each of the three commands has the fields it reads.
  for (const std::string cmd : {"song_delete", "song_version_restore", "checkout_track"}) {
    EXPECT_EQ(error_of({{"cmd", cmd}, {"repo", "Demo"}, {"file", "Song.als"}, {"name", "v"}, {"branch", "main"}}),
              "Unknown song: Song.als");
  }
  EXPECT_TRUE(fs::is_symlink(project_ / "Song.als"));
  expect_victim_untouched();
}

// Two files whose names clean to the same branch prefix must each keep their own current
// variation.
TEST_F(HandlerSafety, SongsSharingBranchNamesKeepTheirVariations) {
  // Both names clean to the branch names song/My-Song.als/…
  testing::write_als(project_ / "My Song.als", testing::full_set());
  // Written after SetUp registered the project, so the daemon only picks both files up when it
  // starts.
  write_file(project_ / "My-Song.als", "another set");
  start();
  // Both songs came after the folder was registered: the daemon records them
  // at start, and the snapshots below are taken once it has.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        for (const std::string file : {"My Song.als", "My-Song.als"}) {
          const auto held = run_git(project_, "rev-parse 'song/My-Song.als/main:" + file + "'");
          if (held.status != 0 || held.output != git("hash-object '" + file + "'") + "\n") return false;
        }
        return true;
      },
      10s))
      << daemon_->output();
  const json mine = {{"repo", "Demo"}, {"file", "My Song.als"}};
  const json theirs = {{"repo", "Demo"}, {"file", "My-Song.als"}};
  // update() merges the extra keys into a copy of the base command, so mine and theirs stay
  // unchanged for later calls.
  auto with = [](json command, const json& more) {
    command.update(more);
    return command;
  };
  // After this My Song.als sits on alt, while My-Song.als stays on main.
  ASSERT_EQ(error_of(with(mine, {{"cmd", "branch_track"}, {"name", "alt"}})), "<ok>");
  const Snapshot before = snapshot();

  // The other song must not delete the variation this one is on ...
  EXPECT_EQ(error_of(with(theirs, {{"cmd", "variation_delete"}, {"name", "alt"}})),
            "'alt' is the current variation of 'My Song.als' — switch away first");
  EXPECT_EQ(snapshot(), before);

  // ... and a rename through either song keeps both on what they were on.
  EXPECT_EQ(error_of(with(theirs, {{"cmd", "variation_rename"}, {"from", "alt"}, {"to", "bridge"}})),
            "<variation_renamed>");
  // Read back from disk, so the test sees what the daemon stored and not just its reply.
  const auto scope = scopes::from_json(read_file(env_.state / "state" / "Demo" / "scopes.json"));
  ASSERT_TRUE(scope);
  // The rename through the other song moved My Song.als with it to bridge, and My-Song.als stays
  // on main.
  EXPECT_EQ(scope->branch_for_file("My Song.als"), "song/My-Song.als/bridge");
  EXPECT_EQ(scope->branch_for_file("My-Song.als"), "song/My-Song.als/main");
  testing::SetSpec spec = testing::full_set();
  spec.tempo = 97;
  // A new tempo gives a new blob, so the loop below can tell when the save reaches the branch.
  testing::write_als(project_ / "My Song.als", spec);
  const std::string saved = git("hash-object 'My Song.als'");
  // Polls for up to ten seconds; read_line(50ms) waits on the socket between checks in place of a
  // sleep.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (git("rev-parse 'song/My-Song.als/bridge:My Song.als'") != saved &&
         std::chrono::steady_clock::now() < deadline)
    client_->read_line(50ms);
  // The save must land on the renamed branch; if the scope still pointed at alt, this comparison
  // would fail.
  EXPECT_EQ(git("rev-parse 'song/My-Song.als/bridge:My Song.als'"), saved) << daemon_->output();
}

// Names that clean to nothing, or that spell out another song's branch, are refused instead of
// falling back to some other branch.
TEST_F(HandlerSafety, VariationNamesThatMeanNothingOrNameAnotherSongAreRefused) {
  start();
  // The song sits on "alt", so a name falling back to "main" would reach main.
  ASSERT_EQ(error_of({{"cmd", "branch_track"}, {"repo", "Demo"}, {"file", "Song.als"}, {"name", "alt"}}),
            "<ok>");
  const Snapshot before = snapshot();
  const std::vector<std::string> bad_names = {"???", "~~~", "...", "song/Other.als/main",
                                              "song/Other.als/x", "song/", "song/Song.als/",
                                              "song/Song.als/???"};
  for (const std::string& name : bad_names) {
    const std::vector<json> commands = {
        {{"cmd", "branch_track"}, {"name", name}},
        {{"cmd", "checkout_track"}, {"branch", name}},
        {{"cmd", "variation_delete"}, {"name", name}},
        {{"cmd", "variation_rename"}, {"from", name}, {"to", "y"}},
        {{"cmd", "variation_rename"}, {"from", "alt"}, {"to", name}},
    };
    for (json command : commands) {
      command["repo"] = "Demo";
      command["file"] = "Song.als";
      // rfind(prefix, 0) == 0 checks only the prefix, since the reason after the dash differs from
      // name to name.
      EXPECT_EQ(error_of(command).rfind("Invalid variation name: " + name + " \u2014 ", 0), 0u) << command.dump();
    }
  }
  // Covers every bad name and every command above, including both sides of variation_rename.
  EXPECT_EQ(snapshot(), before);

  // The song's own full names still work.
  EXPECT_EQ(error_of({{"cmd", "checkout_track"}, {"repo", "Demo"}, {"file", "Song.als"},
                      {"branch", "song/Song.als/main"}}),
            "<ok>");
  // Other.als's main must still point where the project's main does, so no bad name moved it.
  EXPECT_EQ(git("rev-parse song/Other.als/main"), git("rev-parse main"));
}

// Branches and tags made for the whole project cannot take names from the song/ or tarno/ spaces.
TEST_F(HandlerSafety, ProjectBranchesAndTagsStayOutOfSongsNames) {
  start();
  const Snapshot before = snapshot();
  struct Case {
    json command;
    std::string expected;
  } cases[] = {
      {{{"cmd", "branch_create"}, {"name", "song/Song.als/x"}},
       "Invalid branch name: names beginning with 'song/' belong to songs"},
      {{{"cmd", "branch_create"}, {"name", " /song/Other.als/main"}},
       "Invalid branch name: names beginning with 'song/' belong to songs"},
      {{{"cmd", "tag_create"}, {"name", "tarno/song/Song.als/v9"}},
       "Invalid tag name: names beginning with 'song/' or 'tarno/' belong to songs"},
      {{{"cmd", "tag_create"}, {"name", "song/Song.als/main"}},
       "Invalid tag name: names beginning with 'song/' or 'tarno/' belong to songs"},
      {{{"cmd", "tag_create"}, {"name", std::string("Song.als\0x", 10)}},
       "Invalid command: invalid value: `name` holds a NUL character"},
  };
  for (auto& c : cases) {
    c.command["repo"] = "Demo";
    EXPECT_EQ(error_of(c.command), c.expected) << c.command.dump();
  }
  EXPECT_EQ(snapshot(), before);
  // An empty tag list shows that the refused tag_create calls left no tag behind for the song.
  EXPECT_EQ(error_of({{"cmd", "song_version_list"}, {"repo", "Demo"}, {"file", "Song.als"}}), "<tags>");
  EXPECT_EQ(send({{"cmd", "song_version_list"}, {"repo", "Demo"}, {"file", "Song.als"}})["tags"].size(), 0u);

  // Names of the project's own stay free.
  EXPECT_EQ(error_of({{"cmd", "branch_create"}, {"repo", "Demo"}, {"name", "idea"}}), "<ok>");
  EXPECT_EQ(error_of({{"cmd", "tag_create"}, {"repo", "Demo"}, {"name", "release"}}), "<ok>");
}

TEST_F(HandlerSafety, CheckoutTakesBranchNamesOnly) {
  // A second commit makes main~1 and @{-1}-style expressions resolvable, so their refusal comes
  // from the name rule and not from a missing revision.
  git("commit --allow-empty -q -m second");
  start();
  const Snapshot before = snapshot();
  for (const std::string branch : {"main~1", "HEAD", "main^{commit}", "@{-1}", "nope", ""}) {
    const std::string reply = error_of({{"cmd", "checkout"}, {"repo", "Demo"}, {"branch", branch}});
    // Only the prefix is fixed; the reason after it differs per input.
    EXPECT_TRUE(reply.starts_with("Failed to checkout '" + branch + "': ")) << reply;
  }
  EXPECT_EQ(snapshot(), before);
  // HEAD is still the main branch itself, not a commit reached through an expression.
  EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/main");
}

// A checkout refused for a dirty tree must not stop the daemon from committing the next save.
TEST_F(HandlerSafety, RefusedCheckoutHidesNoSave) {
  start();
  testing::SetSpec spec = testing::full_set();
  spec.tempo = 101;
  testing::write_als(project_ / "Song.als", spec);
  // Waiting for the event makes sure the daemon has seen the first save before the checkout.
  ASSERT_TRUE(client_->wait_event("save_detected", 10s)) << daemon_->output();

  // The set on disk differs from HEAD's tree: the checkout is refused ...
  const std::string reply = error_of({{"cmd", "checkout"}, {"repo", "Demo"}, {"branch", "main"}});
  // The set on disk differs from HEAD's tree, which is why this checkout is refused.
  EXPECT_EQ(reply, "Failed to checkout 'main': Working tree is dirty — commit or stash changes before "
                   "switching branches");
  // ... and the musician's next save is still committed.
  spec.tempo = 102;
  testing::write_als(project_ / "Song.als", spec);
  // A second save with another tempo gives a new blob, so this event and the comparison below are
  // about this save alone.
  EXPECT_TRUE(client_->wait_event("save_detected", 10s)) << daemon_->output();
  // The song's main branch holds exactly the bytes now on disk.
  EXPECT_EQ(git("rev-parse song/Song.als/main:Song.als"), git("hash-object Song.als"));
}

// Every refused rename leaves branch, scope and HEAD as they were, and a good one moves all three
// together.
TEST_F(HandlerSafety, FailedVariationRenameKeepsTheVariation) {
  start();
  ASSERT_EQ(error_of({{"cmd", "branch_track"}, {"repo", "Demo"}, {"file", "Song.als"}, {"name", "alt"}}),
            "<ok>");
  // HEAD is pointed at alt so a rename of alt must carry HEAD with it.
  git("symbolic-ref HEAD refs/heads/song/Song.als/alt");
  const Snapshot before = snapshot();
  // Refused in words, git's reference text left out.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(300, 'x'), "Invalid variation name: " + std::string(300, 'x') + " \u2014 a name holds at most 250 bytes"},
      {"main/x", "A variation named 'main' already exists, so none can be named 'main/x'"},
      {"x.lock", "Invalid variation name: x.lock \u2014 a name cannot end in \".lock\""}};
  for (const auto& [to, refusal] : cases) {
    EXPECT_EQ(error_of({{"cmd", "variation_rename"}, {"repo", "Demo"}, {"file", "Song.als"}, {"from", "alt"}, {"to", to}}),
              refusal);
    // branch_track checks new names by the same rules and gives the same words.
    EXPECT_EQ(error_of({{"cmd", "branch_track"}, {"repo", "Demo"}, {"file", "Song.als"}, {"name", to}}), refusal);
    // The snapshot is checked after each name, so the first one that leaves a trace is the one
    // reported.
    EXPECT_EQ(snapshot(), before) << to;
  }
  // A good rename still moves branch, scope and HEAD together.
  EXPECT_EQ(error_of({{"cmd", "variation_rename"}, {"repo", "Demo"}, {"file", "Song.als"}, {"from", "alt"},
                      {"to", "take 2"}}),
            "<variation_renamed>");
  // The space in "take 2" becomes a hyphen in the branch name, and HEAD follows the rename.
  EXPECT_EQ(git("symbolic-ref HEAD"), "refs/heads/song/Song.als/take-2");
  EXPECT_NE(read_file(env_.state / "state" / "Demo" / "scopes.json").find("song/Song.als/take-2"),
            std::string::npos);
  // The repository must still pass fsck after the renames.
  testing::expect_fsck_clean(project_);
}

// The write itself failing is covered where a test can reach into it
// (tracks_test); here the daemon's restore leaves nothing beside the set.
TEST_F(HandlerSafety, VersionRestoreWritesTheSetWholeAndLeavesNothingBeside) {
  start();
  // These are the bytes the v1 version records, and the restore must bring them back unchanged.
  const std::string original = read_file(project_ / "Song.als");
  ASSERT_EQ(error_of({{"cmd", "song_version_create"}, {"repo", "Demo"}, {"file", "Song.als"}, {"name", "v1"}}),
            "<ok>");
  testing::SetSpec later = testing::full_set();
  later.tempo = 99;
  testing::write_als(project_ / "Song.als", later);
  // Waiting for the event ensures the newer set is committed before the snapshot and the restore.
  ASSERT_TRUE(client_->wait_event("save_detected", 10s)) << daemon_->output();
  const Snapshot before = snapshot();

  EXPECT_EQ(error_of({{"cmd", "song_version_restore"}, {"repo", "Demo"}, {"file", "Song.als"}, {"name", "v1"}}),
            "<song_version_restored>");
  // The restored bytes are exactly those saved when v1 was created.
  EXPECT_EQ(read_file(project_ / "Song.als"), original);
  // The top-level listing must show a new blob id for Song.als, proving the restore changed the
  // file.
  EXPECT_NE(snapshot().songs, before.songs);
  // The set is as the project was registered, and no file was left beside it.
  EXPECT_EQ(git("status --porcelain --untracked-files=all"), "");
}

// "~" at the start of a path expands to the HOME set in SetUp, not to a folder named "~".
TEST_F(HandlerSafety, InitExpandsALeadingTilde) {
  start();
  const fs::path target = env_.home / "Music" / "New Set";
  fs::create_directories(target);
  testing::write_als(target / "Tune.als", testing::full_set());
  // The path holds a space, so the folder name must come through whole.
  EXPECT_EQ(error_of({{"cmd", "init"}, {"path", "~/Music/New Set"}}), "<ok>");
  EXPECT_TRUE(fs::exists(target / ".git"));
  // A folder named "~" in the test's working folder would mean the path was taken literally.
  EXPECT_FALSE(fs::exists(fs::current_path() / "~"));
  auto config = config::parse_toml(read_file(env_.state / "config.toml"));
  ASSERT_TRUE(config);
  // Demo from SetUp is the first entry, and the new project is appended as the second.
  ASSERT_EQ(config->repos.size(), 2u);
  EXPECT_EQ(config->repos[1].name, "New Set");
  // same_path is used instead of string equality, so how the path is spelled does not matter.
  EXPECT_TRUE(config::same_path(config->repos[1].path, target)) << config->repos[1].path;
}

// Relative paths, empty ones included, are refused, and nothing is created where the daemon or its
// parent runs.
TEST_F(HandlerSafety, InitRefusesAFolderGivenRelativeToTheDaemon) {
  // The daemon runs in a folder of its own here, so a fault cannot reach the build.
  const fs::path daemon_folder = dir_ / "cwd" / "daemon";
  fs::create_directories(daemon_folder);
  const fs::path test_folder = fs::current_path();
  // The daemon starts in its own working folder, which the test then leaves, so relative paths
  // would resolve there and not beside the test.
  fs::current_path(daemon_folder);
  start();
  fs::current_path(test_folder);
  const std::string config_before = read_file(env_.state / "config.toml");
  // "Demo/../rel-project" is relative too, even though it names a folder near the project.
  for (const std::string path : {"", ".", "..", "rel-project", "../rel-project", "Demo/../rel-project"}) {
    EXPECT_EQ(error_of({{"cmd", "init"}, {"path", path}}),
              "Failed to init repo: '" + path + "' is not an absolute path");
  }
  EXPECT_FALSE(fs::exists(daemon_folder / "rel-project"));
  EXPECT_FALSE(fs::exists(dir_ / "cwd" / "rel-project"));
  EXPECT_FALSE(fs::exists(daemon_folder / ".git"));
  EXPECT_FALSE(fs::exists(dir_ / "cwd" / ".git"));
  // A refused init leaves the registered projects as they were.
  EXPECT_EQ(read_file(env_.state / "config.toml"), config_before);
}

// Renaming a project onto a name with old state left behind must not take over that state.
TEST_F(HandlerSafety, ProjectRenameNeverAdoptsAnEarlierProjectsState) {
  start();
  const std::string own_scopes = read_file(env_.state / "state" / "Demo" / "scopes.json");
  // The state and cache of an earlier project named "Live" are planted before the rename.
  fs::create_directories(env_.state / "state" / "Live");
  fs::create_directories(env_.state / "ast_cache" / "Live");
  write_file(env_.state / "state" / "Live" / "scopes.json", R"({"file_branches":{"Old.als":"song/Old.als/main"}})");
  write_file(env_.state / "ast_cache" / "Live" / "Old.als.json", "stale model");

  // Wrapped in an ideographic space and a no-break space, the new name trims to "Live".
  json reply = send({{"cmd", "project_rename"}, {"repo", "Demo"}, {"to", "\u3000Live\u00a0"}});
  ASSERT_EQ(reply.value("type", ""), "project_renamed") << reply.dump();
  EXPECT_EQ(reply.value("name", ""), "Live");
  // After this rename the daemon process exits, and the test expects an exit status of 0.
  EXPECT_EQ(daemon_->wait_exit(5s), 0);

  EXPECT_TRUE(fs::exists(dir_ / "Live" / "Song.als"));
  // Demo's own scopes move with it; the planted file naming Old.als is replaced.
  EXPECT_EQ(read_file(env_.state / "state" / "Live" / "scopes.json"), own_scopes);
  // The planted cache file is gone from the cache folder.
  EXPECT_FALSE(fs::exists(env_.state / "ast_cache" / "Live" / "Old.als.json"));
  // The earlier project's state is kept aside, not lost.
  std::vector<fs::path> aside;
  // Exactly one entry lands in stale, and it holds the earlier scopes naming Old.als.
  for (const auto& entry : fs::directory_iterator(env_.state / "stale")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_NE(read_file(aside[0] / "scopes.json").find("Old.als"), std::string::npos);
}

// Control characters, slash and colon are refused in new song and project names, and Unicode
// spaces are trimmed.
TEST_F(HandlerSafety, NewNamesWithControlCharactersAreRefused) {
  start();
  const Snapshot before = snapshot();
  // Includes DEL, the C1 next-line character and a lone ideographic space, which trims to an empty
  // name.
  for (const std::string& bad : {std::string("A\0B", 3), std::string("A\x01" "B"), std::string("A\x7f"),
                                std::string("A\u0085B"), std::string("\u3000"), std::string("x/y"),
                                std::string("x:y")}) {
    // A NUL is refused where the request is read.
    const bool nul = bad.find('\0') != std::string::npos;
    const std::string at_reader = "Invalid command: invalid value: `to` holds a NUL character";
    EXPECT_EQ(error_of({{"cmd", "song_rename"}, {"repo", "Demo"}, {"file", "Song.als"}, {"to", bad}}),
              nul ? at_reader : "Song names can't be empty or contain '/' or ':'");
    EXPECT_EQ(error_of({{"cmd", "project_rename"}, {"repo", "Demo"}, {"to", bad}}),
              nul ? at_reader : "Project names can't be empty or contain '/' or ':'");
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(fs::exists(project_));

  // Unicode white space around a name is trimmed away.
  json renamed = send({{"cmd", "song_rename"}, {"repo", "Demo"}, {"file", "Song.als"}, {"to", "\u2003Intro\u00a0"}});
  EXPECT_EQ(renamed.value("to", ""), "Intro.als") << renamed.dump();
  EXPECT_TRUE(fs::exists(project_ / "Intro.als"));
}

// An album version planted with out-of-project names is restored with those names skipped, and
// none of them reaches a branch, the disk or the scopes.
TEST_F(HandlerSafety, AlbumRestoreSkipsManifestNamesThatAreNotPlainSongs) {
  {
    // An album version whose manifest names files outside the project.
    auto repo = git::open_repo(project_);
    // The version is written through the library before the daemon starts, since no command would
    // accept these names.
    ASSERT_TRUE(repo);
    scopes::ScopeState scope;
    // Every bad name points at main, so a restore that followed them would touch the victim or
    // create "a".
    for (const char* name : {"../victim.als", "a/b.als", ".."}) scope.set_file_branch(name, "main");
    ASSERT_TRUE(versions::create_version(**repo, scope, "evil", std::nullopt));
  }
  start();
  const std::string branches_before = git("for-each-ref --format='%(refname)' refs/heads");
  // The restore as a whole succeeds; only the bad entries are dropped.
  EXPECT_EQ(error_of({{"cmd", "version_restore"}, {"repo", "Demo"}, {"name", "evil"}}), "<ok>");
  EXPECT_EQ(git("for-each-ref --format='%(refname)' refs/heads"), branches_before);
  expect_victim_untouched();
  EXPECT_FALSE(fs::exists(project_ / "a"));
  const std::string scopes = read_file(env_.state / "state" / "Demo" / "scopes.json");
  EXPECT_EQ(scopes.find("victim"), std::string::npos) << scopes;
  EXPECT_EQ(scopes.find("a/b.als"), std::string::npos) << scopes;
  // The skip is reported in the daemon's output with the same words as a direct refusal.
  EXPECT_NE(daemon_->output().find("Restore skipped: Invalid song file name: ../victim.als"), std::string::npos);
}

// ---- Merges --------------------------------------------------------------------

// Song.als with the variations main (scoped, on disk) and alt, alt muting the
// first track, so that alt merges into main cleanly.
class MergeSafety : public HandlerSafety {
 protected:
  // The daemon is started in SetUp, then alt is branched from main and given one muted track, so
  // alt is ahead of main with a clean change.
  void SetUp() override {
    HandlerSafety::SetUp();
    start();
    git("branch song/Song.als/alt song/Song.als/main");
    testing::SetSpec alt = testing::full_set();
    alt.tracks[0].muted = true;
    commit_to("song/Song.als/alt", "Song.als", testing::als_bytes(alt));
  }
  // Commits straight to a branch through the library while the daemon is running, bypassing any
  // save detection.
  void commit_to(const std::string& branch, const std::string& file, const std::string& bytes) {
    auto repo = git::open_repo(project_);
    ASSERT_TRUE(repo);
    auto tip = git::commit_bytes_to_branch(**repo, branch, file, bytes, "save", std::nullopt);
    ASSERT_TRUE(tip) << tip.error().message();
  }
  json song_command(const std::string& cmd, const std::string& from, const std::string& into) {
    return {{"cmd", cmd}, {"repo", "Demo"}, {"file", "Song.als"}, {"from", from}, {"into", into}};
  }
  json pending() { return send({{"cmd", "merge_pending"}, {"repo", "Demo"}}); }
  // Adds loose and packed object counts, so any object a merge writes raises the total.
  std::size_t objects() {
    return std::stoul(git("count-objects -v | sed -n 's/^count: //p'")) +
           std::stoul(git("count-objects -v | sed -n 's/^in-pack: //p'"));
  }
};

// Bad names on either side of every merge command are refused, and no object, ref or pending merge
// is left.
TEST_F(MergeSafety, VariationNamesOfAnotherSongOrNoSongReachNoBranch) {
  const Snapshot before = snapshot();
  const std::size_t objects_before = objects();
  const std::vector<std::string> bad = {"song/Other.als/main", "song/Other.als/x", "song/", "song/Song.als/",
                                        "song/Song.als/???", "???", "...", "main~1", "HEAD", "main^{commit}", ""};
  for (const std::string& name : bad) {
    // The bad name is tried as from, as into, and as both sides.
    for (const auto& [from, into] : {std::pair{name, std::string("main")}, std::pair{std::string("alt"), name},
                                     std::pair{name, name}}) {
      for (const char* cmd : {"merge", "merge_preview", "merge_apply"}) {
        const json reply = send(song_command(cmd, from, into));
        EXPECT_EQ(reply.value("type", ""), "error") << cmd << " " << from << "→" << into << " " << reply.dump();
      }
      // A plan over a name that is valid but no variation is the whole-file fallback.
      const json plan = send(song_command("merge_plan", from, into));
      if (plan.value("type", "") != "error") {
        EXPECT_EQ(plan.value("fingerprint", "?"), "") << plan.dump();
        EXPECT_EQ(plan.value("clean", true), false) << plan.dump();
      }
    }
  }
  EXPECT_EQ(snapshot(), before);
  // Unchanged object counts show that no refused merge wrote even a blob before failing.
  EXPECT_EQ(objects(), objects_before);
  EXPECT_EQ(pending()["from"], nullptr);
  expect_victim_untouched();
}

TEST_F(MergeSafety, AMergeWritesOnlyIntoABranch) {
  // Both sides changed Other.als: a conflict, then Song.als to take over.
  commit_to("song/Song.als/alt", "Other.als", "other-alt");
  commit_to("song/Song.als/main", "Other.als", "other-main");
  const Snapshot before = snapshot();
  const std::size_t objects_before = objects();
  // Without a song name the sides are revisions; only a branch can take commits.
  for (const std::string into : {"HEAD", "main~0", "song/Song.als/main~0", "song/Song.als/main^{commit}",
                                 "refs/heads/song/Song.als/main", "@", "nope"}) {
    const json reply = send({{"cmd", "merge"}, {"repo", "Demo"}, {"from", "song/Song.als/alt"}, {"into", into}});
    EXPECT_EQ(reply.value("type", ""), "error") << into << " " << reply.dump();
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(objects(), objects_before);
  EXPECT_EQ(pending()["from"], nullptr);

  // Nor is one the side read from: a tag or an expression is no variation.
  for (const std::string from : {"song/Song.als/alt~0", "song/Song.als/alt^{commit}", "HEAD"}) {
    const json reply = send({{"cmd", "merge"}, {"repo", "Demo"}, {"from", from}, {"into", "song/Song.als/main"}});
    // The words name the side and say no branch of that name exists.
    EXPECT_EQ(reply.value("message", ""), "Cannot resolve '" + from + "': no branch of that name") << reply.dump();
  }
  EXPECT_EQ(snapshot(), before);

  const json merged = send({{"cmd", "merge"}, {"repo", "Demo"}, {"from", "song/Song.als/alt"},
                            {"into", "song/Song.als/main"}});
  // Song.als merges on its own, and Other.als is the one conflict held pending.
  EXPECT_EQ(merged.value("auto_merged", 0), 1) << merged.dump();
  EXPECT_EQ(merged["conflicts"][0]["id"], "Other.als") << merged.dump();
  EXPECT_EQ(pending()["into"], "song/Song.als/main");
  // After the merge main's Song.als matches alt's, the muted track carried over.
  EXPECT_EQ(git("rev-parse song/Song.als/main:Song.als"), git("rev-parse song/Song.als/alt:Song.als"));
  // Other.als's own song branch is not touched by a merge made through Song.als.
  EXPECT_EQ(git("rev-parse song/Other.als/main"), git("rev-parse main"));
  testing::expect_fsck_clean(project_);
}

// Merging a variation into itself or into a descendant reports nothing merged and changes no ref.
TEST_F(MergeSafety, AVariationAlreadyMergedChangesNothing) {
  // alt into itself, and main (an ancestor of alt) into alt.
  for (const char* from : {"alt", "main", "song/Song.als/main"}) {
    const Snapshot before = snapshot();
    for (const char* cmd : {"merge", "merge_apply"}) {
      const json reply = send(song_command(cmd, from, "alt"));
      // A default of 7 makes a reply without auto_merged fail the check.
      EXPECT_EQ(reply.value("auto_merged", 7), 0) << cmd << " " << reply.dump();
      EXPECT_EQ(snapshot(), before) << cmd << " " << from;
    }
  }
  EXPECT_EQ(pending()["from"], nullptr);
}

TEST_F(MergeSafety, ApplyIgnoresIdsAndPicksThePlanDoesNotHold) {
  // A clean plan for alt into main gives the fingerprint that apply must echo back.
  const json plan = send(song_command("merge_plan", "alt", "main"));
  ASSERT_EQ(plan.value("clean", false), true) << plan.dump();
  const Snapshot before = snapshot();

  json apply = song_command("merge_apply", "alt", "main");
  // The plan of the other direction, and texts that are no plan at all.
  const json reverse = send(song_command("merge_plan", "main", "alt"));
  // The reverse plan's fingerprint and texts that are no fingerprint are all met with the "song
  // changed" refusal.
  for (const json& fingerprint : {reverse["fingerprint"], json("a:b:c"), json("../victim.als")}) {
    apply["fingerprint"] = fingerprint;
    EXPECT_EQ(error_of(apply), "The song changed while the merge review was open — 'Song.als' has newer saves. "
                               "Reopen the merge to review the current changes.")
        << fingerprint;
  }
  apply["fingerprint"] = plan["fingerprint"];
  // Sides other than the exact lowercase "from" or "into" are refused by name.
  for (const char* side : {"both", "", "FROM"}) {
    apply["picks"] = json::array({{{"key_id", "ghost"}, {"side", side}}});
    EXPECT_EQ(error_of(apply), std::string("Invalid side '") + side + "' — expected 'from' or 'into'");
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(pending()["from"], nullptr);

  // Approved ids and picks that name nothing in the plan are ignored, so the clean merge goes
  // ahead.
  apply["approved_ids"] = json::array({"nope", "../victim.als", ""});
  apply["picks"] = json::array({{{"key_id", "ghost"}, {"side", "from"}}});
  const json merged = send(apply);
  EXPECT_EQ(merged.value("auto_merged", 0), 1) << merged.dump();
  // The reply has no "skipped" key even though the ids above matched nothing.
  EXPECT_FALSE(merged.contains("skipped")) << merged.dump();
  EXPECT_EQ(git("rev-parse song/Other.als/main"), git("rev-parse main"));
  expect_victim_untouched();
}

TEST_F(MergeSafety, RequestsAgainstAPendingMergeTouchOnlyWhatItHolds) {
  // Both sides change the first track's volume, so merging alt into main conflicts on Song.als.
  testing::SetSpec main = testing::full_set();
  main.tempo = 99;
  main.tracks[0].volume = 0.1;
  testing::SetSpec alt = testing::full_set();
  alt.tracks[0].volume = 0.9;
  commit_to("song/Song.als/main", "Song.als", testing::als_bytes(main));
  commit_to("song/Song.als/alt", "Song.als", testing::als_bytes(alt));
  const json merged = send(song_command("merge", "alt", "main"));
  ASSERT_FALSE(merged.value("conflicts", json::array()).empty()) << merged.dump();
  // The pending merge is kept so the end can check that no request altered it.
  const json held = pending();
  const Snapshot before = snapshot();

  struct Case {
    json command;
    std::string expected;
  } cases[] = {
      {{{"cmd", "resolve"}, {"conflict_id", "Other.als"}, {"choice", "TakeLeft"}},
       "No pending conflict for file 'Other.als' in repo 'Demo'"},
      {{{"cmd", "resolve"}, {"conflict_id", "../victim.als"}, {"choice", "TakeLeft"}},
       "No pending conflict for file '../victim.als' in repo 'Demo'"},
      {{{"cmd", "resolve"}, {"conflict_id", "./Song.als"}, {"choice", "TakeBase"}},
       "No pending conflict for file './Song.als' in repo 'Demo'"},
      {{{"cmd", "resolve"}, {"conflict_id", ""}, {"choice", "TakeRight"}},
       "No pending conflict for file '' in repo 'Demo'"},
      {{{"cmd", "resolve"}, {"repo", "Ghost"}, {"conflict_id", "Song.als"}, {"choice", "TakeLeft"}},
       "No pending merge for repo 'Ghost'"},
      {{{"cmd", "merge_apply"}, {"file", "Other.als"}, {"from", "main"}, {"into", "x"}},
       "A merge is already in progress for 'Demo'. Resolve its conflicts first."},
      {{{"cmd", "merge"}, {"file", "Other.als"}, {"from", "main"}, {"into", "x"}},
       "A merge is already in progress for 'Demo'. Resolve its conflicts first."},
      {{{"cmd", "merge_abort"}, {"repo", "Ghost"}}, "<ok>"},
  };
  for (auto& c : cases) {
    // The default repo is added only where a case did not name its own, so the Ghost cases keep
    // theirs.
    if (!c.command.contains("repo")) c.command["repo"] = "Demo";
    EXPECT_EQ(error_of(c.command), c.expected) << c.command.dump();
  }
  // Choices are matched exactly, so a wrong case or an unknown choice is an error.
  for (const char* choice : {"TakeBoth", "takeleft", ""}) {
    const json reply =
        send({{"cmd", "resolve"}, {"repo", "Demo"}, {"conflict_id", "Song.als"}, {"choice", choice}});
    EXPECT_EQ(reply.value("type", ""), "error") << reply.dump();
  }
  EXPECT_EQ(send({{"cmd", "merge_pending"}, {"repo", "Ghost"}})["from"], nullptr);
  // The whole pending merge, not just its sides, must be what it was before these requests.
  EXPECT_EQ(pending(), held);
  EXPECT_EQ(snapshot(), before);
  expect_victim_untouched();
}

}  // namespace
}  // namespace tarno
