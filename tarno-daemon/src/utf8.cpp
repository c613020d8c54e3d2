/*
 * Checks and shapes UTF-8 from the bit patterns of lead and continuation bytes. Validation also
 * holds each lead to the RFC 3629 bounds on its second byte, while the blank test decodes without
 * them. ValidAsWritten feeds validation a growing text in pieces cut at sequence starts.
 */
#include "utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tarno::utf8 {

bool is_valid(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Eight ASCII bytes at a time: sets and paths are almost all ASCII.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      // A high bit in any of the eight bytes drops to the byte-by-byte path at p; memcpy reads the
      // word at any alignment.
      if ((word & 0x8080808080808080ULL) != 0) break;
      p += 8;
    }
    if (p >= end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra;
    // lo and hi bound only the second byte; e.g. lead E0 needs A0 to BF there, so E0 80 80 is
    // rejected.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      // C0, C1, F5 to FF and a stray continuation byte cannot lead.
      return false;
    }
    // The lead and its extra bytes must all lie before end: a three-byte lead with two bytes left
    // gives end - p of 2, so false.
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t k = 2; k <= extra; ++k)
      if (p[k] < 0x80 || p[k] > 0xBF) return false;
    p += extra + 1;
  }
  return true;
}

std::string_view prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Back off continuation bytes to the start of the sequence that was cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// Decodes one UTF-8 sequence at `pos`; returns the code point or -1 for a
// malformed sequence, and advances `pos` past what it read.
long decode_utf8(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  long cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    return -1;
  }
  for (int i = 0; i < extra; ++i) {
    if (pos >= text.size()) return -1;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if ((byte & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (byte & 0x3F);
    ++pos;
  }
  return cp;
}

// The Unicode White_Space property.
bool is_white_space(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool is_blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A malformed sequence decodes to -1, which is no white space, so the text is not blank.
    if (!is_white_space(decode_utf8(text, pos))) return false;
  }
  return true;
}

void ValidAsWritten::take(std::string_view so_far) {
  if (!valid_) return;
  // Only the last four bytes, and nothing before checked_, are scanned back for a non-continuation
  // byte; the cut goes before it so its sequence waits for more bytes.
  const std::size_t floor = std::max(checked_, so_far.size() >= 4 ? so_far.size() - 4 : 0);
  std::size_t cut = so_far.size();
  for (std::size_t p = so_far.size(); p > floor; --p) {
    if ((static_cast<unsigned char>(so_far[p - 1]) & 0xC0) != 0x80) {
      cut = p - 1;
      break;
    }
  }
  valid_ = is_valid(so_far.substr(checked_, cut - checked_));
  checked_ = cut;
}

bool ValidAsWritten::valid(std::string_view text) {
  take(text);
  // The bytes after checked_ that take held back are checked here, against the now final text.
  return valid_ && is_valid(text.substr(checked_));
}

}  // namespace tarno::utf8
