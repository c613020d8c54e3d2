#pragma once
// The events pushed to every client between replies (tagged by "event", never
// "type"), with their writer. Raised by the save pipeline and the merge
// engine, written by each connection task. Plain values, safe on any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "error.hpp"
#include "models/merge_records.hpp"

namespace tarno::models {

namespace events {

// An auto-commit of a save; 0 deltas for an unreadable set committed whole.
struct SaveDetected {
  static constexpr std::string_view kEvent = "save_detected";
  std::string repo{};
  std::filesystem::path path{};  // the project folder
  std::string commit{};
  std::uint64_t delta_count = 0;
  bool operator==(const SaveDetected&) const = default;
};

// A merge left whole-file conflicts.
struct ConflictFound {
  static constexpr std::string_view kEvent = "conflict_found";
  std::string repo{};
  std::vector<MergeConflict> conflicts{};
  bool operator==(const ConflictFound&) const = default;
};

// The discovered project list changed outside any request (the start-up
// scan found folders), so clients that show it must ask for status again.
struct DiscoveryChanged {
  static constexpr std::string_view kEvent = "discovery_changed";
  std::uint64_t discovered = 0;  // projects listed now
  bool operator==(const DiscoveryChanged&) const = default;
};

// A command changed a project outside the save pipeline (registered it,
// switched, renamed or deleted a song or variation, merged, restored), so
// clients that show the project must ask again.
struct ProjectChanged {
  static constexpr std::string_view kEvent = "project_changed";
  std::string repo{};            // the registered name, after the change
  std::filesystem::path path{};  // the project folder
  std::optional<std::string> file{};  // the song the command named, if one
  std::optional<std::string> to{};    // a renamed song's new name: written only then
  std::string change{};          // the command's "cmd"
  bool operator==(const ProjectChanged&) const = default;
};

struct Error {
  static constexpr std::string_view kEvent = "error";
  std::string message{};
  bool operator==(const Error&) const = default;
};

}  // namespace events

using EventKind = std::variant<events::SaveDetected, events::ConflictFound, events::Error,
                               events::DiscoveryChanged, events::ProjectChanged>;

struct Event {
  EventKind kind{};

  Event() = default;
  template <class K>
  requires std::is_constructible_v<EventKind, K&&> &&
      (!std::is_same_v<std::remove_cvref_t<K>, Event>)Event(K&& event)
      : kind(std::forward<K>(event)) {}  // NOLINT: implicit by design

  // The "event" value: "save_detected", "conflict_found", "error",
  // "discovery_changed", "project_changed".
  std::string_view name() const;

  // Appends the event as one compact JSON object (no line feed). Fails with
  // "path contains invalid UTF-8 characters" (or "text contains …" for any
  // other text that is not UTF-8) and leaves `out` as it was; the connection
  // then drops the event rather than send it half or broken.
  Result<void> serialize(std::string& out) const;

  bool operator==(const Event&) const = default;
};

// The line the connection sends for an event, line feed included; empty when
// the event cannot be written, so that nothing broken reaches a client.
std::string event_line(const Event& event);

}  // namespace tarno::models
