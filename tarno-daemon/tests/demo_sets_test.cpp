// The demo's song history, written by tarno-demo-sets through a real daemon:
// three saves on main, a song version, a variation that adds a track and
// renames one that main renames too, an album version; the variation's merge
// plan into main holds one pick. A second run changes nothing.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "config.hpp"
#include "fixtures/daemon_process.hpp"
#include "fixtures/git_repo.hpp"
#include "fixtures/support.hpp"
#include "git/git.hpp"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

// Gives each test its own temporary home, state directory and project folder named "Demo Project",
// and points TARNO_DIR and HOME at them. It makes the folder a git repository registered as
// "Demo", then starts a daemon and a client on the state directory's daemon.sock.
class DemoSets : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = testing::DaemonEnv{dir_.path() / "home", dir_.path() / "state"};
    project_ = dir_.path() / "Demo Project";
    fs::create_directories(env_.home);
    fs::create_directories(project_);
    ::setenv("TARNO_DIR", env_.state.c_str(), 1);
    ::setenv("HOME", env_.home.c_str(), 1);
    // A fatal ASSERT inside SetUp makes gtest skip the test body, so a repository that cannot be
    // created or registered stops the test before any daemon starts.
    ASSERT_TRUE(git::init_repo(project_));
    ASSERT_TRUE(config::register_repo(project_, "Demo"));
    daemon_ = std::make_unique<testing::DaemonProcess>(env_);
    client_ = std::make_unique<testing::DaemonClient>(env_.state / "daemon.sock", 10s);
    // The daemon's error output is added to the failure, so a daemon that never opened its socket
    // shows why.
    ASSERT_TRUE(client_->connected()) << daemon_->errors();
  }
  void TearDown() override { ::unsetenv("TARNO_DIR"); }

  int run_tool() {
    // Adjacent literals splice the tool path from TARNO_DEMO_SETS into the command at compile
    // time. Every argument is single-quoted, so the space in "Demo Project" reaches the tool as
    // part of one argument. The tool's standard output is sent to /dev/null.
    const std::string command = "'" TARNO_DEMO_SETS "' '" + project_.string() + "' Demo '" +
                                (env_.state / "daemon.sock").string() + "' >/dev/null";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code: a normal exit with 0 gives 0 here. A
    // tool ended by a signal gives -1, which no test accepts.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Adds the repo name to each command, sends it as one JSON line and parses the single reply
  // line. With no reply it records a non-fatal failure and returns a null json instead of parsing,
  // so the caller's own checks fail and print the dump.
  json request(json command) {
    command["repo"] = "Demo";
    auto line = client_->request(command.dump(), 20s);
    EXPECT_TRUE(line) << daemon_->errors();
    return line ? json::parse(*line) : json();
  }

  testing::TempDir dir_;
  testing::DaemonEnv env_;
  fs::path project_;
  std::unique_ptr<testing::DaemonProcess> daemon_;
  std::unique_ptr<testing::DaemonClient> client_;
};

