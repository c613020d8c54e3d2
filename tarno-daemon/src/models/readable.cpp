/*
 * Passes short texts through; longer ones become a prefix cut between characters, the cut mark and
 * eight hex digits of a digest of the whole text.
 */
#include "models/readable.hpp"

#include <fmt/format.h>

#include "digest/digest.hpp"
#include "utf8.hpp"

namespace tarno::models {

namespace {

constexpr std::string_view kCutMark = "… #";
constexpr std::size_t kDigestDigits = 8;

}  // namespace

std::string readable_text(std::string_view text) {
  if (text.size() <= kReadableBytes) return std::string(text);
  const digest::Sha256 whole = digest::sha256(text);
  // The prefix leaves room for the mark and the digits, so the result stays within kReadableBytes.
  const std::string_view head =
      utf8::prefix(text, kReadableBytes - kCutMark.size() - kDigestDigits);
  return fmt::format("{}{}{:02x}{:02x}{:02x}{:02x}", head, kCutMark, whole[0], whole[1], whole[2],
                     whole[3]);
}

}  // namespace tarno::models
