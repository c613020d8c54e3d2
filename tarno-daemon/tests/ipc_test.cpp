// Client connections: one connection served over a socket pair in this
// process, and the real daemon for what happens around the socket file.

#include "ipc.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "fixtures/daemon_process.hpp"
#include "fixtures/log_capture.hpp"
#include "fixtures/support.hpp"
#include "models/event.hpp"

namespace tarno::ipc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

using tarno::testing::LogCapture;

// handle_connection on one end of a socket pair; the test is the client.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    tarno::testing::use_temp_home_and_state(dir_.path());
  }
  void TearDown() override {
    close_client();
    if (server_.joinable()) server_.join();
  }

  void start() {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client_ = platform::Fd(fds[0]);
    server_ = std::thread([this, fd = fds[1]] {
      result_ = handle_connection(platform::Fd(fd), state_);
    });
    // The connection has subscribed once it has answered.
    send(R"({"cmd":"launchd_status"})" "\n");
    ASSERT_EQ(line(), R"({"type":"launchd_info","installed":false})");
  }
  void send(std::string_view bytes) {
    ASSERT_EQ(::send(client_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void close_writing() { ::shutdown(client_.get(), SHUT_WR); }
  void close_client() { client_.reset(); }

  // The next line without its line feed; nothing at end of stream or time-out.
  std::optional<std::string> line(std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string out = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return out;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{client_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char block[65536];
      ssize_t n = ::read(client_.get(), block, sizeof block);
      if (n <= 0) return std::nullopt;
      buffer_.append(block, static_cast<std::size_t>(n));
    }
  }
  void broadcast(std::string message) { state_.events.send(models::events::Error{.message = std::move(message)}); }
  // Waits for the server side to end and gives its result.
  Result<void> finished() {
    server_.join();
    return std::move(*result_);
  }

  TempDir dir_;
  handlers::DaemonState state_{{}};
  platform::Fd client_;
  std::thread server_;
  std::optional<Result<void>> result_;
  std::string buffer_;
};

TEST_F(Connection, LinesAreFramedAndAnsweredInOrder) {
  LogCapture log;
  start();
  send(R"({"cmd":"push","repo":"a"})" "\r\n");
  EXPECT_EQ(line(), R"j({"type":"error","message":"Push not yet implemented (Phase 3)"})j");

  // Back to back in one write: two replies in request order.
  send(R"({"cmd":"pull","repo":"a"})" "\n" R"({"cmd":"push","repo":"a"})" "\n");
  EXPECT_EQ(line(), R"j({"type":"error","message":"Pull not yet implemented (Phase 3)"})j");
  EXPECT_EQ(line(), R"j({"type":"error","message":"Push not yet implemented (Phase 3)"})j");

  // Two objects on one line: one error reply, and neither command runs.
  send(R"({"cmd":"launchd_status"} {"cmd":"push","repo":"a"})" "\n");
  auto reply = line();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with(R"({"type":"error","message":"Invalid command: )")) << *reply;
  EXPECT_NE(reply->find("trailing characters"), std::string::npos) << *reply;

  // An empty line is a request like any other.
  send("\n");
  reply = line();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with(R"({"type":"error","message":"Invalid command: )")) << *reply;

  // A request split over writes, and a last line without its line feed.
  send(R"({"cmd":"push",)");
  EXPECT_FALSE(line(200ms));
  send(R"("repo":"a"})" "\n" R"({"cmd":"launchd_status"})");
  EXPECT_EQ(line(), R"j({"type":"error","message":"Push not yet implemented (Phase 3)"})j");
  close_writing();
  EXPECT_EQ(line(), R"({"type":"launchd_info","installed":false})");
  EXPECT_FALSE(line());
  EXPECT_TRUE(finished());
  EXPECT_NE(log.text().find("Client disconnected"), std::string::npos);
}

// A line that is no text is answered like any other bad request, and the
// connection serves the next one.
TEST_F(Connection, InvalidUtf8IsAnsweredAndTheConnectionGoesOn) {
  start();
  for (std::string_view bad : {"{\"cmd\":\"push\",\"repo\":\"\xff\"}\n", "\xc3\r\n",
                               "{\"cmd\":\"status\",\"repo\":\"\xed\xa0\x80\"}\n"}) {
    send(bad);
    EXPECT_EQ(line(), R"({"type":"error","message":"Invalid command: the request is not valid UTF-8"})");
  }
  send(R"({"cmd":"launchd_status"})" "\n");
  EXPECT_EQ(line(), R"({"type":"launchd_info","installed":false})");
  // A last line without its line feed is answered too.
  send("\xff");
  close_writing();
  EXPECT_EQ(line(), R"({"type":"error","message":"Invalid command: the request is not valid UTF-8"})");
  EXPECT_TRUE(finished());
}

TEST_F(Connection, EventsReachOnlyClientsConnectedBeforeThem) {
  broadcast("before");
  start();
  broadcast("after");
  EXPECT_EQ(line(), R"({"event":"error","message":"after"})");
  send(R"({"cmd":"launchd_status"})" "\n");
  EXPECT_EQ(line(), R"({"type":"launchd_info","installed":false})");
}

TEST_F(Connection, StalledClientLosesTheOldestEventsAndIsWarned) {
  LogCapture log;
  start();
  // Large events fill the socket while the client does not read, so the
  // connection stalls in a write and its inbox overflows.
  constexpr int kEvents = 400;
  const std::string padding(16 * 1024, 'x');
  for (int i = 0; i < kEvents; ++i) broadcast(fmt::format("{:03}:{}", i, padding));
  std::vector<int> seen;
  while (seen.empty() || seen.back() != kEvents - 1) {
    auto next = line();
    ASSERT_TRUE(next) << "after " << seen.size() << " events";
    auto colon = next->find(':', 30);
    ASSERT_NE(colon, std::string::npos) << next->substr(0, 80);
    seen.push_back(std::stoi(next->substr(colon - 3, 3)));
  }
  ASSERT_LT(seen.size(), static_cast<std::size_t>(kEvents));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // The newest 64 always arrive; what was lost was older than them.
  std::vector<int> tail(seen.end() - 64, seen.end());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(tail[i], kEvents - 64 + i);
  // One warning per time the connection found events lost, with their number.
  std::istringstream text(log.text());
  std::size_t dropped = 0;
  const std::string kWarning = "Client lagged — dropped events n=";
  for (std::string entry; std::getline(text, entry);)
    if (entry.starts_with(kWarning)) dropped += std::stoul(entry.substr(kWarning.size()));
  EXPECT_EQ(dropped, kEvents - seen.size());

  // The connection still answers.
  send(R"({"cmd":"launchd_status"})" "\n");
  EXPECT_EQ(line(), R"({"type":"launchd_info","installed":false})");
}

TEST(InstanceLock, SecondHolderIsRefused) {
  TempDir dir;
  auto socket = dir / "sub" / "daemon.sock";
  auto first = acquire_instance_lock(socket);
  ASSERT_TRUE(first) << first.error().message();
  struct stat st {};
  ASSERT_EQ(::stat((dir / "sub" / "daemon.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto second = acquire_instance_lock(socket);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "Another tarno-daemon instance is already running — exiting");
  first->reset();
  EXPECT_TRUE(acquire_instance_lock(socket));
}

TEST(Server, StalePlainFileIsReplacedBySocket) {
  TempDir dir;
  testing::DaemonEnv env{dir / "home", dir / "state"};
  fs::create_directories(env.home);
  fs::create_directories(env.state);
  testing::write_file(env.state / "daemon.sock", "left behind");
  testing::DaemonProcess daemon(env);
  testing::DaemonClient client(env.state / "daemon.sock", 10s);
  ASSERT_TRUE(client.connected()) << daemon.errors();
  EXPECT_EQ(client.request(R"({"cmd":"launchd_status"})"), R"({"type":"launchd_info","installed":false})");
  struct stat st {};
  ASSERT_EQ(::lstat((env.state / "daemon.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string out = daemon.output();
  EXPECT_NE(out.find("Removed stale socket file"), std::string::npos) << out;
  EXPECT_NE(out.find("No repos configured — watcher idle"), std::string::npos) << out;
}

TEST(Server, TooLongSocketPathEndsStartUp) {
  TempDir dir;
  testing::DaemonEnv env{dir / "home", dir / "state"};
  fs::create_directories(env.home);
  fs::create_directories(env.state);
  fs::path socket = dir.path() / std::string(120, 's') / "daemon.sock";
  testing::write_file(env.state / "config.toml", "socket_path = \"" + socket.string() + "\"\n");
  testing::DaemonProcess daemon(env);
  EXPECT_EQ(daemon.wait_exit(10s), 1);
  EXPECT_TRUE(daemon.errors().starts_with("Error: Failed to bind Unix socket: Socket path is too long"))
      << daemon.errors();
}

// Runs the daemon with exactly these variables until it answers, shuts it
// down, and gives its standard output.
std::string daemon_output_with(const std::vector<std::string>& vars, const fs::path& state) {
  std::vector<std::string> env = vars;
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  fs::path out = state.parent_path() / "out.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string program = testing::daemon_binary().string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  {
    testing::DaemonClient client(state / "daemon.sock", 10s);
    EXPECT_TRUE(client.connected());
    EXPECT_EQ(client.request(R"({"cmd":"shutdown"})"), R"({"type":"ok"})");
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return testing::read_file(out);
}

TEST(Startup, LogFilterFromEnvironmentElseConfiguration) {
  struct Case {
    const char* env;        // TARNO_LOG, or null for none
    const char* log_level;  // in config.toml
    bool info_lines;
  };
  const Case kCases[] = {
      {"warn", "info", false},     {"warning", "info", false}, {"ERROR", "info", false},
      {"debug", "error", true},    {"bogus", "info", true},    {"bogus", "warn", false},
      {nullptr, "warning", false}, {nullptr, "info", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " / " + c.log_level);
    TempDir dir;
    fs::create_directories(dir / "state");
    testing::write_file(dir / "state" / "config.toml", fmt::format("log_level = \"{}\"\n", c.log_level));
    std::vector<std::string> vars = {"HOME=" + dir.path().string(), "TARNO_DIR=" + (dir / "state").string(),
                                     "PATH=/usr/bin:/bin"};
    if (c.env) vars.push_back(std::string("TARNO_LOG=") + c.env);
    std::string out = daemon_output_with(vars, dir / "state");
    EXPECT_EQ(out.find("TARNO daemon starting") != std::string::npos, c.info_lines) << out;
  }
}

}  // namespace
}  // namespace tarno::ipc
