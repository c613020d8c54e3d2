// libFuzzer target for the cutting of names (models/readable): any text
// comes back whole when short, else at most kReadableBytes long, as a start
// of itself cut between characters and the mark of its digest; a cut text
// comes back as it is, and valid UTF-8 stays valid.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "digest/digest.hpp"
#include "models/readable.hpp"
#include "utf8.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kCutMark = "… #";
// A valid text's cut backs off at most the three continuation bytes of one
// character.
constexpr std::size_t kMostBackedOff = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarno;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string cut = models::readable_text(text);
  check(cut.size() <= models::kReadableBytes);
  check(models::readable_text(cut) == cut);
  if (text.size() <= models::kReadableBytes) {
    check(cut == text);
    return 0;
  }
  const digest::Sha256 whole = digest::sha256(text);
  const std::string mark = fmt::format("{}{:02x}{:02x}{:02x}{:02x}", kCutMark, whole[0], whole[1], whole[2], whole[3]);
  check(cut.size() > mark.size() - 1 && std::string_view(cut).ends_with(mark));
  const std::string_view head = std::string_view(cut).substr(0, cut.size() - mark.size());
  check(text.starts_with(head));
  if (utf8::is_valid(text)) {
    check(utf8::is_valid(cut));
    check(head.size() + kMostBackedOff >= models::kReadableBytes - mark.size());
  }
  return 0;
}
