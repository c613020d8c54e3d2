#pragma once
// Album versions: named snapshots of a whole project that pin, per song, the
// variation its file is scoped to and that variation's tip. Stored as a chain
// of commits on refs/tarno/versions, each holding one manifest.json; never on
// a branch, never touching HEAD, index or work tree. Called by the album
// version commands under the project's lock.

#include <git2.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace tarno::scopes {
struct ScopeState;
}  // namespace tarno::scopes

namespace tarno::versions {

inline constexpr std::string_view kVersionsRef = "refs/tarno/versions";
inline constexpr std::string_view kManifestFile = "manifest.json";

// One pinned song.
struct SongPin {
  std::string variation;  // full branch name, e.g. song/<slug>/<variation>
  std::string commit;     // that branch's tip, 40 hex digits
  bool operator==(const SongPin&) const = default;
};

// One album version.
struct VersionManifest {
  std::uint32_t schema_version = 1;
  std::string name;
  std::string created;  // RFC 3339, local time with its UTC offset
  std::optional<std::string> note;
  std::map<std::string, SongPin> songs;  // by file name, byte order
  bool operator==(const VersionManifest&) const = default;
};

// Records a new album version from the project's scope state; fails with
// "Song '<file>' variation '<branch>' missing: …" before writing anything when
// a scoped branch does not exist.
Result<VersionManifest> create_version(git_repository& repo, const scopes::ScopeState& scopes,
                                       std::string_view name,
                                       const std::optional<std::string>& note);
// Every readable album version, newest first; empty when there is none.
Result<std::vector<VersionManifest>> list_versions(git_repository& repo);
// The newest album version with exactly this name.
Result<std::optional<VersionManifest>> find_version(git_repository& repo, std::string_view name);

// RFC 3339 in the machine's time zone: 2025-03-14T09:26:53.589+01:00; the
// fraction only when not zero (3, 6 or 9 digits), never "Z".
std::string rfc3339_local(std::chrono::system_clock::time_point when);

// manifest.json: two-space pretty JSON, "note" left out when absent, no final
// line feed.
std::string manifest_to_json(const VersionManifest& manifest);
Result<VersionManifest> manifest_from_json(std::string_view text);

}  // namespace tarno::versions
