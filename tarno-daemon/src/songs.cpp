#include "songs.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "git/git.hpp"
#include "git/naming.hpp"

namespace tarno::songs {

Result<void> check_song_file_name(std::string_view file) {
  if (file.empty() || file == "." || file == ".." || file.find('/') != std::string_view::npos ||
      file.find('\0') != std::string_view::npos)
    return Error("Invalid song file name: " + std::string(file));
  // No folder holds a longer name, and its branch names would outgrow git's.
  if (file.size() > kMaxSongFileName)
    return Error(fmt::format("Song file name too long ({} bytes, at most {})", file.size(), kMaxSongFileName));
  return success();
}

std::string song_slug(std::string_view file) { return git::song_branch_slug(file); }

std::string song_prefix(std::string_view file) { return fmt::format("song/{}/", song_slug(file)); }

std::string variation_ref(std::string_view file, std::string_view variation) {
  auto cleaned = git::sanitize_branch_name(variation);
  return song_prefix(file) + (cleaned ? std::move(cleaned).value() : std::string("main"));
}

std::string short_variation(std::string_view branch) {
  constexpr std::string_view kSong = "song/";
  if (!branch.starts_with(kSong)) return std::string(branch);
  const std::size_t second = branch.find('/', kSong.size());
  if (second == std::string_view::npos) return std::string(branch);
  return std::string(branch.substr(second + 1));
}

std::string variation_refusal(std::string_view given, std::string_view why) {
  return fmt::format("Invalid variation name: {} \u2014 {}", given, why);
}

Result<std::string> resolve_variation(std::string_view file, std::string_view variation) {
  const auto invalid = [&](std::string_view why) { return Error(variation_refusal(variation, why)); };
  constexpr std::string_view kNothingUsable = "it holds no character a name can use";
  // git would take the name up to the NUL: another variation's, or a shorter one.
  if (variation.find('\0') != std::string_view::npos)
    return Error("Invalid variation name: it holds a NUL character");
  if (variation.starts_with("song/")) {
    // Another song's branch would take this song's saves onto its history.
    const std::string prefix = song_prefix(file);
    if (!variation.starts_with(prefix))
      return invalid("a name beginning with \"song/\" must name one of this song's variations");
    if (!git::sanitize_branch_name(variation.substr(prefix.size()))) return invalid(kNothingUsable);
    return std::string(variation);
  }
  // Never "main" by default: a name that means nothing must not pick a branch.
  if (!git::sanitize_branch_name(variation)) return invalid(kNothingUsable);
  return variation_ref(file, variation);
}

std::string song_tag_prefix(std::string_view file) { return "tarno/" + song_prefix(file); }

std::string song_tag(std::string_view file, std::string_view version) {
  return song_tag_prefix(file).append(version);
}

Result<bool> ensure_song_namespace(git_repository& repo, scopes::ScopeState& scopes,
                                   std::string_view file) {
  const std::string scoped = scopes.branch_for_file(file);
  if (scoped.starts_with("song/")) return false;

  const std::string variation = (scoped == "main" || scoped == "master") ? "main" : scoped;
  auto head = git::current_branch(repo);
  const std::string head_branch = head ? std::move(head).value() : std::string("main");
  const std::string target = variation_ref(file, variation);

  // A lookup error counts as "no such branch": the creation below then
  // reports what is wrong with the name.
  auto exists = [&repo](std::string_view name) {
    auto found = git::branch_exists(repo, name);
    return found && *found;
  };
  if (!exists(target)) {
    const std::string& start = exists(scoped) ? scoped : head_branch;
    TARNO_TRY(git::create_branch_from(repo, target, start));
  }
  scopes.set_file_branch(file, target);
  return true;
}

}  // namespace tarno::songs