TEST_F(DemoSets, WritesAHistoryWhoseMergeHoldsAPick) {
  ASSERT_EQ(run_tool(), 0) << daemon_->errors();

  json variations = request({{"cmd", "variation_list"}, {"file", "Demo Song.als"}});
  ASSERT_EQ(variations["type"], "branches") << variations.dump();
  std::map<std::string, std::string> heads;
  // Maps each branch name to its head commit. The map is kept for the comparison after the second
  // run.
  for (const auto& branch : variations["branches"]) heads[branch["name"]] = branch["head_commit"];
  ASSERT_EQ(heads.size(), 2u) << variations.dump();
  ASSERT_TRUE(heads.contains("chorus-idea"));

  json versions = request({{"cmd", "song_version_list"}, {"file", "Demo Song.als"}});
  ASSERT_EQ(versions["tags"].size(), 1u) << versions.dump();
  EXPECT_EQ(versions["tags"][0]["name"], "demo-v1");
  EXPECT_NE(versions["tags"][0]["commit"], heads["main"]);  // main saved again after it
  json albums = request({{"cmd", "version_list"}});
  ASSERT_EQ(albums["versions"].size(), 1u) << albums.dump();
  EXPECT_EQ(albums["versions"][0]["name"], "first demo mix");

  // Both branches renamed the track "Keys", so that rename is the plan's single pick and carries
  // each side's summary. The track added on the variation only shows among the plan's changes.
  json plan = request({{"cmd", "merge_plan"}, {"file", "Demo Song.als"}, {"from", "chorus-idea"}, {"into", "main"}});
  ASSERT_EQ(plan["type"], "merge_plan_result") << plan.dump();
  ASSERT_EQ(plan["picks"].size(), 1u) << plan.dump();
  EXPECT_EQ(plan["picks"][0]["from_summary"], "~ Track renamed: \"Keys\" → \"Chorus Keys\"");
  EXPECT_EQ(plan["picks"][0]["into_summary"], "~ Track renamed: \"Keys\" → \"Verse Keys\"");
  bool added = false;
  // ORs over every change, so the added track may sit anywhere in the list.
  for (const auto& change : plan["changes"])
    added |= change["summary"] == "+ Track added: \"Chorus Lead\"";
  EXPECT_TRUE(added) << plan.dump();

  // Run again (as every start of the demo does): the history stays as it is.
  ASSERT_EQ(run_tool(), 0);
  json again = request({{"cmd", "variation_list"}, {"file", "Demo Song.als"}});
  // Each branch of the second listing must keep the head it had after the first run. A branch not
  // seen before would look up an empty head and fail.
  for (const auto& branch : again["branches"]) EXPECT_EQ(heads[branch["name"]], branch["head_commit"]);
}

// A daemon whose replies lack what the tool reads: the tool ends with a
// message naming the field, never with a crash.
TEST(DemoSetsReplies, AReplyWithoutItsFieldsEndsTheToolWithAMessage) {
  // A listener thread on a socket of its own answers whatever the tool sends with a status reply.
  // That reply has "discovered" but no "repos", so the test checks how the tool reads a reply.
  testing::TempDir dir;
  const fs::path socket = dir.path() / "d.sock";
  // SOCK_CLOEXEC keeps the listening descriptor out of the shell and the tool that std::system
  // starts.
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most sizeof sun_path minus one bytes are copied, so the last byte of the zero-initialised
  // address stays as the terminator.
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // Accepts one connection, reads one request of up to 4096 bytes and answers with a single
  // newline-ended line. A failed accept or an empty read sends nothing.
  std::thread daemon([listener] {
    int peer = ::accept(listener, nullptr, nullptr);
    char request[4096];
    if (peer >= 0 && ::read(peer, request, sizeof request) > 0) {
      const std::string reply = "{\"type\":\"status\",\"discovered\":[]}\n";
      (void)::write(peer, reply.data(), reply.size());
    }
    if (peer >= 0) ::close(peer);
  });
  // The tool's stderr is redirected to this file, so its message can be searched after it exits.
  const fs::path errors = dir.path() / "errors.txt";
  const std::string command = "'" TARNO_DEMO_SETS "' '" + (dir.path() / "Project").string() + "' Demo '" +
                              socket.string() + "' >/dev/null 2>'" + errors.string() + "'";
  const int status = std::system(command.c_str());
  // The thread is joined before the listener is closed, so the close never cuts into its exchange.
  daemon.join();
  ::close(listener);
  ASSERT_TRUE(WIFEXITED(status));
  // The tool must exit with status 1 and leave a message naming the missing 'repos' field, not end
  // by a signal.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(testing::read_file(errors).find("lacks 'repos'"), std::string::npos) << testing::read_file(errors);
}

}  // namespace
}  // namespace tarno
