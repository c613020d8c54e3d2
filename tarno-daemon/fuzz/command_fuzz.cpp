// Request lines from the fuzzer: reading one must never crash, and must give
// exactly one outcome, a command or a fault, whose reply line is one line of
// valid UTF-8. A line that is no JSON at all must never read as a command.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/command.hpp"
#include "models/response.hpp"
#include "utf8.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_reply_line(const std::string& line) {
  check(!line.empty() && line.back() == '\n');
  check(line.find('\n') == line.size() - 1);
  check(tarno::utf8::is_valid(line));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarno::models;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  // The connection splits on line feeds and refuses lines that are not UTF-8,
  // so only such lines reach the reader.
  if (line.find('\n') != std::string_view::npos || !tarno::utf8::is_valid(line)) return 0;

  auto command = Command::deserialize(line);
  if (command) {
    check(nlohmann::json::accept(line));
    check(command->name() == command_names()[command->kind.index()].cmd);
    const std::string text = debug_text(*command);
    check(text.starts_with(command->kind_name()));
    check(text.find('\n') == std::string::npos);
    // Reading is deterministic and keeps no state between lines.
    auto again = Command::deserialize(line);
    check(again && *again == *command);
  } else {
    const std::string message = command.error().message();
    check(!message.empty());
    check_reply_line(reply_line(error_response("Invalid command: " + message)));
  }
  return 0;
}
