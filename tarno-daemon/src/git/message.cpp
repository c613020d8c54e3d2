// The message of a save commit.
#include <fmt/format.h>
#include <time.h>

#include <string>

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
  std::string changed;
  for (const auto& delta : deltas) {
    if (!changed.empty()) changed += ", ";
    changed += delta.display_summary(names);
  }
  return fmt::format("save: {}\n\nTracks: {}\nChanged: {}", local_time_text(now), track_count,
                     changed);
}

}  // namespace tarno::git
