// The message of a save commit.
#include <fmt/format.h>
#include <time.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "git/git.hpp"
#include "models/delta.hpp"

namespace tarno::git {

std::string local_time_text(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string format_commit_message(const std::vector<models::SemanticDelta>& deltas,
                                  std::uint64_t track_count, const models::NameMap& names,
                                  std::chrono::system_clock::time_point now) {
  // A line that repeats word for word (a hundred clips pasted at once) is
  // written once, where it first occurs, with its count.
  std::vector<std::pair<std::string, std::size_t>> lines;
  std::unordered_map<std::string, std::size_t> line_at;
  for (const auto& delta : deltas) {
    std::string text = delta.display_summary(names);
    const auto [at, added] = line_at.try_emplace(text, lines.size());
    if (added) {
      lines.emplace_back(std::move(text), 1);
    } else {
      ++lines[at->second].second;
    }
  }
  // A save may change more than anyone reads (thousands of tracks renamed at
  // once): the message stays small, and what it leaves out is counted.
  std::string changed;
  std::size_t untold = 0;
  for (const auto& [text, count] : lines) {
    std::string line = count > 1 ? fmt::format("{} (×{})", text, count) : text;
    if (untold > 0 || changed.size() + line.size() + 2 > kMostChangedBytes) {
      untold += count;
      continue;
    }
    if (!changed.empty()) changed += ", ";
    changed += line;
  }
  if (untold > 0) changed += fmt::format("{}{}", changed.empty() ? "" : ", ", models::more_changes_text(untold));
  return fmt::format("save: {}\n\nTracks: {}\nChanged: {}", local_time_text(now), track_count,
                     changed);
}

}  // namespace tarno::git
