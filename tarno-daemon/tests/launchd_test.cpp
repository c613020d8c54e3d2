/*
 * Exercises the agent install commands and the two service-file renderers. As the first test
 * expects, install_plist writes a systemd user unit under HOME, while load_plist and
 * uninstall_plist run systemctl. The LaunchAgent fixture points HOME and PATH into a fresh
 * temporary folder, so those calls reach a fake systemctl script that logs each argument list. The
 * render tests call the plist and unit renderers directly with an AgentSpec and check their
 * escaping.
 */
#include "launchd.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>

#include "fixtures/support.hpp"
#include "platform/agent.hpp"

namespace tarno::launchd {
namespace {

namespace fs = std::filesystem;
using tarno::testing::read_file;
using tarno::testing::TempDir;
using tarno::testing::write_file;

// A home folder of its own and a fake systemctl on PATH that records its calls
// and fails `enable` when told to.
class LaunchAgent : public ::testing::Test {
 protected:
  // setenv and unsetenv change the whole process, so each test resets PATH, HOME and FAKE_LOG and
  // clears FAKE_FAIL and TARNO_DIR that an earlier test may have set.
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "home");
    // The script appends one line of arguments per call to FAKE_LOG and, when FAKE_FAIL is set and
    // $2 is enable, as in "--user enable ...", prints to stderr and exits 1; chmod then makes it
    // executable.
    write_file(dir_ / "bin" / "systemctl",
               "#!/bin/sh\necho \"$@\" >> \"$FAKE_LOG\"\n"
               "if [ \"$2\" = enable ] && [ -n \"$FAKE_FAIL\" ]; then echo 'unit is masked' >&2; exit 1; fi\n");
    ::chmod((dir_ / "bin" / "systemctl").c_str(), 0755);
    ::setenv("PATH", ((dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("FAKE_LOG", log().c_str(), 1);
    ::unsetenv("FAKE_FAIL");
    ::unsetenv("TARNO_DIR");
  }
  fs::path log() const { return dir_ / "systemctl.log"; }
  // The script creates the log only on its first call, so a missing file means no calls yet.
  std::string calls() const { return fs::exists(log()) ? read_file(log()) : ""; }
  TempDir dir_;
};

TEST_F(LaunchAgent, InstallLoadUninstallRoundTrip) {
  fs::path program = dir_ / "tarno-daemon";
  ASSERT_TRUE(install_plist(program));
  ASSERT_TRUE(is_installed());
  fs::path unit = *plist_path();
  EXPECT_EQ(unit, dir_ / "home/.config/systemd/user/com.tarno.daemon.service");
  std::string text = read_file(unit);
  EXPECT_NE(text.find("ExecStart=\"" + program.string() + "\"\n"), std::string::npos);
  EXPECT_NE(text.find("Environment=TARNO_LOG=info\n"), std::string::npos);
  EXPECT_NE(text.find("Restart=always\n"), std::string::npos);
  EXPECT_NE(text.find("StandardOutput=append:" + (dir_ / "home/.tarno/daemon.log").string()),
            std::string::npos);
  ASSERT_TRUE(install_plist(program));  // installing twice writes the same file
  EXPECT_EQ(read_file(unit), text);

  ASSERT_TRUE(load_plist());
  // load_plist reloads the user configuration before enabling, and --now also starts the unit.
  EXPECT_EQ(calls(), "--user daemon-reload\n--user enable --now com.tarno.daemon.service\n");

  ASSERT_TRUE(uninstall_plist());
  EXPECT_FALSE(is_installed());  // inert before anything is stopped
  (void)tarno::testing::wait_until([&] { return calls().find("stop") != std::string::npos; }, std::chrono::seconds(5));
  // The stop is sent with --no-block and may be logged after uninstall returns, so the log is
  // polled for up to 5 seconds and these expectations judge the result.
  EXPECT_NE(calls().find("--user disable com.tarno.daemon.service\n"), std::string::npos);
  EXPECT_NE(calls().find("--user --no-block stop com.tarno.daemon.service\n"), std::string::npos);
}

TEST_F(LaunchAgent, FailuresSayWhy) {
  // With no unit file, load_plist fails before running systemctl.
  EXPECT_EQ(load_plist().error().message(), "Plist not installed — run install first");
  ASSERT_TRUE(uninstall_plist());  // nothing installed: succeeds and runs nothing
  EXPECT_EQ(calls(), "");

  ASSERT_TRUE(install_plist(dir_ / "tarno-daemon"));
  ::setenv("FAKE_FAIL", "1", 1);
  // The fake's stderr text, trailing newline included, is appended to the message.
  EXPECT_EQ(load_plist().error().message(), "systemctl enable failed: unit is masked\n");

  ::setenv("TARNO_DIR", (dir_ / "state").c_str(), 1);
  // This removes the unit installed above before the install under TARNO_DIR is tried.
  ASSERT_TRUE(uninstall_plist());
  ASSERT_TRUE(install_plist(dir_ / "other"));  // sandboxed: writes nothing
  EXPECT_FALSE(is_installed());
}

// Each string value is XML-escaped, & becoming &amp;, nesting is indented by four spaces, and the
// log variable is set to info.
TEST(LaunchdPlist, RendersByteExactWithEscapedValues) {
  std::string plist = platform::render_launchd_plist(platform::AgentSpec{
      .label = "com.tarno.daemon",
      .program = "/Users/a&b/bin/tarno-daemon",
      .log_path = "/Users/a&b/.tarno/daemon.log",
      .err_path = "/Users/a&b/.tarno/daemon.err",
      .log_env_name = "TARNO_LOG",
  });
  EXPECT_EQ(plist,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "    <key>Label</key>\n"
            "    <string>com.tarno.daemon</string>\n"
            "    <key>ProgramArguments</key>\n"
            "    <array>\n"
            "        <string>/Users/a&amp;b/bin/tarno-daemon</string>\n"
            "    </array>\n"
            "    <key>RunAtLoad</key>\n"
            "    <true/>\n"
            "    <key>KeepAlive</key>\n"
            "    <true/>\n"
            "    <key>StandardOutPath</key>\n"
            "    <string>/Users/a&amp;b/.tarno/daemon.log</string>\n"
            "    <key>StandardErrorPath</key>\n"
            "    <string>/Users/a&amp;b/.tarno/daemon.err</string>\n"
            "    <key>EnvironmentVariables</key>\n"
            "    <dict>\n"
            "        <key>TARNO_LOG</key>\n"
            "        <string>info</string>\n"
            "    </dict>\n"
            "</dict>\n"
            "</plist>\n");
}

TEST(SystemdUnit, QuotesProgramAndEscapesSpecifiers) {
  std::string unit = platform::render_agent_file(platform::AgentSpec{
      .label = "com.tarno.daemon",
      .program = "/home/a b/100%/tarno-daemon",
      .log_path = "/home/a b/.tarno/daemon.log",
      .err_path = "/home/a b/.tarno/daemon.err",
      .log_env_name = "TARNO_LOG",
  });
  // The path is wrapped in double quotes so its space survives, and % is doubled because systemd
  // reads % as the start of a specifier.
  EXPECT_NE(unit.find("ExecStart=\"/home/a b/100%%/tarno-daemon\"\n"), std::string::npos);
}

}  // namespace
}  // namespace tarno::launchd
