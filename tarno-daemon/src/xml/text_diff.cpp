#include "xml/text_diff.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

namespace tarno::xml {

namespace {

// Lines that must follow a line for the two texts to be taken as in step
// again there: fewer would let a run of closing tags, which a set repeats
// everywhere, pass for the place an insertion ends.
constexpr std::size_t kConfirmLines = 64;
// Lines looked ahead on each side, at first, for where the texts meet again;
// doubled until they do, up to the last.
constexpr std::size_t kFirstWindow = 64;
constexpr std::size_t kLastWindow = std::size_t{1} << 20;
// Lines a line is tried against: a closing tag repeated thousands of times
// must not make the search quadratic.
constexpr std::size_t kCandidatesPerLine = 32;
// Lines walked in step for changes made in place, and how many differing
// pairs in a row end the walk: more, and the lines are likely out of step.
constexpr std::size_t kInPlaceLines = 4096;
constexpr std::size_t kInPlaceRun = 4;
// The searches may hash a quarter of the two texts' bytes (twice the most
// they may add or remove, an eighth each): past that the texts are too far
// apart for edits to pay.
constexpr std::size_t kSearchedShare = 4;
constexpr std::size_t kSearchedAtLeast = std::size_t{1} << 20;

std::size_t common_prefix(const char* a, const char* b, std::size_t n) {
  constexpr std::size_t kBlock = 4096;
  std::size_t k = 0;
  while (k + kBlock <= n && std::memcmp(a + k, b + k, kBlock) == 0) k += kBlock;
  return static_cast<std::size_t>(std::mismatch(a + k, a + n, b + k).first - a);
}

std::size_t common_suffix(const char* a, std::size_t a_size, const char* b, std::size_t b_size,
                          std::size_t limit) {
  std::size_t k = 0;
  while (k < limit && a[a_size - 1 - k] == b[b_size - 1 - k]) ++k;
  return k;
}

class LineDiff {
 public:
  LineDiff(std::string_view a, std::string_view b, const DiffLimits& limits)
      : a_(a), b_(b), limits_(limits) {}

  std::optional<std::vector<TextEdit>> run() {
    std::size_t i = 0;
    std::size_t j = 0;
    while (true) {
      const std::size_t same =
          common_prefix(a_.data() + i, b_.data() + j, std::min(a_.size() - i, b_.size() - j));
      if (i + same == a_.size() && j + same == b_.size()) return std::move(edits_);
      // Back to the start of the line where they part.
      std::size_t back = same;
      while (back > 0 && a_[i + back - 1] != '\n') --back;
      i += back;
      j += back;
      const auto meet = meeting(i, j);
      if (!meet) return std::nullopt;
      if (!take_hunk(i, meet->first, j, meet->second)) return std::nullopt;
      i = meet->first;
      j = meet->second;
    }
  }

 private:
  static std::size_t line_end(std::string_view text, std::size_t at) {
    const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
    return nl == nullptr ? text.size() : static_cast<const char*>(nl) - text.data() + 1;
  }

  // Whether the texts are in step from a[i] and b[j]: the next lines are
  // the same bytes, or both texts end together. Stops at the first line
  // that differs.
  bool in_step(std::size_t i, std::size_t j) const {
    for (std::size_t n = 0; n < kConfirmLines; ++n) {
      if (i == a_.size()) return j == b_.size();
      const std::size_t end = line_end(a_, i);
      const std::size_t size = end - i;
      if (j + size > b_.size() || std::memcmp(a_.data() + i, b_.data() + j, size) != 0) return false;
      i = end;
      j += size;
    }
    return true;
  }

