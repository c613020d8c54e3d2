/*
 * Turns free text into branch names and checks names against git's reference rules, reading UTF-8
 * character by character, where a malformed byte counts as one opaque character.
 * sanitize_branch_name collapses white-space runs into "-", drops control and reference-breaking
 * characters, replaces ".." and "@{", and trims "-", "." and "/" at both ends. song_branch_slug
 * falls back to a hashed name when nothing usable remains. name_fault gives a readable reason a
 * name breaks the rules, or none; the other helpers trim white space, find control characters and
 * test for the .als extension.
 */
#include "git/naming.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace tarno::git {
namespace {

// Only reached with a real code point: a stray byte keeps code 0xFFFD, which is not listed.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_dropped(char32_t c) {
  // C0 and C1 control characters plus the ASCII characters git refuses in reference names; "/" and
  // "." are not among them.
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '*':
    case ':':
    case '?':
    case '[':
    case '\\':
    case '^':
    case '~':
      return true;
    default:
      return false;
  }
}

// One character of the text: its bytes and, when they are well-formed UTF-8,
// its code point. A stray byte stands for itself and is never white space or
// a control character.
struct Char {
  std::string_view bytes;
  char32_t code = 0xFFFD;
};

// i must be inside s. The lead byte sets the length, e.g. 0xC3 0xA9 gives len 2 and cp = (0x03 <<
// 6) | 0x29 = 0xE9.
Char next_char(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  char32_t cp = c;
  if (c >= 0x80) {
    if ((c & 0xE0) == 0xC0)
      len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
      len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
      len = 4, cp = c & 0x07;
    else
      return {s.substr(i, 1)};
    // A sequence cut off by the end of the text falls back to one stray byte.
    if (i + len > s.size()) return {s.substr(i, 1)};
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return {s.substr(i, 1)};
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by len, this rejects overlong forms (0xC0 0x80 decodes to 0, below 0x80), code
    // points past U+10FFFF and surrogates, each as one stray byte.
    constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {s.substr(i, 1)};
  }
  return {s.substr(i, len), cp};
}