  // Where the texts are in step again after the lines at a[i] and b[j]
  // differ, fewest lines skipped on both sides together; both ends when
  // nothing after them is shared.
  std::optional<std::pair<std::size_t, std::size_t>> meeting(std::size_t i, std::size_t j) {
    if (i == a_.size() || j == b_.size()) return std::pair{a_.size(), b_.size()};
    // A line changed, added or removed: most edits of a set are one of these.
    const std::size_t a_next = line_end(a_, i);
    const std::size_t b_next = line_end(b_, j);
    if (in_step(a_next, b_next)) return std::pair{a_next, b_next};
    if (in_step(i, b_next)) return std::pair{i, b_next};
    if (in_step(a_next, j)) return std::pair{a_next, j};
    // Lines changed in place, closer together than the lines that confirm a
    // meeting (values of one device): walked in step while the pairs keep
    // agreeing now and then.
    {
      std::size_t x = a_next;
      std::size_t y = b_next;
      std::size_t differing = 0;
      for (std::size_t n = 0; n < kInPlaceLines && x < a_.size() && y < b_.size(); ++n) {
        const std::size_t x_end = line_end(a_, x);
        const std::size_t y_end = line_end(b_, y);
        const bool same = x_end - x == y_end - y && std::memcmp(a_.data() + x, b_.data() + y, x_end - x) == 0;
        if (same && in_step(x, y)) return std::pair{x, y};
        differing = same ? 0 : differing + 1;
        if (differing > kInPlaceRun) break;
        x = x_end;
        y = y_end;
      }
    }
    for (std::size_t window = kFirstWindow; window <= kLastWindow; window *= 2) {
      std::vector<std::uint32_t> a_lines, b_lines;
      std::vector<std::uint64_t> a_hashes, b_hashes;
      const std::size_t a_end = lines(a_, i, window, a_lines, a_hashes);
      const std::size_t b_end = lines(b_, j, window, b_lines, b_hashes);
      const bool a_whole = a_end == a_.size();
      const bool b_whole = b_end == b_.size();
      // Texts this far apart are read on their own sooner than searched.
      searched_ += (a_end - i) + (b_end - j);
      if (searched_ > std::max((a_.size() + b_.size()) / kSearchedShare, kSearchedAtLeast)) {
        return std::nullopt;
      }
      std::vector<std::pair<std::uint64_t, std::uint32_t>> b_index;
      b_index.reserve(b_hashes.size());
      for (std::size_t k = 0; k < b_hashes.size(); ++k) {
        b_index.emplace_back(b_hashes[k], static_cast<std::uint32_t>(k));
      }
      std::sort(b_index.begin(), b_index.end());
      // The lines' hashes rule out most places before their bytes are read.
      const auto hashes_in_step = [&](std::size_t di, std::size_t dj) {
        const std::size_t n = std::min({kConfirmLines + 1, a_hashes.size() - di, b_hashes.size() - dj});
        return std::equal(a_hashes.begin() + di, a_hashes.begin() + di + n, b_hashes.begin() + dj);
      };
      std::size_t best = SIZE_MAX;
      std::pair<std::size_t, std::size_t> at;
      for (std::size_t di = 0; di < a_hashes.size() && di < best; ++di) {
        auto hit = std::lower_bound(b_index.begin(), b_index.end(), std::pair{a_hashes[di], std::uint32_t{0}});
        for (std::size_t tried = 0;
             hit != b_index.end() && hit->first == a_hashes[di] && tried < kCandidatesPerLine;
             ++hit, ++tried) {
          const std::size_t dj = hit->second;
          if (di + dj >= best) break;
          if ((di == 0 && dj == 0) || !hashes_in_step(di, dj) || !in_step(a_lines[di], b_lines[dj])) {
            continue;
          }
          best = di + dj;
          at = {a_lines[di], b_lines[dj]};
          break;
        }
      }
      if (best != SIZE_MAX) return at;
      if (a_whole && b_whole) return std::pair{a_.size(), b_.size()};
    }
    return std::nullopt;
  }

  // The starts of up to `count` lines from `at`, with each line's hash;
  // where they end.
  static std::size_t lines(std::string_view text, std::size_t at, std::size_t count,
                           std::vector<std::uint32_t>& starts, std::vector<std::uint64_t>& hashes) {
    const std::hash<std::string_view> hash;
    starts.reserve(count);
    hashes.reserve(count);
    while (starts.size() < count && at < text.size()) {
      const std::size_t end = line_end(text, at);
      hashes.push_back(hash(text.substr(at, end - at)));
      starts.push_back(static_cast<std::uint32_t>(at));
      at = end;
    }
    return at;
  }

  // The lines a[ai, ae) became b[bi, be): line for line where there are as
  // many (up to a bound), each cut to the bytes that differ; else one edit,
  // cut the same way.
  bool take_hunk(std::size_t ai, std::size_t ae, std::size_t bi, std::size_t be) {
    constexpr std::size_t kPairedLines = 4096;
    std::vector<std::pair<std::size_t, std::size_t>> a_lines, b_lines;
    const auto split = [](std::string_view text, std::size_t from, std::size_t to, auto& out) {
      for (std::size_t x = from; x < to && out.size() <= kPairedLines;) {
        const std::size_t end = std::min(line_end(text, x), to);
        out.emplace_back(x, end);
        x = end;
      }
    };
    split(a_, ai, ae, a_lines);
    split(b_, bi, be, b_lines);
    if (a_lines.size() == b_lines.size() && a_lines.size() <= kPairedLines) {
      for (std::size_t k = 0; k < a_lines.size(); ++k) {
        if (!take(a_lines[k].first, a_lines[k].second, b_lines[k].first, b_lines[k].second)) {
          return false;
        }
      }
      return true;
    }
    return take(ai, ae, bi, be);
  }

  bool take(std::size_t ai, std::size_t ae, std::size_t bi, std::size_t be) {
    const std::size_t shorter = std::min(ae - ai, be - bi);
    const std::size_t head = common_prefix(a_.data() + ai, b_.data() + bi, shorter);
    if (head == ae - ai && head == be - bi) return true;
    const std::size_t tail = common_suffix(a_.data(), ae, b_.data(), be, shorter - head);
    const std::size_t begin = ai + head;
    const std::size_t end = ae - tail;
    const std::size_t size = (be - tail) - (bi + head);
    changed_ += size + (end - begin);
    edits_.push_back(TextEdit{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end),
                              static_cast<std::uint32_t>(size)});
    return changed_ <= limits_.max_changed_bytes && edits_.size() <= limits_.max_edits;
  }

  std::string_view a_;
  std::string_view b_;
  DiffLimits limits_;
  std::vector<TextEdit> edits_;
  std::size_t changed_ = 0;
  std::size_t searched_ = 0;  // bytes hashed looking for where the texts meet
};

}  // namespace

std::optional<std::vector<TextEdit>> edits_between(std::string_view old_text,
                                                   std::string_view new_text,
                                                   const DiffLimits& limits) {
  if (old_text.size() > UINT32_MAX || new_text.size() > UINT32_MAX) return std::nullopt;
  return LineDiff(old_text, new_text, limits).run();
}

}  // namespace tarno::xml