// Scans left to right without overlap: "a...b" with ".." becomes "a-.b".
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.substr(i, from.size()) == from) {
      out += to;
      i += from.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

// `suffix` is compared as given; only the ASCII letters of `s` are folded to lower case.
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

Result<std::string> sanitize_branch_name(std::string_view text) {
  // White-space runs become one "-" (none at the ends).
  std::string joined;
  bool in_gap = false;
  for (std::size_t i = 0; i < text.size();) {
    const Char ch = next_char(text, i);
    i += ch.bytes.size();
    if (is_white_space(ch.code)) {
      in_gap = true;
      continue;
    }
    if (in_gap && !joined.empty()) joined += '-';
    in_gap = false;
    joined += ch.bytes;
  }
  // Control and ref-breaking characters go; "/" and "." stay.
  std::string cleaned;
  // Dropping comes after joining, so "a * b" becomes "a-*-b" and then "a--b".
  for (std::size_t i = 0; i < joined.size();) {
    const Char ch = next_char(joined, i);
    i += ch.bytes.size();
    if (!is_dropped(ch.code)) cleaned += ch.bytes;
  }
  cleaned = replace_all(cleaned, "..", "-");
  cleaned = replace_all(cleaned, "@{", "-");
  // Trims every leading and trailing "-", "." and "/", e.g. "-.a/b." becomes "a/b".
  const std::size_t first = cleaned.find_first_not_of("-./");
  if (first == std::string::npos)
    cleaned.clear();
  else
    cleaned = cleaned.substr(first, cleaned.find_last_not_of("-./") - first + 1);
  if (cleaned.empty() || cleaned == "@")
    return Error(fmt::format("'{}' has no characters usable in a branch name", text));
  return cleaned;
}

// A reference's file name holds at most this many bytes, its ".lock" included.
constexpr std::size_t kLongestNamePart = 250;

// Checks each "/"-separated part, then whole-name rules. The loop runs until `at` passes the end,
// so "a/" yields an empty last part; "a//b" yields an empty middle part.
std::optional<std::string> name_fault(std::string_view name) {
  if (name.empty() || name == "@") return "it holds no character a name can use";
  const bool parts = name.find('/') != std::string_view::npos;
  for (std::size_t at = 0; at <= name.size();) {
    const std::size_t slash = std::min(name.find('/', at), name.size());
    const std::string_view part = name.substr(at, slash - at);
    if (part.empty()) return std::string(at == 0 || slash == name.size() ? "a name cannot begin or end with \"/\""
                                                                        : "a name cannot hold \"//\"");
    if (part.starts_with('.'))
      return std::string(at == 0 ? "a name cannot begin with \".\"" : "no part after a \"/\" can begin with \".\"");
    if (part.ends_with(".lock"))
      return std::string(slash == name.size() ? "a name cannot end in \".lock\""
                                              : "no part before a \"/\" can end in \".lock\"");
    if (part.size() > kLongestNamePart)
      return fmt::format("{} holds at most {} bytes", parts ? "each part of a name between \"/\"" : "a name",
                         kLongestNamePart);
    at = slash + 1;
  }
  // Part rules come first, so "a/." is reported for its "." part rather than its ending.
  if (name.ends_with('.')) return "a name cannot end in \".\"";
  if (name.find("..") != std::string_view::npos) return "a name cannot hold \"..\"";
  if (name.find("@{") != std::string_view::npos) return "a name cannot hold \"@{\"";
  for (std::size_t i = 0; i < name.size();) {
    const Char ch = next_char(name, i);
    i += ch.bytes.size();
    // Only the ASCII space is named here; control characters get a general message and other
    // dropped characters are quoted.
    if (ch.code == ' ') return "a name cannot hold a space";
    if (is_dropped(ch.code))
      return ch.code <= 0x9F && (ch.code <= 0x1F || ch.code >= 0x7F)
                 ? std::string("a name cannot hold a control character")
                 : fmt::format("a name cannot hold \"{}\"", ch.bytes);
  }
  return std::nullopt;
}

std::string trim_white_space(std::string_view text) {
  // begin starts past end, so empty or all-white text gives an empty string.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Char ch = next_char(text, i);
    if (!is_white_space(ch.code)) {
      begin = std::min(begin, i);
      end = i + ch.bytes.size();
    }
    i += ch.bytes.size();
  }
  return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Char ch = next_char(text, i);
    // A stray byte decodes as 0xFFFD and is never counted.
    if (ch.code <= 0x1F || (ch.code >= 0x7F && ch.code <= 0x9F)) return true;
    i += ch.bytes.size();
  }
  return false;
}

// Needs a non-empty stem and exactly ".als" in any case: "a.ALS" is true, ".als" and "a.alsx" are
// false.
bool has_als_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return file_name.size() - dot == 4 && ends_with_ascii_ci(file_name, ".als");
}

bool is_changed_als_name(std::string_view file_name) {
  // No stem required: ".als" alone counts.
  return ends_with_ascii_ci(file_name, ".als");
}

bool is_als_blob_name(std::string_view file_name) {
  // Only all-lower or all-upper ".als" after at least one byte: "a.Als" does not count.
  return file_name.size() > 3 && (file_name.ends_with(".als") || file_name.ends_with(".ALS"));
}

std::string song_branch_slug(std::string_view file) {
  // A 64-bit FNV-1a hash of the raw bytes, e.g. "***" gives "unnamed-" followed by 16 hex digits.
  if (auto slug = sanitize_branch_name(file)) return std::move(slug).value();
  // Stable per name, so the same unusable name always finds its branches again.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : file) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("unnamed-{:016x}", hash);
}

}  // namespace tarno::git
